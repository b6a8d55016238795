// The page's sign-in state of the cloud account, held once by the main
// window for every view: read at start, the QR-code login (start,
// poll until the native side reports the account), sign-out, and states
// that views pass in. Starting and polling are single-flight; a poll
// scheduled for a state that is no longer current is cancelled and its late
// answer dropped.
import {
  type CloudLoginState,
  SIGNED_OUT,
  beginQelLogin,
  errorCode,
  errorMessage,
  getQelSession,
  logoutQel,
  pollQelLogin,
} from "./account-commands";

export type SignInListener = (login: CloudLoginState) => void;

const DEFAULT_POLL_MS = 1000;

export class CloudSignIn {
  private login: CloudLoginState = SIGNED_OUT;
  private readonly listeners = new Set<SignInListener>();
  private starting: Promise<void> | undefined;
  private polling = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  // Advanced on every change of the state; a poll answers only into the
  // generation it was scheduled in.
  private generation = 0;

  get state(): CloudLoginState {
    return this.login;
  }

  subscribe(listener: SignInListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // A view passes a fresh state (for example after an authorization error).
  replace(next: CloudLoginState): void {
    this.set(next);
  }

  async readAtStart(): Promise<void> {
    try {
      this.set(await getQelSession());
    } catch (error) {
      this.failed(error, "Qel 登录状态暂时无法校验");
    }
  }

  // Every button of the account dialog asks for a fresh QR code.
  startLogin(): Promise<void> {
    this.starting ??= (async () => {
      try {
        this.set(await beginQelLogin(true));
      } catch (error) {
        this.failed(error, "Qel 登录状态暂时无法变更");
      } finally {
        this.starting = undefined;
      }
    })();
    return this.starting;
  }

  async signOut(): Promise<void> {
    try {
      this.set(await logoutQel());
    } catch (error) {
      this.set({
        ...this.login,
        state: "error",
        qrCodeUrl: null,
        retryAfterMs: null,
        message: errorMessage(error, "退出 Qel 账号失败"),
      });
    }
  }

  // Stops a scheduled poll (the page goes away).
  dispose(): void {
    this.cancelPoll();
    this.listeners.clear();
  }

  private failed(error: unknown, fallback: string): void {
    const profile = this.login.profile;
    this.set({
      ...this.login,
      state: profile ? "signedIn" : "error",
      qrCodeUrl: null,
      retryAfterMs: null,
      errorCode: errorCode(error) ?? this.login.errorCode,
      message: errorMessage(error, fallback),
    });
  }

  private set(next: CloudLoginState): void {
    this.generation += 1;
    this.cancelPoll();
    this.login = next;
    if (next.state === "authorizing") this.schedulePoll(next.retryAfterMs ?? DEFAULT_POLL_MS);
    for (const listener of [...this.listeners]) listener(next);
  }

  private cancelPoll(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private schedulePoll(delay: number): void {
    const generation = this.generation;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.poll(generation);
    }, delay);
  }

  private async poll(generation: number): Promise<void> {
    if (this.polling) return;
    this.polling = true;
    try {
      const answer = await pollQelLogin();
      if (generation === this.generation) this.set(answer);
    } catch (error) {
      if (generation !== this.generation) return;
      const profile = this.login.profile;
      this.set({
        ...this.login,
        state: profile ? "signedIn" : "error",
        qrCodeUrl: null,
        retryAfterMs: null,
        errorCode: profile ? "cloud_qr_cookie_poll_failed" : this.login.errorCode,
        message: errorMessage(error, "Qel 登录状态检查失败；不会自动重新扫码"),
      });
    } finally {
      this.polling = false;
    }
  }
}
