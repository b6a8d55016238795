// The pure rules of online subtitles: labels, file-name rules, the service's
// error texts and the messages of rejected replies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "subtitles/provider_requests.h"
#include "subtitles/subtitle_labels.h"
#include "subtitles/subtitle_records.h"
#include "support/json.h"

namespace zoz::subtitles {
namespace {

// Matching ignores letter case but doesn't trim. " en" finds no label and comes back unchanged, as
// does any code without one here: "pt-BR" and "pt-br" each keep their own spelling. The empty code
// has a label of its own.
TEST(SubtitleLabelsTest, LanguageLabelsMatchCodesInAnyLetterCase) {
  struct Case {
    std::string code;
    std::string label;
  };
  for (const auto& c : std::vector<Case>{{"", "未知语言"},
                                         {"ze", "中英双语"},
                                         {"en", "English"},
                                         {"zh-cn", "简体中文"},
                                         {"zh-tw", "繁体中文"},
                                         {"ZE", "中英双语"},
                                         {" en", " en"},
                                         {"zh-CN", "简体中文"},
                                         {"ZH-TW", "繁体中文"},
                                         {"EN", "English"},
                                         {"pt-BR", "pt-BR"},
                                         {"pt-br", "pt-br"}}) {
    // The brackets make a leading space or an empty code visible in the failure output.
    EXPECT_EQ(subtitle_language_label(c.code), c.label) << "[" << c.code << "]";
  }
}

// The two functions differ in range and letter case. The one for file names returns whatever
// extension it finds, in upper case, while the one for free text maps onto a few lower-case
// formats. Both fall back to SRT.
TEST(SubtitleLabelsTest, FormatsFromFileNamesAndTexts) {
  struct Case {
    std::string name;
    std::string format;
  };
  // Only what follows the last dot counts, so "x.tar.gz" gives GZ, although that is no subtitle
  // format. A name with no extension, or with nothing after its dot, falls back to SRT. For ".srt"
  // the extension and the fallback give the same answer, so that row can't tell them apart.
  for (const auto& c : std::vector<Case>{{"Movie.2020.chs.ass", "ASS"},
                                         {".srt", "SRT"},
                                         {"movie.", "SRT"},
                                         {"dir/sub.Vtt", "VTT"},
                                         {"D:\\subs\\a.ssa", "SSA"},
                                         {"noext", "SRT"},
                                         {"", "SRT"},
                                         {"..", "SRT"},
                                         {"a/..", "SRT"},
                                         {"C:", "SRT"},
                                         {"x.tar.gz", "GZ"},
                                         {"字幕.Ass", "ASS"}}) {
    EXPECT_EQ(subtitle_format_from_file_name(c.name), c.format) << c.name;
  }
  // The text is searched for parts, not compared whole: "pass" gives ass because it contains it.
  // "SubRip" contains "sub" just as "VobSub" does, yet must give srt, so a bare search for "sub"
  // can't decide between the two.
  for (const auto& c : std::vector<Case>{{"SSA", "ass"},
                                         {"ASS/SSA", "ass"},
                                         {"VobSub", "sub"},
                                         {"MicroDVD", "sub"},
                                         {"SubRip", "srt"},
                                         {"", "srt"},
                                         {"pass", "ass"}}) {
    EXPECT_EQ(subtitle_format_from_text(c.name), c.format) << c.name;
  }
}

// The name's extension wins if it is a known subtitle one: "Movie.SUB" stays SUB though the
// service says srt. Otherwise the service's format is used, trimmed and in upper case, and SRT
// comes last.
TEST(SubtitleLabelsTest, TheFormatOfAnOfferComesFromASubtitleExtensionOnly) {
  struct Case {
    std::string name;
    // std::nullopt means that the service named no format; a blank text has the same effect.
    std::optional<std::string> service;
    std::string format;
  };
  // In " a.Vtt " the trailing space doesn't stop the extension from being recognised, but it stays
  // in the result, "VTT ". The service's " webvtt " does lose its spaces.
  for (const auto& c : std::vector<Case>{
           {"Show.S01E02.CHS.ass", std::nullopt, "ASS"},
           {" a.Vtt ", std::nullopt, "VTT "},
           {"Movie.SUB", "srt", "SUB"},
           // Release names, the service's usual file names.
           {"Enders.Game.2013.BDRip.X264-SPARKS", std::nullopt, "SRT"},
           {"man.of.steel.2013.720p.bluray.www.subsynchro.com", std::nullopt, "SRT"},
           {"Enders Game 2013 KORSUB HDRip XViD NO1KNOWS-fre", std::nullopt, "SRT"},
           {"movie.cd1", std::nullopt, "SRT"},
           {"endersgame-1080p", std::nullopt, "SRT"},
           {"Enders.Game.2013.BDRip.X264-SPARKS", "ass", "ASS"},
           {"Enders.Game.2013.BDRip.X264-SPARKS", " webvtt ", "WEBVTT"},
           {"Enders.Game.2013.BDRip.X264-SPARKS", "  ", "SRT"},
           {"x.tar.gz", std::nullopt, "SRT"},
           {"x.smi", std::nullopt, "SMI"},
           {"x.txt", std::nullopt, "TXT"},
           {"", std::nullopt, "SRT"},
       }) {
    EXPECT_EQ(subtitle_format_of_offer(c.name, c.service), c.format) << c.name;
  }
  // Letter case and surrounding spaces are ignored here, which lets a name that ends in a space
  // still count.
  for (const char* extension : {"srt", "ASS", " vtt ", "Sub", "idx", "sup"}) {
    EXPECT_TRUE(is_subtitle_file_extension(extension)) << extension;
  }
  // These include the endings of release names and sites, where the text after the last dot is no
  // extension at all. Accepting them would show "X264-SPARKS" as a format.
  for (const char* extension : {"", "x264-SPARKS", "COM", "CD1", "mkv", "zip", "1080p"}) {
    EXPECT_FALSE(is_subtitle_file_extension(extension)) << extension;
  }
}

// Both numbers must be found together; a season alone, as in "S07.1080p", gives nothing. Leading
// zeros don't matter, and a name with two episodes gives the first: "S01E01E02" is season 1,
// episode 1.
TEST(SubtitleLabelsTest, SeasonAndEpisodeOfAName) {
  struct Case {
    std::string name;
    std::optional<SeasonEpisode> found;
  };
  // The refusals guard against look-alikes: "1920x1080" has the shape of "7x05", and "S2019E01"
  // has too long a season. A Latin letter right before the S rules out "DS07E05", but a Chinese
  // character there doesn't, since such titles are often written without a space.
  for (const auto& c : std::vector<Case>{
           {"The.Big.Bang.Theory.S07E05.720p.HDTV.X264-DIMENSION.srt", SeasonEpisode{7, 5}},
           {"the big bang theory s7e5", SeasonEpisode{7, 5}},
           {"Show S07 E05 Title", SeasonEpisode{7, 5}},
           {"Show.S07.E105.ass", SeasonEpisode{7, 105}},
           {"Show.S01E01E02.mkv", SeasonEpisode{1, 1}},
           {"Show.S01E01-E02.mkv", SeasonEpisode{1, 1}},
           {"天才理论传S07E05", SeasonEpisode{7, 5}},
           {"Show - 7x05 - Title.srt", SeasonEpisode{7, 5}},
           {"生活大爆炸 第7季第5集.ass", SeasonEpisode{7, 5}},
           {"生活大爆炸 第 7 季 第 05 集", SeasonEpisode{7, 5}},
           {"The.Big.Bang.Theory.S07.1080p.WEB-DL", std::nullopt},
           {"Movie.1920x1080.mkv", std::nullopt},
           {"Movie.2013.720p.x264", std::nullopt},
           {"DS07E05", std::nullopt},
           {"S2019E01", std::nullopt},
           {"assrt-618200.srt", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(season_episode_in(c.name), c.found) << c.name;
  }
}

// The filter drops a result only when its language text speaks against the wanted code. A blank
// text passes, and so does any text for a code without a rule, such as "ja" or the empty one.
TEST(SubtitleLabelsTest, LanguageFilterOfTheAssrtSearch) {
  struct Case {
    std::string text;
    std::string code;
    bool matches;
  };
  // "双语" alone satisfies zh-tw, and "简 繁 双语" satisfies zh-cn. For ze a single language isn't
  // enough: "简体" fails where "中英双语" passes.
  for (const auto& c : std::vector<Case>{{"繁体", "zh-cn", false},
                                         {"简 繁 双语", "zh-cn", true},
                                         {"简体", "zh-cn", true},
                                         {"双语", "zh-tw", true},
                                         {"简体", "zh-tw", false},
                                         {"英文", "en", true},
                                         {"简体", "en", false},
                                         {"  ", "en", true},
                                         {"", "ze", true},
                                         {"简体", "ze", false},
                                         {"中英双语", "ze", true},
                                         {"简体", "ja", true},
                                         {"繁体", "", true}}) {
    EXPECT_EQ(subtitle_language_matches(c.text, c.code), c.matches)
        << "[" << c.text << "] " << c.code;
  }
}

// A name is the last part of the path after either kind of slash or a drive prefix. A trailing "."
// is skipped, so "dir/." gives "dir", but "..", a bare root and a network share without a file
// have no name.
TEST(SubtitleLabelsTest, WindowsFileNamesAndLoadableExtensions) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
    bool loadable;
  };
  // Having a name isn't enough to be loadable. ".srt" is all name and no extension, "x.srt." ends
  // in an empty one, and archives and lyrics have extensions that aren't accepted. Letter case
  // doesn't matter, as "CHS.SRT" shows.
  for (const auto& c : std::vector<Case>{
           {"Movie.SRT", "Movie.SRT", true},
           {"D:/subs/Movie.srt", "Movie.srt", true},
           {"a\\b/c.ass", "c.ass", true},
           {"C:x.vtt", "x.vtt", true},
           {"\\\\server\\share\\x.sub", "x.sub", true},
           {"\\\\server\\share", std::nullopt, false},
           {"dir/.", "dir", false},
           {".", std::nullopt, false},
           {"a/..", std::nullopt, false},
           {"", std::nullopt, false},
           {"/", std::nullopt, false},
           {"C:\\", std::nullopt, false},
           {"CHS.SRT", "CHS.SRT", true},
           {".srt", ".srt", false},
           {"x.srt.", "x.srt.", false},
           {"x.rar", "x.rar", false},
           {"x.zip", "x.zip", false},
           {"x.lrc", "x.lrc", false},
       }) {
    // The name is copied into a std::string so that both sides are optional strings, and a missing
    // name equals the table's std::nullopt.
    auto name = windows_file_name(c.path);
    EXPECT_EQ(name ? std::optional<std::string>(std::string(*name)) : std::nullopt, c.name)
        << c.path;
    // This takes the whole path, not the name found above, so it has to cope with folders and
    // drives itself.
    EXPECT_EQ(is_loadable_subtitle_name(c.path), c.loadable) << c.path;
  }
}

// 6.25 and 6.75 are exact in binary and so are true ties: they go to the even digit, 6.2 and 6.8.
// 6.35 is stored slightly below its written value and gives 6.3; multiplying by ten before
// rounding would make it 63.5 and end in 6.4. 9.96 carries over into a second digit before the
// point.
TEST(SubtitleLabelsTest, RatingsHaveOneDecimalWithTiesToEven) {
  struct Case {
    double value;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{0, "0.0"},
                                         {6.25, "6.2"},
                                         {6.35, "6.3"},
                                         {6.75, "6.8"},
                                         {7, "7.0"},
                                         {7.3, "7.3"},
                                         {9.96, "10.0"},
                                         {10, "10.0"}}) {
    EXPECT_EQ(format_rating(c.value), c.text) << c.value;
  }
}

// Bad JSON in a table row is reported with its text, then an empty value is returned so that the
// remaining rows still run. It uses EXPECT because a fatal ASSERT can't be used in a function that
// returns a value.
support::Json reply(const char* text) {
  auto value = support::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : support::Json();
}

// A reply that is itself a string is used whole; in an object, "message" comes before "msg". The
// mere presence of "message" decides: when it is null, "msg" isn't tried and the fallback is used.
// Blank texts also give the fallback, but a text with content keeps its outer spaces.
TEST(ProviderErrorTextTest, PicksTheServicesOwnText) {
  struct Case {
    const char* json;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {R"("token 无效")", "token 无效"},
           {R"(" spaced ")", " spaced "},
           {R"("   ")", "fallback"},
           {R"({"message":"m","msg":"x"})", "m"},
           {R"({"msg":"only msg"})", "only msg"},
           {R"({"msg":"   "})", "fallback"},
           {R"({"message":null,"msg":"x"})", "fallback"},
           {R"({"message":5})", "fallback"},
           {R"({"other":"x"})", "fallback"},
           {R"({})", "fallback"},
           {R"(null)", "fallback"},
           {R"(12)", "fallback"},
           {R"(true)", "fallback"},
           {R"(["x"])", "fallback"},
       }) {
    EXPECT_EQ(provider_error_text(reply(c.json), "fallback"), c.text) << c.json;
  }
}

// A "message" string is taken even when empty, without label or status. If "message" has another
// type, "error" is ignored and the label with the status is used. Only without "message" does
// "error" count, as a string or through its own inner "message".
TEST(RejectionMessageTest, ReadsJsonMessagesElseTheLabelAndStatus) {
  const std::string json = "application/json";
  const std::string html = "text/html; charset=utf-8";
  struct Case {
    std::uint16_t status;
    std::string body;
    // A null pointer stands for a reply without a content type. The other rows point at the two
    // strings above, which must outlive the table.
    const std::string* type;
    std::string label;
    std::string message;
  };
  const std::string search = "OpenSubtitles 搜索失败";
  for (
      const auto& c : std::vector<Case>{
          {401, R"({"message":"You cannot consume this service","error":"x"})", &json, search,
           "You cannot consume this service"},
          {403, R"({"error":{"message":"inner text"}})", &json, search, "inner text"},
          {403, R"({"error":"plain error"})", &json, search, "plain error"},
          {400, R"({"message":5,"error":"ignored"})", &json, search,
           search + "（HTTP 400 Bad Request）"},
          {400, R"({"message":""})", &json, search, ""},
          {404, R"({"error":{"code":1}})", &json, search, search + "（HTTP 404 Not Found）"},
          {401, R"({})", &json, search, search + "（HTTP 401 Unauthorized）"},
          {401, R"(["message"])", &json, search, search + "（HTTP 401 Unauthorized）"},
          {503, "<html><body>Service down</body></html>", &html, "OpenSubtitles 下载失败",
           "OpenSubtitles 下载失败（HTTP 503 Service Unavailable）"},
          {599, "", nullptr, "字幕文件下载失败",
           "字幕文件下载失败（HTTP 599 <unknown status code>）"},
          {429, R"({"message":"too many"} trailing)", &json, search,
           search + "（HTTP 429 Too Many Requests）"},
          // ASSRT's own text, whatever status it came with.
          {503,
           R"({"sub":{"result":"failed","subs":{},"action":"search"},"status":30002,"errmsg":"search engine is unavailable"})",
           &json, "ASSRT 搜索失败", "search engine is unavailable"},
      }) {
    // One broken byte sequence is enough to lose the message: the 429 row starts with a valid
    // object, but the text after it makes the whole body invalid JSON, so the label and status are
    // used.
    EXPECT_EQ(read_rejection_message(c.status, c.type, &c.body, c.label), c.message) << c.body;
  }
  // A body that could not be read counts as empty.
  EXPECT_EQ(read_rejection_message(502, &json, nullptr, "ASSRT 搜索失败"),
            "ASSRT 搜索失败（HTTP 502 Bad Gateway）");
}

// The body has to be decoded before it is parsed as JSON, since the GBK bytes of the message
// aren't valid UTF-8.
TEST(RejectionMessageTest, DecodesTheDeclaredCharset) {
  // "令牌无效" in GBK.
  const std::string gbk = "{\"message\":\"\xC1\xEE\xC5\xC6\xCE\xDE\xD0\xA7\"}";
  const std::string type = "application/json; charset=GBK";
  EXPECT_EQ(read_rejection_message(401, &type, &gbk, "ASSRT 搜索失败"), "令牌无效");
  const std::string latin = "text/plain; charset=\"ISO-8859-1\"";
  EXPECT_EQ(decode_body_text("caf\xE9", &latin), "café");
  // Undecodable bytes become replacement characters; an unknown charset
  // reads as UTF-8.
  const std::string unknown = "text/plain; charset=x-nothing";
  // The literal is split because "b" is a hex digit: written together, it would be read as part of
  // the \xFF escape.
  EXPECT_EQ(decode_body_text("a\xFF" "b", &unknown), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(decode_body_text("a\xFF" "b", nullptr), "a\xEF\xBF\xBD" "b");
  // The body ends in the middle of a two-byte character: C1 EE decodes, and the lone C5 becomes
  // one replacement character.
  EXPECT_EQ(decode_body_text("\xC1\xEE\xC5", &type), "令\xEF\xBF\xBD");
}

// Both records are compared as written text, so a key that moves or changes its name fails just as
// a wrong value does.
TEST(SubtitleRecordsTest, ResultsAndProgressSerialiseInTheirOrder) {
  EXPECT_EQ(subtitle_search_results_to_json({}), "[]");
  // The fields are filled by position, and most are strings, so swapping two of them in the struct
  // would still compile but change the text expected below.
  SubtitleSearchResult result{"assrt-5", -5, "assrt-5.ass", "片名", "站 · 2024", "简体", "ASS",
                              "7.3"};
  EXPECT_EQ(subtitle_search_results_to_json({result}),
            R"([{"id":"assrt-5","fileId":-5,"fileName":"assrt-5.ass","title":"片名",)"
            R"("detail":"站 · 2024","language":"简体","format":"ASS","rating":"7.3"}])");

  struct Case {
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
    std::string json;
  };
  // The percentage is cut, not rounded: 2 of 3 is 66. It stops at 100 when more arrives than
  // announced, while downloadedBytes keeps the real count of 5. A total of zero is written as 0
  // but gives no percentage, as there is nothing to divide by; an unknown total makes both null.
  for (const auto& c : std::vector<Case>{
           {1, 3, R"({"requestId":"r","downloadedBytes":1,"totalBytes":3,"percent":33,"state":"s"})"},
           {2, 3, R"({"requestId":"r","downloadedBytes":2,"totalBytes":3,"percent":66,"state":"s"})"},
           {5, 3, R"({"requestId":"r","downloadedBytes":5,"totalBytes":3,"percent":100,"state":"s"})"},
           {0, 0, R"({"requestId":"r","downloadedBytes":0,"totalBytes":0,"percent":null,"state":"s"})"},
           {7, std::nullopt,
            R"({"requestId":"r","downloadedBytes":7,"totalBytes":null,"percent":null,"state":"s"})"},
       }) {
    support::OrderedJson json = make_download_progress("r", c.downloaded, c.total, "s");
    EXPECT_EQ(support::write_json(json), c.json);
  }
}

}  // namespace
}  // namespace zoz::subtitles
