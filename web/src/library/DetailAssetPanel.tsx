// The media assets of the file shown: its name, folder and size, where its
// subtitles, poster, backdrop and NFO come from, the artwork, NFO and
// rename-history buttons, and the detail's notice line.
import type { EntryDetailViewProps } from "./entry-detail-props";
import { type DetailLayout, assetTexts } from "./entry-detail-model";
import type { EntryDetailSession } from "./entry-detail-session";
import { sizeText } from "./library-page-logic";

export interface DetailAssetPanelProps {
  page: EntryDetailViewProps;
  session: EntryDetailSession;
  layout: DetailLayout;
}

export function DetailAssetPanel({ page, session, layout }: DetailAssetPanelProps) {
  const { entry, entries } = page;
  const { current } = layout;
  const ids = entries.map((item) => item.id);
  const locked = entry.metadata?.lockedFields ?? [];
  const metadata = entry.metadata ?? {};
  const assets = assetTexts(current);
  const busy = session.artwork.busy;
  return (
    <section class="library-file-info">
      <header>
        <h2>媒体资产</h2>
        <span>{current.sourceType === "local" ? "本地目录" : "Qel 网络目录"}</span>
      </header>
      <dl>
        <div>
          <dt>文件名</dt>
          <dd>{current.fileName}</dd>
        </div>
        <div>
          <dt>所在目录</dt>
          <dd>{current.directory || "根目录"}</dd>
        </div>
        <div>
          <dt>文件大小</dt>
          <dd>{sizeText(current.size)}</dd>
        </div>
      </dl>
      <p class="library-asset-status">
        <span>{`字幕：${assets.subtitles}`}</span>
        <span>{`海报：${assets.poster}`}</span>
        <span>{`背景：${assets.backdrop}`}</span>
        <span>{`NFO：${session.nfoText(current)}`}</span>
        {metadata.certification ? <span>{`分级：${metadata.certification}`}</span> : null}
        {(metadata.countries ?? []).length > 0 ? <span>{`地区：${(metadata.countries ?? []).join(" / ")}`}</span> : null}
        {metadata.originalLanguage ? <span>{`原始语言：${metadata.originalLanguage}`}</span> : null}
        {(metadata.productionCompanies ?? []).length > 0 ? (
          <span>{`制片：${(metadata.productionCompanies ?? []).slice(0, 2).join(" / ")}`}</span>
        ) : null}
        {(metadata.tags ?? []).length > 0 ? <span>{`标签：${(metadata.tags ?? []).slice(0, 3).join(" / ")}`}</span> : null}
      </p>
      <div class="library-asset-actions">
        <button type="button" class="soft-button" disabled={busy} onClick={() => void session.changeArtwork("poster", ids)}>
          更换海报
        </button>
        <button type="button" class="soft-button" disabled={busy} onClick={() => void session.changeArtwork("backdrop", ids)}>
          更换背景
        </button>
        {locked.includes("poster") ? (
          <button type="button" class="soft-button" disabled={busy} onClick={() => void session.restoreArtwork("poster", ids)}>
            恢复自动海报
          </button>
        ) : null}
        {locked.includes("backdrop") ? (
          <button type="button" class="soft-button" disabled={busy} onClick={() => void session.restoreArtwork("backdrop", ids)}>
            恢复自动背景
          </button>
        ) : null}
        {current.sourceType === "local" ? (
          <button type="button" class="soft-button" onClick={() => void session.writeNfo(current)}>
            写出 NFO
          </button>
        ) : null}
        <button type="button" class="soft-button" onClick={() => session.showHistory(true)}>
          改名记录
        </button>
      </div>
      {session.notice ? (
        <p class="library-asset-notice" role="status">
          {session.notice}
        </p>
      ) : null}
    </section>
  );
}
