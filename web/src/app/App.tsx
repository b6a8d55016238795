// The root of every page: the main window's shell, or a playback window's.
import { useEffect } from "preact/hooks";

import "../styles/shell.css";
import "../styles/views.css";
import { CloudSignIn } from "../cloud/sign-in";
import { PlaybackWindowShell } from "../playback/PlaybackWindowShell";
import { clientPlatform, drawsOwnTitleBar, type WindowKind } from "../startup/window-kind";
import { MainShell } from "./MainShell";

export interface AppProps {
  windowKind: WindowKind;
  onFirstRender: () => void;
}

// The cloud sign-in state of the main window; playback windows do not read it.
const cloudSignIn = new CloudSignIn();

export function App({ windowKind, onFirstRender }: AppProps) {
  useEffect(() => onFirstRender(), []);
  const windowsLook = drawsOwnTitleBar(navigator.userAgent);
  const tvMode = clientPlatform(window.location.search, navigator.userAgent) === "android-tv";
  return windowKind === "player" ? (
    <PlaybackWindowShell windowsLook={windowsLook} tvMode={tvMode} />
  ) : (
    <MainShell signIn={cloudSignIn} windowsLook={windowsLook} tvMode={tvMode} />
  );
}
