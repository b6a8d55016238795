// Metadata edits with their locks, and custom artwork, on real stores and
// real image files.
#include "library/metadata_edits.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "image_fixtures.h"
#include "library/library_store.h"
#include "library/nfo_files.h"
#include "library/tmdb_apply.h"
#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using support::Json;

// The entry starts in a failed scrape with an error text, so that a test can see an edit turn it
// into a matched one. The old poster address and the TMDB id are there to show what an edit leaves
// alone.
LibraryEntry entry(const std::string& id) {
  LibraryEntry e;
  e.id = id;
  e.file_name = id + ".mkv";
  e.title = id;
  e.source_id = "s";
  e.source_type = "local";
  e.source_path = "/m/" + id + ".mkv";
  e.directory = "m";
  e.scrape_state = "error";
  e.scrape_error = "x";
  e.poster_url = "https://p/old.jpg";
  e.tmdb_id = 5;
  e.metadata.media_role = "main";
  return e;
}

// The smallest form the decoder accepts: the texts are required even when empty, while rating, the
// lists and lockedFields may be left out. The title and kind carry blanks that must be trimmed,
// and extraType is filled although a main role has none, so that the edit has something to drop.
Json base_update() {
  return Json::parse(R"({"title":" 新标题 ","originalTitle":"","year":"","kind":" 电影 ","overview":"",
    "director":"","certification":"","collectionName":"","originalLanguage":"","mediaRole":"main",
    "extraType":"x"})");
}

// decode_json_value returns an error text or nothing, so a value here means failure. The check
// does not end the test; the caller still gets the update as far as it was filled.
LibraryMetadataUpdate decoded(const Json& json) {
  LibraryMetadataUpdate update;
  auto error = decode_json_value(json, update);
  EXPECT_FALSE(error) << *error;
  return update;
}

class MetadataEditsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only "a" has locks, a collection and a sidecar poster; "b" and "c" are plain. The tests
    // address the entries by position, so the order a, b, c matters: stored()[1] is "b".
    LibraryEntry a = entry("a");
    a.metadata.locked_fields = {"poster", "rating"};
    a.metadata.collection_id = 7;
    a.metadata.collection_name = "系列";
    a.metadata.sidecar_poster = "/m/a.jpg";
    ASSERT_TRUE(save_library_entries({a, entry("b"), entry("c")}));
  }
  // Loads the entries again on each call, so that the checks see what was saved and not an object
  // the test still holds.
  std::vector<LibraryEntry> stored() { return load_library_entries().value(); }

  testing::LibraryFixture f;
};

TEST_F(MetadataEditsTest, AnEditSetsEveryFieldAndExactlyTheLocksItLists) {
  Json json = base_update();
  // Trimming leaves 300 letters, and the limit of 240 then cuts them.
  json["title"] = "  " + std::string(300, 'T') + " ";
  json["year"] = " 1999 ";
  json["rating"] = 10;
  // Trimmed and in lower case, "  drama " equals "Drama", so the first spelling stays and the
  // second goes. The empty text is dropped as well.
  json["genres"] = {"Drama", "  drama ", "", "喜剧"};
  Json cast = Json::array();
  // The index wraps at 66, so the 70 names hold 66 different ones. The 64 expected below is
  // therefore the limit on the cast, and not what is left once the repeats are gone.
  for (int i = 0; i < 70; ++i) cast.push_back("演员" + std::to_string(i % 66));
  json["cast"] = cast;
  json["director"] = " 导演甲 ";
  json["collectionName"] = "系列";
  json["tags"] = {"A", "a", "B"};
  // The list is cleaned before use: " title " is trimmed, the second "title" is a repeat and
  // "unknown" is no field that can be locked. The "rating" lock that SetUp gave the entry is not
  // listed here, so it must go.
  json["lockedFields"] = {" title ", "poster", "unknown", "year", "title"};
  // "zzz" names no entry. One id that matches is enough for the call to succeed; it fails when
  // none does, as the validation test shows with "x" and "y".
  auto snapshot = update_library_metadata({"a", "zzz"}, decoded(json));
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  const LibraryEntry a = stored()[0];
  EXPECT_EQ(a.title, std::string(240, 'T'));
  // The name used for matching follows the edited title, including its cut to 240 characters.
  EXPECT_EQ(a.match_name, a.title);
  EXPECT_EQ(a.year, "1999");
  EXPECT_EQ(a.kind, "电影");
  EXPECT_EQ(a.overview, std::nullopt);
  EXPECT_EQ(a.original_title, std::nullopt);
  EXPECT_EQ(a.rating, 10.0);
  EXPECT_EQ(a.genres, (std::vector<std::string>{"Drama", "喜剧"}));
  ASSERT_EQ(a.cast.size(), 64u);
  EXPECT_EQ(a.cast[0].role, "演员");
  EXPECT_EQ(a.cast[0].profile_url, std::nullopt);
  ASSERT_TRUE(a.director);
  EXPECT_EQ(a.director->name, "导演甲");
  EXPECT_EQ(a.director->role, "导演");
  EXPECT_EQ(a.metadata.collection_id, 7) << "the same collection keeps its id";
  EXPECT_EQ(a.metadata.tags, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(a.metadata.locked_fields, (std::vector<std::string>{"poster", "title", "year"}));
  EXPECT_EQ(a.metadata.extra_type, std::nullopt) << "a main role has no extra type";
  EXPECT_EQ(a.scrape_state, "matched");
  EXPECT_EQ(a.scrape_error, std::nullopt);
  // The update has no field for a poster or a TMDB id, so both must come through unchanged.
  EXPECT_EQ(a.poster_url, "https://p/old.jpg");
  EXPECT_EQ(a.tmdb_id, 5);
  EXPECT_EQ(stored()[1].title, "b") << "only the listed entries";

  // Another collection clears the id; an extra without a type gets one;
  // no rating clears it; no locks remove the edit locks only.
  json = base_update();
  json["collectionName"] = "别的";
  json["mediaRole"] = "extra";
  json["extraType"] = "  ";
  json["rating"] = nullptr;
  ASSERT_TRUE(update_library_metadata({"a"}, decoded(json)));
  const LibraryEntry again = stored()[0];
  EXPECT_EQ(again.metadata.collection_id, std::nullopt);
  EXPECT_EQ(again.metadata.extra_type, "其他附加内容");
  EXPECT_EQ(again.metadata.media_role, "extra");
  EXPECT_EQ(again.rating, std::nullopt);
  // The entry held poster, title and year. This form lists no locks, which drops title and year;
  // the poster lock belongs to the artwork functions and stays.
  EXPECT_EQ(again.metadata.locked_fields, (std::vector<std::string>{"poster"}));
}

// The editor sends the cast as names: a name the entry already has keeps
// its role and picture, and so does the director; only a new name becomes
// a plain cast member. Each entry keeps its own people.
// "name/role/picture" of each person, for readable failures.
std::vector<std::string> people(const std::vector<LibraryPerson>& list) {
  std::vector<std::string> out;
  for (const LibraryPerson& p : list) {
    // A "-" stands for a missing role or picture. A picture path brings its own leading slash,
    // which is why the expected texts contain a double one, as in "露易丝//cache/amy.jpg".
    out.push_back(p.name + "/" + p.role.value_or("-") + "/" + p.profile_url.value_or("-"));
  }
  return out;
}

TEST_F(MetadataEditsTest, AnEditOfOtherFieldsKeepsTheRolesAndPicturesOfThePeople) {
  auto entries = stored();
  entries[0].cast = {LibraryPerson{"艾米·亚当斯", "露易丝", "/cache/amy.jpg"},
                     LibraryPerson{"杰瑞米·雷纳", "伊恩", std::nullopt},
                     LibraryPerson{"Forest Whitaker", "Colonel Weber", "/cache/forest.jpg"}};
  entries[0].director = LibraryPerson{"丹尼斯·维伦纽瓦", "导演", "/cache/denis.jpg"};
  // The same person is in the second entry with another role and no picture. One update is applied
  // to both entries, so a lookup shared between them would show up as the wrong role here.
  entries[1].cast = {LibraryPerson{"艾米·亚当斯", "Amy", std::nullopt}};
  ASSERT_TRUE(save_library_entries(entries));

  Json json = base_update();
  json["overview"] = "只改了简介";
  json["tags"] = {"外星人"};
  json["director"] = "丹尼斯·维伦纽瓦";
  // One kept as it was, one with another letter case, one dropped, one new.
  json["cast"] = {"艾米·亚当斯", "forest whitaker", "新演员"};
  ASSERT_TRUE(update_library_metadata({"a", "b"}, decoded(json)));
  const LibraryEntry a = stored()[0];
  // The second name is stored as the form spells it, in small letters, yet keeps the role and
  // picture found under "Forest Whitaker". The person missing from the form is gone, and the order
  // is the form's.
  EXPECT_EQ(people(a.cast),
            (std::vector<std::string>{"艾米·亚当斯/露易丝//cache/amy.jpg",
                                      "forest whitaker/Colonel Weber//cache/forest.jpg",
                                      "新演员/演员/-"}));
  ASSERT_TRUE(a.director);
  EXPECT_EQ(people({*a.director}),
            (std::vector<std::string>{"丹尼斯·维伦纽瓦/导演//cache/denis.jpg"}));
  EXPECT_EQ(a.overview, "只改了简介");
  const LibraryEntry b = stored()[1];
  // This entry never had Forest Whitaker, so the same name becomes a plain cast member here, with
  // the default role and no picture.
  EXPECT_EQ(people(b.cast), (std::vector<std::string>{"艾米·亚当斯/Amy/-", "forest whitaker/演员/-",
                                                      "新演员/演员/-"}));
  // The second entry had no director, so the name arrives with the default role alone.
  ASSERT_TRUE(b.director);
  EXPECT_EQ(people({*b.director}), (std::vector<std::string>{"丹尼斯·维伦纽瓦/导演/-"}));

  // Another director is a new person.
  json["director"] = "别的导演";
  ASSERT_TRUE(update_library_metadata({"a"}, decoded(json)));
  ASSERT_TRUE(stored()[0].director);
  EXPECT_EQ(people({*stored()[0].director}), (std::vector<std::string>{"别的导演/导演/-"}));
  // The cast in this form was merged once before; a second save must still find the role by name.
  EXPECT_EQ(stored()[0].cast[0].role, "露易丝");
}

// The editor sends back every field as the entry holds it. A save after
// changing the plot and the tags alone changes those two (and marks the
// entry matched), and the NFO written next to the video afterwards keeps
// the cast's roles.
TEST_F(MetadataEditsTest, ASaveOfThePlotAndTagsAloneRewritesNothingElse) {
  const fs::path video = f.media() / "电影" / "Arrival.2016.1080p.BluRay.x264.mkv";
  // The file has to exist, because the export at the end writes beside a real video.
  testing::write_file(video, "video");
  LibraryEntry e = entry("a");
  e.id = "s|" + video.string();
  e.file_name = video.filename().string();
  e.source_path = video.string();
  e.title = "降临";
  e.match_name = "降临";
  e.original_title = "Arrival";
  e.year = "2016";
  e.kind = "电影";
  e.rating = 7.9;
  e.genres = {"剧情", "科幻"};
  e.overview = "外星飞船降临地球。";
  e.director = LibraryPerson{"丹尼斯·维伦纽瓦", "导演", "https://img/denis.jpg"};
  e.cast = {LibraryPerson{"艾米·亚当斯", "露易丝", "https://img/amy.jpg"},
            LibraryPerson{"杰瑞米·雷纳", "伊恩", "https://img/jeremy.jpg"}};
  // An edit marks the entry matched and clears its error. Starting in that state keeps the two
  // fields from differing in the comparison of whole entries below.
  e.scrape_state = "matched";
  e.scrape_error.reset();
  e.metadata.certification = "PG-13";
  e.metadata.collection_id = 11;
  e.metadata.collection_name = "降临系列";
  e.metadata.production_companies = {"21 Laps"};
  e.metadata.countries = {"美国"};
  e.metadata.original_language = "en";
  e.metadata.languages = {"English"};
  e.metadata.tags = {"语言学"};
  e.metadata.locked_fields = {"overview", "poster"};
  ASSERT_TRUE(save_library_entries({e}));

  // The form as the editor fills it from the entry: people by name.
  Json json = {{"title", e.title},
               {"originalTitle", *e.original_title},
               {"year", *e.year},
               {"kind", *e.kind},
               {"overview", *e.overview},
               {"rating", *e.rating},
               {"genres", e.genres},
               {"director", e.director->name},
               {"cast", {"艾米·亚当斯", "杰瑞米·雷纳"}},
               {"certification", *e.metadata.certification},
               {"collectionName", *e.metadata.collection_name},
               {"productionCompanies", e.metadata.production_companies},
               {"countries", e.metadata.countries},
               {"originalLanguage", *e.metadata.original_language},
               {"languages", e.metadata.languages},
               {"tags", e.metadata.tags},
               {"mediaRole", "main"},
               {"extraType", ""},
               {"lockedFields", e.metadata.locked_fields}};
  // From here on the form differs from the entry in these two fields alone, so any further
  // difference after the save comes from the edit itself.
  json["overview"] = "语言学家路易丝与外星来客对话。";
  json["tags"] = {"语言学", "外星人"};
  ASSERT_TRUE(update_library_metadata({e.id}, decoded(json)));

  LibraryEntry expected = e;
  expected.overview = "语言学家路易丝与外星来客对话。";
  expected.metadata.tags = {"语言学", "外星人"};
  const LibraryEntry saved = stored()[0];
  // Compared ahead of the whole entry because a failure here prints readable names and roles.
  EXPECT_EQ(people(saved.cast), people(expected.cast));
  // Whole entries are compared, so a field that no single check names is covered too. The lists
  // are compared in order, the locks among them.
  EXPECT_EQ(saved, expected);

  // No NFO stands beside the video yet, so the export succeeds without being allowed to overwrite.
  auto written = export_library_nfo(e.id, false);
  ASSERT_TRUE(written) << written.error().message;
  const std::string nfo = testing::read_file(*written);
  EXPECT_NE(nfo.find("<name>艾米·亚当斯</name><role>露易丝</role>"), std::string::npos) << nfo;
  EXPECT_NE(nfo.find("<name>杰瑞米·雷纳</name><role>伊恩</role>"), std::string::npos) << nfo;
  // 演员 is the role written for a person who has none. Finding it would mean that the save had
  // turned the cast into bare names.
  EXPECT_EQ(nfo.find("<role>演员</role>"), std::string::npos) << nfo;
}

TEST_F(MetadataEditsTest, ValidationRefusesInOrderAndWritesNothing) {
  // The bytes of the store file are kept and compared after the refusals, which also catches a
  // rewrite that changes nothing in meaning.
  const std::string before = testing::read_file(library_entries_path());
  // Each case replaces one key of an otherwise valid form, so the code can only come from that
  // value. The year needs four ASCII digits: "99" is too short, "199a" has a letter, and the
  // full-width digits are four characters but not ASCII. The rating limits are 0 and 10, both of
  // which are accepted elsewhere in these tests.
  struct Case {
    const char* key;
    Json value;
    const char* code;
  } cases[] = {
      {"title", "  ", "library_metadata_invalid"},
      {"year", "99", "library_metadata_year_invalid"},
      {"year", "199a", "library_metadata_year_invalid"},
      {"year", "１９９９", "library_metadata_year_invalid"},
      {"kind", "movie", "library_metadata_kind_invalid"},
      {"mediaRole", "Main", "library_metadata_role_invalid"},
      {"rating", 10.5, "library_metadata_rating_invalid"},
      {"rating", -1, "library_metadata_rating_invalid"},
  };
  for (const Case& c : cases) {
    Json json = base_update();
    json[c.key] = c.value;
    auto result = update_library_metadata({"a"}, decoded(json));
    ASSERT_FALSE(result) << c.key;
    EXPECT_EQ(result.error().code, c.code) << c.key << " " << c.value.dump();
  }
  auto none = update_library_metadata({}, decoded(base_update()));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "library_metadata_invalid");
  // Neither id is in the store. That is a different error from the empty list of ids above, which
  // is refused as invalid.
  auto missing = update_library_metadata({"x", "y"}, decoded(base_update()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "library_metadata_target_missing");
  EXPECT_EQ(missing.error().message, "找不到要编辑的影库条目");
  EXPECT_EQ(testing::read_file(library_entries_path()), before);

  // The argument's shape: required texts, optional lists and rating.
  for (const char* key : {"overview", "title", "mediaRole", "extraType"}) {
    Json json = base_update();
    json.erase(key);
    LibraryMetadataUpdate out;
    // A missing text is reported by its exact message. A null in its place is refused as well, but
    // only the fact of an error is checked.
    EXPECT_EQ(decode_json_value(json, out), "missing field `" + std::string(key) + "`");
    json[key] = nullptr;
    EXPECT_TRUE(decode_json_value(json, out)) << key;
  }
  // A list may be left out but not be null, unlike the rating, where null is accepted and clears
  // the stored value.
  Json lists = base_update();
  lists["genres"] = nullptr;
  LibraryMetadataUpdate out;
  EXPECT_TRUE(decode_json_value(lists, out));
  lists["genres"] = {1};
  EXPECT_TRUE(decode_json_value(lists, out));
  // The argument must be an object; an array is refused before any field is looked at.
  EXPECT_TRUE(decode_json_value(Json::array(), out));
  Json rating = base_update();
  rating["rating"] = "7";
  EXPECT_TRUE(decode_json_value(rating, out));
  // Zero is a rating of its own and not the absence of one: it decodes, and the entry then holds
  // 0.0 where null would have left it empty.
  rating["rating"] = 0;
  EXPECT_FALSE(decode_json_value(rating, out));
  EXPECT_TRUE(update_library_metadata({"b"}, out));
  EXPECT_EQ(stored()[1].rating, 0.0);
}

TEST_F(MetadataEditsTest, ListsKeepTheFirstOfEqualTextsInUnicodeLowerCase) {
  // The two numbers are the most texts kept and the most characters in each. Lower case alone
  // decides equality: ß stays ß, so "straße" and "strasse" differ, although full case folding
  // would join them.
  EXPECT_EQ(normalize_text_list({"Émile", " émile ", "ÉMILE", "Straße", "STRASSE"}, 10, 80),
            (std::vector<std::string>{"Émile", "Straße", "STRASSE"}));
  // The length counts characters and not bytes: 一二三四 is cut to two characters, which are six
  // bytes. With "b" the list has reached its two texts, so "c" is dropped.
  EXPECT_EQ(normalize_text_list({"一二三四", "b", "c"}, 2, 2), (std::vector<std::string>{"一二", "b"}));
}

TEST_F(MetadataEditsTest, CustomArtworkIsCachedLockedAndClearedBackToTheSidecar) {
  const fs::path png = f.media() / "poster.png";
  testing::write_bytes(png, testing::solid_png(4, 4, {1, 2, 3, 255}));
  // The path is trimmed before use, and leaving out the kind means the poster.
  auto set = set_library_artwork({"a", "b"}, "  " + png.string() + "  ", std::nullopt);
  ASSERT_TRUE(set) << set.error().message;
  const LibraryEntry a = stored()[0];
  ASSERT_TRUE(a.poster_url);
  // The entry points to a copy with the same bytes, not to the chosen file, so the artwork does
  // not depend on that file staying where it is.
  EXPECT_NE(*a.poster_url, png.string());
  EXPECT_EQ(testing::read_bytes(*a.poster_url), testing::read_bytes(png));
  EXPECT_EQ(a.metadata.artwork_source, "custom");
  // "a" already had the poster lock and must not get it twice, while "b" had none and gains it.
  EXPECT_EQ(a.metadata.locked_fields, (std::vector<std::string>{"poster", "rating"}));
  EXPECT_EQ(stored()[1].metadata.locked_fields, (std::vector<std::string>{"poster"}));
  EXPECT_EQ(stored()[2].poster_url, "https://p/old.jpg");

  // A match keeps the locked poster but resets the artwork source.
  LibraryEntry matched = a;
  TmdbMatch match;
  match.poster_url = "/cache/tmdb.jpg";
  match.title = "M";
  merge_tmdb_details_into_entry(matched, match);
  EXPECT_EQ(matched.poster_url, a.poster_url);
  EXPECT_EQ(matched.metadata.artwork_source, std::nullopt);

  ASSERT_TRUE(set_library_artwork({"a"}, png.string(), std::string("backdrop")));
  EXPECT_EQ(stored()[0].backdrop_url, a.poster_url) << "the same unchanged file, the same copy";
  // A new lock is added at the end, so the order shows that the older ones were left in place.
  EXPECT_EQ(stored()[0].metadata.locked_fields, (std::vector<std::string>{"poster", "rating", "backdrop"}));

  // No sidecar backdrop is known for the entry, so clearing leaves the field empty. The poster
  // must not be touched by it.
  ASSERT_TRUE(clear_library_artwork({"a"}, "backdrop"));
  EXPECT_EQ(stored()[0].backdrop_url, std::nullopt);
  EXPECT_EQ(stored()[0].poster_url, a.poster_url);
  // What comes back depends on the entry: "a" has the sidecar path from SetUp and returns to it,
  // while "b" has none and ends without a poster. The address it had before the custom artwork is
  // not restored. The poster lock goes in both cases.
  ASSERT_TRUE(clear_library_artwork({"a", "b"}, "poster"));
  EXPECT_EQ(stored()[0].poster_url, "/m/a.jpg");
  EXPECT_EQ(stored()[0].metadata.artwork_source, "sidecar");
  EXPECT_EQ(stored()[0].metadata.locked_fields, (std::vector<std::string>{"rating"}));
  EXPECT_EQ(stored()[1].poster_url, std::nullopt);
  EXPECT_EQ(stored()[1].metadata.artwork_source, std::nullopt);
}

TEST_F(MetadataEditsTest, ArtworkThatIsNoImageIsRefused) {
  const std::string before = testing::read_file(library_entries_path());
  const fs::path limit = f.media() / "limit.png";
  // A valid PNG padded to exactly 8 MiB (bytes after IEND are ignored).
  std::string padded = testing::solid_png(2, 2, {0, 0, 0, 255});
  // 8388608 is 8 * 1024 * 1024, the largest size accepted. The file with one byte more is the
  // first that is too large.
  padded.resize(8388608, '\0');
  testing::write_bytes(limit, padded);
  testing::write_bytes(f.media() / "over.png", padded + "x");
  testing::write_bytes(f.media() / "empty.png", "");
  testing::write_bytes(f.media() / "text.jpg", "not an image at all");
  testing::write_bytes(f.media() / "anim.gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;");
  fs::create_directories(f.media() / "folder.png");
  // The six cases share two codes, so the message is checked too: too large, empty and a folder
  // give one text, an unsupported format another, and a missing file a third.
  struct Case {
    std::string path;
    const char* code;
    const char* message;
  } cases[] = {
      {(f.media() / "over.png").string(), "library_artwork_invalid", "海报必须是小于 8 MB 的有效图片"},
      {(f.media() / "empty.png").string(), "library_artwork_invalid", "海报必须是小于 8 MB 的有效图片"},
      {(f.media() / "folder.png").string(), "library_artwork_invalid", "海报必须是小于 8 MB 的有效图片"},
      {(f.media() / "text.jpg").string(), "library_artwork_invalid", "所选文件不是受支持的图片格式"},
      {(f.media() / "anim.gif").string(), "library_artwork_invalid", "所选文件不是受支持的图片格式"},
      {(f.media() / "none.png").string(), "library_artwork_missing", "找不到所选图片，请重新选择"},
  };
  for (const Case& c : cases) {
    auto result = set_library_artwork({"a"}, c.path, std::nullopt);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().code, c.code) << c.path;
    EXPECT_EQ(result.error().message, c.message) << c.path;
  }
  // The kind is compared with its letter case. The file itself is valid, so nothing but the
  // capital letter can be the reason for this refusal.
  auto capital = set_library_artwork({"a"}, limit.string(), std::string("Poster"));
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error().code, "library_artwork_kind_invalid");
  EXPECT_EQ(testing::read_file(library_entries_path()), before);
  // An empty list of ids and an id that matches nothing are separate errors; the second has its
  // own wording for setting and for clearing.
  auto empty = set_library_artwork({}, limit.string(), std::nullopt);
  EXPECT_EQ(empty.error().code, "library_artwork_target_empty");
  auto nobody = set_library_artwork({"zz"}, limit.string(), std::nullopt);
  EXPECT_EQ(nobody.error().message, "找不到要更新海报的影库条目");
  EXPECT_EQ(clear_library_artwork({"zz"}, "poster").error().message, "找不到要恢复图片的影库条目");
  EXPECT_EQ(clear_library_artwork({"a"}, "Backdrop").error().code, "library_artwork_kind_invalid");
  EXPECT_TRUE(set_library_artwork({"a"}, limit.string(), std::nullopt)) << "8 MiB exactly is fine";
}

}  // namespace
}  // namespace zoz::library
