// The cloud page's bars: the actions in its head (new folder, view mode,
// refresh, view settings) and the breadcrumb of the folder it is in.
import { AppIcon } from "../ui/AppIcon";
import { type CloudViewMode as ViewMode, type PathSegment, breadcrumbSegments } from "./cloud-view";

export interface PageActionsProps {
  viewMode: ViewMode;
  refreshDisabled: boolean;
  settingsOpen: boolean;
  onCreateFolder: () => void;
  onViewMode: (mode: ViewMode) => void;
  onRefresh: () => void;
  // The view-settings button's box, for the popover under it.
  onSettings: (button: () => DOMRect) => void;
}

export function CloudPageActions(props: PageActionsProps) {
  const { viewMode, onViewMode } = props;
  return (
    <div class="cloud-page-actions" role="toolbar" aria-label="云端目录操作">
      <button type="button" class="primary-button" onClick={props.onCreateFolder}>
        新建文件夹
      </button>
      <div class="view-switch" role="group" aria-label="显示方式">
        <button type="button" aria-pressed={viewMode === "list"} aria-label="列表模式" title="列表模式" onClick={() => onViewMode("list")}>
          <AppIcon name="list" />
        </button>
        <button type="button" aria-pressed={viewMode === "grid"} aria-label="缩略图模式" title="缩略图模式" onClick={() => onViewMode("grid")}>
          <AppIcon name="grid" />
        </button>
      </div>
      <button type="button" class="icon-button" aria-label="刷新列表" title="刷新列表" disabled={props.refreshDisabled} onClick={props.onRefresh}>
        <AppIcon name="refresh" />
      </button>
      <button
        type="button"
        class="icon-button cloud-view-settings-button"
        aria-label="视图设置"
        title="视图设置"
        aria-expanded={props.settingsOpen}
        onClick={(event) => {
          const button = event.currentTarget;
          props.onSettings(() => button.getBoundingClientRect());
        }}
      >
        <AppIcon name="sliders" />
      </button>
    </div>
  );
}

// Up to three folders by name, else the first, a gap and the last two.
export function CloudBreadcrumb({ path, onNavigate }: { path: PathSegment[]; onNavigate: (path: PathSegment[]) => void }) {
  return (
    <nav class="cloud-directory-breadcrumb" aria-label="云端目录路径">
      <button type="button" aria-label="返回根目录" class={path.length === 0 ? "is-current" : undefined} onClick={() => onNavigate([])}>
        根目录
      </button>
      {path.length > 0 ? (
        <button type="button" class="cloud-breadcrumb-back" onClick={() => onNavigate(path.slice(0, -1))}>
          返回上一级
        </button>
      ) : null}
      {breadcrumbSegments(path).map((segment, index) =>
        segment ? (
          <button
            type="button"
            key={segment.id + segment.index}
            class={segment.index === path.length - 1 ? "is-current" : undefined}
            onClick={() => onNavigate(path.slice(0, segment.index + 1))}
          >
            {segment.name}
          </button>
        ) : (
          <span key={`gap-${index}`} class="cloud-breadcrumb-gap" aria-label="中间目录已省略">
            …
          </span>
        ),
      )}
    </nav>
  );
}
