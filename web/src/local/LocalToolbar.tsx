// The local page's toolbar: the folder shown, folder management, the type
// filter, the order and the grid or list view.
import { AppIcon } from "../ui/AppIcon";
import type { ViewMode } from "./view-mode";
import type { LocalSource } from "./local-commands";
import { type LocalSort, SORTS, TYPE_FILTERS, type TypeFilter } from "./local-media-logic";

export interface LocalToolbarProps {
  sources: LocalSource[];
  entryCount: number;
  sourceFilter: string;
  onSourceFilter: (id: string) => void;
  onManage: () => void;
  typeFilter: TypeFilter;
  onTypeFilter: (filter: TypeFilter) => void;
  sort: LocalSort;
  onSort: (sort: LocalSort) => void;
  viewMode: ViewMode;
  onViewMode: (mode: ViewMode) => void;
}

export function LocalToolbar(props: LocalToolbarProps) {
  return (
      <div class="local-library-toolbar media-nav-shell">
        <select
          class="select-field"
          aria-label="选择本地来源"
          value={props.sourceFilter}
          onChange={(event) => props.onSourceFilter(event.currentTarget.value)}
        >
          <option value="all">{`全部文件夹 · ${props.entryCount} 项`}</option>
          {props.sources.map((source) => (
            <option key={source.id} value={source.id}>{`${source.name} · ${source.itemCount} 项`}</option>
          ))}
        </select>
        <button type="button" class="toolbar-button" disabled={props.sources.length === 0} onClick={props.onManage}>
          <AppIcon name="sliders" />
          管理文件夹
          <span class="toolbar-count">{props.sources.length}</span>
        </button>
        <div class="segmented" role="tablist" aria-label="本地媒体筛选">
          {TYPE_FILTERS.map((filter) => (
            <button
              key={filter.value}
              type="button"
              role="tab"
              aria-selected={props.typeFilter === filter.value}
              class={props.typeFilter === filter.value ? "is-active" : ""}
              onClick={() => props.onTypeFilter(filter.value)}
            >
              {filter.label}
            </button>
          ))}
        </div>
        <label class="sort-field">
          <span>排序</span>
          <select
            class="select-field"
            aria-label="本地媒体排序"
            value={props.sort}
            onChange={(event) => props.onSort(event.currentTarget.value as LocalSort)}
          >
            {SORTS.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
        <div class="view-switch">
          <button
            type="button"
            aria-label="列表视图"
            title="列表视图"
            class={props.viewMode === "list" ? "is-active" : ""}
            onClick={() => props.onViewMode("list")}
          >
            <AppIcon name="list" />
          </button>
          <button
            type="button"
            aria-label="网格视图"
            title="网格视图"
            class={props.viewMode === "grid" ? "is-active" : ""}
            onClick={() => props.onViewMode("grid")}
          >
            <AppIcon name="grid" />
          </button>
        </div>
      </div>
  );
}
