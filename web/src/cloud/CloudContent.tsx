// What the cloud page shows under its breadcrumb: the search's summary with
// its pages, then the search's or the folder's state, or its items.
import { CloudItems, type CloudItemsProps } from "./CloudItems";
import type { CloudSearch } from "./cloud-search";
import { type CloudViewMode as ViewMode, searchPagination } from "./cloud-view";

function StateBlock({ title, text, error, action }: { title: string; text?: string; error?: boolean; action?: [string, () => void] }) {
  return (
    <div class={error ? "state-block is-error" : "state-block"}>
      <strong>{title}</strong>
      {text ? <span>{text}</span> : null}
      {action ? (
        <button type="button" class="secondary-button" onClick={action[1]}>
          {action[0]}
        </button>
      ) : null}
    </div>
  );
}

export interface SearchSummaryProps {
  search: Pick<CloudSearch, "page" | "searching" | "error">;
  searchMode: boolean;
  onPage: (offset: number) => void;
}

export function CloudSearchSummary({ search: { page, searching, error }, searchMode, onPage }: SearchSummaryProps) {
  if (!searchMode) return null;
  const text = searching ? "正在搜索网盘…" : page ? `找到 ${page.total} 个结果` : error ? "搜索失败" : "输入关键词后开始搜索";
  const pages = page ? searchPagination(page) : null;
  return (
    <div class="cloud-search-summary">
      <span>{text}</span>
      {pages?.shown ? (
        <span class="cloud-search-pages">
          <button type="button" disabled={searching || !pages.hasPrevious} onClick={() => onPage(pages.previous)}>
            上一页
          </button>
          <span>{`${pages.page} / ${pages.pages}`}</span>
          <button type="button" disabled={searching || !pages.hasNext} onClick={() => onPage(pages.next)}>
            下一页
          </button>
        </span>
      ) : null}
    </div>
  );
}

export interface ContentProps {
  search: Pick<CloudSearch, "page" | "searching" | "error">;
  listing: { loading: boolean; error: string };
  viewMode: ViewMode;
  items: CloudItemsProps;
  onRetrySearch: () => void;
  onRefresh: () => void;
}

export function CloudContent({ search, listing, viewMode, items, onRetrySearch, onRefresh }: ContentProps) {
  const { searchMode, visible } = items;
  if (search.error) return <StateBlock error title={search.error} action={["重试搜索", onRetrySearch]} />;
  if (search.searching) return <StateBlock title="正在搜索网盘文件" text="正在从 Qel 获取匹配结果，请稍候。" />;
  if (searchMode && !search.page) return <StateBlock title="输入关键词后开始搜索" text="点击搜索按钮，或在顶部搜索框按回车提交。" />;
  if (!searchMode && listing.loading) return <StateBlock title="正在读取云端目录" text="正在从 Qel 获取当前目录内容，请稍候。" />;
  if (!searchMode && listing.error) return <StateBlock error title={listing.error} action={["重试", onRefresh]} />;
  if (visible.length === 0) {
    return searchMode ? (
      <StateBlock title="没有找到匹配文件" text="可以换个关键词，或切换搜索范围。" />
    ) : (
      <StateBlock title="当前目录为空" text="可以返回上一级，或刷新目录后重试。" />
    );
  }
  return <CloudItems viewMode={viewMode} {...items} />;
}
