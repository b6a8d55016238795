/*
 * Drives the client state commands through the fixture and compares both their JSON answers and
 * the bytes left on disk. A write replaces a whole file under data() / "state". An upsert looks
 * for a stored entry with the same identity, merges the new members into it, sorts the list by
 * updatedAt and cuts it to one hundred. Steps inside a test build on each other, because file
 * contents carry over from call to call and across restart(), so their order matters. The identity
 * and placeholder rules are also checked by calling their functions directly.
 */
#include "app/client_state_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/command_fixture.h"
#include "common/file_bytes.h"
#include "common/file_size_limit.h"

namespace zoz::app {
namespace {
namespace fs = std::filesystem;
using support::Json;
using testing::Answer;
using zoz::testing::CommandTest;

using zoz::testing::read_bytes;
using zoz::testing::write_bytes;

// The helpers splice raw text into the argument JSON. Names go in unescaped, so they must hold no
// quotes or backslashes, while values and entries must already be valid JSON, which lets a test
// pass any JSON type.
class ClientStateTest : public CommandTest {
 protected:
  fs::path state_file(const char* name) const { return data() / "state" / name; }

  Answer write_state(const std::string& name, const std::string& value_json) {
    return call("write_client_state", R"({"name":")" + name + R"(","value":)" + value_json + "}");
  }
  Answer read_state(const std::string& name) {
    return call("read_client_state", R"({"name":")" + name + R"("})");
  }
  Answer upsert(const std::string& entry_json) {
    return call("upsert_recent_history", R"({"entry":)" + entry_json + "}");
  }
  // Parses the file itself instead of asking a command, so it shows what was really stored. Use it
  // after an upsert that resolved, since value() needs content that parses.
  Json recent() { return support::parse_json(read_bytes(state_file(kRecentHistoryFile))).value(); }
};

TEST_F(ClientStateTest, WrittenStateIsReadBackAfterARestart) {
  EXPECT_EQ(read_state("recent-history.json").text, "null");
  EXPECT_EQ(read_state("search-history.json").text, "null");

  Answer written = write_state("search-history.json", R"({"b":["雨",2],"a":{"y":null,"x":1.5}})");
  ASSERT_EQ(written.kind, Answer::Kind::resolved) << written.text;
  EXPECT_EQ(written.text, "null");
  // Stored compact, members in byte order of their keys.
  EXPECT_EQ(read_bytes(state_file(kSearchHistoryFile)), R"({"a":{"x":1.5,"y":null},"b":["雨",2]})");
  // No sibling is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(data() / "state"), fs::directory_iterator()), 1);

  // Reading after the restart shows that the value lives in the file and not just in the running
  // app.
  restart();
  Answer read = read_state("search-history.json");
  ASSERT_EQ(read.kind, Answer::Kind::resolved);
  EXPECT_EQ(read.text, R"({"a":{"x":1.5,"y":null},"b":["雨",2]})");
  // The other file is untouched, and a new write replaces the whole value.
  EXPECT_EQ(read_state("recent-history.json").text, "null");
  ASSERT_EQ(write_state("search-history.json", "[]").kind, Answer::Kind::resolved);
  restart();
  EXPECT_EQ(read_state("search-history.json").text, "[]");
}

TEST_F(ClientStateTest, OnlyTheTwoFileNamesAreAccepted) {
  // Near misses in letter case, surrounding spaces, folder parts and suffix: a name must match
  // exactly, with no trimming or path clean-up that could turn one of these into an accepted file.
  const char* names[] = {"Recent-History.json",
                         "recent-history.json ",
                         " search-history.json",
                         "../recent-history.json",
                         "state/recent-history.json",
                         "recent-history",
                         "library.json",
                         "/etc/passwd",
                         ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Answer read = read_state(name);
    EXPECT_EQ(
        read.text,
        R"({"code":"client_state_name_invalid","message":"不支持的客户端状态文件","retryable":false})");
    EXPECT_EQ(code_of(write_state(name, "1")), "client_state_name_invalid");
  }
  // The name is checked before any disk work, so even the refused writes did not create the data
  // folder.
  EXPECT_FALSE(fs::exists(data()));
  // A name that is no text is the dispatcher's argument error.
  EXPECT_EQ(call("read_client_state", R"({"name":1})").json(),
            "invalid args `name` for command `read_client_state`: invalid type: integer 1, "
            "expected a string");
  EXPECT_EQ(call("write_client_state", R"({"name":"search-history.json"})").json(),
            "invalid args `value` for command `write_client_state`: command write_client_state "
            "missing required key value");
}

TEST_F(ClientStateTest, SizeLimitIsTwoMebibytesForReadsAndWrites) {
  // The quotes count toward the limit: two quotes and limit - 2 letters make exactly limit bytes,
  // while limit - 1 letters make limit + 1.
  const std::size_t limit = kMaxClientStateBytes;
  // A JSON string of exactly the limit, and one byte more.
  const std::string at_limit = "\"" + std::string(limit - 2, 'a') + "\"";
  const std::string over_limit = "\"" + std::string(limit - 1, 'a') + "\"";

  write_bytes(state_file(kSearchHistoryFile), at_limit);
  Answer read = read_state("search-history.json");
  ASSERT_EQ(read.kind, Answer::Kind::resolved);
  EXPECT_EQ(read.text.size(), limit);

  write_bytes(state_file(kSearchHistoryFile), over_limit);
  EXPECT_EQ(
      read_state("search-history.json").text,
      R"({"code":"client_state_too_large","message":"客户端状态文件超过大小限制","retryable":false})");

  ASSERT_EQ(write_state("recent-history.json", at_limit).kind, Answer::Kind::resolved);
  EXPECT_EQ(fs::file_size(state_file(kRecentHistoryFile)), limit);
  // Puts short known content in place, so the check after the refused write can tell that the file
  // was left alone.
  ASSERT_EQ(write_state("recent-history.json", "[1]").kind, Answer::Kind::resolved);
  EXPECT_EQ(code_of(write_state("recent-history.json", over_limit)), "client_state_too_large");
  EXPECT_EQ(read_bytes(state_file(kRecentHistoryFile)), "[1]");
}

TEST_F(ClientStateTest, ContentThatIsNotOneJsonValueIsInvalid) {
  // Covers empty and blank files, text after a complete value, a cut-off array, a byte that is not
  // UTF-8 and a bare word. An existing but empty file is an error, unlike a missing one, which
  // reads as null.
  const char* contents[] = {"", "   ", "{\"a\":1} x", "[1,", "\xff", "undefined"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    write_bytes(state_file(kRecentHistoryFile), content);
    EXPECT_EQ(
        read_state("recent-history.json").text,
        R"({"code":"client_state_invalid","message":"客户端状态格式无法识别","retryable":false})");
    EXPECT_EQ(
        upsert(R"({"path":"/m/a.mkv"})").text,
        R"({"code":"client_state_invalid","message":"播放记录格式无法识别","retryable":false})");
    // The refused merge leaves the unreadable bytes in place; starting a fresh list instead would
    // destroy whatever the file still held.
    EXPECT_EQ(read_bytes(state_file(kRecentHistoryFile)), content);
  }
  // One JSON value that is no array is fine to read but not to merge into.
  write_bytes(state_file(kRecentHistoryFile), " {\"a\":1}\n");
  // The answer is the parsed value written out again, so the space and newline around it in the
  // file are gone.
  EXPECT_EQ(read_state("recent-history.json").text, R"({"a":1})");
  EXPECT_EQ(code_of(upsert(R"({"path":"/m/a.mkv"})")), "client_state_invalid");
}

TEST_F(ClientStateTest, FailedWritesLeaveTheFileAsItWas) {
  ASSERT_EQ(write_state("search-history.json", R"(["old"])").kind, Answer::Kind::resolved);
  {
    // A write that the disk cannot take.
    testing::FileSizeLimit full_disk(4);
    // The new value takes seven bytes against a limit of four, so the write fails. This error is
    // marked retryable, unlike the size, name and format errors.
    EXPECT_EQ(
        write_state("search-history.json", R"(["new"])").text,
        R"({"code":"client_state_write_failed","message":"客户端状态保存失败","retryable":true})");
    EXPECT_EQ(
        upsert(R"({"path":"/m/a.mkv"})").text,
        R"({"code":"client_state_write_failed","message":"播放记录保存失败","retryable":true})");
  }
  EXPECT_EQ(read_bytes(state_file(kSearchHistoryFile)), R"(["old"])");
  EXPECT_FALSE(fs::exists(state_file(kRecentHistoryFile)));
  // The one file counted here is search-history.json with its old content.
  EXPECT_EQ(std::distance(fs::directory_iterator(data() / "state"), fs::directory_iterator()), 1)
      << "the failed writes' siblings are gone";

  // A file where the "state" folder belongs.
  fs::remove_all(data() / "state");
  write_bytes(data() / "state", "not a folder");
  EXPECT_EQ(
      write_state("search-history.json", "1").text,
      R"({"code":"client_state_write_failed","message":"客户端状态目录创建失败","retryable":true})");
  EXPECT_EQ(code_of(upsert(R"({"path":"/m/a.mkv"})")), "client_state_write_failed");
  // Reading through it finds no file.
  EXPECT_EQ(read_state("search-history.json").text, "null");
}

TEST_F(ClientStateTest, EntriesAreIdentifiedByPickCodeThenPathThenKindSourceTitle) {
  struct Case {
    const char* entry;
    const char* identity;  // nullptr: none
  };
  // The pick code and path are trimmed, including the wide space U+3000, and one that is blank or
  // not text falls through to the next choice. The last choice joins kind, source and title
  // untrimmed with colons: an empty source gives "视频:: T ". It needs all three to be text, so a
  // title alone or a numeric title yields no identity.
  const Case cases[] = {
      {R"({"cloudPickCode":"  abc\t","path":"/m/a.mkv"})", "cloud:abc"},
      {R"({"cloudPickCode":"\u3000","path":" /m/a.mkv "})", "local:/m/a.mkv"},
      {R"({"cloudPickCode":"","path":"","kind":"视频","source":"","title":" T "})", "视频:: T "},
      {R"({"cloudPickCode":7,"path":"/m/b.mkv"})", "local:/m/b.mkv"},
      {R"({"title":"only a title"})", nullptr},
      {R"({"kind":"视频","source":"s","title":1})", nullptr},
      {R"(["cloudPickCode","abc"])", nullptr},
      {R"("abc")", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto identity = recent_entry_identity(support::parse_json(c.entry).value());
    if (c.identity) {
      EXPECT_EQ(identity, std::optional<std::string>(c.identity));
    } else {
      EXPECT_FALSE(identity);
      EXPECT_EQ(
          upsert(c.entry).text,
          R"({"code":"recent_entry_invalid","message":"播放记录缺少可识别的媒体标识","retryable":false})");
    }
  }
  // Entries without an identity are refused before anything is stored, so no file exists until the
  // upserts below.
  EXPECT_FALSE(fs::exists(state_file(kRecentHistoryFile)));

  ASSERT_EQ(upsert(R"({"cloudPickCode":"abc","path":"/x","title":"old","updatedAt":1})").kind,
            Answer::Kind::resolved);
  ASSERT_EQ(upsert(R"({"cloudPickCode":" abc ","path":"/y","updatedAt":2})").kind,
            Answer::Kind::resolved);
  // One entry: the stored members overlaid with the new ones, untrimmed.
  EXPECT_EQ(recent(), support::parse_json(
                          R"([{"cloudPickCode":" abc ","path":"/y","title":"old","updatedAt":2}])")
                          .value());
}

TEST_F(ClientStateTest, PlaceholderPostersAndEmptyPositionsKeepTheStoredOnes) {
  const char* stored =
      R"({"path":"/m/a.mkv","poster":"file:///p/a.jpg","posterOrigin":"metadata",
          "position":1234.5,"duration":5400,"updatedAt":10})";
  ASSERT_EQ(upsert(stored).kind, Answer::Kind::resolved);

  ASSERT_EQ(upsert(R"({"path":"/m/a.mkv","poster":"https://c/static/plug/vq/mobile/720p.png?x",
                       "posterOrigin":"fallback","position":0,"updatedAt":11})")
                .kind,
            Answer::Kind::resolved);
  // Same path, so the two entries merge. The 720p.png poster counts as a placeholder despite its
  // "?x" tail, so the stored poster and its origin stay; position 0 does not replace 1234.5,
  // duration survives because the new entry lacks it, and updatedAt moves to 11.
  Json entry = recent()[0];
  EXPECT_EQ(entry["poster"], "file:///p/a.jpg");
  EXPECT_EQ(entry["posterOrigin"], "metadata");
  EXPECT_EQ(entry["position"], 1234.5);
  EXPECT_EQ(entry["duration"], 5400);
  EXPECT_EQ(entry["updatedAt"], 11);

  // Without a posterOrigin text the new position 0 is stored; a real poster
  // replaces the stored one.
  ASSERT_EQ(upsert(R"({"path":"/m/a.mkv","poster":"/art/b.png","position":0,"updatedAt":12})").kind,
            Answer::Kind::resolved);
  entry = recent()[0];
  EXPECT_EQ(entry["poster"], "/art/b.png");
  EXPECT_EQ(entry["posterOrigin"], "metadata");
  EXPECT_EQ(entry["position"], 0);

  // A missing poster, one that is not text and these names all count as placeholders. Among the
  // mobile pictures just certain file names do, so 360p.png below is treated as a real poster.
  const char* placeholders[] = {"",
                                "./icon-file-play.svg",
                                "icon-music.svg",
                                "/static/plug/vq/mobile/1080p.png",
                                "/static/plug/vq/mobile/480p.png",
                                "a/static/plug/vq/mobile/default.png"};
  for (const char* poster : placeholders) {
    Json text = poster;
    EXPECT_TRUE(is_placeholder_poster(&text)) << poster;
  }
  Json number = 5;
  EXPECT_TRUE(is_placeholder_poster(&number));
  EXPECT_TRUE(is_placeholder_poster(nullptr));
  Json real = "/static/plug/vq/mobile/360p.png";
  EXPECT_FALSE(is_placeholder_poster(&real));
}

TEST_F(ClientStateTest, ListIsSortedNewestFirstStablyAndKeepsOneHundred) {
  // Seeds 99 elements, one short of the cap: a plain string and 98 entries with times from 1000
  // down to 903. The string comes first on purpose, so that its later place at the end proves the
  // sort.
  Json list = Json::array();
  list.push_back("not an entry");
  for (int i = 0; i < 98; ++i) {
    list.push_back({{"path", "/m/" + std::to_string(i)}, {"updatedAt", 1000 - i}});
  }
  write_bytes(state_file(kRecentHistoryFile), support::write_json(list));

  // The non-object counts as 0 and sinks below every dated entry.
  ASSERT_EQ(upsert(R"({"path":"/m/new","updatedAt":5})").kind, Answer::Kind::resolved);
  // The 98 seeded entries fill indexes 0 to 97, time 5 follows at 98 and the string, counted as 0,
  // takes 99.
  Json stored = recent();
  ASSERT_EQ(stored.size(), 100u);
  EXPECT_EQ(stored[98]["path"], "/m/new");
  EXPECT_EQ(stored[99], "not an entry");

  // Full: an entry older than all (no time counts as 0, after the stored
  // element of the same key) falls off at once; the newest goes first and
  // pushes out the last one.
  ASSERT_EQ(upsert(R"({"path":"/m/older"})").kind, Answer::Kind::resolved);
  stored = recent();
  ASSERT_EQ(stored.size(), 100u);
  EXPECT_EQ(stored[99], "not an entry");
  ASSERT_EQ(upsert(R"({"path":"/m/newest","updatedAt":2000.5})").kind, Answer::Kind::resolved);
  stored = recent();
  ASSERT_EQ(stored.size(), 100u);
  EXPECT_EQ(stored[0]["path"], "/m/newest");
  EXPECT_EQ(stored[99]["path"], "/m/new");

  // Equal times: the entry already stored stays first.
  ASSERT_EQ(upsert(R"({"path":"/m/tie","updatedAt":1000})").kind, Answer::Kind::resolved);
  // Index 0 still holds 2000.5, then come the two entries with time 1000, the stored one ahead of
  // the new one.
  stored = recent();
  EXPECT_EQ(stored[1]["path"], "/m/0");
  EXPECT_EQ(stored[2]["path"], "/m/tie");
  // A non-numeric time counts as 0.
  ASSERT_EQ(upsert(R"({"path":"/m/0","updatedAt":"soon"})").kind, Answer::Kind::resolved);
  // The identity matches a stored entry, so the count stays at 100 and nothing is pushed out. The
  // text "soon" replaces the time 1000, which moves /m/0 from index 1 to the end and lets /m/tie
  // move up.
  stored = recent();
  ASSERT_EQ(stored.size(), 100u);
  EXPECT_EQ(stored[1]["path"], "/m/tie");
  EXPECT_EQ(stored[99]["path"], "/m/0");
}

}  // namespace
}  // namespace zoz::app
