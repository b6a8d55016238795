// The main window's music library. Signed out it shows the guest showcase;
// signed in it shows the index under five tabs (featured, albums, artists,
// unidentified, folders), searches it with the window's search text, opens
// album and artist details, plays through the window, runs scans with their
// progress, and offers the per-item actions: featured marks and orders,
// likes, tag edits, real renames, removal and the cover flows.
import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import type { CloudLoginState } from "../cloud/account-commands";
import { subscribe, useEvent } from "../events/events";
import type { MusicScanProgress } from "../events/events";
import type { RecentHistoryEntry } from "../media/media-model";
import { openDialog } from "../shell/shell-commands";
import { errorMessage } from "../shell/transport";
import { AppIcon } from "../ui/AppIcon";
import { GuestShowcase } from "./GuestShowcase";
import { AlbumCard, AlbumDetailView, ArtistCard, ArtistDetailView, type CoverBatchProgress, PagedRegion, Pagination, TrackTable } from "./MusicParts";
import {
  CoverChooser,
  FolderSection,
  type MenuEntry,
  MusicContextMenu,
  type PickerMemory,
  RenameDialog,
  SourcePicker,
  SourcesPanel,
  TrackEditor,
} from "./MusicPanels";
import {
  addMusicFolder,
  addMusicLocalFolder,
  cancelMusicScan,
  completeMusicAlbumCover,
  completeMusicArtistImage,
  completeMusicTrackCover,
  findMusicArtistImageCandidates,
  findMusicCoverCandidates,
  findMusicTrackCoverCandidates,
  getMusicAlbumTracks,
  getMusicArtistAlbums,
  getMusicArtistTracks,
  listMusicAlbums,
  listMusicArtists,
  musicSnapshotCache,
  removeMusicFolder,
  removeMusicTrack,
  renameMusicAlbum,
  renameMusicTrack,
  reorderMusic,
  scanMusic,
  scanMusicSource,
  setMusicAlbumCover,
  setMusicArtistImage,
  setMusicFeaturedAlbum,
  setMusicFeaturedTrack,
  setMusicTrackCover,
  updateMusicTrack,
} from "./music-commands";
import {
  type CoverTarget,
  accountKey,
  albumImage,
  artistImage,
  batchCoverText,
  buildTrackSearchIndex,
  clampPage,
  coverFlowStep,
  coverTargetArtist,
  coverTargetWhat,
  folderQueue,
  likedIdentities,
  likedTracks,
  localFolderLabel,
  pageItems,
  searchTracks,
  trackCover,
  trackIdentity,
  trackTitle,
} from "./music-logic";
import type { MusicAlbum, MusicArtist, MusicFeatured, MusicLibraryState, MusicReorderKind, MusicSnapshot, TrackRow } from "./music-records";
import type { TrackCollection } from "./track-media";

export type MusicTab = "tracks" | "albums" | "artists" | "unmatched" | "folders";
const TABS: { id: MusicTab; label: string }[] = [
  { id: "tracks", label: "精选" },
  { id: "albums", label: "专辑" },
  { id: "artists", label: "艺人" },
  { id: "unmatched", label: "未识别" },
  { id: "folders", label: "文件夹" },
];

export interface DirectoryRequest {
  type: "album" | "artist";
  id?: number;
  title: string;
  nonce: number;
}

export interface MusicLibraryPageProps {
  login: CloudLoginState;
  onOpenAccount: () => void;
  recent?: RecentHistoryEntry[];
  searchText?: string;
  backSignal?: number;
  coverUpdates?: ReadonlyMap<string, string>;
  directoryRequest?: DirectoryRequest | null;
  onDirectoryHandled?: (nonce: number) => void;
  onPlay?: (track: TrackRow, queue: TrackRow[], collection?: TrackCollection) => void;
  onSetLiked?: (track: TrackRow, liked: boolean) => void;
  onTrackCoverChanged?: (fileId: string, url: string) => void;
  onDetailOpen?: (open: boolean) => void;
}

type Detail = { type: "album"; album: MusicAlbum } | { type: "artist"; artist: MusicArtist } | null;
type Menu = { type: "album"; item: MusicAlbum; x: number; y: number } | { type: "artist"; item: MusicArtist; x: number; y: number } | { type: "track"; item: TrackRow; x: number; y: number; collection?: TrackCollection } | null;
type MenuTarget = { type: "album"; item: MusicAlbum } | { type: "artist"; item: MusicArtist } | { type: "track"; item: TrackRow; collection?: TrackCollection };
type RenameTarget = { type: "album"; album: MusicAlbum } | { type: "track"; track: TrackRow } | null;

const EMPTY_FEATURED: MusicFeatured = { albums: [], tracks: [] };
const EMPTY_LIBRARY: MusicLibraryState = { folders: [], scanResume: null };

function menuPlace(event: MouseEvent): { x: number; y: number } {
  return {
    x: Math.min(event.clientX, Math.max(12, window.innerWidth - 236)),
    y: Math.min(event.clientY, Math.max(12, window.innerHeight - 260)),
  };
}

function MusicSignedIn(props: MusicLibraryPageProps) {
  const cached = useMemo(() => musicSnapshotCache.peek(), []);
  const [library, setLibrary] = useState<MusicLibraryState>(cached?.library ?? EMPTY_LIBRARY);
  const [tracks, setTracks] = useState<TrackRow[]>(cached?.tracks ?? []);
  const [albums, setAlbums] = useState<MusicAlbum[]>(cached?.albums ?? []);
  const [artists, setArtists] = useState<MusicArtist[]>(cached?.artists ?? []);
  const [featured, setFeatured] = useState<MusicFeatured>(cached?.featured ?? EMPTY_FEATURED);
  const [tab, setTab] = useState<MusicTab>("tracks");
  const [detail, setDetail] = useState<Detail>(null);
  const [detailTracks, setDetailTracks] = useState<TrackRow[]>([]);
  const [detailAlbums, setDetailAlbums] = useState<MusicAlbum[]>([]);
  const [detailLoading, setDetailLoading] = useState(false);
  const [albumPage, setAlbumPage] = useState(1);
  const [artistPage, setArtistPage] = useState(1);
  const [refreshing, setRefreshing] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [scanningId, setScanningId] = useState<string | null>(null);
  const [progress, setProgress] = useState<MusicScanProgress | null>(null);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [status, setStatus] = useState("");
  const [menu, setMenu] = useState<Menu>(null);
  const [editing, setEditing] = useState<TrackRow | null>(null);
  const [saving, setSaving] = useState(false);
  const [renaming, setRenaming] = useState<RenameTarget>(null);
  const [renameBusy, setRenameBusy] = useState(false);
  const [renameError, setRenameError] = useState("");
  const [sourcesOpen, setSourcesOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [picker, setPicker] = useState<PickerMemory>({ tab: "local", trail: [] });
  const [chooser, setChooser] = useState<{ target: CoverTarget; error: string; nonce: number } | null>(null);
  const [batch, setBatch] = useState<CoverBatchProgress | null>(null);

  const key = accountKey(props.login);
  const live = useRef({ key, request: 0, lastKey: "", scanning: false, detail, resumed: false, batch: false, handledNonce: -1 });
  live.current.key = key;
  live.current.detail = detail;

  const apply = (answer: MusicSnapshot) => {
    setLibrary(answer.library ?? EMPTY_LIBRARY);
    setTracks(answer.tracks ?? []);
    setAlbums(answer.albums ?? []);
    setArtists(answer.artists ?? []);
    setFeatured(answer.featured ?? EMPTY_FEATURED);
  };
  const clearAll = () => {
    apply({ library: EMPTY_LIBRARY, tracks: [], albums: [], artists: [], featured: EMPTY_FEATURED });
    setDetail(null);
    setDetailTracks([]);
    setDetailAlbums([]);
    setRefreshing(false);
    setError("");
    setNotice("");
  };

  // ---- Loading ------------------------------------------------------------

  const load = async (reason: "manual" | "initial" | "event" | "scan" = "manual", force = true): Promise<boolean> => {
    if (props.login.state !== "signedIn") return false;
    const state = live.current;
    const myKey = state.key;
    state.lastKey = myKey;
    const request = ++state.request;
    if (!(reason === "initial" && musicSnapshotCache.peek())) setRefreshing(true);
    setError("");
    if (reason !== "initial" && reason !== "event") setNotice("");
    try {
      const answer = await musicSnapshotCache.read(force);
      if (request !== live.current.request || myKey !== live.current.key) return false;
      apply(answer);
      if (reason === "scan") {
        setNotice(`扫描完成，音乐库已自动刷新 · ${answer.tracks.length} 首音乐 · ${answer.albums.length} 张专辑 · ${answer.artists.length} 位艺人`);
      } else if (reason === "manual") setNotice(`已更新 ${answer.tracks.length} 首音乐 · ${answer.albums.length} 张专辑`);
      return true;
    } catch (failure) {
      if (request === live.current.request && myKey === live.current.key) setError(errorMessage(failure, "音乐库读取失败"));
      return false;
    } finally {
      if (request === live.current.request) setRefreshing(false);
    }
  };

  // Account changes: a new account clears everything first.
  const previousKey = useRef<string | null>(null);
  useEffect(() => {
    const before = previousKey.current;
    previousKey.current = key;
    if (before !== null && before !== key) {
      live.current.request += 1;
      clearAll();
      void load("initial", true);
    } else if (before === null) {
      if (!cached) void load("initial", false);
    }
  }, [key]);

  useEffect(() => subscribe("music://scan-progress", (payload) => setProgress(payload)), []);
  useEvent("zoziveded:music-cover-updated", () => void load("event", true));
  useEvent("zoziveded:music-library-updated", () => void load("event", true));

  // The shell's cover updates reach every list that shows the track.
  useEffect(() => {
    const updates = props.coverUpdates;
    if (!updates || updates.size === 0) return;
    const take = (rows: TrackRow[]) => {
      let changed = false;
      const next = rows.map((row) => {
        const url = updates.get(row.fileId);
        if (url && url !== row.cover) {
          changed = true;
          return { ...row, cover: url };
        }
        return row;
      });
      return changed ? next : rows;
    };
    setTracks(take);
    setDetailTracks(take);
    setFeatured((value) => {
      const next = take(value.tracks);
      return next === value.tracks ? value : { ...value, tracks: next };
    });
  }, [props.coverUpdates]);

  // ---- Details ------------------------------------------------------------

  const loadDetail = async (target: Detail, flag: boolean) => {
    if (!target) return;
    if (flag) setDetailLoading(true);
    try {
      if (target.type === "album") {
        const rows = await getMusicAlbumTracks(target.album.id);
        if (live.current.detail === target || !flag) setDetailTracks(rows);
      } else {
        const [rows, owned] = await Promise.all([getMusicArtistTracks(target.artist.id), getMusicArtistAlbums(target.artist.id)]);
        setDetailTracks(rows);
        setDetailAlbums(owned);
      }
    } catch (failure) {
      setError(errorMessage(failure, target.type === "album" ? "专辑曲目读取失败" : "艺人目录读取失败"));
    } finally {
      if (flag) setDetailLoading(false);
    }
  };
  const openAlbum = (album: MusicAlbum) => {
    const next: Detail = { type: "album", album };
    setDetail(next);
    live.current.detail = next;
    setDetailTracks([]);
    setTab("albums");
    void loadDetail(next, true);
  };
  const openArtist = (artist: MusicArtist) => {
    const next: Detail = { type: "artist", artist };
    setDetail(next);
    live.current.detail = next;
    setDetailTracks([]);
    setDetailAlbums([]);
    setTab("artists");
    void loadDetail(next, true);
  };
  const reloadDetail = () => void loadDetail(live.current.detail, false);
  const openArtistOfAlbum = (album: MusicAlbum) => {
    const artist = artists.find((item) => item.id === album.artistId) ?? artists.find((item) => item.name === album.artist);
    if (artist) openArtist(artist);
  };

  useEffect(() => props.onDetailOpen?.(detail !== null), [detail !== null]);
  useEffect(() => {
    if ((props.backSignal ?? 0) > 0) setDetail(null);
  }, [props.backSignal]);

  // Directory requests from the shell (an album or an artist by id or name).
  useEffect(() => {
    const request = props.directoryRequest;
    if (!request || request.nonce === live.current.handledNonce) return;
    if (request.type === "album") {
      const album = albums.find((item) => request.id !== undefined && item.id === request.id) ?? albums.find((item) => item.title === request.title);
      if (!album) return;
      live.current.handledNonce = request.nonce;
      openAlbum(album);
    } else {
      const artist = artists.find((item) => request.id !== undefined && item.id === request.id) ?? artists.find((item) => item.name === request.title);
      if (!artist) return;
      live.current.handledNonce = request.nonce;
      openArtist(artist);
    }
    props.onDirectoryHandled?.(request.nonce);
  }, [props.directoryRequest, albums, artists]);

  // ---- Scans --------------------------------------------------------------

  const scan = async (sourceId: string | null, resume = false) => {
    if (live.current.scanning) return;
    live.current.scanning = true;
    setScanning(true);
    setScanningId(sourceId);
    if (resume && library.scanResume) {
      const r = library.scanResume;
      setProgress({ phase: "collect", current: r.current ?? 0, total: r.total ?? null, label: r.label ?? "" });
    }
    setError("");
    try {
      if (sourceId && !resume) await scanMusicSource(sourceId);
      else await scanMusic();
      if (!(await load("scan"))) setNotice("扫描完成，请刷新音乐库");
    } catch (failure) {
      setError(errorMessage(failure, "音乐库扫描失败"));
    } finally {
      live.current.scanning = false;
      setScanning(false);
      setScanningId(null);
      setProgress(null);
    }
  };
  const cancelScan = async () => {
    try {
      await cancelMusicScan();
    } catch (failure) {
      setError(errorMessage(failure, "音乐库扫描取消失败"));
    }
  };
  useEffect(() => {
    if (library.scanResume && !live.current.scanning && !live.current.resumed) {
      live.current.resumed = true;
      void scan(null, true);
    }
  }, [library.scanResume]);

  // ---- Folders --------------------------------------------------------------

  const addLocal = async () => {
    const chosen = await openDialog({ directory: true, multiple: false, title: "选择音乐目录" });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const state = await addMusicLocalFolder(path, localFolderLabel(path));
    setLibrary(state);
    const id = state.folders.find((folder) => folder.sourceType === "local" && folder.root === path)?.cid ?? `local:${path}`;
    setPickerOpen(false);
    await scan(id);
  };
  const addCloud = async (id: string, name: string) => {
    const state = await addMusicFolder(id, name);
    setLibrary(state);
    const cid = state.folders.find((folder) => folder.cid === id)?.cid ?? id;
    setPickerOpen(false);
    await scan(cid);
  };
  const removeFolder = async (cid: string) => {
    try {
      await removeMusicFolder(cid);
      await load();
    } catch (failure) {
      setError(errorMessage(failure, "音乐来源移除失败"));
    }
  };

  // ---- Featured and order ---------------------------------------------------

  const featuredAlbumIds = useMemo(() => new Set(featured.albums.map((album) => album.id)), [featured]);
  const featuredTrackIds = useMemo(() => new Set(featured.tracks.map((track) => track.fileId)), [featured]);
  const liked = useMemo(() => likedIdentities(props.recent ?? []), [props.recent]);
  const likedList = useMemo(() => likedTracks(props.recent ?? [], tracks), [props.recent, tracks]);
  const unmatched = useMemo(() => tracks.filter((track) => track.state === "unmatched"), [tracks]);
  const searchIndex = useMemo(() => buildTrackSearchIndex(tracks), [tracks]);

  const toggleFeaturedAlbum = async (album: MusicAlbum, on: boolean) => {
    try {
      setFeatured(await setMusicFeaturedAlbum(album.id, on));
    } catch (failure) {
      setError(errorMessage(failure, on ? "加入精选失败" : "移出精选失败"));
    }
  };
  const toggleFeaturedTrack = async (track: TrackRow, on: boolean) => {
    try {
      setFeatured(await setMusicFeaturedTrack(track.fileId, on));
    } catch (failure) {
      setError(errorMessage(failure, on ? "加入精选失败" : "移出精选失败"));
    }
  };
  const reorder = async (kind: string, itemId: string, targetId: string) => {
    try {
      setFeatured(await reorderMusic(kind as MusicReorderKind, itemId, targetId));
      if (kind === "album") setAlbums(await listMusicAlbums());
      if (kind === "artist") setArtists(await listMusicArtists());
      setStatus("排序已保存");
    } catch (failure) {
      setError(errorMessage(failure, "音乐排序保存失败"));
    }
  };

  // ---- Playing --------------------------------------------------------------

  const collectionOf = (): TrackCollection | undefined => {
    const open = live.current.detail;
    if (open?.type === "album") return { musicCollectionType: "album", musicCollectionId: open.album.id, musicCollectionTitle: open.album.title };
    if (open?.type === "artist") return { musicCollectionType: "artist", musicCollectionId: open.artist.id, musicCollectionTitle: open.artist.name };
    return undefined;
  };
  const play = (track: TrackRow, queue: TrackRow[]) => props.onPlay?.(track, queue, collectionOf());

  // ---- Covers -------------------------------------------------------------

  const openChooser = (target: CoverTarget, chooserError = "") => setChooser({ target, error: chooserError, nonce: Date.now() });
  const findCover = async (target: CoverTarget) => {
    if (coverFlowStep(target) === "chooser") {
      openChooser(target);
      return;
    }
    const what = coverTargetWhat(target);
    setStatus(`正在自动补全${what}的封面…`);
    setError("");
    try {
      const url =
        target.type === "album"
          ? await completeMusicAlbumCover(target.album.id)
          : target.type === "artist"
            ? await completeMusicArtistImage(target.artist.id)
            : await completeMusicTrackCover(target.track.fileId, false);
      if (!url) {
        setStatus("");
        openChooser(target, "自动检索没有找到可靠匹配，请按名称搜索或粘贴图片地址。");
        return;
      }
      // The open detail shows the picture at once, as after a chosen one.
      const open = live.current.detail;
      if (target.type === "album" && open?.type === "album" && open.album.id === target.album.id) {
        setDetail({ type: "album", album: { ...open.album, cover: url, fallbackCover: url } });
      }
      if (target.type === "artist" && open?.type === "artist" && open.artist.id === target.artist.id) {
        setDetail({ type: "artist", artist: { ...open.artist, image: url, fallbackCover: url } });
      }
      if (target.type === "track") props.onTrackCoverChanged?.(target.track.fileId, url);
      await load("event");
      reloadDetail();
      setStatus(`${what}封面已自动补全`);
    } catch (failure) {
      setStatus("");
      openChooser(target, errorMessage(failure, "自动封面补全失败，请手动检索"));
    }
  };
  const searchCandidates = (target: CoverTarget, name: string) =>
    target.type === "artist"
      ? findMusicArtistImageCandidates(name)
      : target.type === "track"
        ? findMusicTrackCoverCandidates(name, coverTargetArtist(target))
        : findMusicCoverCandidates(name, coverTargetArtist(target));
  const applyCover = async (target: CoverTarget, url: string) => {
    const open = live.current.detail;
    if (target.type === "album") {
      await setMusicAlbumCover(target.album.id, url);
      if (open?.type === "album" && open.album.id === target.album.id) setDetail({ type: "album", album: { ...open.album, cover: url, fallbackCover: url } });
    } else if (target.type === "artist") {
      await setMusicArtistImage(target.artist.id, url);
      if (open?.type === "artist" && open.artist.id === target.artist.id) setDetail({ type: "artist", artist: { ...open.artist, image: url, fallbackCover: url } });
    } else {
      await setMusicTrackCover(target.track.fileId, url);
      props.onTrackCoverChanged?.(target.track.fileId, url);
      setDetailTracks((rows) => rows.map((row) => (row.fileId === target.track.fileId ? { ...row, cover: url } : row)));
    }
    setChooser(null);
    await load("event");
    reloadDetail();
    setStatus("封面已应用");
  };
  const batchCovers = async (album: MusicAlbum) => {
    if (live.current.batch) return;
    live.current.batch = true;
    setStatus("");
    setError("");
    try {
      const open = live.current.detail;
      const rows = open?.type === "album" && open.album.id === album.id ? detailTracks : await getMusicAlbumTracks(album.id);
      if (rows.length === 0) {
        setStatus("该专辑没有可补全封面的歌曲");
        return;
      }
      const image = albumImage(album);
      if (image) await setMusicAlbumCover(album.id, image);
      const progressOf = { albumId: album.id, current: 0, total: rows.length, matched: 0, failed: 0, title: "正在准备歌曲封面检索" };
      setBatch({ ...progressOf });
      for (let index = 0; index < rows.length; index++) {
        const row = rows[index]!;
        const title = trackTitle(row);
        setBatch({ ...progressOf, current: index, title: `正在检索：${title}` });
        try {
          const url = await completeMusicTrackCover(row.fileId, true);
          if (url) {
            progressOf.matched += 1;
            setDetailTracks((list) => list.map((item) => (item.fileId === row.fileId ? { ...item, cover: url } : item)));
            props.onTrackCoverChanged?.(row.fileId, url);
          } else progressOf.failed += 1;
        } catch {
          progressOf.failed += 1;
        }
        setBatch({ ...progressOf, current: index + 1, title: `已处理：${title}` });
      }
      await load("event");
      reloadDetail();
      setStatus(batchCoverText(progressOf.matched, progressOf.failed));
    } catch (failure) {
      setError(errorMessage(failure, "批量补全歌曲封面失败"));
    } finally {
      live.current.batch = false;
      setBatch(null);
    }
  };

  // ---- Edits, renames, removal --------------------------------------------

  const saveEdit = async (title: string, artist: string, album: string) => {
    if (!editing) return;
    setSaving(true);
    try {
      await updateMusicTrack(editing.fileId, title, artist, album);
      setEditing(null);
      await load();
      reloadDetail();
    } catch (failure) {
      setError(errorMessage(failure, "曲目信息保存失败"));
    } finally {
      setSaving(false);
    }
  };
  const saveRename = async (name: string) => {
    if (!renaming || renameBusy) return;
    setRenameBusy(true);
    setRenameError("");
    try {
      if (renaming.type === "album") {
        const answer = await renameMusicAlbum(renaming.album.id, name);
        const open = live.current.detail;
        if (open?.type === "album" && open.album.id === renaming.album.id) {
          const next: Detail = { type: "album", album: answer };
          setDetail(next);
          live.current.detail = next;
          void loadDetail(next, false);
        }
        setStatus(`专辑已重命名为“${answer.title}”，云端目录与乐库索引已同步`);
      } else {
        const answer = await renameMusicTrack(renaming.track.fileId, name);
        setDetailTracks((rows) => rows.map((row) => (row.fileId === renaming.track.fileId ? answer : row)));
        setStatus(`文件已重命名为“${answer.name}”，真实文件与乐库索引已同步`);
      }
      setRenaming(null);
      await load();
      if (live.current.detail?.type === "artist") reloadDetail();
    } catch (failure) {
      setRenameError(errorMessage(failure, "音乐重命名失败"));
    } finally {
      setRenameBusy(false);
    }
  };
  const removeTrack = async (track: TrackRow) => {
    if (!window.confirm(`只从音乐库移除“${track.title || track.name}”，不删除云端文件？`)) return;
    try {
      await removeMusicTrack(track.fileId);
      setDetailTracks((rows) => rows.filter((row) => row.fileId !== track.fileId));
      await load();
      reloadDetail();
    } catch (failure) {
      setError(errorMessage(failure, "音乐库移除失败"));
    }
  };

  // ---- Menus ----------------------------------------------------------------

  const openMenu = (event: MouseEvent, next: MenuTarget) => {
    event.preventDefault();
    setMenu({ ...next, ...menuPlace(event) } as Menu);
  };
  const menuEntries = (open: Exclude<Menu, null>): MenuEntry[] => {
    if (open.type === "album") {
      const album = open.item;
      const on = featuredAlbumIds.has(album.id);
      return [
        { label: "打开专辑", icon: "folder", run: () => openAlbum(album) },
        { label: albumImage(album) ? "更换专辑封面" : "自动补全专辑封面", icon: "cover", run: () => void findCover({ type: "album", album }) },
        { label: "批量补全歌曲封面", icon: "cover", run: () => void batchCovers(album) },
        { label: "修改专辑名称", icon: "edit", run: () => (setRenameError(""), setRenaming({ type: "album", album })) },
        { label: on ? "移出精选" : "加入精选", icon: "star", run: () => void toggleFeaturedAlbum(album, !on) },
      ];
    }
    if (open.type === "artist") {
      const artist = open.item;
      return [
        { label: "打开艺人", icon: "folder", run: () => openArtist(artist) },
        { label: artistImage(artist) ? "更换艺人图片" : "自动补全艺人图片", icon: "cover", run: () => void findCover({ type: "artist", artist }) },
      ];
    }
    const track = open.item;
    const isLiked = liked.has(trackIdentity(track));
    const on = featuredTrackIds.has(track.fileId);
    const entries: MenuEntry[] = [
      {
        label: "播放",
        icon: "play",
        run: () => props.onPlay?.(track, folderQueue(track, tracks), open.collection),
      },
      { label: trackCover(track) ? "更换歌曲封面" : "自动补全歌曲封面", icon: "cover", run: () => void findCover({ type: "track", track }) },
      { label: isLiked ? "取消喜欢" : "喜欢这首音乐", icon: "heart", run: () => props.onSetLiked?.(track, !isLiked) },
      { label: on ? "移出精选" : "加入精选", icon: "star", run: () => void toggleFeaturedTrack(track, !on) },
      { label: "修改文件名称", icon: "edit", run: () => (setRenameError(""), setRenaming({ type: "track", track })) },
    ];
    if (track.state === "unmatched") entries.push({ label: "编辑曲目信息", icon: "edit", run: () => setEditing(track) });
    entries.push({ label: "从音乐库移除", icon: "trash", run: () => void removeTrack(track) });
    return entries;
  };
  const trackMenu = (event: MouseEvent, track: TrackRow) => openMenu(event, { type: "track", item: track, collection: collectionOf() });
  const albumMenu = (event: MouseEvent, album: MusicAlbum) => openMenu(event, { type: "album", item: album });
  const artistMenu = (event: MouseEvent, artist: MusicArtist) => openMenu(event, { type: "artist", item: artist });

  // ---- Rendering ------------------------------------------------------------

  const setLiked = props.onSetLiked ? (track: TrackRow, on: boolean) => props.onSetLiked!(track, on) : undefined;
  const searchText = (props.searchText ?? "").trim();
  const albumCard = (album: MusicAlbum, dragKind: MusicReorderKind) => (
    <AlbumCard
      key={album.id}
      album={album}
      featured={featuredAlbumIds.has(album.id)}
      onOpen={() => openAlbum(album)}
      onFindCover={() => void findCover({ type: "album", album })}
      onToggleFeatured={(on) => void toggleFeaturedAlbum(album, on)}
      onContextMenu={(event) => albumMenu(event, album)}
      dragKind={dragKind}
      onReorder={(kind, dragged, target) => void reorder(kind, dragged, target)}
    />
  );

  const dialogs = (
    <>
      {sourcesOpen ? (
        <SourcesPanel
          folders={library.folders}
          scanning={scanning}
          scanningId={scanningId}
          onAdd={() => {
            setSourcesOpen(false);
            setPickerOpen(true);
          }}
          onRefresh={() => void load()}
          onClose={() => setSourcesOpen(false)}
          onScan={(cid) => void scan(cid)}
          onRemove={(cid) => void removeFolder(cid)}
        />
      ) : null}
      {pickerOpen ? (
        <SourcePicker
          memory={picker}
          signedIn={props.login.state === "signedIn"}
          onMemory={setPicker}
          onClose={() => setPickerOpen(false)}
          onOpenAccount={props.onOpenAccount}
          onAddLocal={addLocal}
          onAddCloud={addCloud}
        />
      ) : null}
      {chooser ? (
        <CoverChooser
          key={chooser.nonce}
          target={chooser.target}
          initialError={chooser.error}
          search={searchCandidates}
          apply={applyCover}
          onClose={() => setChooser(null)}
        />
      ) : null}
      {editing ? (
        <TrackEditor
          initial={{ title: editing.title || editing.name, artist: editing.artist, album: editing.album }}
          saving={saving}
          onCancel={() => setEditing(null)}
          onSave={(title, artist, album) => void saveEdit(title, artist, album)}
        />
      ) : null}
      {renaming ? (
        <RenameDialog
          heading={renaming.type === "album" ? "修改专辑名称" : "修改音乐文件名"}
          note={
            renaming.type === "album"
              ? "保存后会同步修改对应的 Qel 云端专辑目录或本地专辑目录。"
              : renaming.track.sourceType === "cloudqel"
                ? "保存后会同步修改 Qel 云端真实文件名，并刷新乐库索引。"
                : "保存后会同步修改本地真实文件名，并刷新乐库索引。"
          }
          field={renaming.type === "album" ? "专辑名称" : "文件名称"}
          initial={renaming.type === "album" ? renaming.album.title : renaming.track.name}
          saving={renameBusy}
          error={renameError}
          onCancel={() => setRenaming(null)}
          onSave={(name) => void saveRename(name)}
        />
      ) : null}
      {menu ? <MusicContextMenu x={menu.x} y={menu.y} entries={menuEntries(menu)} onClose={() => setMenu(null)} /> : null}
    </>
  );

  const statusLine = status ? <span class="music-refresh-status">{status}</span> : null;

  if (detail) {
    return (
      <section class="music-library-page">
        {statusLine}
        {error ? (
          <div class="music-error" role="alert">
            {error}
          </div>
        ) : null}
        {detailLoading ? (
          <div class="music-detail-loading">
            <span class="loading-dot" />
            正在打开目录…
          </div>
        ) : detail.type === "album" ? (
          <AlbumDetailView
            album={detail.album}
            tracks={detailTracks}
            allTracks={tracks}
            featured={featuredAlbumIds.has(detail.album.id)}
            batch={batch}
            onPlay={play}
            onFindCover={() => void findCover({ type: "album", album: detail.album })}
            onBatchCover={() => void batchCovers(detail.album)}
            onOpenArtist={() => openArtistOfAlbum(detail.album)}
            onToggleFeatured={(on) => void toggleFeaturedAlbum(detail.album, on)}
            onPageMenu={(event) => albumMenu(event, detail.album)}
            onTrackMenu={trackMenu}
          />
        ) : (
          <ArtistDetailView
            artist={detail.artist}
            albums={detailAlbums}
            tracks={detailTracks}
            allTracks={tracks}
            featuredAlbumIds={featuredAlbumIds}
            featuredTrackIds={featuredTrackIds}
            onPlay={play}
            onFindImage={() => void findCover({ type: "artist", artist: detail.artist })}
            onFindAlbumCover={(album) => void findCover({ type: "album", album })}
            onOpenAlbum={openAlbum}
            onToggleFeaturedAlbum={(album, on) => void toggleFeaturedAlbum(album, on)}
            onToggleFeaturedTrack={(track, on) => void toggleFeaturedTrack(track, on)}
            onPageMenu={(event) => artistMenu(event, detail.artist)}
            onTrackMenu={trackMenu}
            onAlbumMenu={albumMenu}
          />
        )}
        {dialogs}
      </section>
    );
  }

  const tabContent = () => {
    if (searchText) {
      const found = searchTracks(searchIndex, searchText);
      return (
        <section class="music-search-results" data-query={searchText}>
          <div class="music-section-head">
            <span class="music-eyebrow">音乐索引</span>
            <h2>搜索结果</h2>
            <p>从已扫描的本地和 Qel 音频索引中匹配歌曲、艺人和专辑。</p>
            <span>{`${found.length} 首`}</span>
          </div>
          <TrackTable
            tracks={found}
            queueSource={tracks}
            featuredIds={featuredTrackIds}
            likedIdentities={liked}
            onToggleFeatured={(track, on) => void toggleFeaturedTrack(track, on)}
            onToggleLiked={setLiked}
            onPlay={play}
            onContextMenu={trackMenu}
            emptyText={`没有找到与“${searchText}”匹配的音乐。`}
            paginationKey={`search:${searchText.toLowerCase()}`}
          />
        </section>
      );
    }
    switch (tab) {
      case "tracks":
        return (
          <div class="music-featured-view">
            <section class="music-featured-section">
              <div class="music-featured-section-head">
                <h2>收藏专辑</h2>
                <p>手动加入的专辑会固定在这里，不会因扫描来源自动变化。</p>
                <span>{`${featured.albums.length} 张`}</span>
              </div>
              {featured.albums.length === 0 ? (
                <div class="music-featured-inline-empty">
                  <strong>还没有收藏专辑</strong>
                  <span>在“专辑”或专辑详情中点击星标加入。</span>
                </div>
              ) : (
                <FeaturedCarousel albums={featured.albums} render={(album) => albumCard(album, "featured-album")} />
              )}
            </section>
            <section class="music-featured-section">
              <div class="music-featured-section-head">
                <h2>我喜欢的音乐</h2>
                <p>播放工具条上的红心会把音乐收进这里。</p>
                <span>{`${likedList.length} 首`}</span>
              </div>
              <TrackTable
                tracks={likedList}
                queueSource={tracks}
                likedIdentities={liked}
                onToggleLiked={setLiked}
                onPlay={play}
                onContextMenu={trackMenu}
                emptyText="还没有喜欢的音乐。播放一首音乐后点亮工具条上的红心。"
                extraClass="music-featured-track-list"
                paginationKey="liked-tracks"
              />
            </section>
            <section class="music-featured-section">
              <div class="music-featured-section-head">
                <h2>最新添加单曲</h2>
                <p>手动加入精选的单曲按最近添加顺序排列。</p>
                <span>{`${featured.tracks.length} 首`}</span>
              </div>
              <TrackTable
                tracks={featured.tracks}
                queueSource={tracks}
                featuredIds={featuredTrackIds}
                onToggleFeatured={(track, on) => void toggleFeaturedTrack(track, on)}
                onPlay={play}
                onContextMenu={trackMenu}
                emptyText="还没有精选单曲。曲目列表中的星标可以加入这里。"
                extraClass="music-featured-track-list"
                dragKind="featured-track"
                onReorder={(kind, dragged, target) => void reorder(kind, dragged, target)}
                paginationKey="featured-tracks"
              />
            </section>
          </div>
        );
      case "albums":
        return (
          <PagedRegion
            items={albums}
            resetKey="albums"
            listClass="music-entity-grid"
            unit="张"
            label="专辑"
            emptyText="暂无专辑。扫描音频来源后会自动整理专辑。"
            initialPage={albumPage}
            onPageChange={setAlbumPage}
            render={(album) => albumCard(album, "album")}
          />
        );
      case "artists":
        return (
          <PagedRegion
            items={artists}
            resetKey="artists"
            listClass="music-entity-grid music-artist-grid"
            unit="位"
            label="艺人"
            emptyText="暂无艺人。扫描音频来源后会自动整理艺人。"
            initialPage={artistPage}
            onPageChange={setArtistPage}
            render={(artist) => (
              <ArtistCard
                key={artist.id}
                artist={artist}
                onOpen={() => openArtist(artist)}
                onFindImage={() => void findCover({ type: "artist", artist })}
                onContextMenu={(event) => artistMenu(event, artist)}
                dragKind="artist"
                onReorder={(kind, dragged, target) => void reorder(kind, dragged, target)}
              />
            )}
          />
        );
      case "unmatched":
        return (
          <TrackTable
            tracks={unmatched}
            queueSource={tracks}
            featuredIds={featuredTrackIds}
            onToggleFeatured={(track, on) => void toggleFeaturedTrack(track, on)}
            onPlay={play}
            onContextMenu={trackMenu}
            emptyText="当前没有待处理曲目。"
            paginationKey="unmatched"
          />
        );
      case "folders":
        return (
          <FolderSection
            folders={library.folders}
            scanning={scanning}
            scanningId={scanningId}
            onAdd={() => setPickerOpen(true)}
            onScan={(cid) => void scan(cid)}
          />
        );
    }
  };

  const progressShown = progress !== null || scanning;
  let progressText = "";
  if (progressShown) {
    progressText = progress?.label || "正在准备扫描";
    if (scanning && progress?.phase !== "done") progressText += " · 请等待文件扫描完成";
  }
  const counter = progress ? (progress.total ? `${progress.current} / ${progress.total}` : `${progress.current}`) : "";

  return (
    <section class="music-library-page">
      <header class="music-library-head">
        <div class="music-library-title-row">
          <h1>音乐库</h1>
          {statusLine}
        </div>
        <p>从本地目录或 Qel 网络目录读取音频，并建立本机音乐索引。</p>
        {notice ? <span class="music-refresh-status">{notice}</span> : null}
        <div class="music-library-actions">
          <button type="button" class="secondary-button" onClick={() => setSourcesOpen(true)}>
            <AppIcon name="drive" size={15} />
            媒体来源
          </button>
          <button type="button" class="secondary-button" disabled={refreshing} onClick={() => void load()}>
            <AppIcon name="refresh" size={15} />
            {refreshing ? "刷新中" : "刷新音乐库"}
          </button>
          {scanning ? (
            <button type="button" class="secondary-button" onClick={() => void cancelScan()}>
              <AppIcon name="x" size={15} />
              取消
            </button>
          ) : null}
        </div>
      </header>
      {error ? (
        <div class="music-error" role="alert">
          {error}
        </div>
      ) : null}
      {progressShown ? (
        <div class="music-progress" role="status">
          <span>{progressText}</span>
          <strong>{counter}</strong>
        </div>
      ) : null}
      <nav class="music-tabs" aria-label="音乐库视图">
        {TABS.map((entry) => (
          <button
            type="button"
            key={entry.id}
            class={tab === entry.id ? "is-selected" : ""}
            aria-pressed={tab === entry.id}
            onClick={() => setTab(entry.id)}
          >
            {entry.label}
            {entry.id === "unmatched" && unmatched.length > 0 ? <small class="music-tab-badge">{unmatched.length}</small> : null}
          </button>
        ))}
      </nav>
      {tabContent()}
      {dialogs}
    </section>
  );
}

// The featured albums as a horizontal strip between two arrows, paged.
function FeaturedCarousel({ albums, render }: { albums: MusicAlbum[]; render: (album: MusicAlbum) => ComponentChildren }) {
  const strip = useRef<HTMLDivElement>(null);
  const [page, setPage] = useState(1);
  const shown = clampPage(page, albums.length);
  const scroll = (direction: 1 | -1) => {
    const element = strip.current;
    if (!element) return;
    const gap = Number.parseFloat(getComputedStyle(element).columnGap) || 14;
    const card = element.querySelector<HTMLElement>(".music-entity-card-shell");
    const width = element.clientWidth;
    const step = card ? Math.max(1, Math.floor((width + gap) / (card.offsetWidth + gap))) * (card.offsetWidth + gap) : width * 0.88;
    element.scrollBy({ left: direction * step, behavior: "smooth" });
  };
  return (
    <div class="music-paginated-region" data-music-page-region="">
      <div class="music-featured-carousel">
        <button type="button" class="music-carousel-arrow is-left" title="向左浏览专辑" aria-label="向左浏览专辑" onClick={() => scroll(-1)}>
          <AppIcon name="back" size={16} />
        </button>
        <div class="music-featured-albums" ref={strip}>
          {pageItems(albums, shown).map(render)}
        </div>
        <button type="button" class="music-carousel-arrow is-right" title="向右浏览专辑" aria-label="向右浏览专辑" onClick={() => scroll(1)}>
          <AppIcon name="chevron" size={16} />
        </button>
      </div>
      <Pagination
        page={shown}
        total={albums.length}
        unit="张"
        label="收藏专辑"
        onPage={(next) => {
          setPage(next);
          strip.current?.scrollTo?.({ left: 0 });
        }}
      />
    </div>
  );
}

export function MusicLibraryPage(props: MusicLibraryPageProps) {
  return props.login.state === "signedIn" ? <MusicSignedIn {...props} /> : <GuestShowcase onOpenAccount={props.onOpenAccount} />;
}
