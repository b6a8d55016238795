// The pagination under the poster grid: the total, the page buttons with
// their gaps, previous and next, and the page line.
import { paginationWindow } from "./library-page-logic";

export function LibraryPagination({ page, pages, total, onPage }: { page: number; pages: number; total: number; onPage(page: number): void }) {
  if (pages <= 1) return null;
  return (
    <nav class="library-pagination" aria-label="影集分页">
      <span class="library-pagination-total">{`共 ${total} 部`}</span>
      <button type="button" aria-label="上一页" disabled={page <= 1} onClick={() => onPage(page - 1)}>
        ‹
      </button>
      {paginationWindow(page, pages).map((button, index) =>
        button === "gap" ? (
          <span key={`gap${index}`} class="library-pagination-gap">
            …
          </span>
        ) : (
          <button
            type="button"
            key={button}
            class={button === page ? "is-active" : undefined}
            aria-current={button === page ? "page" : undefined}
            onClick={() => onPage(button)}
          >
            {button}
          </button>
        ),
      )}
      <button type="button" aria-label="下一页" disabled={page >= pages} onClick={() => onPage(page + 1)}>
        ›
      </button>
      <span class="library-pagination-page">{`第 ${page} / ${pages} 页`}</span>
    </nav>
  );
}
