// Both searches against the double: what is sent, how replies become
// offers, and every failure class.
#include <gtest/gtest.h>

#include "subtitles_fixture.h"
#include "support/text.h"

namespace zoz::subtitles {
namespace {

using doubles::Answer;
using doubles::DoubleJson;
using doubles::SubtitlesDouble;

// Fills the double in two ways. Items from item() are added to its stock and found by its own
// search, which suits tests of the request; script() and offers_answer() queue a fixed reply,
// which suits tests of how a reply is read.
class OpenSubtitlesSearchTest : public SubtitlesTest {
 protected:
  // Makes an item whose file ids are ten times its own id plus the file's index: item("12", "r",
  // 2) gets files 120 and 121, named 12-0.ass and 12-1.ass. The id must start with a number, since
  // stoll throws otherwise, and more than ten files would run into the ids of the next item. With
  // files at 0 the item has none and should give no offer.
  doubles::OpenSubtitlesItem item(std::string id, std::string release, int files = 1) {
    doubles::OpenSubtitlesItem made;
    // Copied and not moved, because the loop below still needs the id for the file ids and names.
    made.id = id;
    made.release = std::move(release);
    made.language = "zh-cn";
    made.download_count = 42;
    made.ratings = 6.25;
    for (int i = 0; i < files; ++i) {
      made.files.push_back({std::stoll(id) * 10 + i, id + "-" + std::to_string(i) + ".ass", {}});
    }
    return made;
  }
  // Queues one answer for the next search request, ahead of whatever items the double holds. The
  // body goes out as given, so it may be broken JSON or no JSON at all.
  void script(const std::string& body, int status = 200) {
    Answer answer;
    answer.status = status;
    answer.body = body;
    double_.push_answer(SubtitlesDouble::kOpenSubtitlesSearch, {answer});
  }
  // A page of the service's answer around the items.
  void offers_answer(const DoubleJson& data) {
    // The count is taken from the data so that the two agree. The members around data are ones the
    // decoder passes over.
    script(DoubleJson{
        {"total_pages", 1},
        {"total_count", data.size()},
        {"per_page", 50},
        {"page", 1},
        {"data",
         data}}.dump());
  }
  // The default query matches the "Movie ..." releases the tests add, and the key is the one the
  // double accepts, so a failure comes from what the test arranged.
  support::CommandResult<std::vector<SubtitleSearchResult>> search(std::string query = "Movie",
                                                                   std::string language = "") {
    return search_opensubtitles(call(), double_.opensubtitles_key(), query, language);
  }
};

TEST_F(OpenSubtitlesSearchTest, SendsTheTrimmedQueryLanguageAndKey) {
  double_.add_opensubtitles_item(item("1", "Movie Title 2020"));
  // Key, query and language each carry blanks at their ends, the key also a tab. The checks on
  // sent[0] show them gone before the request was built.
  auto found = search_opensubtitles(call(), "  " + double_.opensubtitles_key() + " \t",
                                    "  Movie Title ", " zh-cn ");
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->size(), 1u);
  // Two blanks and an empty text both mean no language. The parameter is then left out altogether,
  // as sent[1] and sent[2] show, and not sent with an empty value.
  ASSERT_TRUE(search("Movie", "  "));
  ASSERT_TRUE(search("Movie", ""));

  // As the service wants them, so that none is redirected: sorted by
  // name, values in lower case.
  auto sent = double_.requests_to(SubtitlesDouble::kOpenSubtitlesSearch);
  // Three searches, three requests: a redirect followed at the double would show up here as a
  // fourth.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "GET");
  // The whole query is compared, which fixes the order of the parameters as well as their text: "
  // Movie Title " becomes movie+title, and languages sorts before query.
  EXPECT_EQ(sent[0].query, "languages=zh-cn&query=movie+title");
  EXPECT_EQ(sent[0].header("Api-Key"), double_.opensubtitles_key());
  EXPECT_EQ(sent[0].header("User-Agent"), "QelKestrin/0.1.0");
  EXPECT_EQ(sent[0].header("Accept"), "*/*");
  // This service gets its key in Api-Key only; the ASSRT search does it the other way round, with
  // Authorization and no Api-Key.
  EXPECT_FALSE(sent[0].has_header("Authorization"));
  EXPECT_EQ(sent[1].query, "query=movie");
  EXPECT_EQ(sent[2].query, "query=movie");
}

// Uses input that needs each kind of rewriting at once: outer blanks, capitals in the query and in
// the language, and an apostrophe, which goes out as %27.
TEST_F(OpenSubtitlesSearchTest, NoSearchCostsARedirect) {
  doubles::OpenSubtitlesItem found = item("940630", "Ender's Game 2013 KORSUB HDRip");
  found.language = "pt-BR";
  double_.add_opensubtitles_item(found);
  auto results =
      search_opensubtitles(call(), double_.opensubtitles_key(), " Ender's GAME ", "pt-BR");
  ASSERT_TRUE(results) << results.error().message;
  ASSERT_EQ(results->size(), 1u);
  // Lower case applies to the request only. The offer shows the language in the spelling the reply
  // used, as pt-BR has no label of its own.
  EXPECT_EQ(results->front().language, "pt-BR");
  auto sent = double_.requests_to(SubtitlesDouble::kOpenSubtitlesSearch);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "languages=pt-br&query=ender%27s+game");
}

TEST_F(OpenSubtitlesSearchTest, ReleaseNamesShowAFormatOnlyWhenTheyEndInOne) {
  // The shapes of the service's answers: file names that are release
  // names without an extension, languages written "zh-CN", "pt-BR".
  struct Offer {
    std::string file_name;
    std::string language;
    std::string format;
    std::string label;
  };
  // A name such as ...subsynchro.com or ...CD1 has a last part that is no subtitle format, so the
  // offer falls back to SRT; only ....chs.ass yields ASS. The labels ignore case, so that zh-CN
  // and EN are recognized, and a code without a label, such as de, is shown as it came. The format
  // in the first row is not checked, because that offer is given one by the service further down.
  const std::vector<Offer> offers = {
      {"Enders.Game.2013.1080p.BluRay.x264-SPARKS", "de", "SRT", "de"},
      {"endersgame-1080p", "zh-CN", "SRT", "简体中文"},
      {"Enders.Game.2013.BDRip.X264-SPARKS", "zh-TW", "SRT", "繁体中文"},
      {"man.of.steel.2013.720p.bluray.x264-felony.www.subsynchro.com", "EN", "SRT", "English"},
      {"Enders.Game.2013.DVDRip.CD1", "pt-BR", "SRT", "pt-BR"},
      {"Enders.Game.2013.720p.BluRay.x264-SPARKS.chs.ass", "ze", "ASS", "中英双语"},
  };
  DoubleJson data = DoubleJson::array();
  for (std::size_t i = 0; i < offers.size(); ++i) {
    // Each item has exactly one file, because an item without files gives no offer and position i
    // of the result would then no longer be row i of the table.
    data.push_back(
        {{"id", std::to_string(100 + i)},
         {"type", "subtitle"},
         {"attributes",
          {{"language", offers[i].language},
           {"download_count", 352},
           {"ratings", 0.0},
           {"release", "Enders Game " + std::to_string(i)},
           {"files",
            {{{"file_id", 200 + i}, {"cd_number", 1}, {"file_name", offers[i].file_name}}}}}}});
  }
  // The service's own format, where an answer gives one; of another type
  // it costs nothing.
  data[0]["attributes"]["format"] = "ass";
  // A number neither fails the reply nor reaches the offer: the format is taken from the name
  // endersgame-1080p instead and is SRT.
  data[1]["attributes"]["format"] = 3;
  offers_answer(data);
  auto found = search();
  ASSERT_TRUE(found) << found.error().message;
  // Has to stop the test on a mismatch, since the loops below index the result by the table's
  // rows.
  ASSERT_EQ(found->size(), offers.size());
  // The service's "ass" wins over the SRT that the name alone would give, and is shown in
  // capitals.
  EXPECT_EQ((*found)[0].format, "ASS");
  // Starts at 1 because the first row's SRT has been overruled by the service's format.
  for (std::size_t i = 1; i < offers.size(); ++i) {
    EXPECT_EQ((*found)[i].format, offers[i].format) << offers[i].file_name;
  }
  for (std::size_t i = 0; i < offers.size(); ++i) {
    EXPECT_EQ((*found)[i].language, offers[i].label) << offers[i].language;
    EXPECT_EQ((*found)[i].file_name, offers[i].file_name);
  }
}

TEST_F(OpenSubtitlesSearchTest, BlankKeyOrQueryIsRefusedBeforeAnyRequest) {
  // U+3000 is the ideographic space, so a query of Chinese blanks has to count as blank just like
  // one of ordinary spaces.
  for (auto [key, query] : std::vector<std::pair<std::string, std::string>>{
           {"   ", "Movie"}, {"", "Movie"}, {double_.opensubtitles_key(), " \u3000 "}}) {
    auto refused = search_opensubtitles(call(), key, query, "");
    ASSERT_FALSE(refused);
    // The error is compared as a whole. Its last value marks it as not retryable, since the same
    // input would be refused again.
    EXPECT_EQ(refused.error(), support::new_flagged_command_error(
                                   "subtitle_search_parameters_missing",
                                   "字幕搜索需要 OpenSubtitles API Key 和影片名称", false));
  }
  EXPECT_EQ(double_.requests().size(), 0u);
}

TEST_F(OpenSubtitlesSearchTest, ItemsBecomeOffers) {
  // One item for each rule. Item 11 has two files and is offered once, with the first. Items 12
  // and 13 have a null and a blank file name and get their id with .srt instead. Their release is
  // blank or missing, so the file name also becomes the title. Items 15 and 16, with an empty list
  // and with no list of files, give no offer.
  script(R"({"data":[
    {"id":"11","attributes":{"language":"zh-cn","release":"Show.S01E02","download_count":1500,
      "ratings":6.25,"files":[{"file_id":110,"file_name":"Show.S01E02.CHS.ass"},
                              {"file_id":111,"file_name":"second.srt"}]}},
    {"id":"12","attributes":{"language":"ze","release":"   ","files":[{"file_id":120,"file_name":null}]}},
    {"id":"13","attributes":{"language":"pt-br","files":[{"file_id":130,"file_name":"  "}]}},
    {"id":"14","attributes":{"language":"","release":"r","ratings":7,"files":[{"file_id":140,"file_name":" a.Vtt "}]}},
    {"id":"15","attributes":{"language":"en","release":"no files","files":[]}},
    {"id":"16","attributes":{"release":"no files member"}}
  ]})");
  auto found = search();
  ASSERT_TRUE(found) << found.error().message;
  // The values are id, file id, file name, title, detail, language, format and rating. A missing
  // download count shows as 0 and a missing rating as 0.0. The rating is written with one decimal,
  // and 6.25, which lies exactly between two such values, goes to the even digit: 6.2.
  std::vector<SubtitleSearchResult> expected = {
      {"11", 110, "Show.S01E02.CHS.ass", "Show.S01E02", "1500 次下载", "简体中文", "ASS", "6.2"},
      {"12", 120, "12.srt", "12.srt", "0 次下载", "中英双语", "SRT", "0.0"},
      {"13", 130, "13.srt", "13.srt", "0 次下载", "pt-br", "SRT", "0.0"},
      {"14", 140, " a.Vtt ", "r", "0 次下载", "未知语言", "VTT ", "7.0"},
  };
  EXPECT_EQ(*found, expected);
}

TEST_F(OpenSubtitlesSearchTest, AtMostThirtyOffersAndEmptyReplies) {
  for (int i = 1; i <= 45; ++i) {
    // Two of the early items have no file, which tells whether the limit counts items or offers.
    // Thirty offers out of items 1 to 32 without 3 and 8 end at id 32; cutting the list at thirty
    // items first would leave 28 offers, ending at id 30.
    int files = (i == 3 || i == 8) ? 0 : 1;
    double_.add_opensubtitles_item(item(std::to_string(i), "Movie " + std::to_string(i), files));
  }
  auto found = search();
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 30u);
  EXPECT_EQ(found->front().id, "1");
  EXPECT_EQ(found->back().id, "32");

  // The 45 items are still in the double, but a scripted body is answered in their place. No data,
  // empty data and a mere count are each a successful search without offers, not an invalid reply.
  for (const char* empty : {"{}", R"({"data":[]})", R"({"total_count":0})"}) {
    script(empty);
    auto none = search();
    ASSERT_TRUE(none) << empty;
    EXPECT_TRUE(none->empty());
  }
}

TEST_F(OpenSubtitlesSearchTest, FailuresOfEachClass) {
  // `arrange` prepares the double for one row and may do nothing; the error is compared in full,
  // so code, text and the retryable mark all have to match.
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string key;
    support::CommandError error;
  };
  auto invalid = support::new_flagged_command_error("subtitle_search_response_invalid",
                                                    "OpenSubtitles 返回了无法解析的数据", true);
  // The HTTP status is judged before the body. An HTML page with status 503 is a rejection, worded
  // with the status because the page holds no message, while HTML with status 200 is an invalid
  // reply. The first row arranges nothing: the double itself refuses the key, and its message is
  // passed on as the error's text.
  std::vector<Case> cases = {
      {"a key the service refuses", [] {}, "wrong-key",
       support::new_flagged_command_error("subtitle_search_rejected",
                                          "You cannot consume this service", true)},
      {"a rejection without a message", [this] { script("<html>busy</html>", 503); },
       double_.opensubtitles_key(),
       support::new_flagged_command_error(
           "subtitle_search_rejected", "OpenSubtitles 搜索失败（HTTP 503 Service Unavailable）",
           true)},
      {"null data", [this] { script(R"({"data":null})"); }, double_.opensubtitles_key(), invalid},
      {"an item without attributes", [this] { script(R"({"data":[{"id":"1"}]})"); },
       double_.opensubtitles_key(), invalid},
      {"HTML with status 200", [this] { script("<html></html>"); }, double_.opensubtitles_key(),
       invalid},
      {"an endless body", [this] {
         // The body never ends by itself, so the search has to stop reading on its own. It then
         // reports an invalid reply and not a network failure.
         Answer endless;
         endless.body = "[[[[";
         endless.delivery.endless = true;
         double_.push_answer(SubtitlesDouble::kOpenSubtitlesSearch, {endless});
       },
       double_.opensubtitles_key(), invalid},
  };
  for (const auto& c : cases) {
    // Runs directly before its own search, because a queued answer goes to whichever search comes
    // next.
    c.arrange();
    auto failed = search_opensubtitles(call(), c.key, "Movie", "");
    ASSERT_FALSE(failed) << c.what;
    EXPECT_EQ(failed.error(), c.error) << c.what;
  }

  // Relies on nothing listening on port 1 of the local machine, so that connecting fails. The
  // change holds for later searches too, which is why the base is set back below.
  services.opensubtitles_base = "http://127.0.0.1:1/api/v1";
  auto unreachable = search();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(),
            support::new_flagged_command_error("subtitle_search_network_failed",
                                               "连接 OpenSubtitles 失败", true));
  // A key holding a line break is never sent.
  services.opensubtitles_base = double_.opensubtitles_base();
  // The rows above have already sent requests, so the count before and after is compared instead
  // of expecting none.
  std::size_t before = double_.requests().size();
  auto unsafe = search_opensubtitles(call(), "abc\r\nX-Injected: 1", "Movie", "");
  ASSERT_FALSE(unsafe);
  // The line break would end the header and begin another one. The search fails with the code of a
  // network failure although no connection was needed to find this out.
  EXPECT_EQ(unsafe.error().code, "subtitle_search_network_failed");
  EXPECT_EQ(double_.requests().size(), before);
}

// Here script() takes a JSON value and answers it as JSON. Tests that need a malformed body,
// another status or a stall push an Answer of their own.
class AssrtSearchTest : public SubtitlesTest {
 protected:
  void script(const DoubleJson& body) {
    double_.push_answer(SubtitlesDouble::kAssrtSearch, {Answer::json(body)});
  }
  support::CommandResult<std::vector<SubtitleSearchResult>> search(std::string query = "Movie",
                                                                   std::string language = "") {
    return search_assrt(call(), double_.assrt_token(), query, language);
  }
  // Puts a list of entries into the envelope of a success, status 0, so that a test has to write
  // only the entries.
  static DoubleJson entries(DoubleJson subs) {
    return {{"status", 0}, {"sub", {{"subs", std::move(subs)}}}};
  }
};

TEST_F(AssrtSearchTest, TheInputCheckCountsCharacters) {
  auto missing = support::new_flagged_command_error(
      "subtitle_search_parameters_missing", "ASSRT 搜索需要个人 Token，影片名称至少 3 个字符",
      false);
  struct Case {
    std::string token;
    std::string query;
    bool passes;
  };
  std::string token = double_.assrt_token();
  // The minimum of three is counted in characters after trimming. 字幕 is two characters but six
  // bytes in UTF-8, and a字 is two characters in four bytes, so a count of bytes would wrongly let
  // both pass. " ab " is four characters long, yet only two remain without the blanks.
  std::vector<Case> cases = {
      {token, "ab", false},        {token, " ab ", false},     {token, "abc", true},
      {token, "  abc  ", true},    {token, "字幕", false},     {token, "字幕组", true},
      {token, "a字", false},       {"   ", "Movie", false},    {"", "Movie", false},
      {" " + token + " ", "abc", true},
  };
  // Grows only with the rows that pass. Comparing it with the double's count after each row shows
  // at once which refused input was sent after all.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    auto result = search_assrt(call(), c.token, c.query, "");
    if (c.passes) {
      EXPECT_TRUE(result) << c.query << ": " << (result ? "" : result.error().message);
      ++sent;
    } else {
      ASSERT_FALSE(result) << c.query;
      EXPECT_EQ(result.error(), missing) << c.query;
    }
    EXPECT_EQ(double_.count(SubtitlesDouble::kAssrtSearch), sent) << c.query;
  }
  // Holds only the rows that passed, so the indexes are not those of the table: 0 is "abc", 1 is
  // the same with blanks around it, and 2 is 字幕组.
  auto requests = double_.requests_to(SubtitlesDouble::kAssrtSearch);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].query, "q=abc&cnt=15&is_file=1");
  EXPECT_EQ(requests[1].query, "q=abc&cnt=15&is_file=1");
  // Compared through param() as text, so this check does not depend on how the characters are
  // escaped in the query.
  EXPECT_EQ(requests[2].param("q"), "字幕组");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(requests[0].header("User-Agent"), "QelKestrin/0.2.7");
  EXPECT_FALSE(requests[0].has_header("Api-Key"));
}

TEST_F(AssrtSearchTest, EntriesBecomeOffersFilteredByLanguage) {
  doubles::AssrtEntry full;
  full.id = 5;
  full.native_name = "片名";
  full.videoname = "Movie.2020";
  full.subtype = "SSA";
  full.upload_time = " 2024-01-02 ";
  // Votes run to 100 and ratings to 10, so 73 becomes 7.3. The result is kept between 0 and 10:
  // the 150 of the next entry gives 10.0 and the -5 of the third gives 0.0.
  full.vote_score = 73;
  full.release_site = " 字幕组 ";
  full.lang_desc = " 简体 双语 ";
  full.files = {{"a.ass", {}, std::nullopt}};
  doubles::AssrtEntry plain;
  plain.id = 6;
  plain.native_name = "  ";
  plain.videoname = "Movie.Other";
  plain.subtype = "VobSub";
  plain.vote_score = 150;
  plain.files = {{"b.sub", {}, std::nullopt}};
  doubles::AssrtEntry bare;
  bare.id = 7;
  bare.native_name = "Movie";
  bare.vote_score = -5;
  bare.upload_time = "2023";
  bare.lang_desc = "繁体";
  bare.files = {{"c.srt", {}, std::nullopt}};
  doubles::AssrtEntry archive_only;  // counts as an entry with files
  archive_only.id = 8;
  archive_only.videoname = "Movie archive";
  archive_only.files = {{"x.rar", {}, std::nullopt}};
  // The order matters, because the offers are compared with a list in this same order.
  for (auto* entry : {&full, &plain, &bare, &archive_only}) double_.add_assrt_entry(*entry);

  auto all = search("Movie");
  ASSERT_TRUE(all) << all.error().message;
  // The file name is made from the id and the format, not taken from the entry's files. The title
  // is native_name, or videoname where that is blank. The detail joins site and time with a dot
  // and leaves out whichever is missing, so the third entry shows just "2023" and the second
  // nothing.
  std::vector<SubtitleSearchResult> expected = {
      {"assrt-5", 5, "assrt-5.ass", "片名", "字幕组 · 2024-01-02", "简体 双语", "ASS", "7.3"},
      {"assrt-6", 6, "assrt-6.sub", "Movie.Other", "", "未知语言", "SUB", "10.0"},
      {"assrt-7", 7, "assrt-7.srt", "Movie", "2023", "繁体", "SRT", "0.0"},
      {"assrt-8", 8, "assrt-8.srt", "Movie archive", "", "未知语言", "SRT", "0.0"},
  };
  EXPECT_EQ(*all, expected);

  // Filtering happens on the reply, by the language text of each entry. Simplified Chinese drops
  // only entry 7, marked 繁体; entries 6 and 8 name no language and are kept, since nothing says
  // they do not fit.
  auto simplified = search("Movie", " zh-cn ");
  ASSERT_TRUE(simplified);
  std::vector<std::string> ids;
  for (const auto& result : *simplified) ids.push_back(result.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"assrt-5", "assrt-6", "assrt-8"}));
  // Only zh-cn narrows the list in this test: neither zh-tw nor ja removes an entry, not even the
  // one marked as simplified.
  auto traditional = search("Movie", "zh-tw");
  ASSERT_TRUE(traditional);
  EXPECT_EQ(traditional->size(), 4u);
  auto other = search("Movie", "ja");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size(), 4u);
  // The language never goes to the service.
  for (const auto& request : double_.requests_to(SubtitlesDouble::kAssrtSearch)) {
    EXPECT_EQ(request.query.find("lang"), std::string::npos);
  }

  // The inner braces make one entry with nothing but an id and the outer ones the list around it.
  script(entries({{{"id", 9}}}));
  auto nameless = search();
  ASSERT_TRUE(nameless);
  ASSERT_EQ(nameless->size(), 1u);
  // Without native_name and videoname the title falls back to the made-up file name, so it is not
  // left empty.
  EXPECT_EQ(nameless->front().title, "assrt-9.srt");
  EXPECT_EQ(nameless->front().language, "未知语言");
}

TEST_F(AssrtSearchTest, TheServicesStatusAndReplyShapes) {
  // A row without an error expects success with an empty list of offers.
  struct Case {
    std::string what;
    std::string body;
    std::optional<support::CommandError> error;
  };
  auto rejected = [](std::string message, bool retryable) {
    return support::new_flagged_command_error("subtitle_search_rejected", std::move(message),
                                              retryable);
  };
  auto invalid = support::new_flagged_command_error("subtitle_search_response_invalid",
                                                    "ASSRT 返回了无法解析的数据", true);
  // The status decides whether to retry, not the text: "token 无效" is final under 20001 but
  // retryable under 1. The message comes from the reply's text, also from msg inside an error
  // object, and a blank or missing one gives way to a sentence with the status number. With a
  // status other than 0, a "subs" that is an object must not spoil the refusal; the same shape
  // with status 0 is an invalid reply.
  std::vector<Case> cases = {
      {"no sub", R"({"status":0})", std::nullopt},
      {"null sub", R"({"status":0,"sub":null})", std::nullopt},
      {"sub without subs", R"({"status":0,"sub":{}})", std::nullopt},
      {"token refused", R"({"status":20001,"errmsg":"token 无效"})", rejected("token 无效", false)},
      {"another status", R"({"status":1,"errmsg":"token 无效"})", rejected("token 无效", true)},
      {"no usable text", R"({"status":101,"errmsg":"  "})",
       rejected("ASSRT 搜索失败（状态 101）", true)},
      {"negative status", R"({"status":-2})", rejected("ASSRT 搜索失败（状态 -2）", true)},
      {"error object", R"({"status":3,"error":{"msg":"维护中"}})", rejected("维护中", true)},
      {"errmsg and message", R"({"status":1,"errmsg":"a","message":"b"})", invalid},
      // The service's refusals carry a "sub" whose "subs" is an object.
      {"search engine unavailable",
       doubles::assrt_error(30002, "search engine is unavailable").dump(),
       rejected("search engine is unavailable", true)},
      {"refused token, the service's shape", doubles::assrt_error(20001, "token 无效").dump(),
       rejected("token 无效", false)},
      {"a refusal without a text", R"({"sub":{"result":"failed","subs":{}},"status":30002})",
       rejected("ASSRT 搜索失败（状态 30002）", true)},
      {"entries of another shape on success", R"({"status":0,"sub":{"subs":{}}})", invalid},
      {"entry without id", R"({"status":0,"sub":{"subs":[{}]}})", invalid},
      {"text id", R"({"status":0,"sub":{"subs":[{"id":"1"}]}})", invalid},
      {"null vote score", R"({"status":0,"sub":{"subs":[{"id":1,"vote_score":null}]}})", invalid},
      {"null file list", R"({"status":0,"sub":{"subs":[{"id":1,"filelist":null}]}})", invalid},
      {"null url", R"({"status":0,"sub":{"subs":[{"id":1,"url":null}]}})", invalid},
  };
  for (const auto& c : cases) {
    Answer answer;
    // The body is sent as the row's exact text, which a JSON value passed to script() could not
    // promise.
    answer.body = c.body;
    double_.push_answer(SubtitlesDouble::kAssrtSearch, {answer});
    auto result = search();
    if (!c.error) {
      ASSERT_TRUE(result) << c.what;
      EXPECT_TRUE(result->empty()) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
    }
  }
  // The double's own answer to a wrong token.
  auto refused = search_assrt(call(), "wrongtoken", "Movie", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), rejected("token 无效", false));

  Answer html;
  html.status = 502;
  html.content_type = "text/html";
  html.body = "<html>Bad gateway</html>";
  double_.push_answer(SubtitlesDouble::kAssrtSearch, {html});
  auto gateway = search();
  ASSERT_FALSE(gateway);
  // A failing HTTP status is named with its phrase, "HTTP 502 Bad Gateway", which sets it apart
  // from a status inside the service's own reply, written as 状态 and a number.
  EXPECT_EQ(gateway.error(), rejected("ASSRT 搜索失败（HTTP 502 Bad Gateway）", true));
}

TEST_F(AssrtSearchTest, AStalledServiceEndsAsANetworkFailure) {
  // Has to be set before the search starts; two seconds keep the test short.
  services.stall_window = std::chrono::seconds(2);
  Answer stalled;
  stalled.stall = true;
  double_.push_answer(SubtitlesDouble::kAssrtSearch, {stalled});
  auto result = search();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), support::new_flagged_command_error("subtitle_search_network_failed",
                                                               "连接 ASSRT 失败", true));
  // Released only after the search has given up. Done earlier, the answer could arrive and the
  // stall would go untested.
  double_.release_stalls();
}

}  // namespace
}  // namespace zoz::subtitles
