// The page's wrappers of the cloud account commands. The native side holds
// the login, the tokens and the profile; the page never sees a token.
import { invoke } from "../shell/transport";
import { qrCodeDataUrl } from "./qr-code";

export type CloudLoginStateName = "signedOut" | "authorizing" | "signedIn" | "error";

export interface UserProfile {
  userId: string;
  userName: string;
  avatarSmallUrl: string | null;
  avatarMediumUrl: string | null;
  avatarLargeUrl: string | null;
}

export interface CloudLoginState {
  state: CloudLoginStateName;
  profile: UserProfile | null;
  qrCodeUrl: string | null;
  message: string | null;
  errorCode: string | null;
  retryAfterMs: number | null;
}

// The codes that tell that the account must sign in again.
export const CLOUD_REAUTH_CODES = [
  "cloud_reauthorization_required",
  "cloud_authorization_expired",
  "cloud_refresh_token_invalid",
  "cloud_not_signed_in",
] as const;

export const SIGNED_OUT: CloudLoginState = {
  state: "signedOut",
  profile: null,
  qrCodeUrl: null,
  message: null,
  errorCode: null,
  retryAfterMs: null,
};

// Whoever keeps cloud answers in the page (listings, thumbnails, play
// positions) registers how to forget them; an account change empties them
// before the command is sent, so nothing of the previous account survives.
const cacheResets = new Set<() => void>();

export function onCloudAccountChange(reset: () => void): () => void {
  cacheResets.add(reset);
  return () => cacheResets.delete(reset);
}

function clearCloudCaches(): void {
  for (const reset of [...cacheResets]) reset();
}

// While authorizing, the login text becomes the picture of its QR code.
export function withQrImage(login: CloudLoginState): CloudLoginState {
  if (login.state !== "authorizing" || !login.qrCodeUrl || login.qrCodeUrl.startsWith("data:image/")) {
    return login;
  }
  return { ...login, qrCodeUrl: qrCodeDataUrl(login.qrCodeUrl) };
}

export function getQelSession(): Promise<CloudLoginState> {
  return invoke<CloudLoginState>("get_qel_session");
}

export async function beginQelLogin(forceRefresh = false): Promise<CloudLoginState> {
  clearCloudCaches();
  return withQrImage(await invoke<CloudLoginState>("begin_qel_login", { forceRefresh }));
}

export async function pollQelLogin(): Promise<CloudLoginState> {
  return withQrImage(await invoke<CloudLoginState>("poll_qel_login"));
}

export function logoutQel(): Promise<CloudLoginState> {
  clearCloudCaches();
  return invoke<CloudLoginState>("logout_qel");
}

// The error's own message when it has one, else the fallback.
export function errorMessage(error: unknown, fallback: string): string {
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return fallback;
}

export function errorCode(error: unknown): string | null {
  if (error && typeof error === "object" && typeof (error as { code?: unknown }).code === "string") {
    return (error as { code: string }).code;
  }
  return null;
}
