// The four subtitle commands as a page calls them: through the command
// table and the dispatcher, with the services found through their settings,
// the events sent to every page and the files saved in the application data
// folder. The logic's own cases are in the search and download tests.
#include <gtest/gtest.h>

#include <set>

#include "command/dispatcher.h"
#include "common/answer_recorder.h"
#include "common/command_fixture.h"
#include "common/env_guard.h"
#include "subtitles_fixture.h"
#include "support/clock.h"
#include "support/json.h"

namespace zoz::subtitles {
namespace {

namespace fs = std::filesystem;
using doubles::Answer;
using doubles::HostedFile;
using doubles::SubtitlesDouble;
using support::Json;


// Calls the commands by name with JSON arguments and looks at what a page would see: the answer's
// text, the events and the files. The fixture f is built before the constructor's body sets the
// variables, which works because the commands read their settings at each call.
class SubtitleCommandsTest : public ::testing::Test {
 protected:
  SubtitleCommandsTest() {
    double_.start();
    for (const auto& [name, value] : double_.environment()) env.set(name, value);
    // The two limits are left without a value, so that a setting in the surrounding environment
    // cannot change how long these tests wait.
    env.set("ZOZIVEDED_SUBTITLE_CONNECT_TIMEOUT_SECONDS", std::nullopt);
    env.set("ZOZIVEDED_SUBTITLE_STALL_SECONDS", std::nullopt);
    // Makes time stand still for the commands, which is why the saved names below can be written
    // out with 1700000000000 in front.
    support::set_process_clock(&clock);
  }
  ~SubtitleCommandsTest() override {
    // The process keeps only a pointer to the clock, so it has to be withdrawn while the clock
    // still exists; the members are destroyed after this body.
    support::set_process_clock(nullptr);
    // Answers still held back are let go before the double is stopped, as a test may end with a
    // stall pending.
    double_.release_stalls();
    double_.stop();
  }

  // The arguments object of a call, written as JSON text.
  static std::string args(const Json& value) { return value.dump(); }

  // For checks on single values. The key order is lost to such checks, so those that need it use
  // progress_texts().
  std::vector<Json> progress() {
    std::vector<Json> out;
    for (const auto& text : progress_texts()) out.push_back(Json::parse(text));
    return out;
  }
  // The payloads as sent.
  std::vector<std::string> progress_texts() {
    std::vector<std::string> out;
    // The events pile up over the whole test, in the order they were sent. A test with more than
    // one download has to compare counts or select by requestId.
    for (const auto& event : f.app().events()) {
      if (event.event != "subtitle-download-progress") continue;
      // Checked here so that each test reading the progress also proves that no event was aimed at
      // a single page. It notes a failure and goes on.
      EXPECT_FALSE(event.target) << "progress goes to every page";
      out.push_back(event.payload_json);
    }
    return out;
  }

  // Gives an empty set if the folder does not exist: with an error code passed in, the iterator
  // then equals the end instead of throwing.
  std::set<std::string> saved_names() {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(f.data() / "subtitles", error)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Stocks the double with one item whose id and file id are the same number. The name the service
  // reports is separate from the hosted file's own and may be left out.
  void offer_opensubtitles(std::int64_t file_id, HostedFile file,
                           std::optional<std::string> file_name) {
    doubles::OpenSubtitlesItem item;
    item.id = std::to_string(file_id);
    item.release = "Movie 2020";
    item.language = "zh-cn";
    item.download_count = 7;
    item.ratings = 8.25;
    item.files.push_back({file_id, std::move(file_name), std::move(file)});
    double_.add_opensubtitles_item(std::move(item));
  }

  // Members are destroyed from the last to the first, so f, with its dispatcher, goes while the
  // double and the clock still exist, and the environment is restored at the very end.
  testing::EnvGuard env;
  support::VirtualClock clock;
  doubles::SubtitlesDouble double_;
  testing::CommandFixture f;
};

TEST_F(SubtitleCommandsTest, SearchesAnswerTheOffersAsTheirRecords) {
  offer_opensubtitles(41, {"a.srt", srt_of(100)}, "Movie.2020.CHS.ass");
  auto found = f.call("search_opensubtitles",
                      args({{"apiKey", double_.opensubtitles_key()},
                            {"query", " Movie "},
                            {"language", "zh-cn"}}));
  ASSERT_EQ(found.kind, testing::Answer::Kind::resolved) << found.text;
  // Compared as text and not as parsed JSON, which also fixes the names and order of the keys that
  // a page receives. The rating 8.25 lies exactly halfway and is rounded to the even digit, 8.2.
  EXPECT_EQ(found.text,
            R"([{"id":"41","fileId":41,"fileName":"Movie.2020.CHS.ass","title":"Movie 2020",)"
            R"("detail":"7 次下载","language":"简体中文","format":"ASS","rating":"8.2"}])");

  doubles::AssrtEntry entry;
  entry.id = 5;
  entry.native_name = "电影名称";
  entry.subtype = "ASS";
  entry.vote_score = 73;
  entry.lang_desc = "简体";
  entry.files.push_back({"a.ass", {"a.ass", "x"}, std::nullopt});
  double_.add_assrt_entry(entry);
  // The second entry differs only in id and language, so its absence from the answer can come only
  // from the zh-cn filter.
  entry.id = 6;
  entry.lang_desc = "繁体";
  double_.add_assrt_entry(entry);
  auto assrt = f.call("search_assrt", args({{"token", double_.assrt_token()},
                                            {"query", "电影名"},
                                            {"language", "zh-cn"}}));
  ASSERT_EQ(assrt.kind, testing::Answer::Kind::resolved) << assrt.text;
  EXPECT_EQ(assrt.text,
            R"([{"id":"assrt-5","fileId":5,"fileName":"assrt-5.ass","title":"电影名称",)"
            R"("detail":"","language":"简体","format":"ASS","rating":"7.3"}])");

  auto none = f.call("search_opensubtitles",
                     args({{"apiKey", double_.opensubtitles_key()},
                           {"query", "Nothing here"},
                           {"language", ""}}));
  // A search that matches nothing is answered with an empty list, not with a refusal.
  EXPECT_EQ(none.text, "[]");
}

TEST_F(SubtitleCommandsTest, RefusalsAreErrorRecordsAndArgumentErrorsNameTheKey) {
  // The body's refusal: the error object with its three keys in order.
  auto blank = f.call("search_assrt", args({{"token", "  "}, {"query", "abc"}, {"language", ""}}));
  EXPECT_EQ(blank.kind, testing::Answer::Kind::rejected);
  EXPECT_EQ(blank.text,
            R"({"code":"subtitle_search_parameters_missing",)"
            R"("message":"ASSRT 搜索需要个人 Token，影片名称至少 3 个字符","retryable":false})");
  // Here 0 is a well-formed number and passes the decoding of arguments. The refusal comes from
  // the command itself and is therefore an error object, unlike the plain texts checked below.
  auto zero = f.call("download_opensubtitles", args({{"apiKey", "k"},
                                                     {"fileId", 0},
                                                     {"fileName", ""},
                                                     {"requestId", "r"}}));
  EXPECT_EQ(zero.text,
            R"({"code":"subtitle_download_parameters_missing","message":"字幕下载参数无效",)"
            R"("retryable":false})");

  // Arguments are decoded in order; the first missing or ill-typed one
  // rejects the call with a text naming it, before any request.
  struct Case {
    const char* command;
    Json arguments;
    // The argument the rejection has to name.
    const char* key;
  };
  // No value is converted to fit: the text "12" and the fraction 1.5 are refused as ids, and null
  // is refused as a file name. The large subtitleId is four times about 2^63, a number that no
  // signed 64-bit integer can hold.
  const Case cases[] = {
      {"search_opensubtitles", {{"query", "q"}, {"language", ""}}, "apiKey"},
      {"search_opensubtitles", {{"apiKey", 5}, {"query", "q"}, {"language", ""}}, "apiKey"},
      {"search_assrt", {{"token", "t"}, {"query", "abc"}}, "language"},
      {"download_opensubtitles",
       {{"apiKey", "k"}, {"fileId", "12"}, {"fileName", ""}, {"requestId", "r"}},
       "fileId"},
      {"download_opensubtitles",
       {{"apiKey", "k"}, {"fileId", 1.5}, {"fileName", ""}, {"requestId", "r"}},
       "fileId"},
      {"download_assrt",
       {{"token", "t"}, {"subtitleId", 9223372036854775807.0 * 4}, {"fileName", ""},
        {"requestId", "r"}},
       "subtitleId"},
      {"download_assrt", {{"token", "t"}, {"subtitleId", 5}, {"requestId", "r"}}, "fileName"},
      {"download_assrt",
       {{"token", "t"}, {"subtitleId", 5}, {"fileName", nullptr}, {"requestId", "r"}},
       "fileName"},
  };
  for (const Case& c : cases) {
    auto answer = f.call(c.command, args(c.arguments));
    EXPECT_EQ(answer.kind, testing::Answer::Kind::rejected) << c.command << " " << c.arguments;
    std::string expected =
        std::string("invalid args `") + c.key + "` for command `" + c.command + "`";
    // rfind with position 0 looks only at the start, so the explanation after the command's name
    // may be worded freely. get<std::string>() also requires the answer to be a JSON text, not an
    // error object.
    EXPECT_EQ(answer.json().get<std::string>().rfind(expected, 0), 0u)
        << c.command << " " << c.arguments << ": " << answer.text;
  }
  // Covers the two refusals at the top as well: nothing in this test may have reached a service.
  EXPECT_TRUE(double_.requests().empty());
}

TEST_F(SubtitleCommandsTest, OpenSubtitlesDownloadSendsProgressToEveryPageAndSavesTheFile) {
  HostedFile file{"x.srt", srt_of(3000)};
  // 3000 bytes in pieces of 1000 give the download something to report between its start and its
  // end.
  file.delivery.chunk_bytes = 1000;
  offer_opensubtitles(77, file, "Show.S01E02.CHS.ASS");
  auto saved = f.call("download_opensubtitles", args({{"apiKey", double_.opensubtitles_key()},
                                                      {"fileId", 77},
                                                      {"fileName", "Show.S01E02.CHS.ASS"},
                                                      {"requestId", " dl-1 "}}));
  ASSERT_EQ(saved.kind, testing::Answer::Kind::resolved) << saved.text;
  // The name is the clock's milliseconds, a dash and the file name, with only the extension put in
  // lower case: CHS.ASS becomes CHS.ass.
  const fs::path expected = f.data() / "subtitles" / "1700000000000-Show.S01E02.CHS.ass";
  EXPECT_EQ(saved.json(), expected.string());
  EXPECT_EQ(read_file(expected.string()), srt_of(3000));

  auto events = progress();
  // The start, at least one step and the "saved" event. The loop below leaves out the first and
  // the last, so with fewer it would check nothing.
  ASSERT_GE(events.size(), 3u);
  auto texts = progress_texts();
  // The request id was passed as " dl-1 " and comes back trimmed, so a page has to match events by
  // the trimmed form.
  EXPECT_EQ(texts.front(),
            R"({"requestId":"dl-1","downloadedBytes":0,"totalBytes":3000,"percent":0,)"
            R"("state":"downloading"})");
  std::uint64_t last = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["state"], "downloading");
    // Strictly greater, so no step may repeat an amount or go back, and the first one must already
    // be above zero.
    EXPECT_GT(events[i]["downloadedBytes"].get<std::uint64_t>(), last);
    last = events[i]["downloadedBytes"];
  }
  // The full size is reported as "downloading" before "saved" follows with the same number, so
  // reaching 3000 bytes does not yet mean that the file is in place.
  EXPECT_EQ(last, 3000u);
  EXPECT_EQ(texts.back(),
            R"({"requestId":"dl-1","downloadedBytes":3000,"totalBytes":3000,"percent":100,)"
            R"("state":"saved"})");
}

TEST_F(SubtitleCommandsTest, AssrtDownloadTakesTheWholeSixtyFourBitId) {
  // An entry number above 2^53 reaches the service digit for digit.
  const std::int64_t id = 9007199254740993;
  doubles::AssrtEntry entry;
  entry.id = id;
  // The archive stands first in the list and has to be passed over in favour of the subtitle after
  // it.
  entry.files.push_back({"字幕(1).zip", {"a.zip", "PK"}, std::nullopt});
  entry.files.push_back({"sub/CHS.SRT", {"CHS.SRT", srt_of(500)}, std::nullopt});
  double_.add_assrt_entry(entry);
  // The arguments are written as text to keep the number exact. 9007199254740993 is 2^53 + 1,
  // which a double cannot hold and would turn into 9007199254740992, another entry's number.
  auto saved = f.call("download_assrt", R"({"token":")" + double_.assrt_token() +
                                            R"(","subtitleId":9007199254740993,)"
                                            R"("fileName":"assrt-9007199254740993.srt",)"
                                            R"("requestId":"a-1"})");
  ASSERT_EQ(saved.kind, testing::Answer::Kind::resolved) << saved.text;
  auto detail = double_.requests_to(SubtitlesDouble::kAssrtDetail);
  ASSERT_EQ(detail.size(), 1u);
  EXPECT_EQ(detail[0].param("id"), std::to_string(id));
  // The saved name comes from the chosen file, sub/CHS.SRT, without its folder and with a small
  // extension; the fileName given in the call is not used here.
  EXPECT_EQ(saved.json(), (f.data() / "subtitles" / "1700000000000-CHS.srt").string());
  EXPECT_EQ(progress().back()["state"], "saved");

  // An entry offering only archives is refused, with no "saved" event.
  doubles::AssrtEntry archives;
  archives.id = 8;
  archives.filename = "pack.rar";
  // Both places that can offer a file, the entry itself and its list, hold archives, so neither
  // can serve as a way out.
  archives.own_file = HostedFile{"pack.rar", "Rar!"};
  archives.files.push_back({"pack.zip", {"pack.zip", "PK"}, std::nullopt});
  double_.add_assrt_entry(archives);
  // The events of the first download are still recorded, so only the difference counts.
  std::size_t before = progress().size();
  auto refused = f.call("download_assrt", args({{"token", double_.assrt_token()},
                                                {"subtitleId", 8},
                                                {"fileName", "assrt-8.srt"},
                                                {"requestId", "a-2"}}));
  EXPECT_EQ(refused.text,
            R"({"code":"subtitle_archive_unsupported",)"
            R"("message":"该 ASSRT 结果只提供压缩包，当前没有可直接加载的字幕文件",)"
            R"("retryable":false})");
  // Not even the opening event with 0 bytes was sent: the refusal comes before any file transfer
  // begins.
  EXPECT_EQ(progress().size(), before);
}

TEST_F(SubtitleCommandsTest, DownloadsRunSideBySideAndKeepEveryFile) {
  // Four downloads of one name at once, all in the same millisecond of the
  // virtual clock: none replaces another.
  HostedFile file{"same.srt", srt_of(700)};
  // With 700 bytes in pieces of 100, each transfer is stretched over more than a tenth of a
  // second, long enough for the four to overlap.
  file.delivery.chunk_delay = std::chrono::milliseconds(20);
  file.delivery.chunk_bytes = 100;
  offer_opensubtitles(12, file, "Same.srt");
  // The calls are prepared first and then handed over in one go, which keeps their starts close
  // together.
  std::vector<testing::TestCall> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(testing::make_call("download_opensubtitles",
                                       args({{"apiKey", double_.opensubtitles_key()},
                                             {"fileId", 12},
                                             {"fileName", "Same.srt"},
                                             {"requestId", "same-" + std::to_string(i)}})));
  }
  // Only the invocation is moved away. The slot stays with the test, which collects the answers
  // after the last call has been handed over.
  for (auto& call : calls) command::handle_invocation(f.dispatcher(), std::move(call.invocation));
  std::set<std::string> paths;
  for (auto& call : calls) {
    auto answer = call.slot->wait(std::chrono::seconds(30));
    ASSERT_EQ(answer.kind, testing::Answer::Kind::resolved) << answer.text;
    // A set keeps equal paths once, so the size of 4 below proves that no two calls were told the
    // same file.
    paths.insert(answer.json().get<std::string>());
  }
  EXPECT_EQ(paths.size(), 4u);
  // The first free name wins, then -1, -2 and -3 are added before the extension. Which call gets
  // which name depends on timing, so only the set of names is fixed.
  EXPECT_EQ(saved_names(),
            (std::set<std::string>{"1700000000000-Same.srt", "1700000000000-Same-1.srt",
                                   "1700000000000-Same-2.srt", "1700000000000-Same-3.srt"}));
  // Matching contents show that parallel downloads did not write into each other's files.
  for (const auto& path : paths) EXPECT_EQ(read_file(path), srt_of(700));
  // Each download's events carry its own id and end with its own "saved".
  for (int i = 0; i < 4; ++i) {
    std::vector<Json> own;
    // Events of the four downloads may be mixed in the record. Picking by requestId restores the
    // order within one download, which is the only order that is checked.
    for (auto& event : progress()) {
      if (event["requestId"] == "same-" + std::to_string(i)) own.push_back(event);
    }
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.front()["downloadedBytes"], 0);
    EXPECT_EQ(own.back()["state"], "saved");
  }
}

TEST_F(SubtitleCommandsTest, TheServicesAndLimitsAreSettingsReadForEachCall) {
  // The base addresses follow the settings from one call to the next.
  env.set("ZOZIVEDED_OPENSUBTITLES_BASE",
          double_.opensubtitles_base(doubles::Port::elsewhere));
  auto elsewhere = f.call("search_opensubtitles", args({{"apiKey", double_.opensubtitles_key()},
                                                        {"query", "Movie"},
                                                        {"language", ""}}));
  // The double holds no items here; an empty answer is enough, as only the port that received the
  // request matters.
  ASSERT_EQ(elsewhere.kind, testing::Answer::Kind::resolved) << elsewhere.text;
  auto sent = double_.requests_to(SubtitlesDouble::kOpenSubtitlesSearch);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].port, doubles::Port::elsewhere);

  // A service that stops sending is given up after the stall setting.
  env.set("ZOZIVEDED_SUBTITLE_STALL_SECONDS", "1");
  Answer stalled;
  // The answer is let go only in the destructor, so nothing but the stall limit of one second can
  // end this call with a failure.
  stalled.stall = true;
  double_.push_answer(SubtitlesDouble::kAssrtSearch, {stalled});
  auto call = testing::make_call("search_assrt", args({{"token", double_.assrt_token()},
                                                       {"query", "Movie"},
                                                       {"language", ""}}));
  command::handle_invocation(f.dispatcher(), std::move(call.invocation));
  // Twenty seconds is only a ceiling for a slow machine, far above the one second set for the
  // stall.
  auto gave_up = call.slot->wait(std::chrono::seconds(20));
  EXPECT_EQ(gave_up.text,
            R"({"code":"subtitle_search_network_failed","message":"连接 ASSRT 失败",)"
            R"("retryable":true})");

  // A file link of another scheme than http or https is never fetched.
  env.set("ZOZIVEDED_OPENSUBTITLES_BASE", double_.opensubtitles_base());
  double_.push_answer(SubtitlesDouble::kOpenSubtitlesDownload,
                      {Answer::json({{"link", "file:///etc/passwd"}, {"file_name", "p.srt"}})});
  auto local = f.call("download_opensubtitles", args({{"apiKey", double_.opensubtitles_key()},
                                                      {"fileId", 3},
                                                      {"fileName", "p.srt"},
                                                      {"requestId", "r"}}));
  // The service's answer itself is valid, so the failure is reported for the file and not for the
  // request that asked for its link.
  EXPECT_EQ(local.text,
            R"({"code":"subtitle_file_network_failed","message":"字幕文件下载失败",)"
            R"("retryable":true})");
  // Holds whether the folder is empty or was never created, as both give an empty set.
  EXPECT_TRUE(saved_names().empty());
}

}  // namespace
}  // namespace zoz::subtitles
