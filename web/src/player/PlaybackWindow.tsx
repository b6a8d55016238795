// The page of a playback window: reads the media the main window opened it
// with (retrying while the registration is not yet visible), follows media
// replacements, keeps its own copy of the recent list, answers the main
// window's flush requests and shows the player screen.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { sendToWindow, subscribe, useEvent } from "../events/events";
import { MEDIA_FILE_FILTER, isPlayableName } from "../media/file-kinds";
import { MediaAddressError, isPlayableMedia, localMediaRecord, mediaFromAddress, planLaunch } from "../media/media-builders";
import { isLocalPlaybackMediaAvailable, listLocalMediaSiblings } from "../media/media-commands";
import { type MediaItem, type MusicMediaUpdate, type PlaybackWindowMedia, mediaIdentity, sortPlaylist } from "../media/media-model";
import { readHardwareAcceleration, readPlaybackPreferences, recordedPosition } from "../media/storage";
import { posterResolved, recordProgress, setFavourites } from "../recent/recent-actions";
import { updateMusicEntries, updateMusicMedia } from "../recent/recent-edits";
import { validateRecentEntry } from "../recent/recent-history";
import { RecentStore } from "../recent/recent-store";
import { openDialog, windowControl } from "../shell/shell-commands";
import { errorMessage } from "../shell/transport";
import { WindowControls } from "../ui/WindowControls";
import { PlayerScreen } from "./PlayerScreen";
import { initializeNativeVideo, setHardwareAccelerationEnabled } from "./playback-core-commands";
import { fromWindowMedia, getPlaybackWindowMedia, replacePlaybackWindowMedia } from "./playback-window-commands";
import { readWindowMedia } from "./window-media";

export interface PlaybackWindowProps {
  windowsLook: boolean;
  tvMode: boolean;
}

export function PlaybackWindow({ windowsLook, tvMode }: PlaybackWindowProps) {
  const [current, setCurrentState] = useState<{ media: MediaItem | null; playlist: MediaItem[] }>({ media: null, playlist: [] });
  const [nativeVideo, setNativeVideo] = useState({ available: false, ready: false });
  const store = useMemo(() => new RecentStore(false), []);
  const [recent, setRecent] = useState(store.entries);
  const [defaultRate] = useState(() => readPlaybackPreferences().defaultPlaybackRate);
  const flushHandler = useRef<(() => Promise<void>) | null>(null);
  const live = useRef(current);
  live.current = current;
  const recentHost = useMemo(() => ({ store, otherWindow: () => "main" }), []);

  const show = (media: MediaItem, playlist: MediaItem[]) => {
    live.current = { media, playlist };
    setCurrentState({ media, playlist });
    void windowControl.setTitle(media.title).catch(() => {});
  };

  const showRecord = (record: PlaybackWindowMedia) => {
    const { media, playlist } = fromWindowMedia(record);
    show(media, playlist);
  };

  // This window's media replaced by its own choice.
  const replaceOwn = (media: MediaItem, playlist: MediaItem[]) => {
    show(media, playlist);
    void replacePlaybackWindowMedia(media, playlist).catch(() => {});
  };

  const openLocalPath = async (rawPath: string, list?: string[]) => {
    const path = rawPath.trim();
    if (!path || !isPlayableName(path)) return;
    const available = await isLocalPlaybackMediaAvailable(path).catch(() => false);
    if (!available) {
      window.alert("本地媒体文件不存在或当前不可读取");
      return;
    }
    let paths = list ? list.filter(isPlayableName) : [];
    if (!list) paths = (await listLocalMediaSiblings(path).catch(() => [])).map((item) => item.path);
    const byPath = new Map(store.entries.filter((entry) => entry.path).map((entry) => [entry.path!, entry]));
    const records = paths.map((item) =>
      localMediaRecord(item, { position: recordedPosition(byPath.get(item)?.position), duration: byPath.get(item)?.duration ?? 0 }),
    );
    const media = records.find((record) => record.path === path) ?? localMediaRecord(path, { source: "本地文件" });
    replaceOwn(media, sortPlaylist(records.length > 0 ? records : [media]));
  };

  const handleInputs = async (inputs: string[]) => {
    const plan = planLaunch(inputs);
    if (plan.kind === "address") {
      try {
        const media = mediaFromAddress(plan.address);
        replaceOwn(media, [media]);
      } catch (error) {
        window.alert(error instanceof MediaAddressError ? error.message : "网络媒体地址无法播放");
      }
    } else if (plan.kind === "local") {
      await openLocalPath(plan.path, plan.list);
    }
  };

  useEffect(() => {
    let alive = true;
    const stopRecent = store.subscribe(setRecent);
    void store.load();
    const stops = [
      subscribe("zoziveded:playback-window-media-updated", (record) => {
        if (record) showRecord(record);
      }),
      subscribe("zoz://drag-drop", (payload) => void handleInputs(payload?.paths ?? [])),
      // Dropped files whose names are no text are refused by the shell and
      // named here, as the main window names them.
      subscribe("zoziveded:open-arguments-refused", (refused) => {
        if (refused?.message) window.alert(refused.message);
      }),
      subscribe("zoziveded:playback-progress-flush-request", (payload) => {
        void (async () => {
          try {
            await flushHandler.current?.();
          } catch {
            // The answer goes out whether or not the flush worked.
          }
          await sendToWindow("main", "zoziveded:playback-progress-flushed", payload).catch(() => {});
        })();
      }),
    ];
    void readWindowMedia(getPlaybackWindowMedia).then((outcome) => {
      if (!alive) return;
      if ("media" in outcome) {
        if (!live.current.media) showRecord(outcome.media);
      } else if (!live.current.media) {
        window.alert(errorMessage(outcome.error, "播放窗口媒体信息读取失败"));
      }
    });
    if (!tvMode) {
      initializeNativeVideo().then(
        (available) => alive && setNativeVideo({ available: available === true, ready: true }),
        () => alive && setNativeVideo({ available: false, ready: true }),
      );
    }
    void setHardwareAccelerationEnabled(readHardwareAcceleration()).catch(() => {});
    return () => {
      alive = false;
      stopRecent();
      stops.forEach((stop) => stop());
    };
  }, []);

  useEvent("zoziveded:recent-updated", (payload) => {
    const entry = validateRecentEntry(payload);
    if (entry) store.merge(entry);
  });

  const applyMusicUpdate = (fileId: string, update: MusicMediaUpdate) => {
    const { media, playlist } = live.current;
    if (media) {
      show(
        updateMusicMedia(media, fileId, update),
        playlist.map((item) => updateMusicMedia(item, fileId, update)),
      );
    }
    const entries = updateMusicEntries(store.entries, fileId, update);
    if (entries) store.replace(entries);
  };

  // A change made here is applied and told to the main window; a change
  // received from it is applied only.
  const musicUpdated = (fileId: string, update: MusicMediaUpdate) => {
    applyMusicUpdate(fileId, update);
    void sendToWindow("main", "zoziveded:music-media-updated", { fileId, update }).catch(() => {});
    if (update.poster) {
      void sendToWindow("main", "zoziveded:music-cover-updated", { fileId, url: update.poster }).catch(() => {});
    }
  };

  useEvent("zoziveded:music-media-updated", (payload) => {
    if (payload?.fileId && payload.update) applyMusicUpdate(payload.fileId, payload.update);
  });

  const favourites = useMemo(() => new Set(recent.filter((entry) => entry.favorite).map(mediaIdentity)), [recent]);
  const closeWindow = () => void windowControl.close().catch(() => {});

  if (!current.media) {
    return (
      <main class={windowsLook ? "app-shell player-shell playback-window-loading is-windows" : "app-shell player-shell playback-window-loading"}>
        {windowsLook ? <WindowControls onClose={closeWindow} /> : null}
        <div class="playback-loading" role="status">
          <span class="player-load-spinner" aria-hidden="true" />
          <strong>正在准备播放窗口</strong>
          <span>正在连接 ZoziveDed Core</span>
        </div>
      </main>
    );
  }

  const media = current.media;
  return (
    <main class={windowsLook ? "app-shell player-shell is-windows" : "app-shell player-shell"}>
      {windowsLook ? <WindowControls onClose={closeWindow} /> : null}
      <PlayerScreen
        media={media}
        playlist={current.playlist}
        favoriteIdentities={favourites}
        defaultRate={defaultRate}
        nativeVideoAvailable={nativeVideo.available}
        nativeVideoReady={nativeVideo.ready}
        inline={false}
        onAddFile={() =>
          void openDialog({ multiple: false, directory: false, filters: [MEDIA_FILE_FILTER] }).then(
            (chosen) => {
              const path = Array.isArray(chosen) ? chosen[0] : chosen;
              if (path) void openLocalPath(path);
            },
            () => {},
          )
        }
        onSelectMedia={(item) => {
          if (isPlayableMedia(item)) replaceOwn(item, live.current.playlist);
        }}
        onSetFavorites={(medias, favorite) => void setFavourites(recentHost, medias, favorite)}
        onPosterResolved={(poster, origin) =>
          posterResolved(recentHost, media, poster, origin).then((found) => {
            const shown = live.current.media;
            if (found && shown && mediaIdentity(shown) === mediaIdentity(media)) {
              show({ ...shown, poster: found.poster, posterOrigin: found.origin }, live.current.playlist);
            }
          })
        }
        onRecordProgress={(position, duration) => {
          const shown = live.current.media;
          return shown ? recordProgress(recentHost, shown, position, duration) : Promise.resolve();
        }}
        onChooseSubtitleFile={async () => {
          const chosen = await openDialog({
            multiple: false,
            directory: false,
            filters: [{ name: "字幕文件", extensions: ["srt", "ass", "ssa", "sub", "vtt", "lrc"] }],
          }).catch(() => null);
          return (Array.isArray(chosen) ? chosen[0] : chosen) ?? null;
        }}
        onMusicUpdated={musicUpdated}
        onFlushHandler={(flush) => (flushHandler.current = flush)}
      />
    </main>
  );
}
