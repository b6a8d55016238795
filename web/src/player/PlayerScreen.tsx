// The player screen of a playback window: what it plays, with its
// playlist. The playback itself (the core, the picture, the timeline and
// the panels) is drawn by the player views built on this contract.
import { AppIcon } from "../components/AppIcon";
import { usePosterImage } from "../components/poster-image";
import { episodeLabels, playlistKey } from "../media/media-model";
import type { PlayerScreenProps } from "../playback/player-contract";

export function PlayerScreen(props: PlayerScreenProps) {
  const { media, playlist } = props;
  const poster = usePosterImage(media.poster, media.kind);
  const labels = episodeLabels(playlist);
  const current = playlistKey(media);
  return (
    <section class="player-screen" data-player-mode={media.kind === "音乐" ? "music" : "video"} aria-label={media.title}>
      <div class="player-stage" data-player-artwork="">
        <img class="player-backdrop" src={poster.src} alt="" draggable={false} onError={poster.onError} />
        <div class="player-stage-shade" />
        <div class="player-now">
          <span class="player-kind">
            <AppIcon name={media.kind === "音乐" ? "music" : "video"} size={14} />
            {media.kind}
          </span>
          <h1 class="player-title" data-testid="player-title">
            {media.title}
          </h1>
          <p class="player-source">{media.source}</p>
        </div>
      </div>
      {playlist.length > 0 ? (
        <aside class="playlist-panel is-open" aria-label="播放列表">
          <h2>{media.seriesTitle || "播放列表"}</h2>
          <ol>
            {playlist.map((item, index) => (
              <li key={playlistKey(item)}>
                <button
                  type="button"
                  class={playlistKey(item) === current ? "playlist-item is-current" : "playlist-item"}
                  onClick={() => props.onSelectMedia(item)}
                >
                  <strong>{labels[index]?.primary}</strong>
                  <span>{labels[index]?.secondary}</span>
                </button>
              </li>
            ))}
          </ol>
        </aside>
      ) : null}
    </section>
  );
}
