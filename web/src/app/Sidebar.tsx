// The navigation of the main window.
import { AppIcon } from "../ui/AppIcon";
import type { ViewName } from "./views";

export interface SidebarProps {
  view: ViewName;
  filesExpanded: boolean;
  musicPlaying: boolean;
  tvMode: boolean;
  tvOpen: boolean;
  onSelect: (view: ViewName) => void;
  onToggleFiles: () => void;
  onMembership: () => void;
  onMouseDown?: (event: MouseEvent) => void;
}

interface Entry {
  view: ViewName;
  label: string;
  icon: string;
}

const TOP: Entry[] = [{ view: "home", label: "首页", icon: "home" }];
const FILES: Entry[] = [
  { view: "cloud", label: "云端", icon: "cloud" },
  { view: "local", label: "本地", icon: "drive" },
];
const REST: Entry[] = [
  { view: "recent", label: "最近", icon: "clock" },
  { view: "library", label: "影库", icon: "film" },
  { view: "music-library", label: "乐库", icon: "music" },
];

export function Sidebar(props: SidebarProps) {
  const item = (entry: Entry, sub = false) => {
    const classes = [sub ? "subnav-item" : "nav-item"];
    if (props.view === entry.view) classes.push("is-active");
    if (entry.view === "music-library" && props.musicPlaying) classes.push("is-playing");
    return (
      <button
        type="button"
        key={entry.view}
        class={classes.join(" ")}
        title={entry.label}
        aria-current={props.view === entry.view ? "page" : undefined}
        onClick={() => props.onSelect(entry.view)}
      >
        <span class="nav-icon">
          <AppIcon name={entry.icon} />
        </span>
        <span class="nav-label">{entry.label}</span>
      </button>
    );
  };
  const filesActive = props.view === "files-overview";
  const hidden = props.tvMode && !props.tvOpen;
  return (
    <aside
      class={props.tvMode ? "sidebar tv-sidebar" : "sidebar"}
      aria-hidden={hidden ? "true" : undefined}
      onMouseDown={props.onMouseDown}
    >
      <div class="sidebar-brand">
        <img src="/assets/rozeraduzudav.png" alt="" draggable={false} />
        <span class="sidebar-brand-name">QelKestrin</span>
      </div>
      <nav class="nav-list" aria-label="播放器模块">
        {TOP.map((entry) => item(entry))}
        <button
          type="button"
          class={filesActive ? "nav-item nav-parent is-active" : "nav-item nav-parent"}
          title="文件"
          aria-expanded={props.filesExpanded}
          onClick={props.onToggleFiles}
        >
          <span class="nav-icon">
            <AppIcon name="folder" />
          </span>
          <span class="nav-label">文件</span>
          <span class={props.filesExpanded ? "nav-chevron is-open" : "nav-chevron"}>
            <AppIcon name="chevron-down" size={14} />
          </span>
        </button>
        {props.filesExpanded ? <div class="subnav-group">{FILES.map((entry) => item(entry, true))}</div> : null}
        {REST.map((entry) => item(entry))}
      </nav>
      <button type="button" class="membership" onClick={props.onMembership}>
        <img src="/assets/VIP.svg" alt="" draggable={false} />
        <span class="membership-text">
          <strong>QelLumo会员</strong>
          <span>云播放 · 影库 · 多端同步</span>
        </span>
      </button>
    </aside>
  );
}
