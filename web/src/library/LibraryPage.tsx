// The video library view: the paged poster grid of films and series with
// filters, facets and drag ordering, the source panel and its tasks with
// their progress events, the TMDB set-up panel, the entry detail and the
// remedy dialogs, and the poster stage. Signed out it shows the sign-in
// guide. Every change goes through a command answering a whole snapshot.
import { createPortal } from "preact/compat";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import type { CloudLoginState } from "../cloud/account-commands";
import {
  type LibraryRematchProgress,
  type LibraryScanProgress,
  type LibraryScrapeProgress,
  subscribe,
} from "../events/events";
import { STORAGE_KEYS, readStored, writeStored } from "../media/storage";
import { errorMessage } from "../shell/transport";
import { AppIcon } from "../ui/AppIcon";
import { AddSourceDialog } from "./AddSourceDialog";
import { EntryDetailView } from "./EntryDetailView";
import { ImmersionStage, type ImmersionPoster } from "./ImmersionStage";
import { LibraryIntro } from "./LibraryIntro";
import { LibraryPoster, libraryImageAddress } from "./LibraryPoster";
import { RematchDialog, type RematchDialogValues } from "./RematchDialog";
import { SourceManager } from "./SourceManager";
import { UnmatchedFilesDialog } from "./UnmatchedFilesDialog";
import {
  type LibraryEntry,
  type LibrarySnapshot,
  type LibrarySource,
  cancelScrapeLibrary,
  ensureTmdbConfigured,
  rematchLibraryEntry,
  refreshLibraryIndex,
  removeLibraryEntries,
  removeLibrarySource,
  saveLibraryGroupOrder,
  saveTmdbApiKey,
  scanLibrarySource,
  scrapeLibrarySource,
  testTmdbApiKey,
  updateLibraryMetadata,
} from "./library-commands";
import {
  FACET_CATEGORIES,
  type FacetCategory,
  type FacetSelection,
  type LibraryFilter,
  type LibraryGroup,
  type WatchMap,
  buildFacets,
  groupLibraryEntries,
  isManuallyOrdered,
  isSeries,
  libraryFilterCount,
  libraryGroupKey,
  libraryKindLabel,
  moveGroupKey,
  orderedGroups,
  pickEpisodeVariants,
  shownGroupsOf,
} from "./library-groups";
import {
  GROUPS_PER_PAGE,
  GroupOrderSaver,
  NoticeLine,
  type LibraryNotice,
  clampPage,
  dragStarted,
  dropPosition,
  menuPosition,
  mergeScanProgress,
  mergeScrapeProgress,
  paginationWindow,
  refreshSummary,
  runLibraryTask,
  statusButtonText,
} from "./library-page-logic";
import { rescrapeGroup, scopeWord, submitRematch } from "./library-remedies";

export interface LibraryPageProps {
  login: CloudLoginState;
  onOpenAccount: () => void;
  onPlay?: (entry: LibraryEntry, queue: LibraryEntry[], known: LibraryEntry[]) => Promise<void>;
  showProgress?: boolean;
  // The entries of every new snapshot (the window's search reads them).
  onEntries?: (entries: LibraryEntry[]) => void;
}

const FILTERS: { id: LibraryFilter; label: string }[] = [
  { id: "continue", label: "继续观看" },
  { id: "recent", label: "最近添加" },
  { id: "movie", label: "电影" },
  { id: "tv", label: "电视剧" },
  { id: "other", label: "其他" },
  { id: "favorite", label: "收藏夹" },
  { id: "genres", label: "类型" },
];

function readFavorites(): Set<string> {
  const value = readStored(STORAGE_KEYS.libraryFavorites);
  return new Set(Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : []);
}

function readProgress(): WatchMap {
  const value = readStored(STORAGE_KEYS.libraryProgress);
  const map: WatchMap = {};
  if (value && typeof value === "object" && !Array.isArray(value)) {
    for (const [id, fraction] of Object.entries(value as Record<string, unknown>)) {
      if (typeof fraction === "number" && fraction >= 0 && fraction <= 1) map[id] = fraction;
    }
  }
  return map;
}

const displayTitle = (entry: LibraryEntry) => (entry.title ?? "").trim() || entry.fileName;

interface MenuState {
  group: LibraryGroup;
  left: number;
  top: number;
}

interface RematchState {
  entry: LibraryEntry;
  entries: LibraryEntry[];
}

interface DragState {
  key: string;
  pointerId: number;
  startX: number;
  startY: number;
  active: boolean;
  target: { key: string; position: "before" | "after" } | null;
}

function Spinner() {
  return <span class="library-spinner" aria-hidden="true" />;
}

function TmdbSetupPanel(props: {
  message: string;
  busy: boolean;
  onTest(key: string): void;
  onSave(key: string): void;
  onEmpty(): void;
}) {
  const [key, setKey] = useState("");
  const run = (action: (key: string) => void) => {
    const trimmed = key.trim();
    if (!trimmed) props.onEmpty();
    else action(trimmed);
  };
  return (
    <section class="library-config-panel">
      <span class="modal-kicker">首次使用</span>
      <h2>配置 TMDB 刮削</h2>
      <p>
        影库支持 TMDB v3 API Key 和 v4 Read Access Token，会自动识别认证方式，从文件名匹配影片、海报、简介和演员信息。凭证只保存在当前客户端本机。
      </p>
      <div class="library-config-row">
        <input
          class="text-field"
          type="password"
          autoComplete="off"
          aria-label="TMDB 凭证"
          placeholder="填写 TMDB API Key 或 Read Access Token"
          value={key}
          onInput={(event) => setKey((event.target as HTMLInputElement).value)}
        />
        <button type="button" class="soft-button" disabled={props.busy} onClick={() => run(props.onTest)}>
          测试连接
        </button>
        <button type="button" class="primary-button" disabled={props.busy} onClick={() => run(props.onSave)}>
          保存配置
        </button>
      </div>
      <p class="library-config-status">{props.message || "尚未配置"}</p>
    </section>
  );
}

function Pagination({ page, pages, total, onPage }: { page: number; pages: number; total: number; onPage(page: number): void }) {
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

function LibrarySignedIn(props: LibraryPageProps) {
  const [snapshot, setSnapshotState] = useState<LibrarySnapshot | null>(null);
  const snapshotRef = useRef<LibrarySnapshot | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [busyLabel, setBusyLabelState] = useState("");
  const busyRef = useRef("");
  const [notice, setNotice] = useState<LibraryNotice | null>(null);
  const notices = useMemo(() => new NoticeLine(setNotice), []);
  const [favorites, setFavorites] = useState<Set<string>>(readFavorites);
  const [progress, setProgress] = useState<WatchMap>(readProgress);
  const [filter, setFilter] = useState<LibraryFilter>("recent");
  const [facet, setFacet] = useState<FacetSelection | null>(null);
  const [facetOpen, setFacetOpen] = useState(false);
  const [facetMenu, setFacetMenu] = useState<FacetCategory | null>(null);
  const [page, setPage] = useState(1);
  const [scanProgress, setScanProgress] = useState<LibraryScanProgress | null>(null);
  const [scrapeProgress, setScrapeProgress] = useState<LibraryScrapeProgress | null>(null);
  const [rematchProgress, setRematchProgress] = useState<LibraryRematchProgress | null>(null);
  const [scanningSource, setScanningSource] = useState<LibrarySource | null>(null);
  const [stoppingSourceId, setStoppingSourceId] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [sourcesOpen, setSourcesOpen] = useState(false);
  const [addOpen, setAddOpen] = useState(false);
  const [failed, setFailed] = useState<LibraryEntry[] | null>(null);
  const [rematch, setRematch] = useState<RematchState | null>(null);
  const [rematchError, setRematchError] = useState("");
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [stageOpen, setStageOpen] = useState(false);
  const [openEntry, setOpenEntry] = useState<LibraryEntry | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const openingRef = useRef<string | null>(null);
  const [savingOrder, setSavingOrder] = useState(false);
  const [drag, setDragState] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const mounted = useRef(true);
  const sectionTitle = useRef<HTMLDivElement>(null);

  const setSnapshot = (next: LibrarySnapshot | null) => {
    snapshotRef.current = next;
    setSnapshotState(next);
  };
  const apply = (next: LibrarySnapshot) => {
    if (!mounted.current || !next || typeof next !== "object") return;
    setSnapshot({
      sources: Array.isArray(next.sources) ? next.sources : [],
      entries: Array.isArray(next.entries) ? next.entries : [],
      tmdb: next.tmdb ?? { configured: false, verified: false, message: "" },
      groupOrder: Array.isArray(next.groupOrder) ? next.groupOrder : [],
    });
  };
  const setBusy = (label: string) => {
    busyRef.current = label;
    if (mounted.current) setBusyLabelState(label);
  };
  const setDrag = (next: DragState | null) => {
    dragRef.current = next;
    setDragState(next);
  };
  const reread = () => ensureTmdbConfigured();
  const rereadQuietly = () => reread().then(apply, () => {});
  const taskHost = {
    notices,
    setBusy,
    setError: (text: string) => mounted.current && setError(text),
    apply,
    reread,
    loaded: () => mounted.current && setLoading(false),
  };
  const runTask = (operation: () => Promise<LibrarySnapshot>, label?: string) => runLibraryTask(taskHost, operation, label);

  const orders = useMemo(
    () =>
      new GroupOrderSaver({
        snapshot: () => snapshotRef.current,
        apply,
        save: (keys) => saveLibraryGroupOrder(keys),
        saving: (active) => mounted.current && setSavingOrder(active),
        notice: (title, detail) => notices.show(title, detail),
      }),
    [],
  );

  // ---- Mount: the first read and the three event subscriptions ----
  useEffect(() => {
    mounted.current = true;
    ensureTmdbConfigured().then(
      (first) => {
        if (!mounted.current) return;
        apply(first);
        setLoading(false);
      },
      (failure) => {
        if (!mounted.current) return;
        setError(errorMessage(failure, "影库配置读取失败"));
        setLoading(false);
      },
    );
    const stops = [
      subscribe("library:scan-progress", (payload) => {
        if (!mounted.current || !payload) return;
        setScanProgress(payload);
        const current = snapshotRef.current;
        if (current) setSnapshot(mergeScanProgress(current, payload));
        if (payload.state !== "running") rereadQuietly();
      }),
      subscribe("library:scrape-progress", (payload) => {
        if (!mounted.current || !payload) return;
        setScrapeProgress(payload);
        const current = snapshotRef.current;
        if (current) setSnapshot(mergeScrapeProgress(current, payload));
      }),
      subscribe("library:rematch-progress", (payload) => {
        if (!mounted.current || !payload) return;
        setRematchProgress(payload);
      }),
    ];
    return () => {
      mounted.current = false;
      for (const stop of stops) stop();
      notices.dispose();
    };
  }, []);

  useEffect(() => writeStored(STORAGE_KEYS.libraryFavorites, [...favorites]), [favorites]);
  useEffect(() => writeStored(STORAGE_KEYS.libraryProgress, progress), [progress]);
  useEffect(() => {
    if (snapshot) props.onEntries?.(snapshot.entries);
  }, [snapshot?.entries]);

  // ---- Derived lists ----
  const entries = snapshot?.entries ?? [];
  const sources = snapshot?.sources ?? [];
  const groupOrder = snapshot?.groupOrder ?? [];
  const matched = useMemo(() => entries.filter((entry) => entry.scrapeState === "matched"), [entries]);
  const allGroups = useMemo(() => orderedGroups(matched, groupOrder), [matched, groupOrder]);
  const manual = useMemo(() => isManuallyOrdered(allGroups, groupOrder), [allGroups, groupOrder]);
  const facets = useMemo(() => buildFacets(matched), [matched]);
  const shownGroups = useMemo(
    () => shownGroupsOf(allGroups, matched, filter, favorites, progress, facet, groupOrder),
    [allGroups, filter, favorites, progress, facet],
  );
  const counts = useMemo(
    () => new Map(FILTERS.map((item) => [item.id, libraryFilterCount(matched, item.id, favorites, progress)])),
    [matched, favorites, progress],
  );
  const pages = Math.max(1, Math.ceil(shownGroups.length / GROUPS_PER_PAGE));
  const currentPage = Math.min(page, pages);
  const pageGroups = shownGroups.slice((currentPage - 1) * GROUPS_PER_PAGE, currentPage * GROUPS_PER_PAGE);
  const stagePosters = useMemo<ImmersionPoster[]>(() => {
    const seen = new Set<string>();
    const posters: ImmersionPoster[] = [];
    for (const group of allGroups) {
      const reference = (group.entry.posterUrl ?? "").trim() || (group.entry.thumbnail ?? "").trim();
      if (!reference) continue;
      const src = libraryImageAddress(reference);
      if (seen.has(src)) continue;
      seen.add(src);
      posters.push({ key: group.key, src, title: displayTitle(group.entry), entry: group.entry });
    }
    return posters;
  }, [allGroups]);

  useEffect(() => {
    if (page > pages) setPage(pages);
  }, [pages]);
  useEffect(() => {
    if (!facet) return;
    const still = facets.find((item) => item.id === facet.category)?.options.some((option) => option.value === facet.value);
    if (!still) setFacet(null);
  }, [facets]);

  const busy = busyLabel !== "";
  const tmdbVerified = snapshot?.tmdb?.verified === true;

  // ---- Favourites and watch state ----
  const groupIsFavorite = (group: LibraryGroup) => group.entries.some((entry) => favorites.has(entry.id));
  const toggleFavorite = (group: LibraryGroup) => {
    const next = new Set(favorites);
    if (groupIsFavorite(group)) for (const entry of group.entries) next.delete(entry.id);
    else next.add(group.entry.id);
    setFavorites(next);
  };
  const markWatched = (group: LibraryGroup, fraction: number) => {
    const next = { ...progress };
    for (const entry of group.entries) next[entry.id] = fraction;
    setProgress(next);
  };
  const groupOf = (entry: LibraryEntry): LibraryGroup => {
    const found = allGroups.find((group) => group.entries.some((item) => item.id === entry.id));
    return found ?? { key: libraryGroupKey(entry), entry, entries: [entry], latestAddedAt: entry.addedAt ?? 0 };
  };

  // ---- Playing ----
  const play = async (entry: LibraryEntry, queue: LibraryEntry[] = []) => {
    if (openingRef.current) return;
    openingRef.current = entry.id;
    setOpening(entry.id);
    setProgress((current) => ({ ...current, [entry.id]: Math.max(current[entry.id] ?? 0, 0.01) }));
    try {
      await props.onPlay?.(entry, queue, snapshotRef.current?.entries ?? []);
    } finally {
      openingRef.current = null;
      if (mounted.current) setOpening(null);
    }
  };

  // ---- Tasks ----
  const scanSource = async (source: LibrarySource, label = `正在扫描 ${source.name}`) => {
    setScanningSource(source);
    try {
      await runTask(() => scanLibrarySource(source.id), label);
    } finally {
      if (mounted.current) setScanningSource(null);
    }
  };
  const scrapeSource = (source: LibrarySource) => {
    setScrapeProgress(null);
    void runTask(() => scrapeLibrarySource(source.id), `正在刮削 ${source.name}`);
  };
  const stopScrape = async (source: LibrarySource) => {
    setStoppingSourceId(source.id);
    notices.show("正在停止刮削", "当前文件处理完成后停止，已处理内容会保留");
    try {
      await cancelScrapeLibrary();
    } catch (failure) {
      setError(errorMessage(failure, "停止刮削失败"));
    } finally {
      if (mounted.current) setStoppingSourceId(null);
    }
  };
  const removeSource = (source: LibrarySource) => {
    if (!window.confirm(`确定移除“${source.name}”吗？影库中的刮削记录也会一起移除。`)) return;
    void runTask(() => removeLibrarySource(source.id), "正在移除文件源").then(() => mounted.current && setOpenEntry(null));
  };
  const removeGroup = (group: LibraryGroup) => {
    const ids = group.entries.map((entry) => entry.id);
    if (!window.confirm(`从影库中移除“${displayTitle(group.entry)}”及其 ${ids.length} 个文件？原始文件不会被删除。`)) return;
    void runTask(() => removeLibraryEntries(ids), "正在移除影集").then((ok) => {
      if (!ok || !mounted.current) return;
      setFavorites((current) => new Set([...current].filter((id) => !ids.includes(id))));
      setProgress((current) => Object.fromEntries(Object.entries(current).filter(([id]) => !ids.includes(id))));
    });
  };
  const refreshIndex = async () => {
    if (busyRef.current) return;
    setBusy("正在刷新影库");
    setRefreshing(true);
    setError("");
    notices.show("正在刷新影库", "正在核对索引、本地文件和 sidecar 资产…");
    try {
      const answer = await refreshLibraryIndex();
      apply(answer.snapshot);
      const groups = groupLibraryEntries((answer.snapshot?.entries ?? []).filter((entry) => entry.scrapeState === "matched"));
      notices.show("影库刷新完成", refreshSummary(answer.report, groups.length));
    } catch (failure) {
      const message = errorMessage(failure, "影库刷新失败");
      setError(message);
      notices.show("影库刷新失败", message);
    } finally {
      setBusy("");
      if (mounted.current) {
        setRefreshing(false);
        setLoading(false);
      }
    }
  };
  const openRematch = (entry: LibraryEntry, list: LibraryEntry[], errorText = "") => {
    setRematchProgress(null);
    setRematchError(errorText);
    setRematch({ entry, entries: list });
  };
  const rescrape = async (group: LibraryGroup) => {
    if (busyRef.current || group.entries.length === 0) return;
    const first = group.entries[0];
    const scope = scopeWord(first);
    if (first.tmdbId == null) {
      openRematch(group.entry, group.entries, `${scope}没有可复用的 TMDB 匹配，请先选择正确候选。`);
      return;
    }
    const n = group.entries.length;
    if (!window.confirm(`仅重新刮削${scope}的 ${n} 个文件，不会扫描或处理整个媒体源。是否继续？`)) return;
    const label = `正在重新刮削${scope}`;
    setBusy(label);
    setError("");
    notices.show(label, `共 ${n} 个文件，将按顺序更新，不会扫描整个媒体源`);
    try {
      const result = await rescrapeGroup(group.entries, rematchLibraryEntry, apply);
      notices.show(
        `${scope}重新刮削完成`,
        `成功 ${result.ok}/${n}，失败 ${result.failures.length}；可通过“编辑匹配”继续补救`,
      );
      if (mounted.current) {
        setError(result.failures.length > 0 ? result.failures.slice(0, 2).join("；") : "");
        if (result.failures.length === 0) notices.show(`${scope}重新刮削完成`, `${n} 个文件已更新，整个媒体源未被重新扫描`);
      }
    } finally {
      setBusy("");
    }
  };
  const submitRematchDialog = async (values: RematchDialogValues) => {
    setRematchError("");
    setBusy("正在更新名称并重新刮削");
    try {
      const outcome = await submitRematch(
        {
          snapshot: () => snapshotRef.current,
          apply,
          rematch: rematchLibraryEntry,
          updateMetadata: updateLibraryMetadata,
          reread,
        },
        values,
      );
      if (!mounted.current) return;
      if (outcome.kind === "failed") {
        setRematchError(outcome.error);
      } else {
        setRematch(null);
        setOpenEntry(null);
        if (outcome.kind === "other") {
          notices.show("影库类型已更新", `${outcome.count} 个文件已归为“其他”，原有海报、简介和文件名均已保留`);
        }
      }
    } catch (failure) {
      setRematchError(errorMessage(failure, "名称更新或重新刮削失败"));
    } finally {
      setBusy("");
    }
  };
  const tmdbTask = (key: string, save: boolean) =>
    void runTask(
      async () => {
        if (save) await saveTmdbApiKey(key);
        await testTmdbApiKey(key);
        return ensureTmdbConfigured();
      },
      save ? "正在保存并验证 TMDB 配置" : "正在测试 TMDB 连接",
    );

  // ---- Ordering ----
  const moveGroup = (key: string, target: string, position: "before" | "after") => {
    if (savingOrder || orders.busy || !snapshotRef.current) return;
    const keys = allGroups.map((group) => group.key);
    const next = moveGroupKey(keys, key, target, position);
    if (next === keys || next.join("\n") === keys.join("\n")) return;
    void orders.save(next);
  };
  const onGripDown = (event: PointerEvent, group: LibraryGroup) => {
    if (event.button !== 0 || savingOrder) return;
    event.stopPropagation();
    setDrag({ key: group.key, pointerId: event.pointerId, startX: event.clientX, startY: event.clientY, active: false, target: null });
  };
  useEffect(() => {
    if (!drag) return undefined;
    const move = (event: PointerEvent) => {
      const current = dragRef.current;
      if (!current || event.pointerId !== current.pointerId) return;
      if (!current.active && !dragStarted(event.clientX - current.startX, event.clientY - current.startY)) return;
      event.preventDefault();
      document.body.classList.add("library-is-sorting");
      const under = document.elementFromPoint(event.clientX, event.clientY)?.closest<HTMLElement>("[data-library-group-key]");
      const key = under?.dataset.libraryGroupKey;
      const target =
        under && key && key !== current.key
          ? { key, position: dropPosition(event.clientX, event.clientY, under.getBoundingClientRect()) }
          : null;
      setDrag({ ...current, active: true, target });
    };
    const end = (event: PointerEvent) => {
      const current = dragRef.current;
      if (!current || event.pointerId !== current.pointerId) return;
      document.body.classList.remove("library-is-sorting");
      setDrag(null);
      if (event.type === "pointerup" && current.active && current.target) {
        moveGroup(current.key, current.target.key, current.target.position);
      }
    };
    window.addEventListener("pointermove", move, { passive: false });
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
    };
  }, [drag !== null]);
  useEffect(() => () => document.body.classList.remove("library-is-sorting"), []);
  const onGripKey = (event: KeyboardEvent, group: LibraryGroup) => {
    const at = shownGroups.findIndex((item) => item.key === group.key);
    if (savingOrder || at < 0) return;
    if (event.key === "ArrowLeft" || event.key === "ArrowUp") {
      event.preventDefault();
      if (at > 0) moveGroup(group.key, shownGroups[at - 1].key, "before");
    } else if (event.key === "ArrowRight" || event.key === "ArrowDown") {
      event.preventDefault();
      if (at < shownGroups.length - 1) moveGroup(group.key, shownGroups[at + 1].key, "after");
    }
  };

  // ---- The card menu ----
  useEffect(() => {
    if (!menu) return undefined;
    const close = (event: PointerEvent) => {
      if (!(event.target as Element | null)?.closest?.(".library-poster-menu")) setMenu(null);
    };
    const key = (event: KeyboardEvent) => event.key === "Escape" && setMenu(null);
    document.addEventListener("pointerdown", close, true);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", close, true);
      document.removeEventListener("keydown", key);
    };
  }, [menu]);
  useEffect(() => {
    if (!facetMenu) return undefined;
    const key = (event: KeyboardEvent) => event.key === "Escape" && setFacetMenu(null);
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, [facetMenu]);

  const choosePage = (next: number) => {
    setPage(clampPage(next, pages));
    sectionTitle.current?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  };
  const chooseFilter = (id: LibraryFilter) => {
    setMenu(null);
    setFacetMenu(null);
    setPage(1);
    if (id === "genres") {
      setFilter("genres");
      setFacetOpen(filter === "genres" ? !facetOpen : true);
    } else {
      setFilter(id);
      setFacet(null);
      setFacetOpen(false);
    }
  };

  // ---- The status button ----
  const status = statusButtonText(scrapeProgress, scanProgress, scanningSource, sources);

  // ---- Overlays shared by the list and the detail ----
  const rematchOverlay = rematch ? (
    <RematchDialog
      entry={rematch.entry}
      entries={rematch.entries}
      busy={busyLabel === "正在更新名称并重新刮削"}
      progress={rematchProgress}
      error={rematchError}
      onClose={() => setRematch(null)}
      onSubmit={(values) => void submitRematchDialog(values)}
    />
  ) : null;
  const noticeOverlay = notice ? (
    <div class="library-refresh-notice" role="status">
      <span class="library-notice-mark" aria-hidden="true">
        {busy ? <Spinner /> : "✓"}
      </span>
      <span class="library-notice-text">
        <strong>{notice.title}</strong>
        <span>{notice.detail}</span>
      </span>
    </div>
  ) : null;

  if (loading) {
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

  if (openEntry) {
    const group = groupOf(openEntry);
    const shown = group.entries.find((entry) => entry.id === openEntry.id) ?? group.entries[0] ?? openEntry;
    const at = shownGroups.findIndex((item) => item.key === group.key);
    const previous = at > 0 ? shownGroups[at - 1].entry : null;
    const next = at >= 0 && at < shownGroups.length - 1 ? shownGroups[at + 1].entry : null;
    return (
      <div class="library-react is-detail">
        <EntryDetailView
          entry={shown}
          entries={group.entries}
          favorite={groupIsFavorite(group)}
          openingId={opening}
          busy={busy}
          onBack={() => setOpenEntry(null)}
          onPlay={(entry, queue) => void play(entry, queue)}
          onSnapshot={apply}
          onPrevious={previous ? () => setOpenEntry(previous) : undefined}
          onNext={next ? () => setOpenEntry(next) : undefined}
          onToggleFavorite={() => toggleFavorite(group)}
          onRescrape={() => void rescrape(group)}
          onEditMatch={() => openRematch(shown, group.entries)}
        />
        {rematchOverlay}
        {noticeOverlay}
      </div>
    );
  }

  const sectionHeading = facet
    ? `${FACET_CATEGORIES.find((item) => item.id === facet.category)?.label ?? "类型"}：${facet.value}`
    : filter === "genres"
      ? "影库内容"
      : (FILTERS.find((item) => item.id === filter)?.label ?? "");
  const sectionLine =
    shownGroups.length === 0
      ? `${shownGroups.length} 部 · 暂无匹配内容`
      : `${shownGroups.length} 部 · ${manual ? "手动排序" : "最新入库在前"} · 每页 30 部`;

  return (
    <div class="library-react">
      <header class="library-react-head">
        <div>
          <h1 class="page-title">影库</h1>
          <p class="page-note">从本地目录或 Qel 网络目录读取媒体，并使用 TMDB 自动匹配影片信息。</p>
        </div>
        <div class="library-head-actions">
          <button
            type="button"
            class={`soft-button library-source-entry${status.progress ? " is-active" : ""}`}
            aria-busy={status.progress ? "true" : undefined}
            style={status.progress === "ring" ? { "--source-progress": `${status.percent}%` } : undefined}
            onClick={() => setSourcesOpen(true)}
          >
            {status.progress === "ring" ? (
              <span class="library-progress-ring" aria-hidden="true">
                <span>{`${status.percent}%`}</span>
              </span>
            ) : status.progress === "spin" ? (
              <span class="library-progress-ring is-indeterminate" aria-hidden="true" />
            ) : (
              <AppIcon name="layers" size={16} />
            )}
            <span class="library-source-entry-text">{status.text}</span>
          </button>
          <button
            type="button"
            class="soft-button"
            disabled={busy}
            title="核对索引、本地文件和 sidecar 资产，不会扫描 Qel 目录或重新刮削"
            onClick={() => void refreshIndex()}
          >
            {refreshing ? <Spinner /> : <AppIcon name="refresh" size={16} />}
            {refreshing ? "核对中" : "刷新影库"}
          </button>
          <button
            type="button"
            class="soft-button library-immersion-entry"
            disabled={stagePosters.length === 0}
            title={stagePosters.length === 0 ? "暂无可展示海报" : "沉浸欣赏已刮削海报"}
            onClick={() => setStageOpen(true)}
          >
            <AppIcon name="film" size={16} />
            沉浸模式
          </button>
        </div>
      </header>
      {error ? (
        <div class="library-error" role="alert">
          {error}
        </div>
      ) : null}
      {tmdbVerified ? (
        <>
          <nav class="library-filter-bar media-nav-shell media-nav-items" aria-label="影库筛选">
            {FILTERS.map((item) => {
              const count = counts.get(item.id) ?? 0;
              const classes = ["library-filter-button", "media-nav-item"];
              if (filter === item.id) classes.push("is-active");
              if (item.id === "genres") classes.push("is-type-filter");
              const label = (
                <>
                  <span>{item.label}</span>
                  {count > 0 ? <span class="library-filter-count">{count}</span> : null}
                </>
              );
              return (
                <button
                  type="button"
                  key={item.id}
                  class={classes.join(" ")}
                  aria-expanded={item.id === "genres" ? facetOpen : undefined}
                  onClick={() => chooseFilter(item.id)}
                >
                  {item.id === "genres" ? <span class="library-filter-type">{label}</span> : label}
                </button>
              );
            })}
          </nav>
          {filter === "genres" && facetOpen ? (
            <div class="library-facet-filter" role="group" aria-label="按类型筛选">
              <button
                type="button"
                class={`library-facet-all${facet ? "" : " is-selected"}`}
                onClick={() => {
                  setFacet(null);
                  setFacetMenu(null);
                  setPage(1);
                }}
              >
                全部类型
              </button>
              {facets.map((item) => {
                const classes = ["library-facet-category"];
                if (facet?.category === item.id) classes.push("is-selected");
                if (facetMenu === item.id) classes.push("is-open");
                return (
                  <div class="library-facet-slot" key={item.id}>
                    <button
                      type="button"
                      class={classes.join(" ")}
                      aria-expanded={facetMenu === item.id}
                      aria-controls={`library-facet-menu-${item.id}`}
                      onClick={() => setFacetMenu(facetMenu === item.id ? null : item.id)}
                    >
                      <span>{item.label}</span>
                      {facet?.category === item.id ? <strong>{facet.value}</strong> : null}
                      <AppIcon name="chevron-down" size={14} />
                    </button>
                    {facetMenu === item.id ? (
                      <div class="library-facet-menu" id={`library-facet-menu-${item.id}`}>
                        <div class="library-facet-menu-head">
                          <strong>{item.label}</strong>
                          <span>{`${item.options.length} 个选项`}</span>
                        </div>
                        <ul role="listbox" aria-label={`选择${item.label}`}>
                          {item.options.map((option) => {
                            const selected = facet?.category === item.id && facet.value === option.value;
                            return (
                              <li
                                key={option.value}
                                role="option"
                                aria-selected={selected}
                                tabIndex={0}
                                class={selected ? "is-selected" : undefined}
                                onClick={() => {
                                  setFacet({ category: item.id, value: option.value });
                                  setFacetMenu(null);
                                  setPage(1);
                                }}
                                onKeyDown={(event) => {
                                  if (event.key === "Enter" || event.key === " ") {
                                    event.preventDefault();
                                    setFacet({ category: item.id, value: option.value });
                                    setFacetMenu(null);
                                    setPage(1);
                                  }
                                }}
                              >
                                <span>{option.value}</span>
                                <span class="library-facet-count">{option.count}</span>
                              </li>
                            );
                          })}
                        </ul>
                      </div>
                    ) : null}
                  </div>
                );
              })}
            </div>
          ) : null}
          <div class="library-section-title" ref={sectionTitle}>
            <div>
              <h2>{sectionHeading}</h2>
              <span>{sectionLine}</span>
            </div>
            {manual ? (
              <button type="button" class="soft-button library-sort-reset" disabled={savingOrder} onClick={() => void orders.save([])}>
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
                {sources.length > 0
                  ? "请在对应文件源上点击“扫描”，扫描完成后再点击“刮削未匹配”。已完成的其他文件源不会被重复处理。"
                  : "先添加本地或 Qel 文件源，影库会在扫描后生成影片列表。"}
              </span>
              <button type="button" class="primary-button" onClick={() => setAddOpen(true)}>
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
                    opening={opening === group.entry.id}
                    dragging={drag?.active === true && drag.key === group.key}
                    drop={drag?.active && drag.target?.key === group.key ? drag.target.position : null}
                    savingOrder={savingOrder}
                    watch={props.showProgress !== false ? Math.max(0, ...group.entries.map((entry) => progress[entry.id] ?? 0)) : 0}
                    onOpen={() => setOpenEntry(group.entry)}
                    onPlay={() => void play(group.entry)}
                    onMenu={(x, y) => setMenu({ group, ...menuPosition(x, y, window.innerWidth, window.innerHeight) })}
                    onGripDown={(event) => onGripDown(event, group)}
                    onGripKey={(event) => onGripKey(event, group)}
                  />
                ))}
              </div>
              <Pagination page={currentPage} pages={pages} total={shownGroups.length} onPage={choosePage} />
            </>
          )}
        </>
      ) : (
        <TmdbSetupPanel
          message={snapshot?.tmdb?.message ?? ""}
          busy={busy}
          onEmpty={() => setError("请先填写 TMDB API Key 或 Read Access Token")}
          onTest={(key) => tmdbTask(key, false)}
          onSave={(key) => tmdbTask(key, true)}
        />
      )}
      {sourcesOpen ? (
        <SourceManager
          sources={sources}
          entries={entries}
          scrape={scrapeProgress}
          scan={scanProgress}
          tmdbReady={tmdbVerified}
          busy={busy}
          refreshing={refreshing}
          scanningSourceId={scanningSource?.id ?? null}
          stoppingSourceId={stoppingSourceId}
          onAdd={() => {
            setSourcesOpen(false);
            setAddOpen(true);
          }}
          onRefresh={() => void refreshIndex()}
          onScan={(source) => void scanSource(source)}
          onScrape={scrapeSource}
          onStopScrape={(source) => void stopScrape(source)}
          onFailures={(_source, list) => {
            setSourcesOpen(false);
            setFailed(list);
          }}
          onRemove={removeSource}
          onClose={() => setSourcesOpen(false)}
        />
      ) : null}
      {addOpen ? (
        <AddSourceDialog
          login={props.login}
          onOpenAccount={props.onOpenAccount}
          onClose={() => setAddOpen(false)}
          onAdded={(next, sourceId) => {
            apply(next);
            setAddOpen(false);
            setSourcesOpen(true);
            setScrapeProgress(null);
            const source = next.sources.find((item) => item.id === sourceId) ?? {
              id: sourceId,
              name: sourceId,
              sourceType: sourceId.startsWith("local:") ? "local" : "cloudqel",
              root: "",
            };
            void scanSource(source, "正在扫描新文件源");
          }}
        />
      ) : null}
      {failed ? (
        <UnmatchedFilesDialog
          entries={failed}
          onClose={() => setFailed(null)}
          onEdit={(entry, list) => {
            setFailed(null);
            openRematch(entry, list);
          }}
        />
      ) : null}
      {menu ? (
        createPortal(<CardMenu
          menu={menu}
          favorite={groupIsFavorite(menu.group)}
          onClose={() => setMenu(null)}
          onPlay={() => void play(menu.group.entry)}
          onFavorite={() => toggleFavorite(menu.group)}
          onWatched={(fraction) => markWatched(menu.group, fraction)}
          onEditMatch={() => openRematch(menu.group.entry, menu.group.entries)}
          onRescrape={() => void rescrape(menu.group)}
          onRemove={() => removeGroup(menu.group)}
        />, document.querySelector(".app-shell") ?? document.body)
      ) : null}
      {rematchOverlay}
      {noticeOverlay}
      {stageOpen ? (
        <ImmersionStage
          posters={stagePosters}
          onClose={() => setStageOpen(false)}
          onSelect={(entry) => {
            setStageOpen(false);
            setOpenEntry(entry);
          }}
        />
      ) : null}
    </div>
  );
}

interface PosterCardProps {
  group: LibraryGroup;
  opening: boolean;
  dragging: boolean;
  drop: "before" | "after" | null;
  savingOrder: boolean;
  watch: number;
  onOpen(): void;
  onPlay(): void;
  onMenu(x: number, y: number): void;
  onGripDown(event: PointerEvent): void;
  onGripKey(event: KeyboardEvent): void;
}

function PosterCard(props: PosterCardProps) {
  const { group } = props;
  const entry = group.entry;
  const title = displayTitle(entry);
  const kind = libraryKindLabel(entry);
  const mains = group.entries.filter((item) => item.metadata?.mediaRole !== "extra");
  const episodes = pickEpisodeVariants(mains).length;
  const showEpisodes = isSeries(entry) && episodes > 1;
  const classes = ["library-poster-card"];
  if (props.opening) classes.push("is-playing");
  if (props.dragging) classes.push("is-dragging");
  if (props.drop === "before") classes.push("is-drop-before");
  if (props.drop === "after") classes.push("is-drop-after");
  const year = entry.year != null && String(entry.year).trim() ? String(entry.year) : "未匹配年份";
  return (
    <article
      class={classes.join(" ")}
      data-library-group-key={group.key}
      onClick={props.onOpen}
      onContextMenu={(event) => {
        event.preventDefault();
        props.onMenu(event.clientX, event.clientY);
      }}
    >
      <div class="library-poster-wrap">
        <LibraryPoster
          candidates={[entry.posterUrl, entry.thumbnail]}
          alt={title}
          class="library-poster-image"
          placeholderClass="library-poster-placeholder"
        />
        <span class="library-poster-kind">{kind}</span>
        {showEpisodes ? <span class="library-poster-episode-count">{`${episodes} 集`}</span> : null}
        <button
          type="button"
          class="library-poster-sort"
          title={`拖动排序：${title}`}
          aria-label={`拖动排序：${title}`}
          disabled={props.savingOrder}
          onClick={(event) => event.stopPropagation()}
          onPointerDown={props.onGripDown}
          onKeyDown={props.onGripKey}
        >
          <AppIcon name="grip" size={16} />
        </button>
        <button
          type="button"
          class="library-poster-more"
          aria-label={`${title} 更多操作`}
          onClick={(event) => {
            event.stopPropagation();
            const rect = (event.currentTarget as HTMLElement).getBoundingClientRect();
            props.onMenu(rect.left, rect.bottom);
          }}
        >
          <AppIcon name="more" size={16} />
        </button>
        <button
          type="button"
          class="library-poster-play"
          aria-label={props.opening ? `正在准备 ${title}` : `播放 ${title}`}
          disabled={props.opening}
          onClick={(event) => {
            event.stopPropagation();
            props.onPlay();
          }}
        >
          <AppIcon name="play" size={20} />
        </button>
        {props.watch > 0 && props.watch < 1 ? (
          <span class="library-poster-progress" style={{ "--watch-progress": `${Math.round(props.watch * 100)}%` }} />
        ) : null}
      </div>
      <div class="library-poster-overlay-copy">
        <strong title={title}>{title}</strong>
        <span>{`${year} · ${kind}${showEpisodes ? ` · ${episodes} 集` : ""}`}</span>
        <span class="library-poster-source">{entry.sourceType === "local" ? "本地文件" : "QelLumo"}</span>
      </div>
    </article>
  );
}

function CardMenu(props: {
  menu: MenuState;
  favorite: boolean;
  onClose(): void;
  onPlay(): void;
  onFavorite(): void;
  onWatched(fraction: number): void;
  onEditMatch(): void;
  onRescrape(): void;
  onRemove(): void;
}) {
  const item = (label: string, action: () => void, extra: { class?: string; title?: string } = {}) => (
    <button
      type="button"
      role="menuitem"
      class={extra.class}
      title={extra.title}
      onClick={() => {
        props.onClose();
        action();
      }}
    >
      {label}
    </button>
  );
  return (
    <div class="library-poster-menu" role="menu" style={{ left: `${props.menu.left}px`, top: `${props.menu.top}px` }}>
      {item("播放", props.onPlay)}
      {item(props.favorite ? "取消收藏" : "添加到收藏夹", props.onFavorite)}
      {item("标记为已观看", () => props.onWatched(1))}
      {item("标记为未观看", () => props.onWatched(0))}
      <hr role="separator" />
      {item("编辑匹配", props.onEditMatch)}
      {item("重新刮削当前内容", props.onRescrape, { title: "只重新刮削当前影集或影片，不扫描整个媒体源" })}
      <hr role="separator" />
      {item("从影库中移除", props.onRemove, { class: "is-danger" })}
    </div>
  );
}

export function LibraryPage(props: LibraryPageProps) {
  return props.login.state === "signedIn" ? <LibrarySignedIn {...props} /> : <LibraryIntro onOpenAccount={props.onOpenAccount} />;
}
