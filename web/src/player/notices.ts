// The player's notices: one toast at a time, gone after 3.2 s or when the
// next one replaces it.
export const NOTICE_MS = 3200;

export interface Notice {
  title: string;
  message: string;
  at: number;
}

export class Notices {
  notice: Notice | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly onChange: () => void) {}

  show(title: string, message: string): void {
    this.set({ title, message, at: Date.now() });
  }

  clear(): void {
    this.set(null);
  }

  dispose(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private set(notice: Notice | null): void {
    this.dispose();
    this.notice = notice;
    if (notice) this.timer = setTimeout(() => this.set(null), NOTICE_MS);
    this.onChange();
  }
}
