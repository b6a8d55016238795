// The lyric search dialog over the panel: the title and artist to search,
// the candidates with their source and length, and the one being applied.
import { formatClock } from "../music/music-logic";
import type { LyricSearch } from "./lyric-search";
import { Dialog, ModalHead } from "../ui/Dialog";

export function LyricSearchDialog({ search }: { search: LyricSearch }) {
  const searching = search.searching;
  const candidates = search.candidates;
  return (
    <Dialog
      as="section"
      class="music-lyrics-search-dialog"
      label="搜索歌词"
      layer={{ class: "music-lyrics-search-backdrop", press: "pointerdown-self" }}
      onClose={() => search.close()}
    >
      <ModalHead look="player" title="搜索歌词" closeLabel="关闭歌词搜索" onClose={() => search.close()} />
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void search.submit();
        }}
      >
        <input required aria-label="歌曲名称" placeholder="歌曲名称" value={search.title} onInput={(event) => search.edit({ title: event.currentTarget.value })} />
        <input aria-label="艺人，可留空" placeholder="艺人，可留空" value={search.artist} onInput={(event) => search.edit({ artist: event.currentTarget.value })} />
        <button type="submit" disabled={!search.title.trim() || searching || search.applying !== null}>
          {searching && search.searchingTyped ? "搜索中" : "搜索"}
        </button>
      </form>
      <p class="music-lyrics-search-hint">可搜索当前歌曲或输入其他歌曲，选择结果后立即应用。</p>
      {candidates && candidates.length > 0 ? (
        <div class="music-lyrics-candidates">
          {candidates.map((candidate, index) => (
            <button
              type="button"
              key={`${candidate.source}-${index}`}
              class="music-lyrics-candidate"
              disabled={search.applying !== null}
              onClick={() => void search.apply(candidate, index)}
            >
              <span class="music-lyrics-candidate-source">{candidate.source}</span>
              <strong>{candidate.title}</strong>
              <span>{candidate.artist || "未知艺人"}</span>
              <span>{candidate.durationMs && candidate.durationMs > 0 ? formatClock(candidate.durationMs / 1000) : "--:--"}</span>
              {search.applying === index ? <em>应用中</em> : null}
            </button>
          ))}
        </div>
      ) : (
        <p class="music-lyrics-search-state">{searching ? "搜索中" : search.error || "输入歌曲名称后点击搜索"}</p>
      )}
      {search.error && candidates && candidates.length > 0 ? <p class="music-error">{search.error}</p> : null}
    </Dialog>
  );
}
