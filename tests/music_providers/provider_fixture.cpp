/*
 * Gives each music service address a path prefix of its own on one double, so that the path of a
 * request tells which service was asked. The fixture's constructor starts the double, fills the
 * addresses from it and hooks in the throttle; its destructor stops the double again. In between,
 * tests store and load track rows through the music store and build rows and replies with the
 * makers at the end.
 */
#include "provider_fixture.h"

#include "music/music_stores.h"

namespace zoz::testing {

music_providers::MusicServices services_on(const MusicServicesDouble& d) {
  music_providers::MusicServices s;
  s.lrclib = d.base("/lrclib");
  s.qqmusic = d.base("/qqmusic");
  s.qqmusic_web = d.base("/qqmusic-web");
  s.qqmusic_image = d.base("/qqmusic-image");
  s.kuwo = d.base("/kuwo");
  s.kuwo_mobile = d.base("/kuwo-mobile");
  s.migu = d.base("/migu");
  s.migu_app = d.base("/migu-app");
  s.migu_web = d.base("/migu-web");
  s.kugou_search = d.base("/kugou-search");
  s.kugou_lyrics = d.base("/kugou-lyrics");
  s.netease = d.base("/netease");
  s.netease_interface = d.base("/netease-interface");
  s.itunes = d.base("/itunes");
  s.deezer = d.base("/deezer");
  return s;
}

ProviderTest::ProviderTest() {
  ::setenv("APPDATA", (temp.path() / "roaming").c_str(), 1);
  services_double.start();
  services = services_on(services_double);
  // This points at a member of the fixture, so `services` must not be used once the fixture is
  // gone.
  services.throttle = &throttle;
}

ProviderTest::~ProviderTest() {
  services_double.stop();
  ::unsetenv("APPDATA");
}

void ProviderTest::write_tracks(const std::vector<music::TrackRow>& tracks) {
  ASSERT_TRUE(music::save_music_tracks(tracks));
}

std::vector<music::TrackRow> ProviderTest::read_tracks() {
  auto tracks = music::load_music_tracks();
  EXPECT_TRUE(tracks);
  return tracks ? *tracks : std::vector<music::TrackRow>{};
}

music::TrackRow track(const std::string& id, std::optional<std::string> title,
                      std::optional<std::string> artist, std::optional<std::string> album) {
  music::TrackRow row;
  row.file_id = id;
  // Built before `title` is moved from below: title "Song" gives "Song.mp3", and no title with id
  // "a1" gives "a1.mp3".
  row.name = (title ? *title : id) + ".mp3";
  row.title = std::move(title);
  row.artist = std::move(artist);
  row.album = std::move(album);
  row.state = "tagged";
  row.source_type = music::kLocalSourceType;
  return row;
}

std::string callback(const DoubleJson& value) {
  return "callback(" + value.dump() + ");";
}

DoubleJson qq_song(const std::string& mid, const std::string& name, const std::string& singer,
                   std::optional<int> interval) {
  DoubleJson song = {{"songmid", mid}, {"songname", name}, {"singer", {{{"name", singer}}}}};
  // Without an interval the key is absent from the reply, not null.
  if (interval) song["interval"] = *interval;
  return song;
}

}  // namespace zoz::testing
