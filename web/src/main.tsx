// The bundle's entry: guards, splash, then the views.
import "./stylesheets";

import { render } from "preact";

import { App } from "./app/App";
import { installExternalLinkRouting } from "./shell/shell-commands";
import { installPageGuards } from "./startup/guards";
import { browserSplashEnvironment, startSplash } from "./startup/splash";
import { clientPlatform, drawsOwnTitleBar, windowKind } from "./startup/window-kind";

const kind = windowKind(window.location.search);
const splash = startSplash(kind === "player", browserSplashEnvironment());
installPageGuards(document);
installExternalLinkRouting(document);

const platform = clientPlatform(window.location.search, navigator.userAgent);
document.documentElement.dataset.clientPlatform = platform;
if (platform === "android-tv") document.body.classList.add("is-android-tv");
if (drawsOwnTitleBar(navigator.userAgent)) document.documentElement.classList.add("is-windows");

const root = document.getElementById("root");
if (root) render(<App windowKind={kind} onFirstRender={splash.firstRender} />, root);
