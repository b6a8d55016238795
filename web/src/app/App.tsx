// The root of every page: the main window, or a playback window.
import { useEffect } from "preact/hooks";

import { CloudSignIn } from "../cloud/sign-in";
import { PlaybackWindow } from "../player/PlaybackWindow";
import { type WindowKind, clientPlatform, drawsOwnTitleBar } from "../startup/window-kind";
import { MainWindow } from "./MainWindow";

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
    <PlaybackWindow windowsLook={windowsLook} tvMode={tvMode} />
  ) : (
    <MainWindow signIn={cloudSignIn} windowsLook={windowsLook} tvMode={tvMode} />
  );
}
