// The library page's head: the title, the sources button that shows the
// running scan or scrape, the index refresh and the poster stage's entry.
import { AppIcon } from "../ui/AppIcon";
import type { ListingView } from "./library-listing";
import type { LibrarySession } from "./library-session";

export function Spinner() {
  return <span class="library-spinner" aria-hidden="true" />;
}

export function LibraryHead({ session, view }: { session: LibrarySession; view: ListingView }) {
  const status = session.status();
  const { refreshing } = session.tasks;
  const posters = view.stagePosters.length;
  return (
    <header class="library-react-head">
      <div>
        <h1 class="page-title">影库</h1>
        <p class="page-note">从本地目录或 Qel 网络目录读取媒体，并使用 TMDB 自动匹配影片信息。</p>
      </div>
      <div class="library-head-actions">
        <button
          type="button"
          class={`soft-button library-source-entry${status.progress ? " is-active" : ""}`}
          aria-busy={status.progress ? "true" : undefined}
          style={status.progress === "ring" ? { "--source-progress": `${status.percent}%` } : undefined}
          onClick={() => session.dialogs.showSources(true)}
        >
          {status.progress === "ring" ? (
            <span class="library-progress-ring" aria-hidden="true">
              <span>{`${status.percent}%`}</span>
            </span>
          ) : status.progress === "spin" ? (
            <span class="library-progress-ring is-indeterminate" aria-hidden="true" />
          ) : (
            <AppIcon name="layers" size={16} />
          )}
          <span class="library-source-entry-text">{status.text}</span>
        </button>
        <button
          type="button"
          class="soft-button"
          disabled={session.busy}
          title="核对索引、本地文件和 sidecar 资产，不会扫描 Qel 目录或重新刮削"
          onClick={() => void session.tasks.refreshIndex()}
        >
          {refreshing ? <Spinner /> : <AppIcon name="refresh" size={16} />}
          {refreshing ? "核对中" : "刷新影库"}
        </button>
        <button
          type="button"
          class="soft-button library-immersion-entry"
          disabled={posters === 0}
          title={posters === 0 ? "暂无可展示海报" : "沉浸欣赏已刮削海报"}
          onClick={() => session.dialogs.showStage(true)}
        >
          <AppIcon name="film" size={16} />
          沉浸模式
        </button>
      </div>
    </header>
  );
}
