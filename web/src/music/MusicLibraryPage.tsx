// The main window's music library. Signed out it shows the guest showcase;
// signed in it shows the index under five tabs (featured, albums, artists,
// unidentified, folders), searches it with the window's search text, opens
// album and artist details, plays through the window, runs scans with their
// progress, and offers the per-item actions: featured marks and orders,
// likes, tag edits, real renames, removal and the cover flows. The page
// renders; its state lives in a `MusicSession`, whose lifetimes the effects
// here bind to the page's.
import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

import { AppIcon } from "../ui/AppIcon";
import { GuestShowcase } from "./GuestShowcase";
import { AlbumDetailView, ArtistDetailView } from "./MusicDetailViews";
import { MusicPageDialogs } from "./MusicPageDialogs";
import { MusicTabContent } from "./MusicTabContent";
import { accountKey } from "./music-logic";
import type { TrackRow } from "./music-records";
import { scanLine } from "./music-scans";
import { type MusicLibraryPageProps, MusicSession } from "./music-session";
import type { MusicTab } from "./music-view";

export type { DirectoryRequest, MusicLibraryPageProps } from "./music-session";
export type { MusicTab } from "./music-view";

const TABS: { id: MusicTab; label: string }[] = [
  { id: "tracks", label: "精选" },
  { id: "albums", label: "专辑" },
  { id: "artists", label: "艺人" },
  { id: "unmatched", label: "未识别" },
  { id: "folders", label: "文件夹" },
];

function MusicSignedIn(props: MusicLibraryPageProps) {
  const latest = useRef(props);
  latest.current = props;
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const session = useMemo(() => new MusicSession(() => latest.current, () => redraw(0)), []);
  const { view, scans, messages } = session;
  const detail = view.detail;
  const key = accountKey(props.login);

  // ---- loads, events and the shell's requests ----
  useEffect(() => session.accountChanged(key), [key]);
  useEffect(() => session.listen(), []);
  useEffect(() => session.coverUpdates(props.coverUpdates), [props.coverUpdates]);
  useEffect(() => props.onDetailOpen?.(detail !== null), [detail !== null]);
  useEffect(() => {
    if ((props.backSignal ?? 0) > 0) view.close();
  }, [props.backSignal]);
  useEffect(() => session.directoryRequested(props.directoryRequest), [props.directoryRequest, session.albums, session.artists]);
  useEffect(() => scans.resumeIfDue(), [session.library.scanResume]);

  // ---- what the page shows ----
  const play = (track: TrackRow, queue: TrackRow[]) => session.play(track, queue);
  const trackMenu = (event: MouseEvent, track: TrackRow) => session.trackMenu(event, track);
  const statusLine = messages.status ? <span class="music-refresh-status">{messages.status}</span> : null;
  const errorLine = messages.error ? (
    <div class="music-error" role="alert">
      {messages.error}
    </div>
  ) : null;
  const dialogs = <MusicPageDialogs session={session} onOpenAccount={props.onOpenAccount} />;

  if (detail) {
    return (
      <section class="music-library-page">
        {statusLine}
        {errorLine}
        {view.loading ? (
          <div class="music-detail-loading">
            <span class="loading-dot" />
            正在打开目录…
          </div>
        ) : detail.type === "album" ? (
          <AlbumDetailView
            album={detail.album}
            tracks={view.tracks}
            allTracks={session.tracks}
            featured={session.featuredAlbumIds.has(detail.album.id)}
            batch={session.covers.batch}
            onPlay={play}
            onFindCover={() => session.findCover({ type: "album", album: detail.album })}
            onBatchCover={() => session.completeTrackCovers(detail.album)}
            onOpenArtist={() => session.openArtistOfAlbum(detail.album)}
            onToggleFeatured={(on) => void session.toggleFeaturedAlbum(detail.album, on)}
            onPageMenu={(event) => session.albumMenu(event, detail.album)}
            onTrackMenu={trackMenu}
          />
        ) : (
          <ArtistDetailView
            artist={detail.artist}
            albums={view.albums}
            tracks={view.tracks}
            allTracks={session.tracks}
            featuredAlbumIds={session.featuredAlbumIds}
            featuredTrackIds={session.featuredTrackIds}
            onPlay={play}
            onFindImage={() => session.findCover({ type: "artist", artist: detail.artist })}
            onFindAlbumCover={(album) => session.findCover({ type: "album", album })}
            onOpenAlbum={(album) => session.openAlbum(album)}
            onToggleFeaturedAlbum={(album, on) => void session.toggleFeaturedAlbum(album, on)}
            onToggleFeaturedTrack={(track, on) => void session.toggleFeaturedTrack(track, on)}
            onPageMenu={(event) => session.artistMenu(event, detail.artist)}
            onTrackMenu={trackMenu}
            onAlbumMenu={(event, album) => session.albumMenu(event, album)}
          />
        )}
        {dialogs}
      </section>
    );
  }

  const progress = scanLine(scans.progress, scans.scanning);
  const unmatched = session.unmatched;
  return (
    <section class="music-library-page">
      <header class="music-library-head">
        <div class="music-library-title-row">
          <h1>音乐库</h1>
          {statusLine}
        </div>
        <p>从本地目录或 Qel 网络目录读取音频，并建立本机音乐索引。</p>
        {messages.notice ? <span class="music-refresh-status">{messages.notice}</span> : null}
        <div class="music-library-actions">
          <button type="button" class="secondary-button" onClick={() => session.folders.openSources()}>
            <AppIcon name="drive" size={15} />
            媒体来源
          </button>
          <button type="button" class="secondary-button" disabled={session.refreshing} onClick={() => void session.load()}>
            <AppIcon name="refresh" size={15} />
            {session.refreshing ? "刷新中" : "刷新音乐库"}
          </button>
          {scans.scanning ? (
            <button type="button" class="secondary-button" onClick={() => void scans.cancel()}>
              <AppIcon name="x" size={15} />
              取消
            </button>
          ) : null}
        </div>
      </header>
      {errorLine}
      {progress ? (
        <div class="music-progress" role="status">
          <span>{progress.text}</span>
          <strong>{progress.counter}</strong>
        </div>
      ) : null}
      <nav class="music-tabs" aria-label="音乐库视图">
        {TABS.map((entry) => (
          <button
            type="button"
            key={entry.id}
            class={view.tab === entry.id ? "is-selected" : ""}
            aria-pressed={view.tab === entry.id}
            onClick={() => view.setTab(entry.id)}
          >
            {entry.label}
            {entry.id === "unmatched" && unmatched.length > 0 ? <small class="music-tab-badge">{unmatched.length}</small> : null}
          </button>
        ))}
      </nav>
      <MusicTabContent session={session} />
      {dialogs}
    </section>
  );
}

export function MusicLibraryPage(props: MusicLibraryPageProps) {
  return props.login.state === "signedIn" ? <MusicSignedIn {...props} /> : <GuestShowcase onOpenAccount={props.onOpenAccount} />;
}
