// The two play answers turned into video sources: the element rule, the
// ids, the origin file, the web payload's definitions, the labels and the
// answers of every wrong shape.
#include <gtest/gtest.h>

#include "cloudqel/cloud_services.h"
#include "cloudqel/cloud_state.h"
#include "cloudqel/play_response.h"

namespace zoz::cloudqel {
namespace {

using support::Json;

// web_origin comes back as the Referer header and domain decides which addresses get the cookie,
// so the expected header blocks and the hosts used in the answers depend on these two values.
CloudServices play_services() {
  CloudServices s;
  s.web_origin = "https://qel.invalid/";
  s.domain = "qel.invalid";
  return s;
}

CloudVideoSources open_sources(const std::string& text) {
  return parse_open_video_sources(play_services(), Json::parse(text));
}

CloudVideoSources web_sources(const std::string& text, std::string_view cookie = "UID=1") {
  return parse_video_sources(play_services(), Json::parse(text), cookie);
}

std::vector<std::string> ids(const CloudVideoSources& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s.id);
  return out;
}

// The cases sit around the limits: 1280x800 is still 720P, one more line makes it 1080P. Past the
// 2K limits the height itself becomes the label, as in 3000x1601 giving 1601P, unless one side is
// long enough for 4K: 3840x1700 qualifies by its width, 2000x2000 by its height. A size of zero
// gives a label without a number, and an origin file adds its own suffix.
TEST(QualityLabels, LabelsAtTheBoundaries) {
  struct Case {
    std::uint64_t width, height;
    bool origin;
    const char* label;
  };
  const Case cases[] = {
      {0, 0, false, "云端"},        {640, 360, false, "360P"},  {1024, 576, false, "576P"},
      {1024, 577, false, "720P"},   {1280, 800, false, "720P"}, {1280, 801, false, "1080P"},
      {1920, 1200, false, "1080P"}, {1920, 1201, false, "2K"},  {2560, 1600, false, "2K"},
      {3000, 1601, false, "1601P"}, {3840, 1700, false, "4K"},  {2000, 2000, false, "4K"},
      {1800, 1800, false, "1800P"}, {7680, 4320, false, "4K"},  {1920, 1080, true, "1080P 原画"},
      {0, 0, true, "云端 原画"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quality_label(c.width, c.height, c.origin), c.label) << c.width << "x" << c.height;
  }
}

TEST(QualityLabels, TheOriginSourceTakesTheSizeOfTheLargest) {
  CloudVideoSources sources = {{"a", "720P", 1280, 720, false, "https://x/720", ""},
                               {"b", "1080P", 1920, 1080, false, "https://x/1080", ""}};
  // The new entry takes 1920x1080 from the larger source and builds its label from it. The second
  // call repeats an address the list already holds and leaves it at three entries. An empty list
  // has no size to lend, hence the label without one.
  append_origin_source(sources, "https://x/origin", "H: 1\r\n");
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[2], (CloudVideoSource{"origin-file", "1080P 原画", 1920, 1080, true,
                                          "https://x/origin", "H: 1\r\n"}));
  append_origin_source(sources, "https://x/720", "");
  EXPECT_EQ(sources.size(), 3u);
  CloudVideoSources empty;
  append_origin_source(empty, "https://x/o", "");
  EXPECT_EQ(empty[0].label, "云端 原画");
}

TEST(PlayResponse, TheFirstKeyWithATextDecidesTheAddress) {
  // An address that is not http(s) ends the element, even with a usable play_url.
  EXPECT_TRUE(open_sources(R"({"data":[{"url":"ftp://x/a","play_url":"https://x/b"}]})").empty());
  // The integer 12345 reads as the text 12345, which is no address.
  EXPECT_TRUE(open_sources(R"({"data":[{"url":12345,"play_url":"https://x/b"}]})").empty());
  // A number with a fraction gives no text: the next key is asked.
  auto sources = open_sources(R"({"data":[{"url":1.5,"video_url":"https://x/b"}]})");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].url, "https://x/b");
  for (const char* key : {"url", "video_url", "play_url", "m3u8", "hls_url"}) {
    Json element = {{key, "http://x/" + std::string(key)}};
    EXPECT_EQ(parse_video_source_list(play_services(), Json::array({element})).size(), 1u) << key;
  }
  // "HTTP://" is not an http address: the test is on exact bytes.
  EXPECT_TRUE(open_sources(R"([{"url":"HTTP://x/a"}])").empty());
}

TEST(PlayResponse, IdsFromDefinitionsLabelsAndSizesWithOccurrenceSuffixes) {
  auto sources = parse_video_source_list(play_services(), Json::parse(R"([
    {"url":"https://x/1","quality":"HD","width":1280,"height":720},
    {"url":"https://x/2","quality":"HD","width":1280,"height":720},
    {"url":"https://x/3","width":1280,"height":720},
    {"url":"https://x/4","width":1280,"height":720},
    {"url":"https://x/5","width":1280,"height":720},
    {"url":"https://x/6","definition":"4","definition_name":"Full HD","width":1920,"height":1080},
    {"url":"https://x/7","name":"Full HD!","width":1920,"height":1080},
    {"url":"https://x/8","title":"超清","width":1920,"height":1080}
  ])"));
  // An element with a definition gets it as its id, without the size. Otherwise the name is
  // reduced to lower-case letters and digits and the size follows: "Full HD!" becomes fullhd,
  // while 超清 leaves nothing behind, so the size stands alone. A repeated id within the array gets
  // -2, then -3. The third element starts without a suffix because 1280x720 as a whole differs
  // from hd-1280x720.
  EXPECT_EQ(ids(sources), (std::vector<std::string>{"hd-1280x720", "hd-1280x720-2", "1280x720",
                                                    "1280x720-2", "1280x720-3", "definition-4",
                                                    "fullhd-1920x1080", "1920x1080"}));
  EXPECT_FALSE(sources[5].is_origin);
  // The counter belongs to one array: the same element in two arrays keeps its id.
  auto two = open_sources(R"({"data":{
    "video_list":[{"url":"https://x/1","quality":"HD","width":1280,"height":720}],
    "list":[{"url":"https://x/2","quality":"HD","width":1280,"height":720}]}})");
  EXPECT_EQ(ids(two), (std::vector<std::string>{"hd-1280x720", "hd-1280x720"}));
}

// The definition 100 counts as a number or as text, and under either key. A flag must be true or
// "1"; the text "yes" is not enough. A telling name also counts, whether it stands in quality,
// title or name, and ORIGINAL is recognised in capitals.
TEST(PlayResponse, WhatMakesAnOriginFile) {
  struct Case {
    const char* element;
    bool origin;
  };
  const Case cases[] = {
      {R"({"url":"https://x/a","definition":100})", true},
      {R"({"url":"https://x/a","definition":"100"})", true},
      {R"({"url":"https://x/a","definition_n":"100"})", true},
      {R"({"url":"https://x/a","is_origin":true})", true},
      {R"({"url":"https://x/a","origin":"1"})", true},
      {R"({"url":"https://x/a","origin":"yes"})", false},
      {R"({"url":"https://x/a","quality":"ORIGINAL"})", true},
      {R"({"url":"https://x/a","title":"原画"})", true},
      {R"({"url":"https://x/a","name":"源文件"})", true},
      {R"({"url":"https://x/a","definition":99})", false},
  };
  for (const auto& c : cases) {
    auto sources = parse_video_source_list(play_services(), Json::array({Json::parse(c.element)}));
    ASSERT_EQ(sources.size(), 1u) << c.element;
    EXPECT_EQ(sources[0].is_origin, c.origin) << c.element;
  }
  // The height alone is enough for the label, with no width given. The id still comes from the
  // definition; origin-file is the id of entries added by append_origin_source.
  auto origin = parse_video_source_list(
      play_services(), Json::parse(R"([{"url":"https://x/a","definition":100,"height":1080}])"));
  EXPECT_EQ(origin[0].label, "1080P 原画");
  EXPECT_EQ(origin[0].id, "definition-100");
}

// Only whole unsigned numbers count, written as JSON integers or as digit strings with an optional
// plus. The other forms read as zero, even 1920.0, but the source itself is kept: a bad width
// costs the size, not the video.
TEST(PlayResponse, SizesReadOnlyPlainUnsignedNumbers) {
  struct Case {
    const char* width;
    std::uint64_t read;
  };
  const Case cases[] = {{"1920", 1920},
                        {"\"+1920\"", 1920},
                        {"\"-1\"", 0},
                        {"1920.5", 0},
                        {"1920.0", 0},
                        {"-5", 0},
                        {"\"1920 \"", 0},
                        {"\" 1920\"", 0},
                        {"\"1920px\"", 0},
                        {"true", 0},
                        {"null", 0},
                        {"\"\"", 0},
                        {"18446744073709551615", 18446744073709551615ull},
                        {"18446744073709551616", 0},  // beyond 64 bits: a float
                        {"\"18446744073709551616\"", 0}};
  for (const auto& c : cases) {
    // The width goes in as raw JSON text so that the parser picks its type. A value of 2^64 does
    // not fit a 64-bit integer and could not be passed as one from C++.
    std::string element =
        std::string(R"({"url":"https://x/a","height":720,"width":)") + c.width + "}";
    auto sources = parse_video_source_list(play_services(), Json::array({Json::parse(element)}));
    ASSERT_EQ(sources.size(), 1u) << c.width;
    EXPECT_EQ(sources[0].width, c.read) << c.width;
  }
  auto zero = parse_video_source_list(
      play_services(), Json::parse(R"([{"url":"https://x/a","width":"-1","height":720}])"));
  EXPECT_EQ(zero[0].id, "0x720");
}

TEST(PlayResponse, TheOpenAnswerSortsAndDropsRepeatedNeighbours) {
  auto sources = open_sources(R"({"data":{
    "video_url":[{"url":"https://x/1080","definition":3,"width":1920,"height":1080},
                 {"url":"https://x/360","definition":1,"width":640,"height":360}],
    "urls":[{"url":"https://x/720","definition":2,"width":1280,"height":720},
            {"url":"https://x/1080","definition":5,"width":1920,"height":1080}]}})");
  // Two elements share the 1080 address. Sorting by size puts them side by side, where the repeat
  // can be dropped, and the one read first stays: definition-3 from video_url, not definition-5
  // from urls.
  EXPECT_EQ(ids(sources),
            (std::vector<std::string>{"definition-1", "definition-2", "definition-3"}));
  EXPECT_EQ(sources[0].label, "360P");
  // Headers of the element, no cookie on the open path.
  auto named = open_sources(R"([{"url":"https://cdn.qel.invalid/a","headers":{"X-Lease":"k"}}])");
  EXPECT_EQ(named[0].headers, std::string("Referer: https://qel.invalid/\r\nUser-Agent: ") +
                                  kBrowserUserAgent + "\r\nX-Lease: k\r\n");
}

TEST(PlayResponse, WebDefinitionsBeforeAndAfterTheSort) {
  // Members in key order: "1" (1080P) before "2" (720P); the sort puts 720P first.
  Json response = Json::parse(R"({"data":{"video_url":"https://cdn.qel.invalid/v.m3u8?sign=a",
    "width":1920,"height":1080,"definition_list":{"2":"720P","1":" 1080P "}}})");
  CloudServices s = play_services();
  // Before the sort: the parser's order of creation is visible when sizes tie.
  auto sources = parse_video_sources(s, response, "UID=1");
  // The size comes from the label when it names one: 720P is read as 1280x720 although the payload
  // says 1920x1080. If both took the payload's size they would tie and keep key order, with
  // definition-1 first.
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].id, "definition-2");
  EXPECT_EQ(sources[0].label, "720P");
  EXPECT_EQ(sources[0].width, 1280u);
  EXPECT_EQ(sources[0].url, "https://cdn.qel.invalid/v.m3u8?sign=a&definition=2");
  EXPECT_EQ(sources[1].id, "definition-1");
  EXPECT_EQ(sources[1].label, "1080P");
  EXPECT_EQ(sources[1].url, "https://cdn.qel.invalid/v.m3u8?sign=a&definition=1");
  // https on the domain: the block carries the cookie once.
  EXPECT_NE(sources[0].headers.find("Cookie: UID=1\r\n"), std::string::npos);

  // A definition_index names the value; labels that name no size take the payload's.
  auto indexed = web_sources(R"({"data":{"video_url":"https://x/v#frag","width":1000,"height":500,
    "definition_list":{"a":"标清","b":7},"definition_index":{"a":"hd 1","b":9}}})");
  // Both sources fall back to the payload's 1000x500, so they tie and key order stays. The value
  // "hd 1" is form-encoded to hd+1 and placed before the fragment, because what follows the # is
  // not sent to the server.
  ASSERT_EQ(indexed.size(), 2u);
  EXPECT_EQ(indexed[0].url, "https://x/v?definition=hd+1#frag");
  EXPECT_EQ(indexed[0].label, "标清");
  EXPECT_EQ(indexed[0].width, 1000u);
  EXPECT_EQ(indexed[1].label, "云端转码");
  EXPECT_EQ(indexed[1].url, "https://x/v?definition=9#frag");
}

TEST(PlayResponse, AnUnparsableWebAddressKeepsOnlyTheFirstOfItsDefinitions) {
  // The definition cannot be added to an address that does not parse, so both entries keep the
  // same one and count as repeats. The sort has put 720P first by then, so definition-2 survives
  // although definition-1 was created earlier.
  auto sources = web_sources(
      R"({"data":{"video_url":"https://bad host/v","definition_list":{"1":"1080P","2":"720P"}}})");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].id, "definition-2");
  EXPECT_EQ(sources[0].url, "https://bad host/v");
}

TEST(PlayResponse, TheTranscodedSourceAndTheOriginFile) {
  auto single = web_sources(R"({"data":{"video_url":"http://x/v.m3u8"}})");
  ASSERT_EQ(single.size(), 1u);
  // The expected headers are taken from the result itself, so the comparison covers the other
  // fields. Without a definition_list the address gives a single source, and with no size in the
  // payload both sides are zero.
  EXPECT_EQ(single[0], (CloudVideoSource{"transcoded", "云端", 0, 0, false, "http://x/v.m3u8",
                                         single[0].headers}));

  // The first key with an http address names the origin file.
  auto with_origin = web_sources(R"({"data":{"video_url":"https://x/v","width":1280,"height":720,
    "origin_file_url":"ftp://x/o","origin_url":"https://x/origin","download_url":"https://x/d"}})");
  // Unlike in an array element, an address that is not http does not end the search here: the ftp
  // one is skipped, origin_url is taken and download_url is not reached. The size, and so the 720P
  // in the label, comes from the transcoded source.
  ASSERT_EQ(with_origin.size(), 2u);
  EXPECT_EQ(with_origin[1].id, "origin-file");
  EXPECT_EQ(with_origin[1].url, "https://x/origin");
  EXPECT_EQ(with_origin[1].label, "720P 原画");
  EXPECT_TRUE(with_origin[1].is_origin);

  // An origin address the list already holds adds nothing and changes nothing.
  auto same = web_sources(R"({"data":{"video_url":"https://x/v","origin_url":"https://x/v"}})");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_FALSE(same[0].is_origin);

  // Array sources and the payload's sources together.
  auto both = web_sources(R"({"data":{"list":[{"url":"https://x/360","width":640,"height":360}],
    "video_url":"https://x/v","width":1920,"height":1080}})");
  EXPECT_EQ(ids(both), (std::vector<std::string>{"640x360", "transcoded"}));
}

TEST(PlayResponse, TheCookieGoesOnlyToHttpsAddressesOnTheDomain) {
  // The sizes 1, 2 and 3 keep the sort from changing the order, so each index below stands for a
  // known address. The origin file follows at index 3 with the size of the largest.
  auto sources = web_sources(R"({"data":{"list":[
    {"url":"https://cdn.qel.invalid/a","width":1,"height":1},
    {"url":"https://cdn.example.com/b","width":2,"height":2},
    {"url":"http://cdn.qel.invalid/c","width":3,"height":3}],
    "origin_url":"https://qel.invalid/o"}})");
  ASSERT_EQ(sources.size(), 4u);
  auto has_cookie = [](const CloudVideoSource& s) {
    return s.headers.find("Cookie: UID=1\r\n") != std::string::npos;
  };
  EXPECT_TRUE(has_cookie(sources[0]));
  EXPECT_FALSE(has_cookie(sources[1]));
  EXPECT_FALSE(has_cookie(sources[2]));
  EXPECT_TRUE(has_cookie(sources[3]));  // the origin file, https on the domain
  // A cookie holding a line break is added nowhere.
  auto broken = web_sources(R"({"data":{"video_url":"https://cdn.qel.invalid/v"}})", "UID=1\nX: y");
  // The line break would end the Cookie line and let the rest pass as a header of its own, so the
  // whole cookie is left out.
  EXPECT_EQ(broken[0].headers.find("Cookie"), std::string::npos);
}

// Both parsers take the same answers and must return an empty list, not throw. In the mixed array
// each wrong element is passed over by itself: null, a number, text, a nested array, and objects
// whose url gives no text.
TEST(PlayResponse, AnswersOfEveryWrongShapeGiveNoSources) {
  const char* answers[] = {
      R"({"data":null})",
      R"({"data":"text"})",
      R"({"data":12})",
      R"({"data":{}})",
      R"({"data":{"video_url":12.5}})",
      R"({"data":{"list":"not an array","urls":{"a":1}}})",
      R"({"data":[null,1,"x",[],{"url":null},{"url":{"a":"https://x"}}]})",
      R"(null)",
      R"("x")",
  };
  for (const char* answer : answers) {
    EXPECT_TRUE(open_sources(answer).empty()) << answer;
    EXPECT_TRUE(web_sources(answer).empty()) << answer;
  }
  // A response that is an array is itself the payload.
  EXPECT_EQ(open_sources(R"([{"url":"https://x/a"}])").size(), 1u);
}

TEST(PlayResponse, TenThousandSourcesAreReadInOrder) {
  // Remainders by 7 and 13 make the sizes repeat and start out unsorted, while each address stays
  // unique, so nothing is dropped as a repeat and the count remains 10000.
  Json list = Json::array();
  for (int i = 0; i < 10000; ++i) {
    list.push_back(
        {{"url", "https://x/" + std::to_string(i)}, {"width", i % 7}, {"height", i % 13}});
  }
  auto sources = open_sources(Json({{"data", {{"list", list}}}}).dump());
  ASSERT_EQ(sources.size(), 10000u);
  for (std::size_t i = 1; i < sources.size(); ++i) {
    // Height is the first sort key, so it must not fall from one source to the next; the width
    // may.
    ASSERT_LE(sources[i - 1].height, sources[i].height);
  }
}

}  // namespace
}  // namespace zoz::cloudqel
