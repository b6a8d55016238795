// The player screen of a playback window (and of the main window in TV
// mode): the picture or the music artwork, the control row with the
// timeline, the settings panel, the play list, the shortcuts, fullscreen,
// and the closing of its window. The playback itself runs in the engine.
import "./player.css";

import { useEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";

import { startAmbientBackdrop } from "../ambient/ambient-backdrop";
import { getAiSubtitleCapability } from "../bridge/ai-subtitle-bridge";
import { getQelVideoQualities } from "../bridge/cloud-bridge";
import { sendToWindow, useEvent } from "../bridge/events";
import { getLocalMediaPoster, isLocalPlaybackMediaAvailable } from "../bridge/local-bridge";
import { musicAutoTrackCover, musicSetFeaturedTrack } from "../bridge/music-bridge";
import {
  type CoreMediaInfo,
  type CoreTrack,
  closePlaybackCore,
  getHardwareAccelerationEnabled,
  getPlaybackCoreMediaInfo,
  getPlaybackCoreStatus,
  getPlaybackCoreSubtitle,
  getPlaybackCoreThumbnail,
  getPlaybackCoreVideoFrameBinary,
  loadPlaybackCoreExternalSubtitle,
  openPlaybackCoreCloudMedia,
  openPlaybackCoreMedia,
  openPlaybackCoreMusic,
  pausePlaybackCore,
  playPlaybackCore,
  seekPlaybackCore,
  selectPlaybackCoreAudioTrack,
  selectPlaybackCoreSubtitleTrack,
  setHardwareAccelerationEnabled,
  setPlaybackCoreAudioProcessing,
  setPlaybackCoreRate,
  setPlaybackCoreVolume,
} from "../bridge/playback-core-bridge";
import { configurePlaybackWindow, setPlaybackWindowControlsVisible } from "../bridge/shell-bridge";
import { captureCanvasJpeg } from "../media/capture";
import { formatClock } from "../media/format";
import { drawJsonFrame } from "../media/frame-display";
import {
  type MediaItem,
  isPlaceholderPoster,
  mediaIdentity,
  placeholderPoster,
  playlistKey,
  resolveImageAddress,
  seriesKeyOf,
  withoutMediaExtension,
} from "../media/media-model";
import {
  readHistoryPreferences,
  readPlaybackPreferences,
  readSubtitleProviders,
  writeHardwareAcceleration,
  writeSettingsMember,
} from "../media/storage";
import type { PlayerScreenProps } from "../playback/player-contract";
import { revealItemInDir, windowControl } from "../shell/shell-commands";
import { errorMessage, isDesktopShell } from "../shell/transport";
import { onCloseRequested, onResized } from "../shell/window-events";
import { FramePump } from "./frame-pump";
import { AlbumCarousel, MusicVisualizer, TurntableVisual } from "./MusicVisualizer";
import { PlayerIcon } from "./PlayerIcon";
import { PlayerTimeline } from "./PlayerTimeline";
import { type ContextMenuEntry, type ContextMenuState, PlaylistContextMenu, PlaylistPanel } from "./PlaylistPanel";
import {
  type AdjustView,
  type AiSubtitlePanel,
  type SeriesInfo,
  SettingsPanel,
  type SubtitleSource,
  subtitleTrackLabel,
} from "./SettingsPanel";
import { type EngineCommands, PlaybackEngine, isNetworkMedia, isPlayable, mediaKey } from "./playback-engine";
import {
  DEFAULT_SKIP_SECONDS,
  type ImmersiveStyle,
  type PlayerSettings,
  type SkipRule,
  clampNumber,
  readPlayerSettings,
  readSkipRules,
  stepRate,
  storeSkipRule,
  writePlayerSettings,
} from "./player-settings";
import { MUSIC_MENU_SIZE, VIDEO_MENU_SIZE, formatSpeed, placeContextMenu, playlistEntries, stepCandidates } from "./playlist-model";
import { SHORTCUT_GROUPS, shortcutFor } from "./shortcuts";
import { isEndOfStreamError } from "./text-patterns";

const NOTICE_MS = 3200;
const CLOSE_FLUSH_MS = 700;
const CLOSE_CORE_MS = 1200;
const DRAG_DELAY_MS = 140;

const bridgeCommands: EngineCommands = {
  openMedia: openPlaybackCoreMedia,
  openCloudMedia: openPlaybackCoreCloudMedia,
  openMusic: openPlaybackCoreMusic,
  status: getPlaybackCoreStatus,
  mediaInfo: getPlaybackCoreMediaInfo,
  subtitle: getPlaybackCoreSubtitle,
  play: playPlaybackCore,
  pause: pausePlaybackCore,
  seek: seekPlaybackCore,
  setRate: setPlaybackCoreRate,
  setVolume: setPlaybackCoreVolume,
  setAudioProcessing: setPlaybackCoreAudioProcessing,
  loadExternalSubtitle: loadPlaybackCoreExternalSubtitle,
  videoQualities: getQelVideoQualities,
  thumbnail: getPlaybackCoreThumbnail,
  close: closePlaybackCore,
};

const AI_IDLE_MESSAGE = "选择识别方式后开始生成";
const SUBTITLE_PROVIDER_LABELS = { assrt: "Assrt（中文源）", opensubtitles: "OpenSubtitles" } as const;

const within = <T,>(promise: Promise<T>, ms: number) =>
  Promise.race([promise, new Promise<void>((resolve) => setTimeout(resolve, ms))]);

interface Notice {
  title: string;
  message: string;
  at: number;
}

export function PlayerScreen(props: PlayerScreenProps) {
  const { media, playlist } = props;
  const latest = useRef(props);
  latest.current = props;
  const music = media.kind === "音乐";
  const playable = isPlayable(media);
  const nativeReady = props.inline || props.nativeVideoReady;
  const nativeVideo = nativeReady && props.nativeVideoAvailable && playable && !music;
  const network = isNetworkMedia(media);
  const key = mediaKey(media);
  const currentKey = playlistKey(media);

  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const [settings, setSettingsState] = useState<PlayerSettings>(readPlayerSettings);
  const settingsRef = useRef(settings);
  const [rate, setRateState] = useState(props.defaultRate);
  const rateRef = useRef(rate);

  const engine = useMemo(
    () =>
      new PlaybackEngine(bridgeCommands, {
        settings: () => ({
          rate: rateRef.current,
          volume: settingsRef.current.volume,
          muted: settingsRef.current.muted,
          audio: settingsRef.current.audioProcessing,
          subtitleOffset: settingsRef.current.subtitleOffset,
        }),
        onChange: () => redraw(0),
        onStatus: (status) => {
          const current = latest.current;
          if (current.media.kind !== "音乐" || current.inline) return;
          void sendToWindow("main", "zoziveded:playback-state", {
            media: current.media,
            playing: status.state === "playing",
            currentTime: status.currentTime,
            duration: status.duration,
          }).catch(() => {});
        },
        onFirstStatus: (status) => {
          const policy = (status.projection as { interactionPolicy?: { defaultEnableSubtitle?: boolean } } | null)?.interactionPolicy;
          setSubtitlesShown(policy?.defaultEnableSubtitle !== false);
        },
        onPlayedReport: (position, duration) => latest.current.onRecordProgress(position, duration),
        onAdvanceDue: () => void advanceRef.current(),
        onThumbnail: (frame) => {
          if (drawJsonFrame(canvasRef.current, frame)) setCanvasReady(true);
        },
        onPosterDue: () => capturePosterRef.current(),
        onMediaInfo: (info) => mediaInfoRef.current(info),
      }),
    [],
  );
  const view = engine.view;

  // ---- panels and presentation ----
  const [adjust, setAdjust] = useState<{ open: boolean; view: AdjustView }>({ open: false, view: "menu" });
  const [playlistOpen, setPlaylistOpen] = useState(false);
  const [shortcutOpen, setShortcutOpen] = useState(false);
  const [qualityOpen, setQualityOpen] = useState(false);
  const [bulk, setBulk] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<ContextMenuState | null>(null);
  const [removed, setRemoved] = useState<Set<string>>(new Set());
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<"all" | "unfinished" | "finished">("all");
  const [controls, setControls] = useState({ visible: true, pinned: false });
  const pointerInside = useRef(false);
  const [fullscreen, setFullscreen] = useState(Boolean(props.inline));
  const [notice, setNotice] = useState<Notice | null>(null);
  const [canvasReady, setCanvasReady] = useState(false);
  const [subtitlesShown, setSubtitlesShown] = useState(true);
  const [subtitleChoice, setSubtitleChoice] = useState<{ label: string; index: number | null; external: string | null }>({
    label: "关闭字幕",
    index: null,
    external: null,
  });
  const [subtitleSource, setSubtitleSource] = useState<SubtitleSource>("内嵌");
  const [aiPanel, setAiPanel] = useState<AiSubtitlePanel>({ state: "idle", message: AI_IDLE_MESSAGE, available: null });
  const [audioChoice, setAudioChoice] = useState<CoreTrack | null>(null);
  const [audioSwitching, setAudioSwitching] = useState(false);
  const [hardware, setHardware] = useState({ enabled: true, applying: false });
  const [rules, setRules] = useState<Record<string, SkipRule>>(readSkipRules);
  const [promptOpen, setPromptOpen] = useState(false);
  const [lyricsOpen, setLyricsOpen] = useState(false);
  const [exitDialog, setExitDialog] = useState<{ open: boolean; remember: boolean }>({ open: false, remember: false });

  const section = useRef<HTMLElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const playlistRef = useRef<HTMLElement | null>(null);
  const menuRef = useRef<HTMLElement | null>(null);
  const advanced = useRef(false);
  const closing = useRef(false);
  const posterTried = useRef(false);
  const aspectSent = useRef<number | null>(null);
  const windowModeApplied = useRef(false);

  const message = (text: string) => engine.showMessage(text);
  const showNotice = (title: string, text: string) => setNotice({ title, message: text, at: Date.now() });

  useEffect(() => {
    if (!notice) return undefined;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  // ---- settings ----
  const updateSettings = (patch: Partial<PlayerSettings>) => {
    const next = { ...settingsRef.current, ...patch };
    settingsRef.current = next;
    setSettingsState(next);
    writePlayerSettings(next);
    if ("volume" in patch || "muted" in patch) engine.syncSetting("volume");
    if ("audioProcessing" in patch) engine.syncSetting("sound");
  };

  const setRate = (value: number) => {
    const next = Math.round(clampNumber(value, 0.5, 3, 1) * 100) / 100;
    rateRef.current = next;
    setRateState(next);
    writeSettingsMember("defaultPlaybackRate", next);
    engine.syncSetting("rate");
  };

  // ---- series and skip rules ----
  const entries = useMemo(() => playlistEntries(playlist, media, removed), [playlist, media, removed]);
  const seriesKey = seriesKeyOf(media);
  const seriesCount = seriesKey ? entries.filter((entry) => seriesKeyOf(entry.media) === seriesKey).length : 0;
  const series: SeriesInfo | null =
    seriesKey && seriesCount > 1 && !music ? { key: seriesKey, title: media.seriesTitle ?? "", count: seriesCount } : null;
  const rule = series ? (rules[series.key] ?? null) : null;
  const activeSkip = series && rule?.enabled ? { introSeconds: rule.introSeconds, outroSeconds: rule.outroSeconds } : null;

  const changeRule = (change: Partial<Omit<SkipRule, "updatedAt">>) => {
    if (!series) return;
    storeSkipRule(series.key, change);
    setRules(readSkipRules());
    setPromptOpen(false);
  };

  useEffect(() => {
    setPromptOpen(Boolean(series) && !readSkipRules()[series!.key]);
  }, [series?.key, Boolean(series), media.kind]);

  useEffect(() => engine.setSkipRule(activeSkip), [activeSkip?.introSeconds, activeSkip?.outroSeconds, Boolean(activeSkip)]);

  // ---- music styles ----
  const musicCount = entries.filter((entry) => entry.media.kind === "音乐").length;
  const effectiveStyle: ImmersiveStyle = settings.immersiveStyle === "唱片集" && musicCount < 2 ? "唱片" : settings.immersiveStyle;
  useEffect(() => {
    if (music && settings.immersiveStyle === "唱片集" && musicCount < 2) updateSettings({ immersiveStyle: "唱片" });
  }, [music, musicCount, settings.immersiveStyle]);
  const playbackMode = music && effectiveStyle === "唱片集" ? "列表循环" : settings.playbackMode;

  // ---- opening ----
  useEffect(() => {
    if (!nativeReady) return;
    const defaultRate = readPlaybackPreferences().defaultPlaybackRate;
    rateRef.current = defaultRate;
    setRateState(defaultRate);
    advanced.current = false;
    posterTried.current = false;
    setCanvasReady(false);
    setAudioChoice(null);
    setAudioSwitching(false);
    setSubtitlesShown(true);
    setSubtitleChoice({ label: "关闭字幕", index: null, external: null });
    setSubtitleSource("内嵌");
    setAiPanel((panel) => ({ ...panel, state: panel.available === false ? "unavailable" : "idle", message: panel.available === false ? panel.message : AI_IDLE_MESSAGE }));
    engine.open({ media, nativeVideo, skip: activeSkip });
    if (media.path && !music && media.posterOrigin !== "metadata") {
      void getLocalMediaPoster(media.path).then(
        (poster) => poster && latest.current.onPosterResolved(poster, "local-native"),
        () => {},
      );
    }
  }, [key, media.kind, media.cloudPickCode, media.cloudFileName, media.path, media.src, nativeVideo, nativeReady, playable]);

  useEffect(() => {
    menuRef.current = null;
    setMenu((open) => (open && entries.some((entry) => entry.key === open.key) ? open : null));
    setSelected((keys) => new Set([...keys].filter((entryKey) => entries.some((entry) => entry.key === entryKey))));
  }, [currentKey]);

  // ---- the canvas picture ----
  const state = view.status?.state;
  const pumping = !music && !nativeVideo && playable && Boolean(view.status?.available) && (view.playing || state === "buffering" || state === "ready" || state === "preparing");
  useEffect(() => {
    if (!pumping) return undefined;
    const pump = new FramePump({
      canvas: () => canvasRef.current,
      pull: getPlaybackCoreVideoFrameBinary,
      onFirstFrame: () => setCanvasReady(true),
    });
    pump.start();
    return () => pump.stop();
  }, [pumping, key]);

  // ---- poster capture ----
  const capturePosterRef = useRef(() => {});
  capturePosterRef.current = () => {
    const current = latest.current.media;
    if (posterTried.current || current.kind === "音乐") return;
    const wanted = isPlaceholderPoster(current.poster) || (Boolean(current.cloudPickCode) && current.posterOrigin === "remote");
    if (!wanted || !canvasRef.current?.classList.contains("is-ready")) return;
    posterTried.current = true;
    const image = captureCanvasJpeg(canvasRef.current);
    if (image) latest.current.onPosterResolved(image, "video-frame");
  };

  // ---- media info: audio track and the window's shape ----
  const mediaInfoRef = useRef((_info: CoreMediaInfo) => {});
  mediaInfoRef.current = (info) => {
    const tracks = info.audioTracks ?? [];
    setAudioChoice(tracks.find((track) => track.selected) ?? tracks.find((track) => track.trackIndex === info.audioSelectedIndex) ?? tracks[0] ?? null);
    const subtitles = info.subtitleTracks ?? [];
    const embedded = subtitles.filter((track) => (track.streamIndex ?? 0) > -100000);
    const chosen = embedded.find((track) => track.selected) ?? embedded.find((track) => track.trackIndex === info.subtitleSelectedIndex);
    if (chosen) setSubtitleChoice((choice) => ({ ...choice, index: chosen.trackIndex, label: subtitleTrackLabel(chosen, embedded.indexOf(chosen)) }));
    if (music || props.inline || !(info.videoWidth > 0 && info.videoHeight > 0)) return;
    const aspect = info.videoWidth / info.videoHeight;
    if (aspectSent.current === null || Math.abs(aspectSent.current - aspect) >= 0.0001) {
      const first = !windowModeApplied.current;
      windowModeApplied.current = true;
      aspectSent.current = aspect;
      const mode = readPlaybackPreferences().windowMode;
      void configurePlaybackWindow(info.videoWidth, info.videoHeight, first && mode === "fit-video").catch((error) =>
        message(errorMessage(error, "同步播放窗口比例失败")),
      );
      if (first) {
        void windowControl.isFullscreen().then(async (isFull) => {
          if (isFull && mode !== "fullscreen") await windowControl.setFullscreen(false);
          if (!isFull && mode === "fullscreen") await windowControl.setFullscreen(true);
          await readFullscreen();
        }, () => {});
      }
    }
  };

  // ---- next, previous and the end ----
  const selectItem = async (item: MediaItem, keepMessage = false): Promise<boolean> => {
    if (item.path && !item.cloudPickCode) {
      const available = await isLocalPlaybackMediaAvailable(item.path).catch(() => false);
      if (!available) {
        setRemoved((keys) => new Set(keys).add(playlistKey(item)));
        message(`文件已不存在，已从当前播放列表移除：${item.title}`);
        return false;
      }
    }
    if (!keepMessage) message("");
    setPlaylistOpen(false);
    await engine.flush();
    section.current?.focus();
    latest.current.onSelectMedia(item);
    return true;
  };

  const step = async (direction: 1 | -1, silent: boolean): Promise<boolean> => {
    const list = playlistEntries(latest.current.playlist, latest.current.media, removed);
    if (list.length < 2) return false;
    const here = playlistKey(latest.current.media);
    const start = Math.max(0, list.findIndex((entry) => entry.key === here));
    let removedOne = false;
    for (const index of stepCandidates(list.length, start, direction, playbackMode === "列表循环")) {
      const entry = list[index]!;
      if (entry.key === here) continue;
      const before = engine.view.message;
      if (await selectItem(entry.media, removedOne)) return true;
      removedOne = removedOne || engine.view.message !== before;
    }
    if (!silent && !removedOne) message(playbackMode === "顺序播放" ? "已到播放列表边界" : "播放列表中没有其他可用文件");
    return false;
  };

  const advanceRef = useRef(async () => {});
  advanceRef.current = async () => {
    if (advanced.current) return;
    advanced.current = true;
    const moved = await step(1, true);
    if (moved) return;
    const status = engine.view.status;
    const ended = status && (status.state === "completed" || isEndOfStreamError(status));
    if (ended) engine.intent = false;
    else advanced.current = false;
  };

  // ---- play, seek, volume ----
  const togglePlay = () => void engine.togglePlay();
  const seekBy = (seconds: number) => {
    const duration = engine.view.duration;
    const target = Math.max(0, engine.view.position + seconds);
    engine.requestSeek(duration > 0 ? Math.min(target, duration) : target, true);
  };
  const toggleMute = () => updateSettings({ muted: !settingsRef.current.muted });

  // ---- panels ----
  const anyPanelOpen = adjust.open || playlistOpen || qualityOpen || shortcutOpen || promptOpen;
  const openSettings = (target: AdjustView) => {
    setPlaylistOpen(false);
    setQualityOpen(false);
    setAdjust({ open: true, view: target });
  };
  const closeSettings = () => {
    setAdjust((current) => ({ ...current, open: false }));
    section.current?.focus();
  };
  const toggleSettingsKey = (target: AdjustView) => {
    if (adjust.open && adjust.view === target) closeSettings();
    else openSettings(target);
  };
  const closePlaylist = () => {
    const focusInside = playlistRef.current?.contains(document.activeElement);
    setPlaylistOpen(false);
    setMenu(null);
    if (focusInside) section.current?.focus();
  };
  const togglePlaylist = () => {
    if (playlistOpen) closePlaylist();
    else {
      setAdjust((current) => ({ ...current, open: false }));
      setQualityOpen(false);
      setPlaylistOpen(true);
    }
  };
  const toggleHelp = () => {
    setAdjust((current) => ({ ...current, open: false }));
    setPlaylistOpen(false);
    setQualityOpen(false);
    setShortcutOpen((open) => !open);
  };
  const togglePlayMode = () => updateSettings({ playbackMode: settingsRef.current.playbackMode === "列表循环" ? "顺序播放" : "列表循环" });

  // ---- fullscreen ----
  const readFullscreen = async () => {
    if (latest.current.inline) return;
    const isFull = await windowControl.isFullscreen().catch(() => null);
    if (isFull !== null) setFullscreen(Boolean(isFull));
  };
  const toggleFullscreen = async () => {
    if (props.inline) return;
    try {
      await windowControl.setFullscreen(!fullscreen);
      await readFullscreen();
      setControls((current) => ({ ...current, visible: true }));
    } catch (error) {
      message(errorMessage(error, "切换全屏失败"));
    }
  };
  useEffect(() => {
    if (props.inline) return undefined;
    void readFullscreen();
    let stop: (() => void) | undefined;
    let alive = true;
    void onResized(() => void readFullscreen()).then(
      (unlisten) => (alive ? (stop = unlisten) : unlisten()),
      () => {},
    );
    const onResize = () => void readFullscreen();
    window.addEventListener("resize", onResize);
    return () => {
      alive = false;
      stop?.();
      window.removeEventListener("resize", onResize);
      void setPlaybackWindowControlsVisible(true).catch(() => {});
    };
  }, []);
  useEffect(() => {
    if (!props.inline) void setPlaybackWindowControlsVisible(!fullscreen).catch(() => {});
  }, [fullscreen]);

  // ---- hardware decoding ----
  useEffect(() => {
    void getHardwareAccelerationEnabled().then((enabled) => setHardware((current) => ({ ...current, enabled: enabled !== false })), () => {});
  }, []);
  const toggleHardware = async () => {
    if (hardware.applying) return;
    setHardware((current) => ({ ...current, applying: true }));
    try {
      const next = !hardware.enabled;
      await setHardwareAccelerationEnabled(next);
      writeHardwareAcceleration(next);
      setHardware({ enabled: next, applying: true });
      await engine.reopenInPlace();
    } catch (error) {
      message(errorMessage(error, "硬件加速设置失败"));
    } finally {
      setHardware((current) => ({ ...current, applying: false }));
    }
  };

  // ---- audio track and subtitles ----
  const chooseAudioTrack = (track: CoreTrack) => {
    if (audioSwitching) return;
    setAudioChoice(track);
    if (!playable) return;
    setAudioSwitching(true);
    void engine
      .enqueue(() => selectPlaybackCoreAudioTrack(track.trackIndex))
      .then(
        () => {},
        (error) => message(errorMessage(error, "切换音轨失败")),
      )
      .finally(() => setAudioSwitching(false));
  };

  const selectSubtitle = (track: CoreTrack, label: string, failure = "切换字幕轨道失败") => {
    if (!playable) {
      setSubtitleChoice((choice) => ({ ...choice, label, index: track.trackIndex }));
      setSubtitlesShown(true);
      return;
    }
    void engine
      .enqueue(() => selectPlaybackCoreSubtitleTrack(track.trackIndex))
      .then(
        () => {
          setSubtitleChoice((choice) => ({ ...choice, label, index: track.trackIndex }));
          setSubtitleSource("内嵌");
          setSubtitlesShown(true);
          message("");
        },
        (error) => message(errorMessage(error, failure)),
      );
  };
  const toggleSubtitleDisplay = () => {
    const tracks = (engine.view.mediaInfo?.subtitleTracks ?? []).filter((track) => (track.streamIndex ?? 0) > -100000);
    if (!playable) {
      setSubtitlesShown((shown) => !shown);
      return;
    }
    if (subtitlesShown) {
      void engine.enqueue(() => selectPlaybackCoreSubtitleTrack(-1)).then(
        () => {
          setSubtitlesShown(false);
          setSubtitleChoice((choice) => ({ ...choice, label: "关闭字幕" }));
        },
        (error) => message(errorMessage(error, "关闭字幕失败")),
      );
      return;
    }
    const track = tracks.find((entry) => entry.trackIndex === subtitleChoice.index) ?? tracks[0];
    if (!track) {
      setSubtitlesShown(false);
      return;
    }
    selectSubtitle(track, subtitleTrackLabel(track, tracks.indexOf(track)));
  };
  const chooseSubtitleFile = async () => {
    const path = await latest.current.onChooseSubtitleFile();
    if (!path) return;
    try {
      await engine.enqueue(() => loadPlaybackCoreExternalSubtitle(path));
      engine.setExternalSubtitle(path);
      setSubtitleChoice({ label: "本地字幕", index: null, external: path });
      setSubtitleSource("本地");
      setSubtitlesShown(true);
      message("");
    } catch (error) {
      message(errorMessage(error, "加载本地字幕失败"));
    }
  };

  // The AI subtitle components: whether the tools for speech recognition
  // are there.
  const checkAi = async () => {
    setAiPanel((panel) => ({ ...panel, state: "checking", message: "正在检测 AI 字幕组件" }));
    try {
      const capability = await getAiSubtitleCapability();
      const available = capability.available === true;
      setAiPanel({ state: available ? "idle" : "unavailable", message: capability.message || "", available });
    } catch (error) {
      setAiPanel((panel) => ({ ...panel, state: "failed", message: errorMessage(error, "无法检测 AI 字幕组件") }));
    }
  };
  const chooseSubtitleSource = (source: SubtitleSource) => {
    if (source === "本地") {
      void chooseSubtitleFile();
      return;
    }
    setSubtitleSource(source);
    if (source === "AI字幕" && aiPanel.available === null && aiPanel.state !== "checking") void checkAi();
    if (source === "内嵌" && subtitleChoice.external) {
      const tracks = (engine.view.mediaInfo?.subtitleTracks ?? []).filter((track) => (track.streamIndex ?? 0) > -100000);
      const track = tracks.find((entry) => entry.trackIndex === subtitleChoice.index) ?? tracks[0];
      if (track) selectSubtitle(track, subtitleTrackLabel(track, tracks.indexOf(track)), "切换内嵌字幕失败");
    }
  };
  const providers = readSubtitleProviders();
  const searchProvider = providers.assrt.enabled
    ? SUBTITLE_PROVIDER_LABELS.assrt
    : providers.opensubtitles.enabled
      ? SUBTITLE_PROVIDER_LABELS.opensubtitles
      : null;

  // ---- screenshot ----
  const screenshot = () => {
    const canvas = canvasRef.current;
    if (!canvas || !canvas.classList.contains("is-ready")) {
      message("当前媒体还没有可截图的真实画面");
      return;
    }
    const link = document.createElement("a");
    link.href = canvas.toDataURL("image/png");
    link.download = `${withoutMediaExtension(media.title)}-${Date.now()}.png`;
    link.click();
  };

  // ---- the keyboard ----
  const keyHandler = useRef((_event: KeyboardEvent) => {});
  keyHandler.current = (event: KeyboardEvent) => {
    if (event.defaultPrevented || event.metaKey || event.ctrlKey || event.altKey) return;
    if (exitDialog.open) {
      event.preventDefault();
      if (event.code === "Escape") setExitDialog({ open: false, remember: false });
      return;
    }
    const action = shortcutFor(event);
    if (!action) return;
    event.preventDefault();
    event.stopPropagation();
    switch (action.kind) {
      case "toggle-play":
        return togglePlay();
      case "seek-by":
        return seekBy(action.seconds);
      case "step-item":
        return void step(action.direction, false);
      case "rate-step":
        return setRate(stepRate(rateRef.current, action.direction));
      case "rate-reset":
        return setRate(1);
      case "pin-controls":
        return setControls((current) => ({
          pinned: !current.pinned,
          visible: current.pinned && !pointerInside.current ? false : current.visible,
        }));
      case "settings":
        return toggleSettingsKey(music ? "menu" : action.view);
      case "playlist":
        return togglePlaylist();
      case "fullscreen":
        return void toggleFullscreen();
      case "fit":
        return updateSettings({ fitMode: "适应" });
      case "screenshot":
        return screenshot();
      case "play-mode":
        return togglePlayMode();
      case "mute":
        return toggleMute();
      case "subtitles":
        return setSubtitlesShown((shown) => !shown);
      case "subtitle-offset":
        return updateSettings({
          subtitleOffset: Math.round(Math.min(1, Math.max(-1, settingsRef.current.subtitleOffset + action.delta)) * 10) / 10,
        });
      case "help":
        return toggleHelp();
      case "escape":
        if (menu) return setMenu(null);
        if (fullscreen && !props.inline) {
          void windowControl
            .setFullscreen(false)
            .then(readFullscreen)
            .catch((error) => message(errorMessage(error, "退出全屏失败")));
          return;
        }
        setMenu(null);
        setShortcutOpen(false);
        setQualityOpen(false);
        setAdjust((current) => ({ ...current, open: false }));
        setPlaylistOpen(false);
        return;
    }
  };
  useEffect(() => {
    const listener = (event: KeyboardEvent) => keyHandler.current(event);
    document.addEventListener("keydown", listener);
    return () => document.removeEventListener("keydown", listener);
  }, []);

  // ---- pointer presses outside the play list and its menu ----
  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (menu && menuRef.current && !menuRef.current.contains(target)) setMenu(null);
      if (!playlistOpen || !target) return;
      if (playlistRef.current?.contains(target) || menuRef.current?.contains(target)) return;
      if (target.closest("[data-playlist-trigger], button, input, select, textarea, a, [contenteditable]")) return;
      closePlaylist();
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [playlistOpen, menu]);

  // ---- remote control of a music window and progress flushes ----
  useEvent(
    "zoziveded:playback-control",
    (payload) => {
      if (latest.current.media.kind !== "音乐" || !payload) return;
      if (payload.action === "play") void engine.playWanted();
      else if (payload.action === "toggle") togglePlay();
      else if (payload.action === "seek" && typeof payload.value === "number" && Number.isFinite(payload.value)) {
        engine.requestSeek(payload.value, false);
      } else if (payload.action === "loop") updateSettings({ playbackMode: payload.value ? "列表循环" : "顺序播放" });
      else if (payload.action === "restore") {
        void windowControl
          .show()
          .then(() => windowControl.setFocus())
          .catch((error) => message(errorMessage(error, "打开音乐播放窗口失败")));
      }
    },
    !props.inline,
  );
  useEffect(() => {
    props.onFlushHandler(() => engine.flush());
    return () => props.onFlushHandler(null);
  }, []);

  // ---- closing ----
  const closeCore = async () => {
    capturePosterRef.current();
    await within(engine.flush(), CLOSE_FLUSH_MS);
    await within(engine.close().catch(() => undefined), CLOSE_CORE_MS);
  };
  const stopMusicWindow = async (remember: boolean) => {
    if (closing.current) return;
    closing.current = true;
    setExitDialog({ open: false, remember: false });
    try {
      await closeCore();
      await sendToWindow("main", "zoziveded:music-playback-window", { mode: "closed" }).catch(() => {});
      if (remember) writeSettingsMember("musicWindowCloseAction", "stop");
      await windowControl.destroy();
    } catch (error) {
      closing.current = false;
      if (remember) writeSettingsMember("musicWindowCloseAction", "ask");
      setExitDialog({ open: true, remember: false });
      message(errorMessage(error, "关闭音乐播放窗口失败"));
    }
  };
  const miniMusicWindow = async (remember: boolean) => {
    setExitDialog({ open: false, remember: false });
    try {
      await windowControl.hide();
      await sendToWindow("main", "zoziveded:music-playback-window", { mode: "mini" });
      if (remember) writeSettingsMember("musicWindowCloseAction", "mini");
    } catch (error) {
      await windowControl.show().catch(() => {});
      setExitDialog({ open: true, remember: false });
      message(errorMessage(error, "切换迷你播放失败"));
    }
  };
  useEffect(() => {
    if (props.inline) return undefined;
    let stop: (() => void) | undefined;
    let alive = true;
    onCloseRequested(async (request) => {
      request.preventDefault();
      const current = latest.current.media;
      if (current.kind === "音乐") {
        const action = readHistoryPreferences().musicWindowCloseAction;
        if (action === "stop") await stopMusicWindow(false);
        else if (action === "mini") await miniMusicWindow(false);
        else setExitDialog({ open: true, remember: false });
        return;
      }
      if (closing.current) return;
      closing.current = true;
      try {
        await closeCore();
        await windowControl.destroy();
      } catch (error) {
        closing.current = false;
        message(errorMessage(error, "关闭视频播放窗口失败"));
      }
    }).then(
      (unlisten) => {
        if (alive) stop = unlisten;
        else unlisten();
      },
      () => message("无法监听视频窗口关闭事件"),
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, []);

  useEffect(() => {
    return () => {
      if (closing.current) return;
      capturePosterRef.current();
      void engine.close().catch(() => {});
    };
  }, []);

  // ---- the ambient backdrop of the music artwork ----
  useEffect(() => {
    const shell = section.current?.closest<HTMLElement>(".app-shell") ?? section.current;
    if (!shell || props.inline) return undefined;
    return startAmbientBackdrop(shell);
  }, []);

  // ---- window dragging from the picture ----
  const dragTimer = useRef<{ timer: ReturnType<typeof setTimeout>; x: number; y: number } | null>(null);
  const cancelDrag = () => {
    if (dragTimer.current) clearTimeout(dragTimer.current.timer);
    dragTimer.current = null;
  };
  const startDrag = () => {
    cancelDrag();
    if (!props.inline && !fullscreen) void windowControl.startDragging().catch(() => {});
  };
  const pictureHandlers = {
    onPointerDown: (event: PointerEvent) => {
      if (event.button !== 0 || props.inline || fullscreen) return;
      cancelDrag();
      dragTimer.current = { timer: setTimeout(startDrag, DRAG_DELAY_MS), x: event.clientX, y: event.clientY };
    },
    onPointerMove: (event: PointerEvent) => {
      const pending = dragTimer.current;
      if (pending && Math.hypot(event.clientX - pending.x, event.clientY - pending.y) > 4) startDrag();
    },
    onPointerUp: cancelDrag,
    onPointerCancel: cancelDrag,
    onPointerLeave: cancelDrag,
    onDblClick: () => {
      cancelDrag();
      void toggleFullscreen();
    },
  };

  // ---- music actions ----
  const favourite = (item: MediaItem) => props.favoriteIdentities.has(mediaIdentity(item));
  const toggleFavourite = (item: MediaItem) => {
    const next = !favourite(item);
    props.onSetFavorites([item], next);
    if (item.kind === "音乐") showNotice(next ? "已加入我喜欢的音乐" : "已取消喜欢", item.title);
  };
  const recommend = async (item: MediaItem, fromPanel: boolean) => {
    try {
      if (!item.musicFileId) throw new Error("当前音频尚未进入音乐库索引");
      await musicSetFeaturedTrack(item.musicFileId, true);
      if (isDesktopShell()) void sendToWindow("main", "zoziveded:music-library-updated", { reason: "featured" }).catch(() => {});
      if (fromPanel) closeSettings();
      else showNotice("已加入精选", item.title);
    } catch (error) {
      message(errorMessage(error, fromPanel ? "设为推荐失败" : "加入精选失败"));
    }
  };
  const completeCover = async (item: MediaItem) => {
    if (!item.musicFileId) {
      message("当前音乐尚未进入乐库索引，无法补全封面。");
      return;
    }
    showNotice("正在补全歌曲封面", `正在为“${item.title}”查找可靠封面`);
    try {
      const url = await musicAutoTrackCover(item.musicFileId);
      if (!url) throw new Error("封面搜索失败");
      latest.current.onMusicUpdated?.(item.musicFileId, { poster: url, posterOrigin: "remote" });
      showNotice("歌曲封面已补全", `“${item.title}”已应用匹配封面`);
    } catch (error) {
      setNotice(null);
      message(errorMessage(error, "封面搜索失败"));
    }
  };

  const menuEntries = (item: MediaItem): ContextMenuEntry[] => {
    const isCurrent = playlistKey(item) === currentKey;
    const remove = () => setRemoved((keys) => new Set(keys).add(playlistKey(item)));
    const play: ContextMenuEntry = { label: isCurrent ? "正在播放" : "播放", disabled: isCurrent, run: () => void selectItem(item) };
    if (item.kind === "音乐") {
      const realPoster = Boolean(item.poster) && !isPlaceholderPoster(item.poster);
      return [
        play,
        { label: realPoster ? "更换歌曲封面" : "补全歌曲封面", disabled: !item.musicFileId, run: () => void completeCover(item) },
        { label: favourite(item) ? "取消喜欢" : "喜欢这首音乐", run: () => toggleFavourite(item) },
        { label: "加入精选", disabled: !item.musicFileId, run: () => void recommend(item, false) },
        { label: "修改文件名称", disabled: true },
        { label: "", separator: true },
        { label: "从列表移除", danger: true, run: remove },
      ];
    }
    const video: ContextMenuEntry[] = [play, { label: favourite(item) ? "取消收藏" : "设为收藏", run: () => toggleFavourite(item) }];
    if (item.path) {
      video.push({
        label: "打开所在目录",
        run: () => void revealItemInDir([item.path!]).catch(() => message("无法打开该文件所在目录，请确认文件仍然存在。")),
      });
    }
    video.push({ label: "", separator: true }, { label: "从播放列表移除", danger: true, run: remove });
    return video;
  };
  const menuItem = menu ? entries.find((entry) => entry.key === menu.key)?.media : undefined;

  // ---- what the screen shows ----
  const status = view.status;
  const duration = view.duration;
  const playing = view.playing;
  const cover = media.poster && !isPlaceholderPoster(media.poster) ? resolveImageAddress(media.poster) : placeholderPoster("音乐");
  const fallbackPalette = isPlaceholderPoster(media.poster);
  const speed = formatSpeed(status?.downloadSpeedBps);
  const loadLine = (() => {
    if (!playable) return "";
    if (!status || state === "preparing" || state === "idle") return "正在加载媒体";
    if (state === "buffering") return "正在缓冲";
    if (!music && nativeVideo && playing && !status.firstVideoFrame && !canvasReady) return "正在等待视频画面";
    return "";
  })();
  const percent = state === "buffering" ? status?.bufferingPercent : loadLine ? status?.prepareProgress : null;
  const loadDetail = `${network ? speed : "本地媒体"}${typeof percent === "number" && Number.isFinite(percent) && percent > 0 ? ` · ${Math.round(percent * 100)}%` : ""}`;
  const colour = settings.colorAdjustments;
  const cue = view.cue;
  const cueLines = subtitlesShown && cue?.text ? cue.text.split(/\r?\n/).filter((line) => line.trim() !== "") : [];
  const controlsVisible = controls.visible || controls.pinned || anyPanelOpen;
  const shortcutsFor = (keys: string) => keys.split(" / ");

  const sectionClasses = [
    "player-screen",
    playing ? "is-playing" : "is-paused",
    fullscreen ? "is-fullscreen" : "",
    controlsVisible ? "is-controls-visible" : "is-controls-idle",
    controls.pinned ? "is-controls-pinned" : "",
    adjust.open ? "is-adjust-open" : "",
    playlistOpen ? "is-playlist-open" : "",
    qualityOpen ? "is-quality-open" : "",
    shortcutOpen ? "is-shortcut-open" : "",
    bulk ? "is-playlist-bulk" : "",
    promptOpen ? "is-series-prompt-open" : "",
  ]
    .filter(Boolean)
    .join(" ");

  const subtitleBottom =
    settings.subtitlePosition === "顶部" ? "72%" : settings.subtitlePosition === "偏上" ? "24%" : "clamp(96px, 12vh, 142px)";

  return (
    <section
      ref={section}
      class={sectionClasses}
      tabIndex={-1}
      aria-label={media.title}
      data-player-mode={music ? "music" : "video"}
      data-music-immersive={music ? effectiveStyle : undefined}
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
      onPointerEnter={() => {
        pointerInside.current = true;
        setControls((current) => (current.visible ? current : { ...current, visible: true }));
      }}
      onPointerMove={() => setControls((current) => (current.visible ? current : { ...current, visible: true }))}
      onPointerLeave={() => {
        pointerInside.current = false;
        setControls((current) => (current.pinned ? current : { ...current, visible: false }));
      }}
    >
      <header class="player-top" onPointerDown={(event) => event.button === 0 && event.target === event.currentTarget && startDrag()}>
        <h1 class="player-title" data-testid="player-title">
          {withoutMediaExtension(media.title)}
        </h1>
        {network ? <span class="player-network-speed">{speed}</span> : null}
      </header>

      {music ? (
        <>
          <div class="player-compact-drag-region" onPointerDown={(event) => event.button === 0 && startDrag()} />
          <div
            class="player-artwork player-music-artwork"
            aria-label="正在播放的音乐"
            data-audio-style={effectiveStyle}
            data-lyrics-open={lyricsOpen ? "true" : "false"}
            data-ambient-src={effectiveStyle !== "唱片集" && !fallbackPalette ? cover : undefined}
            data-player-artwork=""
          >
            <img class="player-backdrop" src={cover} alt="" draggable={false} />
            <div class="player-artwork-shade" />
            <div class="player-compact-turntable">
              <TurntableVisual cover={cover} playing={playing} />
            </div>
            <div class="player-immersive-visual">
              {effectiveStyle === "唱片集" ? (
                <AlbumCarousel playlist={playlist} current={media} playing={playing} lyricsOpen={lyricsOpen} onSelect={(item) => void selectItem(item)} />
              ) : (
                <MusicVisualizer
                  style={effectiveStyle}
                  cover={cover}
                  playing={playing}
                  fallback={fallbackPalette}
                  lyricsOpen={lyricsOpen}
                  progress={duration > 0 ? view.position / duration : 0}
                />
              )}
            </div>
            <div class="player-artwork-copy player-music-copy">
              <span class="player-music-eyebrow">Now Playing</span>
              <h2>{withoutMediaExtension(media.title)}</h2>
              <p>
                {effectiveStyle === "光环封面"
                  ? media.musicArtist || "未知歌手"
                  : `${media.musicArtist || media.source || "未知歌手"} · ${media.musicAlbum || "音乐"}`}
              </p>
            </div>
            {lyricsOpen ? (
              <aside class="music-lyrics-panel" aria-label="音乐歌词">
                <header>
                  <span class="music-lyrics-eyebrow">歌词</span>
                  <strong>{withoutMediaExtension(media.title)}</strong>
                  <span>{media.musicArtist || "未知艺人"}</span>
                </header>
                <div class="music-lyrics-state">
                  <p>{media.musicFileId ? "没有找到匹配歌词" : "当前曲目没有可用的音乐文件标识"}</p>
                  <p class="music-lyrics-note">{media.musicFileId ? "在线来源均未命中，可以搜索其他版本或导入本地歌词。" : "当前曲目没有可用的音乐文件标识。"}</p>
                </div>
              </aside>
            ) : null}
          </div>
        </>
      ) : (
        <div class="player-artwork player-video-artwork" aria-label="正在播放的视频" {...pictureHandlers}>
          <canvas
            ref={canvasRef}
            class={canvasReady ? "player-core-canvas is-ready" : "player-core-canvas"}
            aria-label={canvasReady ? "ZoziveDed Core 视频画面已就绪" : "正在等待 ZoziveDed Core 视频画面"}
            width={1}
            height={1}
          />
          {cueLines.length > 0 ? (
            <div class="player-subtitles" aria-live="polite">
              {cueLines.map((line, index) => (
                <span key={index} class="player-subtitle-line">
                  {line}
                </span>
              ))}
            </div>
          ) : null}
        </div>
      )}

      {!music ? (
        <div class="player-floating-actions" aria-label="视频工具">
          <button type="button" aria-label="截图" title="截图" onClick={screenshot}>
            <PlayerIcon name="camera" size={19} />
          </button>
          <button type="button" aria-label="播放列表" title="播放列表" data-playlist-trigger="" aria-pressed={playlistOpen} onClick={togglePlaylist}>
            <PlayerIcon name="playlist" size={19} />
          </button>
        </div>
      ) : null}

      {loadLine ? (
        <div class="player-load-state" role="status">
          <span class="player-load-spinner" aria-hidden="true" />
          <strong>{loadLine}</strong>
          <span>{loadDetail}</span>
        </div>
      ) : null}

      <SettingsPanel
        open={adjust.open}
        view={adjust.view}
        music={music}
        settings={settings}
        rate={rate}
        playlistCount={entries.length}
        musicCount={musicCount}
        series={series}
        rule={rule}
        hardware={hardware}
        mediaInfo={view.mediaInfo}
        mediaInfoLoaded={view.mediaInfoLoaded}
        status={status}
        audioTrack={audioChoice}
        audioSwitching={audioSwitching}
        subtitles={{
          shown: subtitlesShown,
          label: subtitlesShown ? subtitleChoice.label : "关闭字幕",
          tracks: view.mediaInfo?.subtitleTracks ?? [],
          selectedIndex: subtitlesShown ? subtitleChoice.index : null,
          externalLoaded: subtitleChoice.external !== null,
          source: subtitleSource,
          searchProvider,
          ai: aiPanel,
          onToggle: toggleSubtitleDisplay,
          onSelectTrack: (track, label) => selectSubtitle(track, label),
          onChooseFile: () => void chooseSubtitleFile(),
          onSource: chooseSubtitleSource,
          onAiCheck: () => void checkAi(),
        }}
        effectiveStyle={effectiveStyle}
        onView={(next) => setAdjust({ open: true, view: next })}
        onClose={closeSettings}
        onHelp={() => {
          setAdjust((current) => ({ ...current, open: false }));
          setShortcutOpen(true);
        }}
        onSettings={updateSettings}
        onRate={setRate}
        onRule={changeRule}
        onHardware={() => void toggleHardware()}
        onAudioTrack={chooseAudioTrack}
        onStyle={(style) => {
          if (style === "唱片集" && musicCount < 2) {
            showNotice("暂时无法启用唱片集", "请添加多首音乐后启用该效果");
            return;
          }
          updateSettings({ immersiveStyle: style });
        }}
        onLyricSearch={() => {
          setPlaylistOpen(false);
          setQualityOpen(false);
          setAdjust((current) => ({ ...current, open: false }));
          setLyricsOpen(true);
        }}
        onRecommend={() => void recommend(media, true)}
      />

      {promptOpen && series ? (
        <div class="series-skip-prompt" role="dialog" aria-label="这是一个影集吗？">
          <h2>这是一个影集吗？</h2>
          <p>
            已识别到同目录中的 {series.count} 个媒体文件。启用后默认跳过 {DEFAULT_SKIP_SECONDS} 秒片头和 {DEFAULT_SKIP_SECONDS}{" "}
            秒片尾，可随时在“设置 → 播放”中调整或取消。
          </p>
          <div class="series-skip-actions">
            <button type="button" onClick={() => changeRule({ enabled: false })}>
              暂不启用
            </button>
            <button type="button" class="is-primary" onClick={() => changeRule({ enabled: true, introSeconds: 90, outroSeconds: 90 })}>
              启用
            </button>
          </div>
        </div>
      ) : null}

      {shortcutOpen ? (
        <div class="player-shortcut-layer" onPointerDown={(event) => event.target === event.currentTarget && setShortcutOpen(false)}>
          <div class="player-shortcut-dialog" role="dialog" aria-label="播放器快捷键">
            <header>
              <div>
                <h2>播放器快捷键</h2>
                <p>在播放窗口获得焦点时生效，输入框内不会触发</p>
              </div>
              <button type="button" aria-label="关闭快捷键说明" onClick={() => setShortcutOpen(false)}>
                <PlayerIcon name="close" size={18} />
              </button>
            </header>
            <div class="player-shortcut-groups">
              {SHORTCUT_GROUPS.map((group) => (
                <section key={group.title} class="player-shortcut-group">
                  <h3>{group.title}</h3>
                  <dl>
                    {group.entries.map((entry) => (
                      <div key={entry.keys} class="player-shortcut-entry">
                        <dt>
                          {shortcutsFor(entry.keys).map((cap) => (
                            <kbd key={cap}>{cap}</kbd>
                          ))}
                        </dt>
                        <dd>{entry.text}</dd>
                      </div>
                    ))}
                  </dl>
                </section>
              ))}
            </div>
          </div>
        </div>
      ) : null}

      <PlaylistPanel
        open={playlistOpen}
        music={music}
        title={media.seriesTitle ?? ""}
        entries={entries}
        currentKey={currentKey}
        liveDuration={duration}
        playbackMode={playbackMode}
        favourite={favourite}
        query={query}
        filter={filter}
        bulk={bulk}
        selected={selected}
        menu={menu}
        onQuery={setQuery}
        onFilter={setFilter}
        onBulk={() => {
          setBulk((on) => !on);
          setSelected(new Set());
          setMenu(null);
        }}
        onSelectToggle={(entryKey) =>
          setSelected((keys) => {
            const next = new Set(keys);
            if (!next.delete(entryKey)) next.add(entryKey);
            return next;
          })
        }
        onSelectAll={(keys) => setSelected(new Set(keys ?? []))}
        onFavouriteSelection={(on) => props.onSetFavorites(entries.filter((entry) => selected.has(entry.key)).map((entry) => entry.media), on)}
        onRemoveSelection={() => {
          setRemoved((keys) => new Set([...keys, ...[...selected].filter((entryKey) => entryKey !== currentKey)]));
          setSelected(new Set());
          setBulk(false);
        }}
        onPlayMode={togglePlayMode}
        onAddFile={props.onAddFile}
        onClose={closePlaylist}
        onPlay={(entry) => {
          if (entry.key !== currentKey) void selectItem(entry.media);
        }}
        onMenu={(entry, at) => {
          const size = music ? MUSIC_MENU_SIZE : VIDEO_MENU_SIZE;
          setMenu({ key: entry.key, ...placeContextMenu(at.x, at.y, size, { width: window.innerWidth, height: window.innerHeight }) });
        }}
        panelRef={playlistRef}
      />
      {menu && menuItem ? (
        <PlaylistContextMenu menu={menu} music={music} entries={menuEntries(menuItem)} onClose={() => setMenu(null)} menuRef={menuRef} />
      ) : null}

      {exitDialog.open ? (
        <div class="music-exit-layer" onPointerDown={(event) => event.target === event.currentTarget && setExitDialog({ open: false, remember: false })}>
          <div class="music-exit-dialog" role="dialog" aria-label="关闭音乐播放窗口">
            <header>
              <h2>关闭音乐播放窗口</h2>
              <button type="button" aria-label="取消关闭" onClick={() => setExitDialog({ open: false, remember: false })}>
                <PlayerIcon name="close" size={18} />
              </button>
            </header>
            <p>选择是否继续在音乐库中使用迷你播放条控制当前音乐。</p>
            <label class="music-exit-remember">
              <input
                type="checkbox"
                checked={exitDialog.remember}
                onChange={(event) => setExitDialog({ open: true, remember: (event.currentTarget as HTMLInputElement).checked })}
              />
              <span>
                <strong>记住本次选择</strong>
                <small>以后关闭时直接执行，可在“设置 &gt; 播放”中恢复确认。</small>
              </span>
            </label>
            <div class="music-exit-actions">
              <button type="button" class="music-exit-stop" onClick={() => void stopMusicWindow(exitDialog.remember)}>
                关闭播放
              </button>
              <button type="button" class="music-exit-continue" onClick={() => void miniMusicWindow(exitDialog.remember)}>
                使用迷你模式继续播放
              </button>
            </div>
          </div>
        </div>
      ) : null}

      <div class="player-controls">
        <PlayerTimeline
          duration={duration}
          value={view.position}
          playing={playing}
          rate={rate}
          bufferedUntil={network ? (status?.bufferedUntil ?? null) : null}
          audio={music}
          mediaKey={key}
          mediaPath={media.path}
          onInteraction={() => setControls((current) => ({ ...current, visible: true }))}
          onScrubStart={() => engine.setScrubbing(true)}
          onScrub={(position) => engine.setScrubbing(true, position)}
          onCommit={(position) => {
            engine.setScrubbing(false);
            engine.requestSeek(position, true);
          }}
        />
        <div class="qq-control-row">
          {music ? (
            <button
              type="button"
              class={favourite(media) ? "player-like-button is-liked" : "player-like-button"}
              aria-label={favourite(media) ? "取消喜欢" : "喜欢这首音乐"}
              onClick={() => toggleFavourite(media)}
            >
              <PlayerIcon name="heart" size={19} />
            </button>
          ) : null}
          <button type="button" class="player-mute-button" aria-label="静音" aria-pressed={settings.muted} onClick={toggleMute}>
            <PlayerIcon name={settings.muted || settings.volume === 0 ? "mute" : "volume"} size={19} />
          </button>
          <input
            type="range"
            class="qq-slider volume-slider"
            aria-label="音量"
            min={0}
            max={1}
            step={0.01}
            value={settings.muted ? 0 : settings.volume}
            style={{ "--slider-ratio": String(settings.muted ? 0 : settings.volume) }}
            onInput={(event) => updateSettings({ volume: Number((event.currentTarget as HTMLInputElement).value), muted: false })}
          />
          <button type="button" class="player-step-button player-previous-button" aria-label="上一个文件" disabled={entries.length < 2} onClick={() => void step(-1, false)}>
            <PlayerIcon name="previous" size={20} />
          </button>
          <button type="button" class="play-toggle" aria-label={playing ? "暂停" : "播放"} onClick={togglePlay}>
            <PlayerIcon name={playing ? "pause" : "play"} size={24} />
          </button>
          <button type="button" class="player-step-button player-next-button" aria-label="下一个文件" disabled={entries.length < 2} onClick={() => void step(1, false)}>
            <PlayerIcon name="next" size={20} />
          </button>
          <span class="qq-control-spacer" />
          {!music && media.cloudPickCode ? (
            <button
              type="button"
              class="player-quality-button"
              disabled={!view.qualities || view.qualities.qualities.length === 0}
              aria-label={`视频清晰度：${view.qualityId ? (view.qualities?.qualities.find((quality) => quality.id === view.qualityId)?.label ?? "自动") : view.qualities ? "自动" : "读取中"}`}
              onClick={() => setQualityOpen((open) => !open)}
            >
              {view.qualityId ? (view.qualities?.qualities.find((quality) => quality.id === view.qualityId)?.label ?? "自动") : view.qualities ? "自动" : "读取中"}
            </button>
          ) : null}
          {music ? (
            <button type="button" aria-label="播放列表" data-playlist-trigger="" aria-pressed={playlistOpen} onClick={togglePlaylist}>
              <PlayerIcon name="playlist" size={19} />
            </button>
          ) : null}
          <button
            type="button"
            class="player-settings-button"
            aria-label="播放设置"
            aria-pressed={adjust.open}
            onClick={() => (adjust.open ? closeSettings() : openSettings("menu"))}
          >
            <PlayerIcon name="settings" size={19} />
          </button>
          {music ? (
            <button type="button" aria-label="歌词" aria-pressed={lyricsOpen} onClick={() => setLyricsOpen((open) => !open)}>
              <PlayerIcon name="lyrics" size={19} />
            </button>
          ) : null}
          {music ? (
            <button type="button" class="player-compact-fullscreen" aria-label={fullscreen ? "退出全屏" : "进入全屏"} onClick={() => void toggleFullscreen()}>
              <PlayerIcon name={fullscreen ? "fullscreen-exit" : "fullscreen"} size={19} />
            </button>
          ) : null}
          <span class="time-readout">
            {formatClock(view.position)} / {formatClock(duration)}
          </span>
        </div>
      </div>

      {notice ? (
        <div class="notice-stack player-notice-stack">
          <div class="notice-toast is-visible" role="status">
            <div>
              <strong>{notice.title}</strong>
              <span>{notice.message}</span>
            </div>
            <button type="button" aria-label="关闭提示" onClick={() => setNotice(null)}>
              <PlayerIcon name="close" size={14} />
            </button>
          </div>
        </div>
      ) : null}

      {view.message ? (
        <p class="player-error" role="alert">
          {view.message}
        </p>
      ) : null}
    </section>
  );
}
