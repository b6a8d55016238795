// The start view: the two quick ways to play, and the three newest entries
// of the recent list.
import { type MediaItem, type RecentHistoryEntry, mediaIdentity, toPlaybackMedia } from "../media/media-model";
import { AppIcon } from "../ui/AppIcon";
import { MediaCard } from "../ui/MediaCard";
import { QuickActions } from "../ui/QuickActions";

export interface HomePageProps {
  onOpenFile: () => void;
  onOpenUrl: () => void;
  onOpenMedia: (media: MediaItem) => void;
  recent: RecentHistoryEntry[];
  recentHidden: boolean;
  onToggleRecentHidden: () => void;
  onShowRecent: () => void;
  showProgress: boolean;
}

export function HomePage(props: HomePageProps) {
  const newest = props.recent.slice(0, 3);
  return (
    <div class="home-wrap">
      <QuickActions onOpenFile={props.onOpenFile} onOpenUrl={props.onOpenUrl} autofocusFile />
      <section class="section-block home-recent-block">
        <div class="section-head">
          <button type="button" class="section-link" aria-label="打开最近播放" onClick={props.onShowRecent}>
            最近播放
            <AppIcon name="chevron" size={16} />
          </button>
          {props.recent.length > 0 ? (
            <button type="button" class="ghost-button" onClick={props.onToggleRecentHidden}>
              {props.recentHidden ? "显示记录" : "隐藏记录"}
            </button>
          ) : null}
        </div>
        {props.recentHidden ? (
          <div class="empty-line">最近播放记录已隐藏</div>
        ) : newest.length === 0 ? (
          <div class="empty-state">
            <strong>暂无最近播放记录</strong>
            <span>打开本机文件或 URL 后，播放记录会显示在这里。</span>
          </div>
        ) : (
          <div class="media-row">
            {newest.map((entry) => {
              const media = toPlaybackMedia(entry);
              return (
                <MediaCard
                  key={mediaIdentity(entry)}
                  media={media}
                  recentStyle
                  favorite={entry.favorite === true}
                  showProgress={props.showProgress}
                  onOpen={() => props.onOpenMedia(media)}
                />
              );
            })}
          </div>
        )}
      </section>
    </div>
  );
}
