// The player screen of a playback window (and of the main window in TV
// mode): the picture or the music artwork, the control bar with the
// timeline, the settings panel, the play list, the dialogs and the
// notices. The screen renders; its parts live in a `PlayerSession`, whose
// lifetimes the effects here bind to the screen's.
import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

import { useEvent } from "../events/events";
import { playlistKey, withoutMediaExtension } from "../media/media-model";
import { startAmbientBackdrop } from "../ui/ambient-backdrop";
import { MusicExitDialog } from "./MusicExitDialog";
import { NoticeToast } from "./NoticeToast";
import { PlayerControls } from "./PlayerControls";
import { PlayerIcon } from "./PlayerIcon";
import { SeriesPrompt } from "./SeriesPrompt";
import { ShortcutHelp } from "./ShortcutHelp";
import { VideoArtwork } from "./VideoArtwork";
import { SubtitleSearchWindow } from "./subtitles/SubtitleSearchWindow";
import { loadState, speedBadge } from "./load-state";
import { MusicArtwork } from "./music/MusicArtwork";
import { TrackCoverDialog } from "./music/TrackCoverDialog";
import { TrackRenameDialog } from "./music/TrackRenameDialog";
import { coverOf } from "./music/music-visuals";
import type { PlayerScreenProps } from "./player-contract";
import { pressKey } from "./player-keys";
import { PlayerSession } from "./player-session";
import { PlaylistContextMenu, PlaylistPanel } from "./playlist/PlaylistPanel";
import { menuEntries } from "./playlist/menu-entries";
import { SettingsPanel } from "./settings/SettingsPanel";

export function PlayerScreen(props: PlayerScreenProps) {
  const { media, playlist } = props;
  const latest = useRef(props);
  latest.current = props;
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const section = useRef<HTMLElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const playlistRef = useRef<HTMLElement | null>(null);
  const menuRef = useRef<HTMLElement | null>(null);
  const session = useMemo(
    () =>
      new PlayerSession(
        () => latest.current,
        {
          screen: () => section.current,
          canvas: () => canvasRef.current,
          playlistPanel: () => playlistRef.current,
          menu: () => menuRef.current,
        },
        () => redraw(0),
      ),
    [],
  );
  const { engine, settings: state, subtitles, panels, playList, series: rules, presentation, picture, closing, actions } = session;
  const { music, playable, nativeVideo, nativeReady, key } = session;
  const view = engine.view;
  const settings = state.settings;
  const entries = session.entries();
  const currentKey = playlistKey(media);
  const series = session.seriesInfo;
  const activeSkip = rules.activeSkip(series);
  const musicCount = session.musicCount;
  const style = session.style;

  useEffect(() => () => session.dispose(), []);

  // ---- series and skip rules ----
  useEffect(() => rules.askFor(series), [series?.key, Boolean(series), media.kind]);
  useEffect(() => engine.setSkipRule(activeSkip), [activeSkip?.introSeconds, activeSkip?.outroSeconds, Boolean(activeSkip)]);

  // ---- music styles ----
  useEffect(() => session.musicVisuals.keepFitting(music, musicCount), [music, musicCount, settings.immersiveStyle]);

  // ---- opening ----
  const source = session.source;
  const cloudName = source.type === "cloud" ? source.fileName : "";
  useEffect(() => session.open(), [key, media.kind, source.type, cloudName, media.src, nativeVideo, nativeReady, playable]);

  useEffect(() => {
    menuRef.current = null;
    playList.currentChanged();
  }, [currentKey]);

  // ---- the canvas picture ----
  const pumping = session.pumping;
  useEffect(() => (pumping ? picture.startPump() : undefined), [pumping, key]);

  // ---- fullscreen, hardware decoding, keys and presses ----
  useEffect(() => presentation.listen(), []);
  useEffect(() => presentation.showWindowControls(), [presentation.fullscreen]);
  useEffect(() => state.readHardware(), []);
  useEffect(() => session.focusOrigin.attach(document), []);
  useEffect(() => {
    const listener = (event: KeyboardEvent) => pressKey(session, event);
    document.addEventListener("keydown", listener);
    return () => document.removeEventListener("keydown", listener);
  }, []);
  useEffect(() => {
    const onPress = (event: PointerEvent) => session.pointerPressed(event);
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, []);

  // ---- remote control of a music window and progress flushes ----
  useEvent("zoziveded:playback-control", (payload) => session.remoteControl(payload), !props.inline);
  useEffect(() => {
    props.onFlushHandler(() => engine.flush());
    return () => props.onFlushHandler(null);
  }, []);

  // ---- closing ----
  useEffect(() => (props.inline ? undefined : closing.listen()), []);
  useEffect(() => () => closing.unmounted(), []);

  // ---- the ambient backdrop of the music artwork ----
  useEffect(() => {
    const frame = section.current?.closest<HTMLElement>(".app-shell") ?? section.current;
    if (!frame || props.inline) return undefined;
    return startAmbientBackdrop(frame);
  }, []);

  // ---- what the screen shows ----
  const { duration, playing } = view;
  const { cover, fallback } = coverOf(media);
  const speed = speedBadge(view);
  const load = loadState({ view, playable, music, nativeVideo, network: session.network, canvasReady: picture.canvasReady });
  const colour = settings.colorAdjustments;
  const controlsVisible = presentation.controlsVisible(panels.anyOpen(rules.promptOpen));
  const menu = playList.menu;
  const menuItem = playList.menuItem();
  const subtitleBottom =
    settings.subtitlePosition === "顶部" ? "72%" : settings.subtitlePosition === "偏上" ? "24%" : "clamp(96px, 12vh, 142px)";

  const sectionClasses = [
    "player-screen",
    playing ? "is-playing" : "is-paused",
    presentation.fullscreen ? "is-fullscreen" : "",
    controlsVisible ? "is-controls-visible" : "is-controls-idle",
    presentation.controls.pinned ? "is-controls-pinned" : "",
    panels.settings.open ? "is-adjust-open" : "",
    panels.playlist ? "is-playlist-open" : "",
    panels.quality ? "is-quality-open" : "",
    panels.shortcuts ? "is-shortcut-open" : "",
    playList.bulk ? "is-playlist-bulk" : "",
    rules.promptOpen ? "is-series-prompt-open" : "",
  ]
    .filter(Boolean)
    .join(" ");

  return (
    <section
      ref={section}
      class={sectionClasses}
      tabIndex={-1}
      aria-label={media.title}
      data-player-mode={music ? "music" : "video"}
      data-music-immersive={music ? style : undefined}
      data-fit-mode={settings.fitMode}
      data-colour-adjusted={colour.brightness || colour.contrast || colour.saturation || colour.hue ? "" : undefined}
      style={{
        "--player-brightness": String(1 + colour.brightness / 100),
        "--player-contrast": String(1 + colour.contrast / 100),
        "--player-saturate": String(1 + colour.saturation / 100),
        "--player-hue": `${colour.hue}deg`,
        "--subtitle-scale": settings.subtitleSize === "小" ? "0.86" : settings.subtitleSize === "大" ? "1.16" : "1",
        "--subtitle-color": settings.subtitleColor,
        "--subtitle-bottom": subtitleBottom,
      }}
      onPointerEnter={() => presentation.pointerEntered()}
      onPointerMove={() => presentation.showControls()}
      onPointerLeave={() => presentation.pointerLeft()}
    >
      <header class="player-top" onPointerDown={(event) => event.button === 0 && event.target === event.currentTarget && presentation.startDrag()}>
        <h1 class="player-title" data-testid="player-title">
          {withoutMediaExtension(media.title)}
        </h1>
        {session.network && speed !== null ? <span class="player-network-speed">{speed}</span> : null}
      </header>

      {music ? (
        <MusicArtwork
          media={media}
          playlist={playlist}
          style={style}
          cover={cover}
          fallback={fallback}
          playing={playing}
          lyricsOpen={panels.lyrics}
          progress={duration > 0 ? view.position / duration : 0}
          onSelect={(item) => void playList.select(item)}
          onDrag={() => presentation.startDrag()}
          positionSeconds={view.position}
          onSeek={(ms) => session.engine.requestSeek(ms / 1000, true)}
          lyricSearch={panels.lyricSearch}
        />
      ) : (
        <VideoArtwork
          canvasRef={canvasRef}
          canvasReady={picture.canvasReady}
          cueLines={subtitles.cueLines(view.cue)}
          bitmapCue={subtitles.bitmapCue(view.cue)}
          fit={settings.fitMode}
          handlers={presentation.pictureHandlers}
        />
      )}

      {!music ? (
        <div class="player-floating-actions" aria-label="视频工具">
          <button type="button" aria-label="截图" title="截图" onClick={() => picture.screenshot()}>
            <PlayerIcon name="camera" size={19} />
          </button>
          <button
            type="button"
            aria-label="播放列表"
            title="播放列表"
            data-playlist-trigger=""
            aria-pressed={panels.playlist}
            onClick={() => panels.togglePlaylist()}
          >
            <PlayerIcon name="playlist" size={19} />
          </button>
        </div>
      ) : null}

      {load.line ? (
        <div class="player-load-state" role="status">
          <span class="player-load-spinner" aria-hidden="true" />
          <strong>{load.line}</strong>
          <span>{load.detail}</span>
        </div>
      ) : null}

      <SettingsPanel
        open={panels.settings.open}
        view={panels.settings.view}
        music={music}
        settings={settings}
        rate={state.rate}
        playlistCount={entries.length}
        musicCount={musicCount}
        series={series}
        rule={rules.ruleOf(series)}
        hardware={state.hardware}
        mediaInfo={view.mediaInfo}
        mediaInfoLoaded={view.mediaInfoLoaded}
        status={view.status}
        live={picture.live()}
        audioTrack={state.audioTrack}
        audioSwitching={state.audioSwitching}
        subtitles={subtitles.controls()}
        effectiveStyle={style}
        onView={(next) => panels.showSettingsView(next)}
        onClose={() => panels.closeSettings()}
        onHelp={() => panels.showHelp()}
        onSettings={(patch) => state.update(patch)}
        onRate={(rate) => state.setRate(rate)}
        onRule={(change) => rules.change(series, change)}
        onHardware={() => void state.toggleHardware()}
        onAudioTrack={(track) => state.chooseAudioTrack(track)}
        onStyle={(chosen) => session.musicVisuals.choose(chosen, musicCount)}
        onLyricSearch={() => panels.showLyrics()}
        onRecommend={() => void actions.recommend(media, true)}
      />

      {!music && subtitles.switching > 0 ? (
        <div class="player-subtitle-switch-state" role="status">
          正在切换字幕…
        </div>
      ) : null}

      {!music ? <SubtitleSearchWindow search={subtitles.search} /> : null}

      {rules.promptOpen && series ? <SeriesPrompt series={series} onRule={(change) => rules.change(series, change)} /> : null}

      {panels.shortcuts ? <ShortcutHelp onClose={() => panels.closeHelp()} /> : null}

      <PlaylistPanel
        open={panels.playlist}
        music={music}
        title={media.seriesTitle ?? ""}
        entries={entries}
        currentKey={currentKey}
        liveDuration={duration}
        playbackMode={session.playbackMode}
        favourite={(item) => actions.isFavourite(item)}
        query={playList.query}
        filter={playList.filter}
        bulk={playList.bulk}
        selected={playList.selected}
        menu={menu}
        onQuery={(query) => playList.setQuery(query)}
        onFilter={(filter) => playList.setFilter(filter)}
        onBulk={() => playList.toggleBulk()}
        onSelectToggle={(entryKey) => playList.toggleSelected(entryKey)}
        onSelectAll={(keys) => playList.selectAll(keys)}
        onFavouriteSelection={(on) => props.onSetFavorites(playList.selectedMedia(), on)}
        onRemoveSelection={() => playList.removeSelection()}
        onPlayMode={() => state.togglePlayMode()}
        onAddFile={props.onAddFile}
        onClose={() => panels.closePlaylist()}
        onPlay={(entry) => {
          if (entry.key !== currentKey) void playList.select(entry.media);
        }}
        onMenu={(entry, at) => playList.openMenu(entry, at, music)}
        panelRef={playlistRef}
      />
      {menu && menuItem ? (
        <PlaylistContextMenu
          menu={menu}
          music={music}
          entries={menuEntries(menuItem, {
            isCurrent: playlistKey(menuItem) === currentKey,
            media: actions,
            play: () => void playList.select(menuItem),
            remove: () => playList.remove(menuItem),
            message: (text) => session.message(text),
          })}
          onClose={() => playList.closeMenu()}
          menuRef={menuRef}
        />
      ) : null}

      {actions.coverDialog ? (
        <TrackCoverDialog
          track={actions.coverDialog}
          onApplied={(url) => actions.coverApplied(actions.coverDialog!, url)}
          onClose={() => actions.openCoverDialog(null)}
        />
      ) : null}
      {actions.renaming ? (
        <TrackRenameDialog
          item={actions.renaming}
          onRenamed={(fileId, update, name) => actions.renamed(fileId, update, name)}
          onClose={() => actions.openRename(null)}
        />
      ) : null}

      {closing.exitDialog.open ? <MusicExitDialog closing={closing} /> : null}

      <PlayerControls session={session} />

      {session.notices.notice ? <NoticeToast notice={session.notices.notice} onClose={() => session.notices.clear()} /> : null}

      {view.message ? (
        <p class="player-error" role="alert">
          {view.message}
        </p>
      ) : null}
    </section>
  );
}
