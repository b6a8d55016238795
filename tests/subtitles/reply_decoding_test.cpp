// Strict decoding of both services' replies: missing and extra members,
// repeated members, wrong types, nulls, array forms and trailing text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subtitles/subtitle_records.h"

namespace zoz::subtitles {
namespace {

// One row of a reply table. The body reaches the decoder unchanged, `what` is printed if the row
// fails, and `valid` tells only whether a value comes out, so a row by itself proves nothing about
// the decoded fields.
struct Case {
  std::string what;
  std::string body;
  bool valid;
};

TEST(ReplyDecodingTest, OpenSubtitlesSearchReplies) {
  const std::string file = R"({"file_id":7,"file_name":"a.srt"})";
  // Pastes the text in as the attributes of a single entry with id "1", so that a row varies
  // nothing else. The text is not escaped and must itself be JSON where a row is meant to pass:
  // item("{}") gives {"data":[{"id":"1","attributes":{}}]}.
  auto item = [](const std::string& attributes) {
    return R"({"data":[{"id":"1","attributes":)" + attributes + "}]}";
  };
  // The rows fix where decoding is strict. Leaving out data, release or files is fine, yet an
  // explicit null is refused for data, release and language, while file_name takes one. A repeated
  // member fails only if the record names it: release twice is refused, x twice passes. An array
  // fills the members by position and may stop early, as ["zh-cn"] does, unless a required member
  // such as file_id is then lacking; a sixth value is one too many. The refused file id,
  // 9223372036854775808, is 2^63, one above the largest signed 64-bit number.
  for (const auto& c : std::vector<Case>{
           {"empty object", "{}", true},
           {"empty data", R"({"data":[]})", true},
           {"null data", R"({"data":null})", false},
           {"data of the wrong type", R"({"data":{}})", false},
           {"extra members anywhere",
            R"({"total_count":1,"data":[{"id":"1","type":"subtitle","attributes":{"x":[1,{"y":null}],"files":[{"file_id":7,"cd_number":1}]}}]})",
            true},
           {"item without attributes", R"({"data":[{"id":"1"}]})", false},
           {"item without id", R"({"data":[{"attributes":{}}]})", false},
           {"numeric id", R"({"data":[{"id":1,"attributes":{}}]})", false},
           {"attributes without files", item("{}"), true},
           {"null release", item(R"({"release":null})"), false},
           {"null language", item(R"({"language":null})"), false},
           {"fractional download count", item(R"({"download_count":1.5})"), false},
           {"negative download count", item(R"({"download_count":-1})"), false},
           {"integer ratings", item(R"({"ratings":7})"), true},
           {"text ratings", item(R"({"ratings":"7"})"), false},
           {"text file id", item(R"({"files":[{"file_id":"7"}]})"), false},
           {"file id beyond 64 bits", item(R"({"files":[{"file_id":9223372036854775808}]})"),
            false},
           {"negative file id", item(R"({"files":[{"file_id":-3}]})"), true},
           {"file without id", item(R"({"files":[{"file_name":"a.srt"}]})"), false},
           {"null file name", item(R"({"files":[{"file_id":7,"file_name":null}]})"), true},
           {"numeric file name", item(R"({"files":[{"file_id":7,"file_name":3}]})"), false},
           {"repeated named member", item(R"({"release":"a","release":"b"})"), false},
           {"repeated unnamed member", item(R"({"x":1,"x":2})"), true},
           {"repeated data", R"({"data":[],"data":[]})", false},
           {"attributes as an array",
            item(R"(["zh-cn","Release",12,6.5,[)" + file + "]]"), true},
           {"short array", item(R"(["zh-cn"])"), true},
           {"long array", item(R"(["zh-cn","r",1,1.0,[],"extra"])"), false},
           {"array with a wrong type", item(R"([1])"), false},
           {"file as an array", item(R"({"files":[[7,"a.srt"]]})"), true},
           {"file array without its id", item(R"({"files":[[]]})"), false},
           {"trailing blanks", "{} \n\t ", true},
           {"trailing text", "{} x", false},
           {"two values", "{}{}", false},
           {"not JSON", "<html></html>", false},
           {"empty body", "", false},
           {"top level array", "[]", true},
           {"top level null", "null", false},
           {"invalid UTF-8", "{\"data\":[{\"id\":\"\xFF\",\"attributes\":{}}]}", false},
       }) {
    // EXPECT rather than ASSERT, so that one wrong row does not hide the results of the rows after
    // it.
    EXPECT_EQ(decode_search_response(c.body).has_value(), c.valid) << c.what;
  }

  // The table shows only that the array form is accepted. Decoding it once more shows which
  // position fills which member: language, release, download_count, ratings, files, and inside a
  // file the id before the name.
  auto decoded = decode_search_response(item(R"(["zh-cn","Release",12,6.5,[)" + file + "]]"));
  ASSERT_TRUE(decoded);
  // Must hold before data[0] is read below, since indexing an empty list is undefined.
  ASSERT_EQ(decoded->data.size(), 1u);
  const auto& attributes = decoded->data[0].attributes;
  EXPECT_EQ(attributes.language, "zh-cn");
  EXPECT_EQ(attributes.release, "Release");
  EXPECT_EQ(attributes.download_count, 12u);
  // Exact comparison works here because 6.5 has an exact binary form.
  EXPECT_EQ(attributes.ratings, 6.5);
  ASSERT_EQ(attributes.files.size(), 1u);
  EXPECT_EQ(attributes.files[0].file_id, 7);
  EXPECT_EQ(attributes.files[0].file_name, "a.srt");
}

TEST(ReplyDecodingTest, OpenSubtitlesDownloadReplies) {
  // The link is the one member this reply cannot do without. It has to be a text given once, but
  // may be empty; file_name may be absent or null, and an unnamed member such as remaining is
  // passed over. In the array form the link comes first, so [] lacks it and fails.
  for (const auto& c : std::vector<Case>{
           {"link and name", R"({"link":"https://x/a.srt","file_name":"a.srt","remaining":5})",
            true},
           {"link only", R"({"link":"https://x/a.srt"})", true},
           {"null name", R"({"link":"","file_name":null})", true},
           {"no link", R"({"file_name":"a.srt"})", false},
           {"null link", R"({"link":null})", false},
           {"numeric link", R"({"link":5})", false},
           {"repeated link", R"({"link":"a","link":"b"})", false},
           {"array form", R"(["https://x/a.srt","a.srt"])", true},
           {"empty array", R"([])", false},
       }) {
    EXPECT_EQ(decode_download_response(c.body).has_value(), c.valid) << c.what;
  }
  // A null name leaves file_name without a value, whereas an empty text is kept as a value, so a
  // caller can still tell the two apart.
  auto nameless = decode_download_response(R"({"link":"L","file_name":null})");
  ASSERT_TRUE(nameless);
  EXPECT_FALSE(nameless->file_name);
  EXPECT_EQ(decode_download_response(R"({"link":"L","file_name":""})")->file_name, "");
}

TEST(ReplyDecodingTest, AssrtReplies) {
  // The members follow "id":5 directly, so the text has to begin with a comma. This is also how
  // the repeated id arises: passing ,"id":6 puts two ids in one entry.
  auto entry = [](const std::string& members) {
    return R"({"status":0,"sub":{"subs":[{"id":5)" + members + "}]}}";
  };
  // Null counts as absent for sub, lang and the error text, but is refused for status, subs,
  // filelist, vote_score, url and the names. The members error, errmsg and message fill the same
  // place, so two of them in one reply are a repetition and fail even though their names differ.
  // The array form of the reply is status, error, sub; a fourth value is refused.
  for (const auto& c : std::vector<Case>{
           {"status only", R"({"status":0})", true},
           {"nothing", R"({})", true},
           {"null sub", R"({"status":0,"sub":null})", true},
           {"sub without subs", R"({"status":0,"sub":{}})", true},
           {"null subs", R"({"status":0,"sub":{"subs":null}})", false},
           {"text status", R"({"status":"0"})", false},
           {"null status", R"({"status":null})", false},
           {"error as any value", R"({"status":1,"error":{"code":[1]}})", true},
           {"null error", R"({"status":1,"error":null})", true},
           {"errmsg", R"({"status":20001,"errmsg":"token 无效"})", true},
           {"errmsg and message", R"({"status":1,"errmsg":"a","message":"b"})", false},
           {"error and errmsg", R"({"status":1,"error":"a","errmsg":"b"})", false},
           {"full entry",
            entry(R"(,"native_name":"n","videoname":"v","subtype":"SSA","upload_time":"t","vote_score":73,"release_site":"s","filename":"f.rar","url":"u","lang":{"desc":"简","langlist":{}},"filelist":[{"f":"a.ass","url":"x","s":"1KB"}],"extra":1)"),
            true},
           {"entry without id", R"({"status":0,"sub":{"subs":[{}]}})", false},
           {"text id", R"({"status":0,"sub":{"subs":[{"id":"5"}]}})", false},
           {"fractional id", R"({"status":0,"sub":{"subs":[{"id":5.5}]}})", false},
           {"null vote score", entry(R"(,"vote_score":null)"), false},
           {"null file list", entry(R"(,"filelist":null)"), false},
           {"null url", entry(R"(,"url":null)"), false},
           {"null name", entry(R"(,"native_name":null)"), false},
           {"null lang", entry(R"(,"lang":null)"), true},
           {"lang of the wrong type", entry(R"(,"lang":"简")"), false},
           {"null desc", entry(R"(,"lang":{"desc":null})"), false},
           {"file with null name", entry(R"(,"filelist":[{"f":null,"url":"x"}])"), false},
           {"file as an array", entry(R"(,"filelist":[["a.ass","x"]])"), true},
           {"repeated id", entry(R"(,"id":6)"), false},
           {"entry as an array", R"({"status":0,"sub":{"subs":[[5,"n"]]}})", true},
           {"response as an array", R"([0,"message",{"subs":[]}])", true},
           {"long response array", R"([0,null,null,1])", false},
           {"trailing text", R"({"status":0} ok)", false},
       }) {
    EXPECT_EQ(decode_assrt_response(c.body).has_value(), c.valid) << c.what;
  }
  // An entry in object form holding a file in array form: the two forms may be mixed at different
  // depths, and the file's positions are f, then url.
  auto decoded = decode_assrt_response(
      entry(R"(,"native_name":"n","vote_score":73,"lang":{"desc":"简"},"filelist":[["a.ass","x"]])"));
  // The reply is tested before its sub, which is optional too; in the other order an empty reply
  // would be dereferenced.
  ASSERT_TRUE(decoded && decoded->sub);
  // at() throws if the list is empty, where an index would read past its end.
  const auto& subtitle = decoded->sub->subs.at(0);
  EXPECT_EQ(subtitle.id, 5);
  EXPECT_EQ(subtitle.native_name, "n");
  EXPECT_EQ(subtitle.vote_score, 73);
  ASSERT_TRUE(subtitle.lang);
  EXPECT_EQ(subtitle.lang->desc, "简");
  ASSERT_EQ(subtitle.filelist.size(), 1u);
  EXPECT_EQ(subtitle.filelist[0].f, "a.ass");
  EXPECT_EQ(subtitle.filelist[0].url, "x");
  // The text is sent as message but read from error, which shows that the other name leads to the
  // same member.
  auto with_message = decode_assrt_response(R"({"status":3,"message":"维护中"})");
  ASSERT_TRUE(with_message);
  EXPECT_EQ(with_message->error, "维护中");
}

}  // namespace
}  // namespace zoz::subtitles
