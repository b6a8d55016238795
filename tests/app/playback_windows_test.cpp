/*
 * Drives the playback window commands through the dispatcher and checks both their answers and
 * what happens to the windows. Opening media stores it in the registry under a label such as
 * player-1 and announces it with an event aimed at that window; get_playback_window_media then
 * reads it back for the label that asks. Windows live in the test app and entries in the registry,
 * so tests remove one or both to reach stale states. Failures are compared by code or by full
 * text, because the page receives them as they are.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/playback_window_registry.h"
#include "common/command_fixture.h"

namespace zoz::app {
namespace {
using support::Json;
using testing::Answer;
using testing::RecordedEvent;
using zoz::testing::CommandTest;

// The path is pasted in unescaped and used for both src and path, so it must not hold quotes or
// backslashes.
std::string video(const std::string& path, const std::string& title = "T") {
  return R"({"title":")" + title + R"(","src":"file://)" + path +
         R"(","kind":"视频","poster":"","source":"本地文件","path":")" + path + R"("})";
}

// A cloud track without path or src: the pick code tells tracks apart, and the name, used as title
// and cloud file name, supplies the extension.
std::string music(const std::string& pick_code, const std::string& name) {
  return R"({"title":")" + name + R"(","src":"","kind":"音乐","poster":"","source":"",)" +
         R"("cloudPickCode":")" + pick_code + R"(","cloudFileName":")" + name + R"("})";
}

class PlaybackWindowsTest : public CommandTest {
 protected:
  PlaybackWindowRegistry& registry() { return state().playback_windows; }

  // A null presentation leaves the member out of the payload altogether, which is not the same as
  // sending a value.
  Answer open(const std::string& media, const char* presentation = nullptr) {
    std::string payload = R"({"media":)" + media;
    if (presentation) payload += R"(,"presentation":")" + std::string(presentation) + "\"";
    return call("open_playback_window", payload + "}");
  }
  // After a refused open this returns "", which matches no label, so the caller's own comparison
  // fails as well.
  std::string opened_label(const std::string& media, const char* presentation = nullptr) {
    Answer answer = open(media, presentation);
    EXPECT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
    return answer.kind == Answer::Kind::resolved ? answer.json()["label"].get<std::string>() : "";
  }
  // The command takes no label in its arguments. It answers for the window that calls it, so the
  // label is passed as the caller.
  Json media_of(const std::string& label) {
    Answer answer = call("get_playback_window_media", "{}", label);
    EXPECT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
    return answer.json();
  }
  // What a window closed by the user leaves behind: no window, no entry.
  void destroy(const std::string& label) {
    app().destroy_window(label);
    remove_playback_window(registry(), label);
  }
  // Returns the events since the test began, oldest first, so back() is the latest and a count
  // taken earlier shows what a call added.
  std::vector<RecordedEvent> media_events() {
    std::vector<RecordedEvent> events;
    for (auto& event : app().events()) {
      if (event.event == kPlaybackWindowMediaUpdated) events.push_back(event);
    }
    return events;
  }
};

TEST_F(PlaybackWindowsTest, ThreeWindowsEachShowTheirOwnMediaAndAFourthIsRefused) {
  EXPECT_EQ(opened_label(video("/m/a.mkv", "甲")), "player-1");
  EXPECT_EQ(opened_label(video("/m/b.mkv", "乙")), "player-2");
  EXPECT_EQ(opened_label(video("/m/c.mkv", "丙")), "player-3");

  auto window = app().window("player-1");
  ASSERT_TRUE(window);
  // The label is part of the page address, so the page can tell which player window it is in.
  EXPECT_EQ(window->options.page, "index.html?window=player&label=player-1");
  EXPECT_EQ(window->options.title, "甲");
  EXPECT_EQ(window->options.width, 1120);
  EXPECT_EQ(window->options.height, 630);
  EXPECT_EQ(window->options.min_width, 480);
  EXPECT_EQ(window->options.min_height, 270);
  EXPECT_TRUE(window->options.decorations) << "the desktop's frame, as the main window has";
  EXPECT_TRUE(window->visible);

  EXPECT_EQ(media_of("player-1")["path"], "/m/a.mkv");
  EXPECT_EQ(media_of("player-2")["path"], "/m/b.mkv");
  EXPECT_EQ(media_of("player-3")["title"], "丙");
  // The answer always carries the full set of 20 members, with null for those that were not given.
  EXPECT_EQ(media_of("player-3").size(), 20u);
  // Each window was told of its own media only.
  auto events = media_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].target, std::optional<std::string>("player-2"));
  EXPECT_EQ(support::parse_json(events[1].payload_json).value(), media_of("player-2"));

  // Retryable, since closing a window makes room; the two refusals below are not, because the
  // media itself is at fault.
  EXPECT_EQ(
      open(video("/m/d.mkv")).text,
      R"({"code":"playback_window_limit_reached","message":"最多同时打开 3 个播放窗口，请先关闭一个播放窗口","retryable":true})");
  EXPECT_FALSE(app().window("player-4"));
  // Blank media is refused before the limit is looked at.
  EXPECT_EQ(
      open(R"({"title":"x","src":"  ","kind":"视频","poster":"","source":"",
                     "cloudPickCode":"\t "})")
          .text,
      R"({"code":"playback_window_media_empty","message":"媒体没有可播放的路径或 URL","retryable":false})");
  // So is a file of the wrong kind, before anything else happens.
  EXPECT_EQ(code_of(open(video("/m/notes.txt"))), "unsupported_media_type");

  destroy("player-2");
  EXPECT_EQ(code_of(call("get_playback_window_media", "{}", "player-2")),
            "playback_window_media_missing");
  // A freed label is used again: with 1 and 3 taken the new window becomes player-2, not player-4.
  EXPECT_EQ(opened_label(video("/m/d.mkv")), "player-2");
  EXPECT_EQ(media_of("player-2")["path"], "/m/d.mkv");
  destroy("player-1");
  EXPECT_EQ(opened_label(video("/m/e.mkv")), "player-1");
}

TEST_F(PlaybackWindowsTest, ReplacedMediaReachesOnlyItsOwnWindow) {
  ASSERT_EQ(opened_label(video("/m/a.mkv")), "player-1");
  ASSERT_EQ(opened_label(video("/m/b.mkv")), "player-2");
  const std::size_t before = media_events().size();

  const std::string replacement =
      R"({"title":"新","src":"","kind":"视频","poster":"","source":"","path":"/m/n.mp4",
          "playlist":[{"title":"1","src":"","kind":"视频","poster":"","source":"","path":"/m/1.mkv"},
                      {"title":"2","src":"","kind":"视频","poster":"","source":"","path":"/m/2.txt"},
                      {"title":"3","src":"https://h/live","kind":"视频","poster":"","source":""}]})";
  // The main window names its target, and the blanks around the label are trimmed before the
  // lookup.
  Answer replaced = call("replace_playback_window_media",
                         R"({"media":)" + replacement + R"(,"label":" player-2 "})", "main");
  ASSERT_EQ(replaced.kind, Answer::Kind::resolved) << replaced.text;
  EXPECT_EQ(replaced.text, "null");

  Json shown = media_of("player-2");
  EXPECT_EQ(shown["path"], "/m/n.mp4");
  // 2.txt has no playable extension and is dropped. The third entry is a URL without an extension,
  // which is allowed, so it moves up to index 1.
  ASSERT_EQ(shown["playlist"].size(), 2u);
  EXPECT_EQ(shown["playlist"][1]["src"], "https://h/live");
  EXPECT_EQ(media_of("player-1")["path"], "/m/a.mkv");

  auto events = media_events();
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back().target, std::optional<std::string>("player-2"));
  EXPECT_EQ(support::parse_json(events.back().payload_json).value(), shown);
  // An event without a target would reach every window, so each one must name its own.
  for (const auto& event : app().events()) EXPECT_TRUE(event.target) << event.event;

  // A window replacing its own media leaves the label out (or blank).
  ASSERT_EQ(call("replace_playback_window_media",
                 R"({"media":)" + video("/m/own.mkv") + R"(,"label":"   "})", "player-1")
                .kind,
            Answer::Kind::resolved);
  // The label sent was only blanks, so the calling window's own label was used instead.
  EXPECT_EQ(media_of("player-1")["path"], "/m/own.mkv");
  EXPECT_EQ(media_events().back().target, std::optional<std::string>("player-1"));
}

TEST_F(PlaybackWindowsTest, ReplacementFailuresChangeNothing) {
  ASSERT_EQ(opened_label(video("/m/a.mkv")), "player-1");
  // Left open without the last brace, so that each case can add a label or close it at once.
  const std::string media = R"({"media":)" + video("/m/n.mkv");
  EXPECT_EQ(code_of(call("replace_playback_window_media", media + R"(,"label":"player-3"})")),
            "playback_window_missing");
  EXPECT_EQ(code_of(call("replace_playback_window_media", media + "}", "main")),
            "playback_window_missing");
  // Now the window exists but has no entry, and the error changes from a missing window to missing
  // media. The window is looked up first, the entry second.
  app().add_window("main");
  EXPECT_EQ(
      call("replace_playback_window_media", media + "}", "main").text,
      R"({"code":"playback_window_media_missing","message":"播放窗口对应的媒体信息已失效","retryable":true})");
  EXPECT_EQ(
      call("replace_playback_window_media",
           R"({"media":)" + video("/m/n.doc") + R"(,"label":"player-1"})")
          .text,
      R"({"code":"unsupported_media_type","message":"该文件不是支持的视频或音乐文件","retryable":false})");
  EXPECT_EQ(
      call("replace_playback_window_media", R"({"media":{"title":"x"}})", "player-1").json(),
      "invalid args `media` for command `replace_playback_window_media`: missing field `src`");
  EXPECT_EQ(call("replace_playback_window_media", media + R"(,"label":7})", "player-1").json(),
            "invalid args `label` for command `replace_playback_window_media`: invalid type: "
            "integer 7, expected a string");
  // The entry is still the first one, and the only event is the one from opening it, so no failure
  // stored or announced anything.
  EXPECT_EQ(media_of("player-1")["path"], "/m/a.mkv");
  EXPECT_EQ(media_events().size(), 1u);
  // The main window has no media of its own.
  EXPECT_EQ(code_of(call("get_playback_window_media", "{}", "main")),
            "playback_window_media_missing");
}

TEST_F(PlaybackWindowsTest, OpeningShownMediaBringsItsWindowBack) {
  ASSERT_EQ(opened_label(video("/m/a.mkv", "first")), "player-1");
  app().set_minimized("player-1", true);
  // Marks how many calls the app had seen, so that the comparison below covers only those made by
  // the second open.
  const std::size_t calls = app().calls().size();

  // Same path (after trimming), another title and position.
  const std::string again = R"({"title":"second","src":"","kind":"视频","poster":"","source":"",
                                "path":"\t/m/a.mkv","position":42})";
  // The trimmed path identifies the media. The title, src and position differ, and still no second
  // window is made.
  EXPECT_EQ(open(again).text, R"({"label":"player-1"})");
  // Kept in one variable so that both iterators below belong to the same vector.
  auto made = app().calls();
  EXPECT_EQ(std::vector<std::string>(made.begin() + static_cast<long>(calls), made.end()),
            (std::vector<std::string>{"min_size player-1", "unminimize player-1", "show player-1",
                                      "focus player-1"}));
  auto window = app().window("player-1");
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->focused);
  // The media sent with the second open replaces the stored one, so a new position reaches a
  // window that is already showing the file.
  EXPECT_EQ(media_of("player-1")["position"], 42.0);
  EXPECT_EQ(media_of("player-1")["title"], "second");
  EXPECT_EQ(support::parse_json(media_events().back().payload_json).value()["title"], "second");
}

TEST_F(PlaybackWindowsTest, MusicGoesToTheOneMusicWindowWhichMiniKeepsHidden) {
  ASSERT_EQ(opened_label(video("/m/v.mkv")), "player-1");
  EXPECT_EQ(opened_label(music("pc1", "a.flac"), "mini"), "player-2");
  auto window = app().window("player-2");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->options.visible);
  EXPECT_FALSE(window->visible);
  // Music windows have a size of their own: 680 high where video has 630, and a minimum of 160 by
  // 160 instead of 480 by 270.
  EXPECT_EQ(window->options.height, 680);
  EXPECT_EQ(window->options.min_width, 160);
  EXPECT_EQ(window->options.min_height, 160);

  // Another track does not open another window: the music window takes it over and, with "mini",
  // stays hidden.
  EXPECT_EQ(opened_label(music("pc2", "b.mp3"), "mini"), "player-2");
  EXPECT_FALSE(app().window("player-2")->visible);
  EXPECT_EQ(media_of("player-2")["cloudPickCode"], "pc2");
  EXPECT_EQ(opened_label(music("pc2", "b.mp3"), "window"), "player-2");
  EXPECT_TRUE(app().window("player-2")->visible);
  EXPECT_TRUE(app().window("player-2")->focused);
  // "mini" is exact and only hides music.
  EXPECT_EQ(opened_label(music("pc3", "c.mp3"), "Mini"), "player-2");
  EXPECT_TRUE(app().window("player-2")->visible);
  // For video the presentation makes no difference: it gets its own window, shown at once.
  EXPECT_EQ(opened_label(video("/m/w.mkv"), "mini"), "player-3");
  EXPECT_TRUE(app().window("player-3")->options.visible);
}

TEST_F(PlaybackWindowsTest, UnplayablePlaylistEntriesAreDroppedBeforeStoring) {
  const std::string media =
      R"({"title":"a","src":"","kind":"音乐","poster":"","source":"","path":"/m/a.mp3",
          "playlist":[{"title":"b","src":"","kind":"音乐","poster":"","source":"","path":"/m/b.txt"},
                      {"title":"c","src":"","kind":"音乐","poster":"","source":"","path":"/m/c.ogg",
                       "playlist":[{"title":"d","src":"","kind":"音乐","poster":"","source":"","path":"/m/d.txt"}]}]})";
  ASSERT_EQ(opened_label(media), "player-1");
  Json shown = media_of("player-1");
  ASSERT_EQ(shown["playlist"].size(), 1u);
  EXPECT_EQ(shown["playlist"][0]["path"], "/m/c.ogg");
  // Nested playlists of kept entries are carried as they came.
  EXPECT_EQ(shown["playlist"][0]["playlist"].size(), 1u);
  EXPECT_EQ(support::parse_json(media_events().back().payload_json).value(), shown);
}

TEST_F(PlaybackWindowsTest, StaleEntriesAndFailedCreationsFreeTheirLabels) {
  ASSERT_EQ(opened_label(video("/m/a.mkv")), "player-1");
  ASSERT_EQ(opened_label(video("/m/b.mkv")), "player-2");
  // The window is gone but its entry stayed.
  app().destroy_window("player-1");
  // A leftover entry must not disturb media that is shown in another window.
  EXPECT_EQ(opened_label(video("/m/b.mkv")), "player-2");
  // The entry for a.mkv has no window behind it. Treating it as shown would try to bring back a
  // window that is gone, so it is dropped and player-1 is created again.
  EXPECT_EQ(opened_label(video("/m/a.mkv")), "player-1");
  EXPECT_TRUE(app().window("player-1"));

  // Makes one creation fail. Its entry has to be removed again, or player-3 would stay taken by a
  // window that never appeared; the last open shows that the label is free.
  app().fail_next_create("display went away");
  EXPECT_EQ(
      open(video("/m/c.mkv")).text,
      R"({"code":"playback_window_create_failed","message":"播放窗口创建失败：display went away","retryable":true})");
  EXPECT_EQ(code_of(call("get_playback_window_media", "{}", "player-3")),
            "playback_window_media_missing");
  EXPECT_EQ(opened_label(video("/m/c.mkv")), "player-3");
}

// Six opens for two files may overlap. Looking for shown media and claiming a label must act as
// one step, or two calls for the same file could each make a window.
TEST_F(PlaybackWindowsTest, ConcurrentOpensOfOneMediaMakeOneWindow) {
  std::vector<zoz::testing::TestCall> calls;
  // The calls are prepared first, then all handed over, and only then waited for, so that they can
  // overlap.
  for (int i = 0; i < 6; ++i) {
    const std::string media = video(i % 2 ? "/m/a.mkv" : "/m/b.mkv");
    calls.push_back(zoz::testing::make_call("open_playback_window", R"({"media":)" + media + "}"));
  }
  for (auto& c : calls) command::handle_invocation(dispatcher(), std::move(c.invocation));
  std::vector<std::string> labels;
  for (auto& c : calls) {
    Answer answer = c.slot->wait();
    ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
    labels.push_back(answer.json()["label"]);
  }
  // Even calls open b.mkv and odd ones a.mkv, so calls 2 to 5 must match call 0 or 1. Which file
  // gets player-1 is not fixed, so the test only asks that the two labels differ.
  for (int i = 2; i < 6; ++i) EXPECT_EQ(labels[i], labels[i % 2]);
  EXPECT_NE(labels[0], labels[1]);
  int created = 0;
  // Each comparison adds 0 or 1, which counts the calls that created a window.
  for (const auto& made : app().calls()) created += made.starts_with("create ");
  EXPECT_EQ(created, 2);
  EXPECT_FALSE(app().window("player-3"));
}

TEST_F(PlaybackWindowsTest, PoisonedRegistryAnswersUnavailable) {
  ASSERT_EQ(opened_label(video("/m/a.mkv")), "player-1");
  // Every later lock now fails. The commands must answer with an error the page can show, and not
  // with what was stored before.
  registry().poison();
  const char* unavailable =
      R"({"code":"playback_window_registry_unavailable","message":"播放窗口状态暂时不可用","retryable":true})";
  EXPECT_EQ(open(video("/m/b.mkv")).text, unavailable);
  EXPECT_EQ(call("get_playback_window_media", "{}", "player-1").text, unavailable);
  EXPECT_EQ(
      call("replace_playback_window_media", R"({"media":)" + video("/m/c.mkv") + "}", "player-1")
          .text,
      unavailable);
  // Closing a window has nobody to answer, so with a poisoned registry this has to return quietly.
  remove_playback_window(registry(), "player-1");
  // The single call is the creation of player-1: the failed open asked the app for nothing.
  EXPECT_EQ(app().calls().size(), 1u);
}

TEST_F(PlaybackWindowsTest, WindowCommandsCheckTheCallerAndTheirNumbers) {
  const std::string size = R"({"videoWidth":1920,"videoHeight":1080,"resizeToVideo":true})";
  EXPECT_EQ(
      call("configure_playback_window", size, "main").text,
      R"({"code":"playback_window_invalid","message":"当前窗口不是独立播放窗口","retryable":false})");
  // The caller is recognised by the prefix "player-" with its hyphen. "player" fails, while
  // "player-" passes even with no number.
  EXPECT_EQ(code_of(call("configure_playback_window", size, "player")), "playback_window_invalid");
  EXPECT_EQ(call("configure_playback_window", size, "player-1").text, "null");
  EXPECT_EQ(call("configure_playback_window", size, "player-").text, "null");
  // The accepted calls came from labels without a window, so they answered null and left the app
  // alone.
  EXPECT_TRUE(app().calls().empty());

  // Zero and negative sizes are refused even with resizeToVideo false, because the aspect needs
  // both sides to be above zero.
  const char* bad_sizes[] = {R"({"videoWidth":0,"videoHeight":1080,"resizeToVideo":false})",
                             R"({"videoWidth":1920,"videoHeight":-1,"resizeToVideo":false})"};
  for (const char* bad : bad_sizes) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(
        call("configure_playback_window", bad, "player-1").text,
        R"({"code":"playback_window_aspect_invalid","message":"视频画面比例无效","retryable":false})");
  }
  // 5e-324 is the smallest positive double. It is above zero, so it passes, and 5e-324 / 5e-324 is
  // still 1.
  EXPECT_EQ(call("configure_playback_window",
                 R"({"videoWidth":5e-324,"videoHeight":5e-324,"resizeToVideo":false})", "player-1")
                .text,
            "null");
  // Arguments are read in order and the first bad one is reported: videoHeight is wrong and
  // resizeToVideo missing here, but only videoWidth is named.
  EXPECT_EQ(
      call("configure_playback_window", R"({"videoWidth":"1280","videoHeight":"x"})", "player-1")
          .json(),
      "invalid args `videoWidth` for command `configure_playback_window`: invalid type: "
      "string \"1280\", expected a number");
  EXPECT_EQ(
      call("configure_playback_window", R"({"videoWidth":1,"videoHeight":1})", "player-1").json(),
      "invalid args `resizeToVideo` for command `configure_playback_window`: command "
      "configure_playback_window missing required key resizeToVideo");

  // Unlike configure_playback_window, this command takes any caller, even one that is not a player
  // window or has no window at all.
  for (const char* label : {"main", "player-2", "x"}) {
    EXPECT_EQ(call("set_playback_window_controls_visible", R"({"visible":false})", label).text,
              "null");
  }
  // A number does not stand in for a boolean, so 1 is refused and not read as true.
  EXPECT_EQ(call("set_playback_window_controls_visible", R"({"visible":1})", "player-1").json(),
            "invalid args `visible` for command `set_playback_window_controls_visible`: invalid "
            "type: integer 1, expected a boolean");
}

TEST_F(PlaybackWindowsTest, MediaArgumentErrorsNameTheKey) {
  EXPECT_EQ(open(R"({"title":"a","src":"b","kind":"视频","poster":"","source":"","position":"1"})")
                .json(),
            "invalid args `media` for command `open_playback_window`: invalid type: string "
            "\"1\", expected a number");
  std::string deep = video("/m/a.mkv");
  // Nine wraps around the plain video make nine nested playlists, one more than the limit of 8.
  for (int i = 0; i < 9; ++i) {
    deep = R"({"title":"a","src":"","kind":"视频","poster":"","source":"","path":"/m/a.mkv",)"
           R"("playlist":[)" +
           deep + "]}";
  }
  EXPECT_EQ(open(deep).json(),
            "invalid args `media` for command `open_playback_window`: playlist nests deeper "
            "than 8 levels");
  EXPECT_EQ(
      call("open_playback_window", R"({"media":)" + video("/m/a.mkv") + R"(,"presentation":1})")
          .json(),
      "invalid args `presentation` for command `open_playback_window`: invalid type: "
      "integer 1, expected a string");
  // Arguments are decoded before the command does its work, so none of the refused calls reached a
  // window.
  EXPECT_TRUE(app().calls().empty());
}

}  // namespace
}  // namespace zoz::app
