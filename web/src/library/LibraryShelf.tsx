// The library's shelf once TMDB is verified: the filters, the section
// heading with its count line and order reset, and the page of poster
// cards with its pagination (or the empty state with "add a source").
import { useRef } from "preact/hooks";

import { AppIcon } from "../ui/AppIcon";
import { LibraryFilterBar } from "./LibraryFilterBar";
import { LibraryPagination } from "./LibraryPagination";
import { LibraryListing, type ListingView } from "./library-listing";
import type { LibrarySession } from "./library-session";
import { PosterCard } from "./PosterCard";

export function LibraryShelf({ session, view, showProgress }: { session: LibrarySession; view: ListingView; showProgress: boolean }) {
  const { listing, drag, dialogs, marks } = session;
  const sectionTitle = useRef<HTMLDivElement>(null);
  const { shownGroups, pageGroups } = view;
  const choosePage = (page: number) => {
    listing.choosePage(page, view.pages);
    sectionTitle.current?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  };
  return (
    <>
      <LibraryFilterBar session={session} view={view} />
      <div class="library-section-title" ref={sectionTitle}>
        <div>
          <h2>{listing.heading()}</h2>
          <span>{LibraryListing.countLine(shownGroups.length, view.manual)}</span>
        </div>
        {view.manual ? (
          <button type="button" class="soft-button library-sort-reset" disabled={session.savingOrder} onClick={() => session.resetOrder()}>
            <AppIcon name="refresh" size={14} />
            恢复最新入库排序
          </button>
        ) : null}
      </div>
      {pageGroups.length === 0 ? (
        <div class="library-empty state-block">
          <AppIcon name="film" size={34} />
          <strong>暂无已刮削内容</strong>
          <span>
            {session.sources.length > 0
              ? "请在对应文件源上点击“扫描”，扫描完成后再点击“刮削未匹配”。已完成的其他文件源不会被重复处理。"
              : "先添加本地或 Qel 文件源，影库会在扫描后生成影片列表。"}
          </span>
          <button type="button" class="primary-button" onClick={() => dialogs.showAdd(true)}>
            添加文件源
          </button>
        </div>
      ) : (
        <>
          <div class="library-poster-grid">
            {pageGroups.map((group) => (
              <PosterCard
                key={group.key}
                group={group}
                opening={session.opening === group.entry.id}
                dragging={drag.isDragging(group.key)}
                drop={drag.dropOn(group.key)}
                savingOrder={session.savingOrder}
                watch={showProgress ? marks.watchOf(group) : 0}
                onOpen={() => dialogs.open(group.entry)}
                onPlay={() => void session.play(group.entry)}
                onMenu={(x, y) => dialogs.openMenu(group, x, y)}
                onGripDown={(event) => drag.gripDown(event, group)}
                onGripKey={(event) => drag.key(event, group)}
              />
            ))}
          </div>
          <LibraryPagination page={view.currentPage} pages={view.pages} total={shownGroups.length} onPage={choosePage} />
        </>
      )}
    </>
  );
}
