// The panel of the library's sources: their scan and scrape state, with
// the buttons that scan, scrape, stop a scrape, open the failures and
// remove a source.
import type { LibraryScanProgress, LibraryScrapeProgress } from "../events/events";
import { AppIcon } from "../ui/AppIcon";
import type { LibraryEntry, LibrarySource } from "./library-commands";
import {
  scanButtonLabel,
  scrapeButtonLabel,
  sortedSources,
  sourceRowState,
  sourceStateWord,
} from "./library-page-logic";
import { LibraryDialog } from "./LibraryDialog";

export interface SourceManagerProps {
  sources: LibrarySource[];
  entries: LibraryEntry[];
  scrape: LibraryScrapeProgress | null;
  scan: LibraryScanProgress | null;
  tmdbReady: boolean;
  busy: boolean;
  refreshing: boolean;
  scanningSourceId: string | null;
  stoppingSourceId: string | null;
  onAdd(): void;
  onRefresh(): void;
  onScan(source: LibrarySource): void;
  onScrape(source: LibrarySource): void;
  onStopScrape(source: LibrarySource): void;
  onFailures(source: LibrarySource, failures: LibraryEntry[]): void;
  onRemove(source: LibrarySource): void;
  onClose(): void;
}

const Spinner = () => <span class="library-spinner" aria-hidden="true" />;

function SourceRow({ source, props }: { source: LibrarySource; props: SourceManagerProps }) {
  const row = sourceRowState(source, props.entries, props.scrape, props.scan, props.scanningSourceId);
  const classes = ["library-source-row"];
  if (row.scanning || row.scraping) classes.push("is-processing");
  if (row.failures.length > 0) classes.push("has-failures");
  const scanProgress = props.scan?.sourceId === source.id ? props.scan : null;
  const stopping = props.stoppingSourceId === source.id;
  const scrapeDisabled =
    row.complete || props.busy || !props.tmdbReady || row.scanning || source.scanState !== "ready";
  return (
    <li class={classes.join(" ")}>
      <span class={`library-source-icon ${source.sourceType}`}>
        <AppIcon name={source.sourceType === "local" ? "folder" : "cloud"} size={20} />
      </span>
      <div class="library-source-text">
        <strong class="library-source-name">{source.name}</strong>
        <span class="library-source-meta">
          <span class={`library-source-state ${source.scanState || "idle"}`}>{sourceStateWord(source, row)}</span>
          <span>·</span>
          <span>{`${source.matchedCount ?? 0} 部已匹配`}</span>
          {row.total > 0 && !row.scraping ? <span>{`· 已处理 ${row.done}/${row.total}`}</span> : null}
          {row.titlesMissing > 0 ? <span>{`· ${row.titlesMissing} 集待补标题`}</span> : null}
        </span>
        {source.scanError ? (
          <span class="library-source-error">{source.scanState === "error" ? `扫描失败：${source.scanError}` : source.scanError}</span>
        ) : null}
        {source.scrapeError ? <span class="library-source-error">{`刮削失败：${source.scrapeError}`}</span> : null}
        {row.scanning ? (
          <span class="library-scan-status">
            <span class="library-loading-dot" aria-hidden="true" />
            {scanProgress
              ? `已读取 ${scanProgress.directoriesVisited} 个目录 · 发现 ${scanProgress.mediaFound} 个视频`
              : "正在扫描目录，完成后可开始刮削"}
          </span>
        ) : null}
        {row.scraping && props.scrape ? (
          <div class="library-scrape-progress">
            <div class="library-scrape-progress-line">
              <span>{`正在处理：${props.scrape.currentFile || "准备中"}`}</span>
              <span>{`${row.done}/${row.total}`}</span>
            </div>
            <div class="library-progress-track">
              <span style={{ width: `${row.percent}%` }} />
            </div>
            <span>{`已匹配 ${props.scrape.matched} · 失败 ${props.scrape.failed}`}</span>
          </div>
        ) : null}
      </div>
      <div class="library-source-actions">
        <button
          type="button"
          class="soft-button"
          disabled={props.busy || row.scanning || row.scraping}
          onClick={() => props.onScan(source)}
        >
          {row.scanning ? <Spinner /> : null}
          {scanButtonLabel(source, row.scanning)}
        </button>
        {row.scraping ? (
          <button
            type="button"
            class="soft-button library-scrape-cancel"
            disabled={stopping}
            onClick={() => props.onStopScrape(source)}
          >
            {stopping ? <Spinner /> : null}
            {stopping ? "停止中" : "停止刮削"}
          </button>
        ) : (
          <button
            type="button"
            class={row.complete ? "soft-button library-scrape-complete" : "primary-button"}
            disabled={scrapeDisabled}
            onClick={() => props.onScrape(source)}
          >
            {scrapeButtonLabel(source, row)}
          </button>
        )}
        {row.failures.length > 0 ? (
          <button type="button" class="soft-button library-failure-action" onClick={() => props.onFailures(source, row.failures)}>
            {`处理失败 ${row.failures.length}`}
          </button>
        ) : null}
        <button
          type="button"
          class="library-source-remove"
          aria-label={`移除 ${source.name}`}
          disabled={props.busy}
          onClick={() => props.onRemove(source)}
        >
          ×
        </button>
      </div>
    </li>
  );
}

export function SourceManager(props: SourceManagerProps) {
  const sources = sortedSources(props.sources);
  return (
    <LibraryDialog
      class="library-source-panel library-source-manager"
      titleId="library-source-manager-title"
      kicker="媒体来源"
      title="已添加的存储"
      note="每个文件源独立扫描和刮削，新目录不会触发其他源重复处理。"
      headActions={
        <>
          <button type="button" class="primary-button" onClick={props.onAdd}>
            添加存储
          </button>
          <button
            type="button"
            class="soft-button"
            title="重新读取文件源状态，不会扫描目录或重新刮削"
            disabled={props.busy}
            onClick={props.onRefresh}
          >
            {props.refreshing ? <Spinner /> : null}
            {props.refreshing ? "读取中" : "刷新"}
          </button>
        </>
      }
      closeLabel="关闭媒体来源"
      onClose={props.onClose}
    >
      {sources.length === 0 ? (
        <div class="library-source-empty">
          <strong>还没有添加文件源</strong>
          <span>添加目录后点击对应源的“扫描”，再点击“开始刮削”。</span>
        </div>
      ) : (
        <ul class="library-source-list">
          {sources.map((source) => (
            <SourceRow key={source.id} source={source} props={props} />
          ))}
        </ul>
      )}
    </LibraryDialog>
  );
}
