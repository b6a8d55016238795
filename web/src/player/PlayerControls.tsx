// The control bar: the timeline over one row of buttons (favourite, mute
// and volume, previous, play, next, quality, play list, settings, lyrics,
// fullscreen) and the time.
import { formatClock } from "../media/format";
import { PlayerIcon } from "./PlayerIcon";
import { PlayerTimeline } from "./PlayerTimeline";
import { QualityButton } from "./QualityButton";
import type { PlayerSession } from "./player-session";

export function PlayerControls({ session }: { session: PlayerSession }) {
  const { engine, settings: state, panels, presentation, playList, actions } = session;
  const { media, music } = session;
  const cloud = session.source.type === "cloud" ? session.source : null;
  const view = engine.view;
  const { duration, playing } = view;
  const settings = state.settings;
  const stepDisabled = session.entries().length < 2;
  return (
    <div class="player-controls">
      <PlayerTimeline
        duration={duration}
        value={view.position}
        playing={playing}
        rate={state.rate}
        bufferedUntil={session.network ? (view.status?.bufferedUntil ?? null) : null}
        audio={music}
        mediaKey={session.key}
        mediaPath={session.source.type === "local" ? session.source.path : undefined}
        onInteraction={() => presentation.showControls()}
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
            class={actions.isFavourite(media) ? "player-like-button is-liked" : "player-like-button"}
            aria-label={actions.isFavourite(media) ? "取消喜欢" : "喜欢这首音乐"}
            onClick={() => actions.toggleFavourite(media)}
          >
            <PlayerIcon name="heart" size={19} />
          </button>
        ) : null}
        <button type="button" class="player-mute-button" aria-label="静音" aria-pressed={settings.muted} onClick={() => state.toggleMute()}>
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
          onInput={(event) => state.update({ volume: Number((event.currentTarget as HTMLInputElement).value), muted: false })}
        />
        <button
          type="button"
          class="player-step-button player-previous-button"
          aria-label="上一个文件"
          disabled={stepDisabled}
          onClick={() => void playList.step(-1, false)}
        >
          <PlayerIcon name="previous" size={20} />
        </button>
        <button type="button" class="play-toggle" aria-label={playing ? "暂停" : "播放"} onClick={() => session.togglePlay()}>
          <PlayerIcon name={playing ? "pause" : "play"} size={24} />
        </button>
        <button
          type="button"
          class="player-step-button player-next-button"
          aria-label="下一个文件"
          disabled={stepDisabled}
          onClick={() => void playList.step(1, false)}
        >
          <PlayerIcon name="next" size={20} />
        </button>
        <span class="qq-control-spacer" />
        {!music && cloud ? (
          <QualityButton
            view={view}
            fileName={cloud.fileName}
            open={panels.quality}
            onToggle={() => {
              panels.toggleQuality();
              if (panels.quality) engine.qualityMenuOpened();
            }}
            onClose={() => panels.closeQuality()}
            onChoose={(qualityId) => {
              panels.closeQuality();
              void engine.switchQuality(qualityId);
            }}
          />
        ) : null}
        {music ? (
          <button type="button" aria-label="播放列表" data-playlist-trigger="" aria-pressed={panels.playlist} onClick={() => panels.togglePlaylist()}>
            <PlayerIcon name="playlist" size={19} />
          </button>
        ) : null}
        <button
          type="button"
          class="player-settings-button"
          aria-label="播放设置"
          aria-pressed={panels.settings.open}
          onClick={() => (panels.settings.open ? panels.closeSettings() : panels.openSettings("menu"))}
        >
          <PlayerIcon name="settings" size={19} />
        </button>
        {music ? (
          <button type="button" aria-label="歌词" aria-pressed={panels.lyrics} onClick={() => panels.toggleLyrics()}>
            <PlayerIcon name="lyrics" size={19} />
          </button>
        ) : null}
        {music ? (
          <button
            type="button"
            class="player-compact-fullscreen"
            aria-label={presentation.fullscreen ? "退出全屏" : "进入全屏"}
            onClick={() => void presentation.toggleFullscreen()}
          >
            <PlayerIcon name={presentation.fullscreen ? "fullscreen-exit" : "fullscreen"} size={19} />
          </button>
        ) : null}
        <span class="time-readout">
          {formatClock(view.position)} / {formatClock(duration)}
        </span>
      </div>
    </div>
  );
}
