// The TMDB set-up panel shown until a credential is verified: the key
// field with its test and save buttons and the last status line.
import { useState } from "preact/hooks";

export function TmdbSetupPanel(props: {
  message: string;
  busy: boolean;
  onTest(key: string): void;
  onSave(key: string): void;
  onEmpty(): void;
}) {
  const [key, setKey] = useState("");
  const run = (action: (key: string) => void) => {
    const trimmed = key.trim();
    if (!trimmed) props.onEmpty();
    else action(trimmed);
  };
  return (
    <section class="library-config-panel">
      <span class="modal-kicker">首次使用</span>
      <h2>配置 TMDB 刮削</h2>
      <p>
        影库支持 TMDB v3 API Key 和 v4 Read Access Token，会自动识别认证方式，从文件名匹配影片、海报、简介和演员信息。凭证只保存在当前客户端本机。
      </p>
      <div class="library-config-row">
        <input
          class="text-field"
          type="password"
          autoComplete="off"
          aria-label="TMDB 凭证"
          placeholder="填写 TMDB API Key 或 Read Access Token"
          value={key}
          onInput={(event) => setKey((event.target as HTMLInputElement).value)}
        />
        <button type="button" class="soft-button" disabled={props.busy} onClick={() => run(props.onTest)}>
          测试连接
        </button>
        <button type="button" class="primary-button" disabled={props.busy} onClick={() => run(props.onSave)}>
          保存配置
        </button>
      </div>
      <p class="library-config-status">{props.message || "尚未配置"}</p>
    </section>
  );
}
