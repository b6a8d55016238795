// The overview of the "文件" entry: the cloud drive and the local files.
import { AppIcon } from "../ui/AppIcon";

export interface FilesOverviewPageProps {
  onSwitch: (view: "cloud" | "local") => void;
}

export function FilesOverviewPage({ onSwitch }: FilesOverviewPageProps) {
  return (
    <div class="content-page files-overview-page">
      <header class="page-head">
        <div class="page-head-text">
          <h1 class="page-title">文件</h1>
          <p class="page-note">选择文件来源，查看对应的文件内容。</p>
        </div>
      </header>
      <div class="file-overview-grid">
        <button type="button" class="file-overview-card is-cloud" onClick={() => onSwitch("cloud")}>
          <span class="file-overview-icon">
            <AppIcon name="cloud" size={30} />
          </span>
          <span class="file-overview-title">QelLumo</span>
          <span class="file-overview-note">云端目录</span>
        </button>
        <button type="button" class="file-overview-card is-local" onClick={() => onSwitch("local")}>
          <span class="file-overview-icon">
            <AppIcon name="drive" size={30} />
          </span>
          <span class="file-overview-title">本地文件</span>
          <span class="file-overview-note">选择并播放本机媒体</span>
        </button>
      </div>
    </div>
  );
}
