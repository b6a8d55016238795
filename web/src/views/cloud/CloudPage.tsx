// The cloud drive view. Signed out it shows the sign-in gate; signed in it
// reads the current folder through the cloud listing.
import { useEffect, useState } from "preact/hooks";

import { type CloudFileItem, listQelFiles } from "../../bridge/cloud-bridge";
import type { CloudLoginState } from "../../cloud/account-bridge";
import { errorMessage } from "../../shell/transport";
import { fileIcon, fileKindLabel } from "../../media/file-kinds";
import { formatDate, formatSize } from "../../media/format";

export interface CloudPageProps {
  login: CloudLoginState;
  onOpenAccount: () => void;
}

const GATE_ICONS = [
  "video%20file.svg",
  "Audio%20File.svg",
  "picture%20file.svg",
  "text%20file.svg",
  "Compressed%20file.svg",
  "Link%20file.svg",
  "Unknown%20file.svg",
  "existing%20file.svg",
];

function CloudGate({ login, onOpenAccount }: CloudPageProps) {
  const authorizing = login.state === "authorizing";
  return (
    <div class="cloud-directory-view cloud-directory-gate">
      <div class="cloud-gate-stage" aria-hidden="true">
        {Array.from({ length: 6 }, (_, column) => (
          <div class={column % 2 === 0 ? "cloud-gate-column is-up" : "cloud-gate-column is-down"} key={column}>
            {Array.from({ length: 10 }, (_, row) => (
              <img key={row} src={`/assets/File%20Type/${GATE_ICONS[(column * 3 + row) % 5 + (column % 4)]}`} alt="" draggable={false} />
            ))}
          </div>
        ))}
      </div>
      <div class="cloud-gate-content">
        <h2>{authorizing ? "等待 Qel 扫码确认" : "登录后浏览你的云端影音"}</h2>
        <p>
          {authorizing
            ? login.message || "请在账号窗口完成扫码，登录成功后即可读取云端目录。"
            : "登录后可搜索、播放和管理网盘文件；只有你主动点击操作时才会执行对应的云端变更。"}
        </p>
        <button type="button" class="primary-button" onClick={onOpenAccount}>
          {authorizing ? "重新获取二维码" : "登录 Qel Lumo"}
        </button>
      </div>
    </div>
  );
}

function CloudListing() {
  const [items, setItems] = useState<CloudFileItem[] | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(true);
  const load = (force: boolean) => {
    setLoading(true);
    setError("");
    listQelFiles(undefined, force).then(
      (answer) => {
        setItems(answer);
        setLoading(false);
      },
      (failure) => {
        setItems(null);
        setError(errorMessage(failure, "Qel 云端目录读取失败"));
        setLoading(false);
      },
    );
  };
  useEffect(() => load(false), []);
  if (loading) {
    return (
      <div class="state-block">
        <strong>正在读取云端目录</strong>
        <span>正在从 Qel 获取当前目录内容，请稍候。</span>
      </div>
    );
  }
  if (error) {
    return (
      <div class="state-block is-error">
        <strong>{error}</strong>
        <button type="button" class="secondary-button" onClick={() => load(true)}>
          重试
        </button>
      </div>
    );
  }
  if (!items || items.length === 0) {
    return (
      <div class="state-block">
        <strong>当前目录为空</strong>
        <span>可以返回上一级，或刷新目录后重试。</span>
      </div>
    );
  }
  return (
    <div class="cloud-directory-list">
      {items.map((item) => (
        <div class="cloud-directory-row" key={item.id}>
          <img src={fileIcon(item.name, item.itemType === "folder")} alt="" />
          <span class="cloud-row-name">{item.name}</span>
          <span>{item.itemType === "folder" ? "-" : formatSize(item.size)}</span>
          <span>{fileKindLabel(item.name, item.itemType === "folder")}</span>
          <span>{formatDate(item.updatedAt)}</span>
        </div>
      ))}
    </div>
  );
}

export function CloudPage(props: CloudPageProps) {
  const signedIn = props.login.state === "signedIn";
  return (
    <div class={signedIn ? "content-page cloud-page" : "content-page cloud-page is-guest"}>
      <header class="page-head">
        <div class="page-head-text">
          <h1 class="page-title">QelLumo</h1>
          <p class="page-note">搜索、管理和播放网盘中的媒体文件。</p>
        </div>
      </header>
      {signedIn ? (
        <div class="cloud-directory-view">
          <CloudListing />
        </div>
      ) : (
        <CloudGate {...props} />
      )}
    </div>
  );
}
