// The cloud page's notice line: one text at a time, gone after 3.6 s.
// Showing the text already shown keeps its timer running.
export const NOTICE_MS = 3600;

export class ActionNotice {
  text = "";
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly onChange: () => void) {}

  show(text: string): void {
    if (text === this.text) return;
    this.stopTimer();
    this.text = text;
    if (text) this.timer = setTimeout(() => this.show(""), NOTICE_MS);
    this.onChange();
  }

  clear(): void {
    this.show("");
  }

  dispose(): void {
    this.stopTimer();
  }

  private stopTimer(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
