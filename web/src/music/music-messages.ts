// The page's three lines: the error (an alert), the notice under the
// heading (what a refresh or a scan found) and the status beside the title
// (what the last action did). Each stays until it is replaced.
import { errorMessage } from "../shell/transport";

export class MusicMessages {
  error = "";
  notice = "";
  status = "";

  constructor(private readonly onChange: () => void) {}

  setError(text: string): void {
    this.error = text;
    this.onChange();
  }

  // A failure's own message, else the fallback.
  fail(failure: unknown, fallback: string): void {
    this.setError(errorMessage(failure, fallback));
  }

  setNotice(text: string): void {
    this.notice = text;
    this.onChange();
  }

  setStatus(text: string): void {
    this.status = text;
    this.onChange();
  }
}
