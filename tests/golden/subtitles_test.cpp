// The answers and reply readers of online subtitles: the offers and the
// download progress as the pages receive them, and what the readers of
// both services' replies make of good, odd and broken bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "golden.h"
#include "subtitles/provider_requests.h"
#include "subtitles/subtitle_records.h"
#include "support/json.h"

namespace zoz {
namespace {
using golden::expect_golden;
using golden::OutcomeTable;
using support::OrderedJson;
using namespace subtitles;

using golden::kMax64;

// Offers are checked as a full list, as an empty list and as a single record; progress records are
// checked one JSON text to a line.
TEST(SubtitleAnswersGolden, OffersAndProgress) {
  // The numeric ids reach both ends of the signed 64-bit range, which a double could not hold
  // exactly at the upper end. The texts include empty ones, a quote, a backslash, a tab and the
  // control character 1, which JSON must escape.
  const std::vector<SubtitleSearchResult> offers = {
      {"opensubtitles-123", 9001, "Movie.2024.简体.srt", "Movie \"2024\"", "下载 12 次 · 评分 6.5",
       "简体中文", "SRT", "6.5"},
      {"assrt-5", std::numeric_limits<std::int64_t>::min(), "", "", "", "", "", ""},
      {"", std::numeric_limits<std::int64_t>::max(), "a\\b/c\t.ass", "\x01", "", "未知", "ASS",
       "-"},
  };
  expect_golden("subtitles/offers.json", subtitle_search_results_to_json(offers));
  expect_golden("subtitles/offers-empty.json", subtitle_search_results_to_json({}));
  // This goes through the record's own conversion instead of the list function, so the two goldens
  // show whether a single offer looks the same as the first one in the list.
  OrderedJson one = offers.front();
  expect_golden("subtitles/offer.json", support::write_json(one));

  std::string progress;
  // The byte counts are chosen for the arithmetic: no total, half of the total, more than the
  // total, a total of zero, and values near the 64-bit limit, where multiplying before dividing
  // would overflow. The last record is filled in directly, so its 250 bypasses
  // make_download_progress and shows what the conversion to JSON does by itself.
  for (const auto& p : std::vector<SubtitleDownloadProgress>{
           make_download_progress("req-1", 0, std::nullopt, "downloading"),
           make_download_progress("req-1", 512, 1024, "downloading"),
           make_download_progress("req-1", 2048, 1024, "saved"),
           make_download_progress("", kMax64, kMax64, "saved"),
           make_download_progress("字幕", kMax64 - 1, kMax64, "downloading"),
           make_download_progress("r", 7, 0, "downloading"),
           SubtitleDownloadProgress{"raw", 1, 2, 250, "odd"},
       }) {
    OrderedJson json = p;
    progress += support::write_json(json) + "\n";
  }
  expect_golden("subtitles/download-progress.txt", progress);
}

// What a decoded reply holds, member by member, for comparing readers.
OrderedJson members_of(const SearchResponse& reply) {
  // Starting from an explicit array makes a reply without entries print as an empty list, so it
  // stays distinct from a refused reply, which outcome() prints as "invalid".
  OrderedJson data = OrderedJson::array();
  for (const auto& entry : reply.data) {
    OrderedJson files = OrderedJson::array();
    for (const auto& file : entry.attributes.files) {
      files.push_back({{"file_id", file.file_id}, {"file_name", file.file_name}});
    }
    // The members are copied out by hand instead of through a writer of the record, so the golden
    // shows what the reader stored, including the defaults of members the body left out.
    const auto& a = entry.attributes;
    data.push_back({{"id", entry.id},
                    {"attributes",
                     {{"language", a.language},
                      {"release", a.release},
                      {"download_count", a.download_count},
                      {"ratings", a.ratings},
                      {"files", files}}}});
  }
  return {{"data", data}};
}

// An overload for each reply type lets outcome() pick the right one from the type of its argument.
OrderedJson members_of(const DownloadResponse& reply) {
  return {{"link", reply.link}, {"file_name", reply.file_name}};
}

// The error is shown in two ways. The flag tells whether the reader kept any error value, and the
// text is what provider_error_text makes of it; the marker "<fallback>" shows where no text of the
// service's own was used.
OrderedJson members_of(const AssrtResponse& reply) {
  OrderedJson out = {{"status", reply.status},
                     {"error_is_null", reply.error.is_null()},
                     {"error_text", provider_error_text(reply.error, "<fallback>")}};
  // A reply without sub prints null here, while one whose list is empty prints an object with an
  // empty subs list. The two must stay apart in the golden.
  if (!reply.sub) {
    out["sub"] = nullptr;
    return out;
  }
  OrderedJson subs = OrderedJson::array();
  for (const auto& s : reply.sub->subs) {
    OrderedJson files = OrderedJson::array();
    for (const auto& f : s.filelist) files.push_back({{"f", f.f}, {"url", f.url}});
    // A missing lang prints as null, whereas a lang with an empty desc prints as an empty text.
    // Both branches are wrapped in OrderedJson because the conditional needs one common type.
    subs.push_back({{"id", s.id},
                    {"native_name", s.native_name},
                    {"videoname", s.videoname},
                    {"subtype", s.subtype},
                    {"upload_time", s.upload_time},
                    {"vote_score", s.vote_score},
                    {"release_site", s.release_site},
                    {"filename", s.filename},
                    {"url", s.url},
                    {"lang", s.lang ? OrderedJson(s.lang->desc) : OrderedJson(nullptr)},
                    {"filelist", files}});
  }
  out["sub"] = {{"subs", subs}};
  return out;
}

// Any reply type with a members_of overload can be passed. A refused body becomes the bare word
// "invalid", which cannot be mistaken for an accepted one, since those are printed as JSON
// objects.
template <class Reply>
std::string outcome(const std::optional<Reply>& reply) {
  if (!reply) return "invalid";
  return support::write_json(members_of(*reply));
}

// Gives lists inside one another: 3 levels make [[[]]]. Placed as a member of an object, the whole
// body is one level deeper than the number passed.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(SubtitleRepliesGolden, OpenSubtitlesReaderOutcomes) {
  // Wraps the given text as the attributes of one otherwise valid entry, so a refusal can be
  // traced to the attributes. The text may be an object or a list, which is how the positional
  // form is tried.
  auto item = [](const std::string& attributes) {
    return R"({"data":[{"id":"1","attributes":)" + attributes + "}]}";
  };
  const std::string file = R"({"file_id":7,"file_name":"a.srt"})";
  // Number cases step over the limits of their fields: 18446744073709551615 and ...616 for the
  // count, 9223372036854775807 and ...808 for the file id. Repeated keys are tried on known and on
  // unknown members, and at several levels. The final three bodies put 254, 255 and 256 lists
  // inside the outer object, so their full depths are 255, 256 and 257.
  const std::vector<std::string> search = {
      "{}",
      "[]",
      R"({"data":[]})",
      R"({"data":null})",
      R"({"data":{}})",
      R"({"total_count":1,"data":[{"id":"1","type":"subtitle","attributes":{"x":[1,{"y":null}],"files":[{"file_id":7,"cd_number":1}]}}]})",
      R"({"data":[{"id":"1"}]})",
      R"({"data":[{"attributes":{}}]})",
      R"({"data":[{"id":1,"attributes":{}}]})",
      item("{}"),
      item(R"({"language":"zh-cn","release":"Movie.2024.1080p","download_count":18446744073709551615,"ratings":6.5,"files":[)" + file + "]}"),
      item(R"({"release":null})"),
      item(R"({"download_count":1.5})"),
      item(R"({"download_count":-1})"),
      item(R"({"download_count":-0})"),
      item(R"({"download_count":1e2})"),
      item(R"({"download_count":18446744073709551616})"),
      item(R"({"ratings":7})"),
      item(R"({"ratings":-1e308})"),
      item(R"({"ratings":"7"})"),
      item(R"({"files":[{"file_id":"7"}]})"),
      item(R"({"files":[{"file_id":9223372036854775807}]})"),
      item(R"({"files":[{"file_id":9223372036854775808}]})"),
      item(R"({"files":[{"file_id":-9223372036854775808}]})"),
      item(R"({"files":[{"file_id":7.0}]})"),
      item(R"({"files":[{"file_name":"a.srt"}]})"),
      item(R"({"files":[{"file_id":7,"file_name":null}]})"),
      item(R"({"files":[{"file_id":7,"file_name":3}]})"),
      item(R"({"files":null})"),
      item(R"({"release":"a","release":"b"})"),
      item(R"({"x":1,"x":2})"),
      item(R"({"files":[{"file_id":1,"file_id":2}]})"),
      R"({"data":[],"data":[]})",
      R"({"data":[{"id":"1","attributes":{},"attributes":{}}]})",
      item(R"(["zh-cn","Release",12,6.5,[)" + file + "]]"),
      item(R"(["zh-cn"])"),
      item(R"([])"),
      item(R"(["zh-cn","r",1,1.0,[],"extra"])"),
      item(R"([1])"),
      item(R"({"files":[[7,"a.srt"]]})"),
      item(R"({"files":[[7]]})"),
      item(R"({"files":[[]]})"),
      item(R"({"files":[[7,"a.srt",1]]})"),
      R"({"data":[["1",{}]]})",
      R"({"data":[["1"]]})",
      R"([[]])",
      "{} \n\t ",
      "\xEF\xBB\xBF{}",
      " {}",
      "{} x",
      "{}{}",
      "<html></html>",
      "",
      "null",
      "\"data\"",
      "{\"data\":[{\"id\":\"\xFF\",\"attributes\":{}}]}",
      R"({"data":[{"id":"\u00e9\ud83d\ude00\u0000","attributes":{}}]})",
      R"({"data":[{"id":"\ud800","attributes":{}}]})",
      R"({"data":[{"id":"1","attributes":{"language":"zh"}}],"x":)" + nested(254) + "}",
      R"({"data":[{"id":"1","attributes":{"language":"zh"}}],"x":)" + nested(255) + "}",
      R"({"data":[{"id":"1","attributes":{"language":"zh"}}],"x":)" + nested(256) + "}",
  };
  OutcomeTable outcomes;
  // The body is the row's label, so the input stands beside its answer. Both overloads of
  // outcome's helper are chosen by the decoder's result type, so no case needs to name it.
  for (const std::string& body : search) outcomes.add(body, outcome(decode_search_response(body)));
  expect_golden("subtitles/opensubtitles-search-reader.txt", outcomes.text());

  // The link is tried missing, null, empty, as a number and given twice, while file_name is tried
  // missing, null and given twice. The repeated "remaining" is a member the printed reply does not
  // have, for comparison with the repeats of the two it does.
  const std::vector<std::string> download = {
      R"({"link":"https://x/a.srt","file_name":"a.srt","remaining":5})",
      R"({"link":"https://x/a.srt"})",
      R"({"link":"","file_name":null})",
      R"({"file_name":"a.srt"})",
      R"({"link":null})",
      R"({"link":5})",
      R"({"link":"a","link":"b"})",
      R"({"link":"a","file_name":"x","file_name":"y"})",
      R"({"link":"a","remaining":1,"remaining":2})",
      R"(["https://x/a.srt","a.srt"])",
      R"(["https://x/a.srt"])",
      R"(["https://x/a.srt",null,1])",
      R"([])",
      R"([null])",
      "{}",
      "[1]",
      "true",
  };
  // A table of its own keeps this reader's rows in a separate golden, so a change in one reader
  // does not disturb the other's file.
  OutcomeTable downloads;
  for (const std::string& body : download) {
    downloads.add(body, outcome(decode_download_response(body)));
  }
  expect_golden("subtitles/opensubtitles-download-reader.txt", downloads.text());
}

TEST(SubtitleRepliesGolden, AssrtReaderOutcomes) {
  // The added text follows "id":5 directly, so it must begin with a comma. Passing ,"id":6
  // therefore gives an entry with the id twice.
  auto entry = [](const std::string& members) {
    return R"({"status":0,"sub":{"subs":[{"id":5)" + members + "}]}}";
  };
  // The error text can arrive as error, errmsg or message at the top, or as message or msg inside
  // an error object. The cases give these alone, in pairs and repeated, so the golden shows which
  // pairs are accepted and which text wins. The deep errors use 253 to 256 lists, which with the
  // outer object makes full depths of 254 to 257. Later cases change one member of a single
  // subtitle entry, then try positional forms of the entry, of sub and of the whole reply.
  const std::vector<std::string> replies = {
      R"({"status":0})",
      R"({})",
      R"([])",
      R"({"status":0,"sub":null})",
      R"({"status":0,"sub":{}})",
      R"({"status":0,"sub":{"subs":null}})",
      R"({"status":0,"sub":{"subs":[]}})",
      R"({"status":"0"})",
      R"({"status":null})",
      R"({"status":-9223372036854775808})",
      R"({"status":9223372036854775808})",
      R"({"status":1,"error":{"code":[1]}})",
      R"({"status":1,"error":null})",
      R"({"status":1,"error":"token 无效"})",
      R"({"status":1,"error":"   "})",
      R"({"status":1,"error":{"message":"m","msg":"x"}})",
      R"({"status":1,"error":{"msg":"only msg"}})",
      R"({"status":1,"error":{"message":"first","message":"last"}})",
      R"({"status":1,"error":{"msg":"first","msg":"last","msg":"x"}})",
      R"({"status":1,"error":{"message":5}})",
      R"({"status":1,"error":12})",
      R"({"status":20001,"errmsg":"token 无效"})",
      R"({"status":3,"message":"维护中"})",
      R"({"status":3,"message":null})",
      R"({"status":1,"errmsg":"a","message":"b"})",
      R"({"status":1,"error":"a","errmsg":"b"})",
      R"({"status":1,"error":"a","message":"b"})",
      R"({"status":1,"error":"a","error":"b"})",
      R"({"status":1,"errmsg":"a","errmsg":"b"})",
      R"({"status":1,"status":2})",
      R"({"status":1,"error":)" + nested(253) + "}",
      R"({"status":1,"error":)" + nested(254) + "}",
      R"({"status":1,"error":)" + nested(255) + "}",
      R"({"status":1,"error":)" + nested(256) + "}",
      entry(R"(,"native_name":"n","videoname":"v","subtype":"SSA","upload_time":"t","vote_score":73,"release_site":"s","filename":"f.rar","url":"u","lang":{"desc":"简","langlist":{}},"filelist":[{"f":"a.ass","url":"x","s":"1KB"}],"extra":1)"),
      R"({"status":0,"sub":{"subs":[{}]}})",
      R"({"status":0,"sub":{"subs":[{"id":"5"}]}})",
      R"({"status":0,"sub":{"subs":[{"id":5.5}]}})",
      R"({"status":0,"sub":{"subs":[{"id":-5}]}})",
      entry(R"(,"vote_score":null)"),
      entry(R"(,"vote_score":7.25)"),
      entry(R"(,"filelist":null)"),
      entry(R"(,"filelist":[])"),
      entry(R"(,"url":null)"),
      entry(R"(,"native_name":null)"),
      entry(R"(,"lang":null)"),
      entry(R"(,"lang":"简")"),
      entry(R"(,"lang":{})"),
      entry(R"(,"lang":["繁"])"),
      entry(R"(,"lang":{"desc":null})"),
      entry(R"(,"lang":{"desc":"a","desc":"b"})"),
      entry(R"(,"filelist":[{"f":null,"url":"x"}])"),
      entry(R"(,"filelist":[["a.ass","x"]])"),
      entry(R"(,"filelist":[["a.ass"]])"),
      entry(R"(,"filelist":[["a.ass","x","y"]])"),
      entry(R"(,"id":6)"),
      R"({"status":0,"sub":{"subs":[[5,"n"]]}})",
      R"({"status":0,"sub":{"subs":[[]]}})",
      R"({"status":0,"sub":{"subs":[],"subs":[]}})",
      R"({"status":0,"sub":[[[5]]]})",
      R"([0,"message",{"subs":[]}])",
      R"([0,null,null])",
      R"([0,null,null,1])",
      R"([0])",
      R"({"status":0} ok)",
      "",
  };
  OutcomeTable outcomes;
  // Bodies that decode but report a failing status still print their members, because outcome()
  // looks just at whether decoding succeeded and not at the status.
  for (const std::string& body : replies) outcomes.add(body, outcome(decode_assrt_response(body)));
  expect_golden("subtitles/assrt-reader.txt", outcomes.text());
}

}  // namespace
}  // namespace zoz
