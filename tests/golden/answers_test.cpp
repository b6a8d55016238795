// The answers of the other areas: the local catalogue and its listings,
// cache usage, the cloud login state, the AI capability, the error object,
// the playback-window media and the migration report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ai_subtitles/runtime_capability.h"
#include "app/open_playback_window.h"
#include "app/playback_window_media.h"
#include "cache/cache_folders.h"
#include "cloudqel/cloud_records.h"
#include "cloudqel/login_state.h"
#include "golden.h"
#include "local/local_catalog.h"
#include "local/local_media.h"
#include "support/command_error.h"
#include "support/json.h"

namespace zoz {
namespace {
using golden::expect_golden;

using golden::kMax64;

using golden::answer;

// Builds two sources and two entries by hand; both entries belong to the first source, whose
// item_count of 2 is typed in to match. Add an entry here and that count has to be changed too,
// since nothing derives it.
local::LocalCatalog sample_catalog() {
  local::LocalCatalog catalog;
  local::LocalSource movies;
  // Computed from the path instead of typed in, as are the entries' ids below, so a change in how
  // ids are derived reaches this catalogue.
  movies.id = local::local_source_id("/media/电影");
  movies.name = "电影";
  movies.root = "/media/电影";
  movies.added_at = 1700000000123;
  movies.scan_state = "ready";
  movies.last_scan_at = 1700000300456;
  movies.item_count = 2;
  local::LocalSource broken;
  // This id is a literal, not derived from the root. The source has no entries and leaves
  // last_scan_at at its default, which covers a source whose scan failed.
  broken.id = "local-source:0000000000000000";
  broken.name = "本地目录";
  broken.root = "/";
  broken.added_at = 0;
  broken.scan_state = "error";
  broken.scan_error = "本地目录不存在或当前账号没有访问权限";
  broken.item_count = kMax64;
  catalog.sources = {movies, broken};
  local::LocalMediaEntry episode;
  episode.id = local::local_media_id("/media/电影/Season 1/第 #1 集.mkv");
  episode.source_id = movies.id;
  episode.file_name = "第 #1 集.mkv";
  episode.relative_path = "Season 1/第 #1 集.mkv";
  episode.path = "/media/电影/Season 1/第 #1 集.mkv";
  episode.media_type = "video";
  // 4294967296 is 2^32, one more than 32 unsigned bits hold: a size narrowed on the way out would
  // become 0.
  episode.size = 4294967296;
  episode.modified_at = 1699999999000;
  episode.last_seen_at = 1700000300456;
  local::LocalMediaEntry song;
  // Unescaped, the name is a "quoted"\name.flac, so both characters that JSON strings must escape
  // occur in the id's path, the names and the path.
  song.id = local::local_media_id("/media/电影/a \"quoted\"\\name.flac");
  song.source_id = movies.id;
  song.file_name = "a \"quoted\"\\name.flac";
  song.relative_path = "a \"quoted\"\\name.flac";
  song.path = "/media/电影/a \"quoted\"\\name.flac";
  song.media_type = "audio";
  song.size = 0;
  song.modified_at = kMax64;
  song.last_seen_at = 1;
  // The episode keeps the default for this member, so the two entries show a set and an unset
  // value.
  song.is_available = false;
  catalog.entries = {episode, song};
  return catalog;
}

// An empty catalogue and a filled one go through the catalogue's own serializer; the smaller
// records after them go through answer().
TEST(AnswersGolden, LocalCatalogue) {
  expect_golden("local/catalog-empty.json", local::serialize_local_catalog({}));
  expect_golden("local/catalog-full.json", local::serialize_local_catalog(sample_catalog()));
  std::vector<local::LocalMediaSibling> siblings = {
      {"/media/a/01 开场.mp3", "01 开场.mp3", "audio"}, {"/media/a/B.MKV", "B.MKV", "video"}};
  expect_golden("local/siblings.json", answer(siblings));
  // The vector's type is spelled out because a bare {} would not tell answer() which record is
  // meant.
  expect_golden("local/siblings-empty.json", answer(std::vector<local::LocalMediaSibling>{}));
  // The channels take both ends of a byte, 255 and 0, and a value between them.
  expect_golden("local/color.json", answer(local::ImageColor{255, 0, 128}));
  expect_golden("local/color-optional-none.json", answer(std::optional<local::ImageColor>{}));
}

// The byte counts differ from one another, apart from the two set to kMax64, so that two swapped
// keys would show in the golden text.
TEST(AnswersGolden, CacheUsage) {
  expect_golden("cache/usage-empty.json", answer(cache::CacheUsage{}));
  cache::CacheUsage usage;
  // Set by hand and not the sum of the parts: the test covers how the numbers are written, not how
  // they are added up.
  usage.total_bytes = kMax64;
  usage.local_poster_bytes = 1;
  usage.remote_image_bytes = 268435457;
  usage.legacy_poster_bytes = 2;
  // This is 2^53 + 1, the first whole number a double cannot hold; passed through one it would
  // come out as 9007199254740992.
  usage.video_cache_bytes = 9007199254740993ULL;
  usage.image_cache_bytes = 4;
  usage.subtitle_cache_bytes = 5;
  usage.library_cache_bytes = 6;
  usage.download_cache_bytes = 7;
  usage.temporary_cache_bytes = 8;
  usage.local_poster_limit_bytes = 0;
  usage.remote_image_limit_bytes = kMax64;
  expect_golden("cache/usage-full.json", answer(usage));
}

TEST(AnswersGolden, CloudLoginState) {
  using namespace cloudqel;
  // The default state and signed_out("") have a golden file each, so a change in the defaults is
  // told apart from a change in the helper.
  expect_golden("cloudqel/login-default.json", answer(CloudLoginState{}));
  expect_golden("cloudqel/login-signed-out.json", answer(login_state_signed_out("")));
  expect_golden("cloudqel/login-signed-out-message.json",
                answer(login_state_signed_out("登录已失效，请重新扫码")));
  // Four of the five members are given and one is absent; the quotes and the & in the last link
  // test the escaping. The same profile is written inside a login state and, at the end, alone.
  UserProfile profile{"100200300", "名字 \"A\"", "https://a.example.test/s.png", std::nullopt,
                      "https://a.example.test/l.png?x=1&y=2"};
  expect_golden("cloudqel/login-signed-in.json", answer(login_state_signed_in(profile)));
  expect_golden(
      "cloudqel/login-signed-in-bare.json",
      answer(login_state_signed_in(UserProfile{"", "", std::nullopt, std::nullopt, std::nullopt})));
  // Filled in member by member from the default state, while the signed-out, signed-in and error
  // states start from their helpers.
  CloudLoginState waiting;
  waiting.state = kAuthorizing;
  waiting.qr_code_url = "https://qr.example.test/login?uid=abc&t=1700000000";
  waiting.message = "等待扫码确认";
  waiting.retry_after_ms = 2000;
  expect_golden("cloudqel/login-authorizing.json", answer(waiting));
  // The helper takes just the message; the code and the retry delay are added afterwards, so the
  // file covers an error with both.
  CloudLoginState failed = login_state_error("Qel 接口请求失败（错误码 40140125）：token expired");
  failed.error_code = "cloud_authorization_expired";
  failed.retry_after_ms = kMax64;
  expect_golden("cloudqel/login-error.json", answer(failed));
  expect_golden("cloudqel/profile.json", answer(profile));
}

TEST(AnswersGolden, AiRuntimeCapability) {
  // The serializer can fail. The lambda then records the failure and returns an empty string
  // instead of dereferencing a missing result, and the test goes on to the golden comparison.
  auto text = [](const ai_subtitles::AiRuntimeCapability& capability) {
    auto written = ai_subtitles::serialize_ai_runtime_capability(capability);
    EXPECT_TRUE(written);
    return written ? *written : std::string();
  };
  expect_golden("ai_subtitles/capability-empty.json", text({}));
  ai_subtitles::AiRuntimeCapability ready;
  ready.available = true;
  ready.ffmpeg_available = true;
  ready.videocaptioner_available = true;
  ready.llm_configured = true;
  ready.llm_provider = "siliconcloud";
  ready.llm_model = "Qwen/Qwen2.5-7B-Instruct";
  ready.llm_thread_num = kMax64;
  ready.message = "AI 字幕组件已就绪";
  expect_golden("ai_subtitles/capability-ready.json", text(ready));
  // The same record as above by the other route, answer(), with a golden file of its own: a new
  // member may need both files updated.
  expect_golden("ai_subtitles/capability-answer.json", answer(ready));
}

TEST(AnswersGolden, CommandError) {
  // Errors are turned into JSON by their own serializer and then written, so this test does not
  // depend on answer().
  auto text = [](const support::CommandError& error) {
    return support::write_json(support::serialize_command_error(error));
  };
  expect_golden("support/error-empty.json", text({}));
  expect_golden("support/error-retryable.json",
                text(support::new_flagged_command_error("local_storage_write_failed",
                                                        "本地媒体索引保存失败\n\"重试\"", true)));
  // \xC3 opens a two-byte UTF-8 sequence that never ends, and \xFF and \xFE occur nowhere in
  // UTF-8. The golden file fixes what the writer makes of such text in the code and in the
  // message.
  expect_golden("support/error-bad-utf8.json",
                text(support::new_flagged_command_error("x\xC3", "\xFF\xFE", false)));
}

// The common base of the media below; tests override what they need. Changing a value here changes
// several golden files at once.
app::PlaybackWindowMedia window_media(std::string title) {
  app::PlaybackWindowMedia media;
  media.title = std::move(title);
  media.src = "asset://localhost/%2Fmedia%2Fa.mkv";
  media.kind = app::kVideoKind;
  media.poster = "";
  media.source = "local";
  return media;
}

TEST(AnswersGolden, PlaybackWindowMedia) {
  expect_golden("app/window-media-minimal.json", answer(window_media("第一集")));
  app::PlaybackWindowMedia full = window_media("The \"Film\"");
  full.kind = app::kMusicKind;
  full.path = "";
  full.position = 12.5;
  full.cloud_pick_code = "ab12cd";
  full.cloud_file_name = "歌.flac";
  // The largest signed 64-bit number, held as text, so its digits cannot be rounded.
  full.cloud_parent_id = "9223372036854775807";
  full.series_key = "series:abc";
  full.series_title = "剧集";
  full.music_file_id = "m1";
  full.music_artist = "歌手 / Artist";
  full.music_album = "专辑";
  full.music_lyric = "[00:01.00]第一句\n[00:05.50]second";
  full.music_lyric_source = "lrc";
  // The playlist is built from the inside out, full > next > nested > deepest, because each list
  // stores copies: a change made to next after it is put into full would not be written.
  app::PlaybackWindowMedia next = window_media("下一集");
  next.position = 1e308;
  app::PlaybackWindowMedia nested = window_media("nested");
  // Negative zero compares equal to 0.0, so only the written text can show whether its sign is
  // kept.
  nested.position = -0.0;
  nested.playlist = {window_media("deepest")};
  next.playlist = {nested};
  full.playlist = {next, window_media("")};
  expect_golden("app/window-media-full.json", answer(full));
  // JSON has no number for NaN or the infinities. The three are compared with one golden file, so
  // they must all be written alike.
  for (double odd :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    app::PlaybackWindowMedia media = window_media("odd");
    media.position = odd;
    expect_golden("app/window-media-non-finite-position.json", answer(media));
  }
  app::PlaybackWindowMedia tiny = window_media("tiny");
  // The smallest positive double; a writer with a fixed number of decimals would turn it into 0.
  tiny.position = 5e-324;
  expect_golden("app/window-media-tiny-position.json", answer(tiny));
  expect_golden("app/opened-window.json", answer(app::OpenedPlaybackWindow{"player-1"}));
}

}  // namespace
}  // namespace zoz
