// The cloud client's rows of the command table: each command reached by its
// name with the page's JSON arguments, decoded as the table says, against
// the cloud double.
#include <gtest/gtest.h>

#include "cache/image_codec.h"
#include "cloudqel/command_rows.h"
#include "common/area_dispatcher.h"
#include "drive_fixture.h"
#include "media_fixture.h"

namespace zoz::cloudqel {
namespace {

using doubles::CloudMediaDouble;
using testing::Answer;
using testing::AreaDispatcher;
using testing::DoubleJson;
using testing::MediaAnswer;
using testing::MediaFixture;

command::AreaStates states_of(CloudState& state) {
  command::AreaStates states;
  states.add(state);
  return states;
}

// A command's own error is an object with a code, while an argument error is a bare JSON string.
// The string is returned as it came, so a failed comparison shows its text; an object without a
// code gives an empty text.
std::string code_of(const Answer& answer) {
  EXPECT_EQ(answer.kind, Answer::Kind::rejected) << answer.text;
  auto json = answer.json();
  return json.is_object() ? json.value("code", std::string()) : answer.text;
}

// Names and order are compared together, so a new row must be entered here at its own place in the
// table.
TEST(CloudCommandRows, ComeInTheTablesOrder) {
  std::vector<std::string> names;
  for (const auto& row : command_rows()) names.emplace_back(row.name);
  const std::vector<std::string> expected = {
      "begin_qel_login", "poll_qel_login", "restore_qel_session", "get_qel_session", "logout_qel",
      "prepare_qel_matching_subtitles", "get_qel_media_thumbnail", "get_qel_video_qualities",
      "resolve_qel_file_url", "report_qel_playback_history", "get_qel_playback_history",
      "delete_qel_files", "copy_qel_files", "move_qel_files", "set_qel_files_star",
      "set_qel_file_star", "create_qel_share", "create_qel_folder", "rename_qel_file",
      "set_qel_hidden_visibility", "search_qel_files_advanced", "search_qel_files",
      "get_qel_hidden_content_capability", "list_qel_files"};
  EXPECT_EQ(names, expected);
  for (const auto& row : command_rows()) {
    // One row is synchronous, the check for hidden content; the others are expected to be
    // asynchronous. The name is printed because a bare mode would not tell which row failed.
    EXPECT_EQ(row.mode, row.name == "get_qel_hidden_content_capability" ? command::Mode::sync
                                                                          : command::Mode::async)
        << row.name;
  }
}

class MediaRowsTest : public ::testing::Test {
 protected:
  MediaFixture f;
  // Members are made in the order they are declared: the fixture signs in the state, and the
  // dispatcher below takes the state, so the three lines can't change places.
  std::unique_ptr<CloudState> state = f.signed_in(false);
  AreaDispatcher rows{command_rows(), states_of(*state)};
};

TEST_F(MediaRowsTest, AFilesAddressIsAnObjectWithItsUrl) {
  std::string address = f.media_address("/media/song.flac");
  f.media.set_answer(MediaAnswer::download, "pc",
                     MediaFixture::ok({{"x", {{"url", {{"url", address}}}}}}));
  // The pick code is sent with blanks around it while the double has its answer under "pc", so the
  // address is found only if the blanks are trimmed.
  Answer answer = rows.call("resolve_qel_file_url", R"({"pickCode":" pc ","fileName":"song.flac"})");
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  EXPECT_EQ(answer.json(), (support::Json{{"url", address}}));

  // The answer is a JSON text, hence the quotation marks inside the expected string.
  EXPECT_EQ(rows.call("resolve_qel_file_url", R"({"fileName":"a.flac"})").text,
            "\"invalid args `pickCode` for command `resolve_qel_file_url`: command "
            "resolve_qel_file_url missing required key pickCode\"");
  // A blank pick code passes the decoding, since the key is there and holds a text. The command
  // itself refuses it, with an error object that has a code.
  EXPECT_EQ(code_of(rows.call("resolve_qel_file_url", R"({"pickCode":" ","fileName":"a"})")),
            "cloud_file_missing_pick_code");
}

TEST_F(MediaRowsTest, QualitiesComeWithTheirDefaultAndTheOriginUnlessDeclined) {
  // Two streams, 720 and 1080 lines high. Their definition numbers, 2 and 3, turn up in the
  // expected ids, and the higher one is the default.
  f.media.set_answer(
      MediaAnswer::play, "pc",
      MediaFixture::ok({{"video_url",
                         {f.element(f.media_address("/media/720.m3u8"), 2, 1280, 720),
                          f.element(f.media_address("/media/1080.m3u8"), 3, 1920, 1080)}}}));
  f.media.set_answer(MediaAnswer::download, "pc",
                     MediaFixture::ok({{"x", {{"url", {{"url", f.media_address("/media/o")}}}}}}));
  Answer without = rows.call("get_qel_video_qualities", R"({"pickCode":"pc","includeOrigin":false})");
  ASSERT_EQ(without.kind, Answer::Kind::resolved) << without.text;
  // Compared as raw text and not as JSON, which pins the order of the keys and their spelling.
  EXPECT_EQ(without.text,
            R"({"qualities":[{"id":"definition-2","label":"720P","width":1280,"height":720,"isOrigin":false},)"
            R"({"id":"definition-3","label":"1080P","width":1920,"height":1080,"isOrigin":false}],)"
            R"("defaultQualityId":"definition-3"})");
  // Declining the origin also saves the request for its address.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 0u);

  // Absent or null means the origin too.
  Answer with = rows.call("get_qel_video_qualities", R"({"pickCode":"pc","includeOrigin":null})");
  ASSERT_EQ(with.kind, Answer::Kind::resolved) << with.text;
  auto qualities = with.json()["qualities"];
  // The same two streams and the origin.
  ASSERT_EQ(qualities.size(), 3u);
  EXPECT_TRUE(std::any_of(qualities.begin(), qualities.end(),
                          [](const support::Json& q) { return q["isOrigin"] == true; }));
  // The count runs on from the first call, where it was 0, so this call alone made the one
  // request.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kDownload), 1u);
}

TEST_F(MediaRowsTest, AThumbnailIsAPathOrNull) {
  // No poster is given for this music file, so the answer is null. That is a result and not an
  // error, and nothing was asked of the service.
  Answer none = rows.call("get_qel_media_thumbnail", R"({"pickCode":"pc","kind":"音乐"})");
  ASSERT_EQ(none.kind, Answer::Kind::resolved) << none.text;
  EXPECT_EQ(none.text, "null");
  EXPECT_TRUE(f.cloud.requests().empty());

  // 2 x 2 pixels with 4 bytes each make the 16 bytes. The picture is encoded as a real PNG, so
  // whatever decodes it on the way finds a valid image.
  cache::RgbaImage image{2, 2, std::vector<std::uint8_t>(16, 200)};
  f.media.serve_bytes("/img/p.png", *cache::encode_png(image), "image/png");
  const std::string poster = f.media.https_url("img", "/img/p.png");
  Answer path = rows.call("get_qel_media_thumbnail",
                          R"({"pickCode":"pc2","kind":"视频","posterUrl":")" + poster + "\"}");
  ASSERT_EQ(path.kind, Answer::Kind::resolved) << path.text;
  ASSERT_TRUE(path.json().is_string()) << path.text;
  // The answer must name a file that is there, not just any text.
  EXPECT_TRUE(std::filesystem::exists(path.json().get<std::string>()));
}

TEST_F(MediaRowsTest, MatchingSubtitlesAreAnArray) {
  f.media.set_answer(MediaAnswer::subtitle, "pc", MediaFixture::ok({{"list", DoubleJson::array()}}));
  Answer answer = rows.call("prepare_qel_matching_subtitles",
                            R"({"pickCode":"pc","parentId":null,"videoFileName":"Movie.mkv"})");
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  EXPECT_EQ(answer.text, "[]");
  // parentId is left out here without a complaint, while the video's file name is demanded.
  EXPECT_NE(rows.call("prepare_qel_matching_subtitles", R"({"pickCode":"pc"})").text.find(
                "missing required key videoFileName"),
            std::string::npos);
}

// The base class is built first and supplies the state, which is why the dispatcher can take it in
// its initialiser.
class FileRowsTest : public testing::DriveTest {
 protected:
  AreaDispatcher rows{command_rows(), states_of(*state)};
};

TEST_F(FileRowsTest, TheFolderListingIsABareArrayOfItems) {
  drive.add_file("0", "Movie.mkv");
  std::string folder = drive.add_folder("0", "Shows");
  drive.add_file(folder, "Episode.mp4");
  Answer root = rows.call("list_qel_files", R"({"parentId":null})");
  ASSERT_EQ(root.kind, Answer::Kind::resolved) << root.text;
  ASSERT_TRUE(root.json().is_array());
  // The film and the folder; the episode inside the folder is not counted, so the listing does not
  // descend.
  EXPECT_EQ(root.json().size(), 2u);
  Answer inside = rows.call("list_qel_files",
                            R"({"parentId":")" + folder + R"(","forceRefresh":true})");
  ASSERT_EQ(inside.json().size(), 1u);
  EXPECT_EQ(inside.json()[0]["name"], "Episode.mp4");
  // The hidden route needs the web session.
  EXPECT_EQ(code_of(rows.call("list_qel_files", R"({"includeHidden":true})")),
            "cloud_hidden_session_unavailable");
  // A text is not turned into a boolean. The argument error names the key, which is what the page
  // can act on.
  EXPECT_NE(rows.call("list_qel_files", R"({"forceRefresh":"yes"})").text.find("forceRefresh"),
            std::string::npos);
}

TEST_F(FileRowsTest, ChangesAnswerNullAndTakeTheirListsAsTheTableSays) {
  std::string a = drive.add_file("0", "a.mkv");
  std::string b = drive.add_file("0", "b.mkv");
  std::string to = drive.add_folder("0", "To");
  // Checks for the text "null" as well as for success, because these commands have no result to
  // give. The name is printed since all the calls below share these two checks.
  auto ok_null = [&](const char* name, const std::string& payload) {
    Answer answer = rows.call(name, payload);
    EXPECT_EQ(answer.kind, Answer::Kind::resolved) << name << ": " << answer.text;
    EXPECT_EQ(answer.text, "null") << name;
  };
  // The steps build on one drive: "a" is copied, starred, unstarred and renamed, and deleted only
  // at the end, while "b" is the one that moves. Deleting "a" earlier would take the file away
  // from the steps after it.
  ok_null("copy_qel_files", R"({"fileIds":[")" + a + R"("],"toCid":")" + to + "\"}");
  ok_null("move_qel_files",
          R"({"fileIds":[")" + b + R"("],"toCid":")" + to + R"(","sourceParentIds":["0"]})");
  // The list of parents may be null, whereas the ids of the files are required.
  ok_null("set_qel_files_star", R"({"fileIds":[")" + a + R"("],"starred":true,"parentIds":null})");
  ok_null("set_qel_file_star", R"({"fileId":")" + a + R"(","starred":false})");
  ok_null("rename_qel_file", R"({"fileId":")" + a + R"(","newName":"c.mkv"})");
  ok_null("delete_qel_files", R"({"fileIds":[")" + a + R"("],"parentId":"0"})");
  const auto before = fixture.cloud.requests().size();
  // An id of blanks is dropped, which leaves no ids. The command refuses that before it sends
  // anything, as the unchanged request count shows.
  EXPECT_EQ(code_of(rows.call("delete_qel_files", R"({"fileIds":[" "]})")), "cloud_file_ids_empty");
  EXPECT_EQ(fixture.cloud.requests().size(), before);
  // Looks into the drive itself, as an answer of null does not prove that a change was made.
  EXPECT_EQ(drive.node(b)->parent_id, to);
  EXPECT_FALSE(drive.node(a));

  // A list that is no text list is the argument error.
  EXPECT_NE(rows.call("delete_qel_files", R"({"fileIds":[1]})").text.find("invalid args `fileIds`"),
            std::string::npos);
  EXPECT_NE(rows.call("copy_qel_files", R"({"fileIds":["1"]})").text.find("missing required key toCid"),
            std::string::npos);
}

TEST_F(FileRowsTest, AFolderIsCreatedAndSharesAndHiddenContentAnswerTheirRecords) {
  // The name is sent with blanks and stored without them, and with no parent given the folder
  // lands in "0".
  Answer folder = rows.call("create_qel_folder", R"({"name":" New "})");
  ASSERT_EQ(folder.kind, Answer::Kind::resolved) << folder.text;
  auto made = folder.json();
  EXPECT_EQ(made["name"], "New");
  EXPECT_EQ(made["parentId"], "0");
  EXPECT_TRUE(drive.node(made["id"].get<std::string>()));

  Answer capability = rows.call("get_qel_hidden_content_capability");
  ASSERT_EQ(capability.kind, Answer::Kind::resolved) << capability.text;
  // Without a web session this command still resolves and says so in its record, while the two
  // calls below are rejected with codes of their own.
  EXPECT_EQ(capability.json()["available"], false);
  EXPECT_EQ(code_of(rows.call("create_qel_share", R"({"fileIds":["1"]})")),
            "cloud_share_session_unavailable");
  EXPECT_EQ(code_of(rows.call("set_qel_hidden_visibility", R"({"showHidden":true})")),
            "cloud_hidden_session_unavailable");
}

TEST_F(FileRowsTest, SearchesTakeTheirOptionsAsAnObjectOrAnArray) {
  // The two names differ in the case of "foo", and the search must find both.
  drive.add_file("0", "Foo One.mkv");
  drive.add_file("0", "foo two.mp4");
  Answer plain = rows.call("search_qel_files", R"({"query":"foo","offset":null})");
  ASSERT_EQ(plain.kind, Answer::Kind::resolved) << plain.text;
  EXPECT_EQ(plain.json()["items"].size(), 2u);
  // No limit was given, so this is the default of the plain search.
  EXPECT_EQ(plain.json()["limit"], 100);

  // An array gives the options by position, with null for those not set. With 5 in the eighth
  // place the answer's limit is 20, so the number given is not simply taken over.
  Answer advanced = rows.call(
      "search_qel_files_advanced",
      R"({"query":"foo","options":[null,null,null,null,null,null,null,5],"offset":0})");
  ASSERT_EQ(advanced.kind, Answer::Kind::resolved) << advanced.text;
  EXPECT_EQ(advanced.json()["limit"], 20);
  // Blanks decode as a text and are refused by the command, whereas the negative offset and the
  // misfit array below already fail in the decoding.
  EXPECT_EQ(code_of(rows.call("search_qel_files", R"({"query":"  "})")),
            "cloud_search_query_empty");
  EXPECT_NE(rows.call("search_qel_files", R"({"query":"foo","offset":-1})").text.find(
                "invalid args `offset`"),
            std::string::npos);
  EXPECT_NE(rows.call("search_qel_files_advanced", R"({"query":"foo","options":[1,2]})")
                .text.find("invalid args `options`"),
            std::string::npos);
}

TEST_F(FileRowsTest, PlayHistoryRowsReportAndRead) {
  // The drive gives the file its pick code; the report and the reading must use the same one to
  // meet at the same record.
  std::string pick = drive.node(drive.add_file("0", "Film.mkv"))->pick_code;
  Answer reported = rows.call("report_qel_playback_history",
                              R"({"pickCode":")" + pick + R"(","kind":"视频","time":75})");
  ASSERT_EQ(reported.kind, Answer::Kind::resolved) << reported.text;
  EXPECT_EQ(reported.text, "null");
  auto sent = fixture.cloud.requests_to("/open-api/open/video/history");
  ASSERT_EQ(sent.size(), 1u);
  // An absent watchEnd is false.
  EXPECT_EQ(sent[0].param("watch_end"), "0");

  Answer read = rows.call("get_qel_playback_history", R"({"pickCode":")" + pick + R"(","kind":"视频"})");
  ASSERT_EQ(read.kind, Answer::Kind::resolved) << read.text;
  // The 75 reported above comes back through the double, together with the file's name, which the
  // report did not send.
  EXPECT_EQ(read.json()["time"], 75);
  EXPECT_EQ(read.json()["fileName"], "Film.mkv");
  // An empty pick code gives null and no error.
  EXPECT_EQ(rows.call("get_qel_playback_history", R"({"pickCode":"","kind":"视频"})").text, "null");

  // The time must be a whole number that is not negative and not written as a text: "120" in
  // quotation marks is refused, not converted.
  for (const char* time : {"-5", "1.5", "\"120\""}) {
    Answer refused = rows.call("report_qel_playback_history",
                               std::string(R"({"pickCode":"p","kind":"视频","time":)") + time + "}");
    EXPECT_NE(refused.text.find("invalid args `time`"), std::string::npos) << time;
  }
  // A null watchEnd is accepted like an absent one.
  EXPECT_EQ(rows.call("report_qel_playback_history",
                      R"({"pickCode":"q","kind":"视频","time":1,"watchEnd":null})")
                .text,
            "null");
}

}  // namespace
}  // namespace zoz::cloudqel
