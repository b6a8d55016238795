// The music player bar of the main window, over its `MusicBar`: shown in
// the music view while a music window plays.
import { MusicPlayerBar } from "../player/music/MusicPlayerBar";
import type { ViewName } from "./views";
import type { MainWindowSession } from "./window-session";

export function WindowMusicBar({ session, view, tvMode }: { session: MainWindowSession; view: ViewName; tvMode: boolean }) {
  const { playing, musicBar } = session;
  const { media, playlist } = playing.current;
  if (!media || !musicBar.shown(view, tvMode)) return null;
  return (
    <MusicPlayerBar
      media={media}
      playlist={playlist}
      favourites={session.favourites}
      state={playing.playState}
      looping={playing.looping}
      onOpen={() => musicBar.open()}
      onClose={() => musicBar.dismiss()}
      onSelect={(item) => musicBar.select(item)}
      onControl={(control) => musicBar.control(control)}
      onSetFavourites={(items, on) => musicBar.setFavourites(items, on)}
      onRecommend={(item) => musicBar.recommend(item)}
      onMusicUpdated={(fileId, update) => musicBar.musicUpdated(fileId, update)}
      onClearQueue={() => musicBar.clearQueue(media)}
      onRemove={(item) => musicBar.remove(playlist, item)}
      onToggleLooping={() => musicBar.toggleLooping()}
      completeCover={(fileId) => musicBar.completeCover(fileId)}
    />
  );
}
