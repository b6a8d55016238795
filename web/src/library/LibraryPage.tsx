// The video library view: the paged poster grid of films and series with
// filters, facets and drag ordering, the source panel and its tasks with
// their progress events, the TMDB set-up panel, the entry detail and the
// remedy dialogs, and the poster stage. Signed out it shows the sign-in
// guide. Every change goes through a command answering a whole snapshot.
// The page renders; its state and logic live in a `LibrarySession`, whose
// lifetimes the effects here bind to the page's.
import { createPortal } from "preact/compat";
import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

import type { CloudLoginState } from "../cloud/account-commands";
import { AddSourceDialog } from "./AddSourceDialog";
import { EntryDetailView } from "./EntryDetailView";
import { ImmersionStage } from "./ImmersionStage";
import { LibraryHead, Spinner } from "./LibraryHead";
import { LibraryIntro } from "./LibraryIntro";
import { LibraryShelf } from "./LibraryShelf";
import { CardMenu } from "./PosterCard";
import { RematchDialog } from "./RematchDialog";
import { SourceManager } from "./SourceManager";
import { TmdbSetupPanel } from "./TmdbSetupPanel";
import { UnmatchedFilesDialog } from "./UnmatchedFilesDialog";
import type { LibraryEntry } from "./library-commands";
import { LibrarySession } from "./library-session";
import { REMATCH_BUSY } from "./library-tasks";

export interface LibraryPageProps {
  login: CloudLoginState;
  onOpenAccount: () => void;
  onPlay?: (entry: LibraryEntry, queue: LibraryEntry[], known: LibraryEntry[]) => Promise<void>;
  showProgress?: boolean;
  // The entries of every new snapshot (the window's search reads them).
  onEntries?: (entries: LibraryEntry[]) => void;
}

function LibrarySignedIn(props: LibraryPageProps) {
  const latest = useRef(props);
  latest.current = props;
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const session = useMemo(() => new LibrarySession(() => ({ play: latest.current.onPlay }), () => redraw(0)), []);
  const { snapshot, dialogs, listing, progress, tasks, marks, drag } = session;
  const view = session.view();

  useEffect(() => session.start(), []);
  useEffect(() => {
    if (snapshot) props.onEntries?.(snapshot.entries);
  }, [snapshot?.entries]);
  useEffect(() => listing.keepPage(view.pages), [view.pages]);
  useEffect(() => listing.keepFacet(view.facets), [view.facets]);
  useEffect(() => drag.listen(window), [drag.state !== null]);
  useEffect(() => () => session.dispose(), []);
  useEffect(() => dialogs.listenMenu(document), [dialogs.menu]);
  useEffect(() => listing.listenFacetMenu(document), [listing.facetMenu]);

  // ---- Overlays shared by the list and the detail ----
  const rematch = dialogs.rematch;
  const rematchOverlay = rematch ? (
    <RematchDialog
      entry={rematch.entry}
      entries={rematch.entries}
      busy={session.busyLabel === REMATCH_BUSY}
      progress={progress.rematch}
      error={dialogs.rematchError}
      onClose={() => dialogs.closeRematch()}
      onSubmit={(values) => void tasks.submitRematch(values)}
    />
  ) : null;
  const notice = session.notice;
  const noticeOverlay = notice ? (
    <div class={notice.failed ? "library-refresh-notice is-failure" : "library-refresh-notice"} role="status">
      <span class="library-notice-mark" aria-hidden="true">
        {notice.failed ? "!" : session.busy ? <Spinner /> : "✓"}
      </span>
      <span class="library-notice-text">
        <strong>{notice.title}</strong>
        <span>{notice.detail}</span>
      </span>
    </div>
  ) : null;

  if (session.loading) {
    return (
      <div class="library-react">
        <div class="library-state state-block">
          <span class="library-loading-dot" aria-hidden="true" />
          <strong>正在读取影库</strong>
          <span>加载 TMDB 配置和已添加的文件源</span>
        </div>
      </div>
    );
  }

  const detail = session.detail();
  if (detail) {
    const { group, shown, previous, next } = detail;
    return (
      <div class="library-react is-detail">
        <EntryDetailView
          entry={shown}
          entries={group.entries}
          favorite={marks.isFavorite(group)}
          openingId={session.opening}
          busy={session.busy}
          onBack={() => dialogs.open(null)}
          onPlay={(entry, queue) => void session.play(entry, queue)}
          onSnapshot={(next) => session.apply(next)}
          onNfoWritten={(entryId, path) => session.nfoWritten(entryId, path)}
          onPrevious={previous ? () => dialogs.open(previous) : undefined}
          onNext={next ? () => dialogs.open(next) : undefined}
          onToggleFavorite={() => marks.toggleFavorite(group)}
          onRescrape={() => void tasks.rescrape(group)}
          onEditMatch={() => session.openRematch(shown, group.entries)}
        />
        {rematchOverlay}
        {noticeOverlay}
      </div>
    );
  }

  const menu = dialogs.menu;
  return (
    <div class="library-react">
      <LibraryHead session={session} view={view} />
      {session.error ? (
        <div class="library-error" role="alert">
          {session.error}
        </div>
      ) : null}
      {session.tmdbVerified ? (
        <LibraryShelf session={session} view={view} showProgress={props.showProgress !== false} />
      ) : (
        <TmdbSetupPanel
          message={snapshot?.tmdb?.message ?? ""}
          busy={session.busy}
          onEmpty={() => session.setError("请先填写 TMDB API Key 或 Read Access Token")}
          onTest={(key) => tasks.tmdb(key, false)}
          onSave={(key) => tasks.tmdb(key, true)}
        />
      )}
      {dialogs.sourcesOpen ? (
        <SourceManager
          sources={session.sources}
          entries={session.entries}
          scrape={progress.scrape}
          scan={progress.scan}
          tmdbReady={session.tmdbVerified}
          busy={session.busy}
          refreshing={tasks.refreshing}
          scanningSourceId={tasks.scanningSource?.id ?? null}
          stoppingSourceId={tasks.stoppingSourceId}
          onAdd={() => dialogs.addFromSources()}
          onRefresh={() => void tasks.refreshIndex()}
          onScan={(source) => void tasks.scanSource(source)}
          onScrape={(source) => tasks.scrapeSource(source)}
          onStopScrape={(source) => void tasks.stopScrape(source)}
          onFailures={(_source, list) => dialogs.showFailures(list)}
          onRemove={(source) => tasks.removeSource(source)}
          onClose={() => dialogs.showSources(false)}
        />
      ) : null}
      {dialogs.addOpen ? (
        <AddSourceDialog
          login={props.login}
          onOpenAccount={props.onOpenAccount}
          onClose={() => dialogs.showAdd(false)}
          onAdded={(next, sourceId) => session.sourceAdded(next, sourceId)}
        />
      ) : null}
      {dialogs.failed ? (
        <UnmatchedFilesDialog
          entries={dialogs.failed}
          onClose={() => dialogs.closeFailures()}
          onEdit={(entry, list) => {
            dialogs.closeFailures();
            session.openRematch(entry, list);
          }}
        />
      ) : null}
      {menu
        ? createPortal(
            <CardMenu
              menu={menu}
              favorite={marks.isFavorite(menu.group)}
              onClose={() => dialogs.closeMenu()}
              onPlay={() => void session.play(menu.group.entry)}
              onFavorite={() => marks.toggleFavorite(menu.group)}
              onWatched={(fraction) => marks.markWatched(menu.group, fraction)}
              onEditMatch={() => session.openRematch(menu.group.entry, menu.group.entries)}
              onRescrape={() => void tasks.rescrape(menu.group)}
              onRemove={() => tasks.removeGroup(menu.group)}
            />,
            document.querySelector(".app-shell") ?? document.body,
          )
        : null}
      {rematchOverlay}
      {noticeOverlay}
      {dialogs.stageOpen ? (
        <ImmersionStage posters={view.stagePosters} onClose={() => dialogs.showStage(false)} onSelect={(entry) => dialogs.openFromStage(entry)} />
      ) : null}
    </div>
  );
}

export function LibraryPage(props: LibraryPageProps) {
  return props.login.state === "signedIn" ? <LibrarySignedIn {...props} /> : <LibraryIntro onOpenAccount={props.onOpenAccount} />;
}
