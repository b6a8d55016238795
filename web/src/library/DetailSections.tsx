// The smaller sections of the detail: the release versions of a film, the
// extras (never in the play queue) and the cast with the director.
import type { EntryDetailViewProps } from "./entry-detail-props";
import { joinParts } from "./entry-detail-model";
import type { LibraryEntry } from "./library-commands";
import { technicalTags, withoutExtension } from "./library-groups";
import { sizeText } from "./library-page-logic";

type Page = Pick<EntryDetailViewProps, "openingId" | "onPlay">;

export function DetailVersions({ page, mains }: { page: Page; mains: LibraryEntry[] }) {
  const opening = (item: LibraryEntry) => page.openingId === item.id;
  return (
    <section class="library-versions">
      <header>
        <h2>可用版本</h2>
        <span>{`${mains.length} 个发行版本 · 保留原文件`}</span>
      </header>
      <ol>
        {mains.map((version, index) => (
          <li key={version.id}>
            <strong>{`版本 ${index + 1}`}</strong>
            <span class="library-version-name">{version.fileName}</span>
            <span>{joinParts([technicalTags(version).join(" · "), sizeText(version.size), version.sourceType === "cloudqel" ? "QelLumo" : "本地文件"])}</span>
            <button type="button" class="soft-button" disabled={opening(version)} onClick={() => page.onPlay(version, [version])}>
              {opening(version) ? "正在打开" : "播放此版本"}
            </button>
          </li>
        ))}
      </ol>
    </section>
  );
}

export function DetailExtras({ page, extras }: { page: Page; extras: LibraryEntry[] }) {
  return (
    <section class="library-extras">
      <header>
        <h2>附加内容</h2>
        <span>{`${extras.length} 个 · 不进入正片播放队列`}</span>
      </header>
      <ul>
        {extras.map((extra) => (
          <li key={extra.id}>
            <strong>{extra.metadata?.extraType || "附加视频"}</strong>
            <span>{withoutExtension(extra.fileName)}</span>
            <span>{technicalTags(extra).join(" · ") || sizeText(extra.size)}</span>
            <button type="button" class="soft-button" disabled={page.openingId === extra.id} onClick={() => page.onPlay(extra, [extra])}>
              播放
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function DetailCast({ entry }: { entry: LibraryEntry }) {
  return (
    <section class="library-cast">
      <header>
        <h2>主演与导演</h2>
        <span>{entry.director?.name ? `导演 · ${entry.director.name}` : "TMDB 演职员信息"}</span>
      </header>
      {(entry.cast ?? []).length > 0 ? (
        <ul>
          {(entry.cast ?? []).slice(0, 8).map((person, index) => (
            <li key={`${person.name}${index}`}>
              <span class="library-cast-avatar" aria-hidden="true">
                {Array.from(person.name ?? "")[0] ?? ""}
              </span>
              <strong>{person.name}</strong>
              <span>{person.role || "演员"}</span>
            </li>
          ))}
        </ul>
      ) : (
        <p class="empty-line">暂无演职员信息</p>
      )}
    </section>
  );
}
