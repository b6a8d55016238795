// The frame the views render into. The application shell with its
// navigation and views takes this place; until then it names the product
// and shows that the native side answers.
import { useEffect, useState } from "preact/hooks";

import { CloudAccount } from "../cloud/CloudAccount";
import { CloudSignIn } from "../cloud/sign-in";
import { invoke } from "../shell/transport";
import type { WindowKind } from "../startup/window-kind";

export interface AppProps {
  windowKind: WindowKind;
  onFirstRender: () => void;
}

// The cloud sign-in state of the main window; playback windows do not read it.
const cloudSignIn = new CloudSignIn();

export function App({ windowKind, onFirstRender }: AppProps) {
  const [status, setStatus] = useState("正在连接本机组件…");
  useEffect(() => {
    onFirstRender();
    if (windowKind === "main") void cloudSignIn.readAtStart();
    invoke<string>("greet", { name: "QelKestrin" })
      .then(setStatus)
      .catch(() => setStatus("本机组件未响应"));
  }, []);
  return (
    <main class="app-frame" data-window-kind={windowKind}>
      <h1>QelKestrin</h1>
      {windowKind === "main" ? (
        <div class="app-frame-account">
          <CloudAccount signIn={cloudSignIn} />
        </div>
      ) : null}
      <p class="app-frame-status" data-testid="native-status">
        {status}
      </p>
    </main>
  );
}
