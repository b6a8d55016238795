// Golden files of the library's smaller records: the TMDB settings file and
// what its reader makes of stored texts (a key in the clear moved into the
// secret store and blanked), the rename history's reader, the metadata
// edit's argument, and the answers and event payloads the pages receive
// from the library's results.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_fixture.h"
#include "golden/golden.h"
#include "library/file_name_preview.h"
#include "library/index_refresh.h"
#include "library/library_rematch.h"
#include "library/library_scrape.h"
#include "library/library_snapshot.h"
#include "library/metadata_edits.h"
#include "library/rename_history.h"
#include "library/scan_progress.h"
#include "library/tmdb_search.h"
#include "library/tmdb_settings.h"
#include "library/tmdb_status.h"
#include "library_fixture.h"
#include "tmdb_fixture.h"
#include "platform/secret_store.h"
#include "support/json.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using golden::expect_golden;
using golden::OutcomeTable;
using support::Json;
using support::OrderedJson;
using testing::read_file;

// The text on one line: line breaks and tabs escaped.
std::string one_line(std::string_view text) {
  // Backslashes are left as they are, so a line break and a backslash followed by n in the file
  // look the same in the result. It keeps a table row on one line and is not meant to be read
  // back.
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

// Puts the code, the message and the retry mark into the text, so a change to any of them shows up
// in the golden files.
std::string error_text(const support::CommandError& error) {
  return "error " + error.code + " " + error.message + (error.retryable ? " (retryable)" : "");
}

// Members are built in this order and destroyed in reverse. The store must stay declared before
// the scope that refers to it, so that it outlives its use. The fixed clock keeps results that
// depend on the time equal between runs.
class LibraryRecordsGolden : public ::testing::Test {
 protected:
  testing::LibraryFixture f;
  testing::ScopedClock clock{1'700'000'500};
  platform::MemorySecretStore secrets;
  testing::SecretStoreScope secrets_in_use{secrets};
};

// Turns either result into one line for the table. An absent mode is written as null, which keeps
// it apart from a mode that is an empty text.
std::string settings_outcome(const support::CommandResult<TmdbSettings>& loaded) {
  if (!loaded) return error_text(loaded.error());
  OrderedJson json = OrderedJson::object();
  json["apiKey"] = loaded->api_key;
  json["verified"] = loaded->verified;
  json["authMode"] = loaded->auth_mode ? OrderedJson(*loaded->auth_mode) : OrderedJson();
  return support::write_json(json);
}

TEST_F(LibraryRecordsGolden, TmdbSettingsFileAndReader) {
  // The two saves write to the same path, so each file has to be compared before the next save
  // replaces it. They cover the mode both absent and present, the latter with characters that need
  // escaping.
  ASSERT_TRUE(save_tmdb_settings(TmdbSettings{"k", false, std::nullopt}));
  expect_golden("library/tmdb-unverified.json", read_file(tmdb_settings_path()));
  ASSERT_TRUE(save_tmdb_settings(TmdbSettings{"k", true, "v3 \"引号\"\\"}));
  expect_golden("library/tmdb-verified-v3.json", read_file(tmdb_settings_path()));

  struct Case {
    const char* label;
    // An absent value means that no file is written at all, which differs from the case whose text
    // is empty.
    std::optional<std::string> text;  // none: no file
  };
  // The table gives inputs only; what the reader makes of each is in the golden file. Labels
  // become part of that file, so renaming or reordering a case changes it too. Repeated keys are
  // tried at the top, after a bad first value, and inside an unknown member, since a reader may
  // treat the three differently.
  const Case cases[] = {
      {"no file", std::nullopt},
      {"blank key", R"({"apiKey":"","verified":true,"authMode":"v3"})"},
      {"key in the clear", R"({"apiKey":"clear-key","verified":true,"authMode":"v4"})"},
      {"key in the clear, others odd",
       R"({"x":1,"apiKey":" spaced ","verified":false,"authMode":null})"},
      {"mode absent", R"({"apiKey":"","verified":false})"},
      {"mode null", R"({"apiKey":"","verified":true,"authMode":null})"},
      {"mode a number", R"({"apiKey":"","verified":true,"authMode":4})"},
      {"mode empty", R"({"apiKey":"","verified":true,"authMode":""})"},
      {"key missing", R"({"verified":true})"},
      {"key null", R"({"apiKey":null,"verified":true})"},
      {"key a number", R"({"apiKey":5,"verified":true})"},
      {"verified missing", R"({"apiKey":""})"},
      {"verified a number", R"({"apiKey":"","verified":1})"},
      {"verified a text", R"({"apiKey":"","verified":"true"})"},
      {"verified null", R"({"apiKey":"","verified":null})"},
      {"extra keys", R"({"apiKey":"","verified":true,"authMode":"v3","other":{"a":[1,{}]}})"},
      {"repeated key", R"({"apiKey":"","verified":false,"verified":true})"},
      {"repeated key, first bad", R"({"apiKey":"","verified":1,"verified":true})"},
      {"repeated in extra", R"({"apiKey":"","verified":true,"o":{"a":1,"a":2}})"},
      {"array", R"(["",true,"v3"])"},
      {"null", "null"},
      {"text", R"("x")"},
      {"empty file", ""},
      {"blanks around", " \n{\"apiKey\":\"\",\"verified\":true}\n "},
      {"trailing text", R"({"apiKey":"","verified":true} x)"},
      {"byte-order mark", "\xEF\xBB\xBF{\"apiKey\":\"\",\"verified\":true}"},
      {"bad UTF-8", "{\"apiKey\":\"\",\"verified\":true,\"authMode\":\"\xFF\"}"},
      {"bad UTF-8 in extra", "{\"apiKey\":\"\",\"verified\":true,\"o\":\"\xC0\"}"},
      {"escaped texts", R"({"apiKey":"","verified":true,"authMode":"\u4e2d\n"})"},
      {"lone surrogate", R"({"apiKey":"","verified":true,"authMode":"\ud800"})"},
  };
  OutcomeTable outcomes;
  // Each case starts from the same state: no settings file, a known stored secret and no cached
  // credential. Leaving out any of these resets would let one case's outcome leak into the next.
  for (const Case& c : cases) {
    std::error_code ec;
    // The overload with an error code does not throw, and its result is ignored because an already
    // missing file is fine here.
    fs::remove(tmdb_settings_path(), ec);
    (void)secrets.write(kTmdbSecretEntry, "stored-key");
    // The credential is cached outside the file and the secret store, so changing those two alone
    // would not be enough to start afresh.
    forget_cached_tmdb_credential();
    if (c.text) testing::write_file(tmdb_settings_path(), *c.text);
    // The load has to come before the file is read back, because it may rewrite the file when it
    // finds a key in the clear. Both are kept in separate statements for that order.
    const std::string loaded = settings_outcome(load_tmdb_settings());
    const std::string file =
        fs::exists(tmdb_settings_path()) ? one_line(read_file(tmdb_settings_path())) : "no file";
    // The secret is shown next to the file: if it still reads stored-key, the load left it alone,
    // and if it holds the key from the file, the key was moved.
    outcomes.add(c.label,
                 loaded + "\tfile " + file + "\tsecret " + secrets.entries()[kTmdbSecretEntry]);
  }
  // A key in the clear that the secret store cannot take: the file keeps
  // it and it is used as read.
  secrets.fail(platform::MemorySecretStore::Operation::write, kTmdbSecretEntry, 7);
  forget_cached_tmdb_credential();
  testing::write_file(tmdb_settings_path(), R"({"apiKey":"clear-key","verified":true})");
  outcomes.add("secret store refuses", settings_outcome(load_tmdb_settings()) + "\tfile " +
                                           one_line(read_file(tmdb_settings_path())) + "\tsecret " +
                                           secrets.entries()[kTmdbSecretEntry]);
  // Ends the injected failure, so that it does not outlast the case it was set for.
  secrets.clear_failures();
  expect_golden("library/tmdb-reader.txt", outcomes.text());
}

// Writes the operations back with the records' own writer, so the table shows what each member was
// read as, defaults included, and not merely that the read succeeded.
std::string history_outcome(
    const support::CommandResult<std::vector<LibraryRenameOperation>>& loaded) {
  if (!loaded) return error_text(loaded.error());
  JsonWriter out(false);
  write_record_list(out, *loaded);
  return out.take();
}

// One stored operation with `members` after its texts.
std::string stored_operation(std::string_view members) {
  // The fixed part ends in a comma, so the members passed in must not be empty. It holds the eight
  // texts and leaves out createdAt, which lets each case supply it, omit it or spoil it. A text
  // given again in the members, such as a second id, becomes a repeated key.
  return R"({"id":"rename:1","entryId":"e","sourceId":"s","sourceType":"local",)"
         R"("oldFileName":"a.mkv","newFileName":"b.mkv","oldSourcePath":"/m/a.mkv",)"
         R"("newSourcePath":"/m/b.mkv",)" +
         std::string(members) + "}";
}

TEST_F(LibraryRecordsGolden, RenameHistoryFileAndReader) {
  LibraryRenameOperation op;
  op.id = "rename:00112233445566ff";
  op.entry_id = "cloudqel:9|f1";
  op.source_id = "cloudqel:9";
  op.source_type = "cloudqel";
  // Quotes here, and a backslash and a tab in the new name, force escapes in the written file.
  op.old_file_name = "旧 \"名\".mkv";
  op.new_file_name = "新\\名\t.mkv";
  op.old_source_path = "cloud://f1";
  op.new_source_path = "cloud://f1";
  op.cloud_parent_id = "12";
  op.created_at = 1700000004;
  // The largest 64-bit value, 18446744073709551615, must be written in full. A writer that went
  // through a double would round it.
  op.reverted_at = std::numeric_limits<std::uint64_t>::max();
  // Left at its defaults, to show how empty texts and unset optional members are written beside a
  // filled operation.
  LibraryRenameOperation bare;
  ASSERT_TRUE(save_library_rename_history({op, bare}));
  expect_golden("library/library-rename-history-reverted.json",
                read_file(library_rename_history_path()));
  // Saving an empty list replaces the two operations saved above, and the file must still exist to
  // be compared.
  ASSERT_TRUE(save_library_rename_history({}));
  expect_golden("library/library-rename-history-empty.json",
                read_file(library_rename_history_path()));

  struct Case {
    const char* label;
    std::string text;
  };
  // The number cases walk along the edges of an unsigned 64-bit member: -1, -0, 1.5, 1.0, 1e3,
  // then 18446744073709551615 and the value one above it. Other cases place a bad element after a
  // good one, to show what happens to the operations already read.
  const Case cases[] = {
      {"plain", "[" + stored_operation(R"("createdAt":5)") + "]"},
      {"optionals null",
       "[" + stored_operation(R"("cloudParentId":null,"createdAt":5,"revertedAt":null)") + "]"},
      {"optionals set",
       "[" + stored_operation(R"("cloudParentId":"p","createdAt":5,"revertedAt":6)") + "]"},
      {"two", "[" + stored_operation(R"("createdAt":5)") + "," +
                  stored_operation(R"("createdAt":4)") + "]"},
      {"empty", "[]"},
      {"unknown member", "[" + stored_operation(R"("x":{"y":[1]},"createdAt":5)") + "]"},
      {"repeated key", "[" + stored_operation(R"("createdAt":5,"createdAt":6)") + "]"},
      {"repeated key, first bad", "[" + stored_operation(R"("createdAt":-1,"createdAt":6)") + "]"},
      {"repeated text", "[" + stored_operation(R"("id":"again","createdAt":5)") + "]"},
      {"negative", "[" + stored_operation(R"("createdAt":-1)") + "]"},
      {"negative zero", "[" + stored_operation(R"("createdAt":-0)") + "]"},
      {"fraction", "[" + stored_operation(R"("createdAt":1.5)") + "]"},
      {"integral fraction", "[" + stored_operation(R"("createdAt":1.0)") + "]"},
      {"exponent", "[" + stored_operation(R"("createdAt":1e3)") + "]"},
      {"largest", "[" + stored_operation(R"("createdAt":18446744073709551615)") + "]"},
      {"beyond 64 bits", "[" + stored_operation(R"("createdAt":18446744073709551616)") + "]"},
      {"number as text", "[" + stored_operation(R"("createdAt":"5")") + "]"},
      {"created missing", "[" + stored_operation(R"("revertedAt":5)") + "]"},
      {"created null", "[" + stored_operation(R"("createdAt":null)") + "]"},
      {"reverted negative", "[" + stored_operation(R"("createdAt":5,"revertedAt":-2)") + "]"},
      {"reverted a text", "[" + stored_operation(R"("createdAt":5,"revertedAt":"6")") + "]"},
      {"parent a number", "[" + stored_operation(R"("cloudParentId":12,"createdAt":5)") + "]"},
      {"text missing",
       R"([{"id":"rename:1","entryId":"e","sourceId":"s","sourceType":"local",)"
       R"("oldFileName":"a","newFileName":"b","oldSourcePath":"/a","createdAt":5}])"},
      {"text null", "[" + stored_operation(R"("createdAt":5,"id":null)") + "]"},
      {"text a number", R"([{"id":1,"entryId":"e","sourceId":"s","sourceType":"local",)"
                        R"("oldFileName":"a","newFileName":"b","oldSourcePath":"/a",)"
                        R"("newSourcePath":"/b","createdAt":5}])"},
      {"array form", R"([["rename:1","e","s","local","a","b","/a","/b",null,5,null]])"},
      {"null element", "[null]"},
      {"second bad", "[" + stored_operation(R"("createdAt":5)") + ",1]"},
      {"object at top", R"({"history":[]})"},
      {"null at top", "null"},
      {"empty file", ""},
      {"blanks around", " \n[]\n "},
      {"trailing text", "[] x"},
      {"byte-order mark", "\xEF\xBB\xBF[]"},
      {"bad UTF-8", "[" + stored_operation("\"cloudParentId\":\"\xFF\",\"createdAt\":5") + "]"},
      {"escaped texts",
       "[" + stored_operation(R"("cloudParentId":"\u4e2d\"\n","createdAt":5)") + "]"},
      {"lone surrogate", "[" + stored_operation(R"("cloudParentId":"\udc00","createdAt":5)") + "]"},
      {"companions",
       "[" + stored_operation(R"("createdAt":5,"sidecars":[{"from":"/m/a.srt","to":"/m/b.srt"}])") +
           "]"},
      {"companions not a list",
       "[" + stored_operation(R"("createdAt":5,"sidecars":{"from":"/m/a.srt"})") + "]"},
      {"companion without its target",
       "[" + stored_operation(R"("createdAt":5,"sidecars":[{"from":"/m/a.srt"}])") + "]"},
  };
  // The loader takes no path, so the path given here must be the one it reads by itself.
  expect_golden("library/rename-history-reader.txt",
                golden::reader_outcomes(library_rename_history_path(), cases, [] {
                  return history_outcome(load_library_rename_history());
                }));
}

// The decoded edit, every member under its key (a test's own view of it).
std::string update_outcome(const Json& value) {
  LibraryMetadataUpdate update;
  // The decoder returns an error when it fails and nothing when it succeeds, the opposite sense of
  // the loaders' results, which are true on success.
  if (auto error = decode_json_value(value, update)) return "error " + *error;
  // From here the update is complete. Each member is copied under its JSON key by hand, so a
  // member added to the record has to be added here as well before the golden file can show it.
  const LibraryMetadataUpdate& u = update;
  OrderedJson json = OrderedJson::object();
  json["title"] = u.title;
  json["originalTitle"] = u.original_title;
  json["year"] = u.year;
  json["kind"] = u.kind;
  json["overview"] = u.overview;
  // An absent rating becomes null, which keeps it distinct from a rating of 0.
  json["rating"] = u.rating ? OrderedJson(*u.rating) : OrderedJson();
  json["genres"] = u.genres;
  json["director"] = u.director;
  json["cast"] = u.cast;
  json["certification"] = u.certification;
  json["collectionName"] = u.collection_name;
  json["productionCompanies"] = u.production_companies;
  json["countries"] = u.countries;
  json["originalLanguage"] = u.original_language;
  json["languages"] = u.languages;
  json["tags"] = u.tags;
  json["mediaRole"] = u.media_role;
  json["extraType"] = u.extra_type;
  json["lockedFields"] = u.locked_fields;
  return support::write_json(json);
}

// The eleven texts of an edit, without braces and without a comma at the end, so that it can close
// an object after other members. The command test below builds its arguments from it too.
constexpr std::string_view kRequiredTexts =
    R"("title":"T","originalTitle":"O","year":"1999","kind":"电影","overview":"V",)"
    R"("director":"D","certification":"C","collectionName":"N","originalLanguage":"L",)"
    R"("mediaRole":"main","extraType":"x")";

// An argument of the required texts and `members` (before them).
std::string edit(std::string_view members) {
  // The members go in front, so unless empty they must end with a comma. For example, a rating of
  // 7 with its comma gives an object that opens with the rating and continues with the title.
  return "{" + std::string(members) + std::string(kRequiredTexts) + "}";
}

TEST(LibraryArgumentsGolden, MetadataUpdateReader) {
  struct Case {
    const char* label;
    std::string text;
  };
  // Several cases hold two faults at once, such as a missing title with a bad year, or a bad list
  // before a bad text. They pin which fault is reported, so a change in the order of checks shows
  // up. The array of values lists all 19 members in the order update_outcome writes them, with
  // null standing for the rating.
  const Case cases[] = {
      {"required only", edit("")},
      {"everything", edit(R"("rating":7.5,"genres":["剧情","犯罪"],"cast":["A","B"],)"
                          R"("productionCompanies":["P"],"countries":["美国"],"languages":["en"],)"
                          R"("tags":["t"],"lockedFields":["title","rating"],)")},
      {"rating null", edit(R"("rating":null,)")},
      {"rating integer", edit(R"("rating":7,)")},
      {"rating negative", edit(R"("rating":-1e300,)")},
      {"rating a text", edit(R"("rating":"7",)")},
      {"rating a boolean", edit(R"("rating":true,)")},
      {"list null", edit(R"("genres":null,)")},
      {"list of numbers", edit(R"("genres":[1],)")},
      {"list a text", edit(R"("tags":"a",)")},
      {"list with null", edit(R"("cast":["a",null],)")},
      {"lists empty", edit(R"("genres":[],"lockedFields":[],)")},
      {"unknown keys", edit(R"("extra":{"a":[1]},"Title":5,)")},
      {"texts escaped", edit(R"("genres":["\u4e2d\"\n","\ud83d\ude00"],)")},
      {"title missing",
       R"({"originalTitle":"O","year":"1999","kind":"电影","overview":"V","director":"D",)"
       R"("certification":"C","collectionName":"N","originalLanguage":"L","mediaRole":"main",)"
       R"("extraType":"x"})"},
      {"extra type missing",
       R"({"title":"T","originalTitle":"O","year":"1999","kind":"电影","overview":"V",)"
       R"("director":"D","certification":"C","collectionName":"N","originalLanguage":"L",)"
       R"("mediaRole":"main"})"},
      {"title missing, later bad",
       R"({"originalTitle":"O","year":5,"kind":"电影","overview":"V","director":"D",)"
       R"("certification":"C","collectionName":"N","originalLanguage":"L","mediaRole":"main",)"
       R"("extraType":"x"})"},
      {"title missing, list bad",
       R"({"genres":"g","originalTitle":"O","year":"1999","kind":"电影","overview":"V",)"
       R"("director":"D","certification":"C","collectionName":"N","originalLanguage":"L",)"
       R"("mediaRole":"main","extraType":"x"})"},
      {"two bad texts", R"({"title":"T","originalTitle":"O","year":"1999","kind":"电影",)"
                        R"("overview":"V","director":1,"certification":"C","collectionName":2,)"
                        R"("originalLanguage":"L","mediaRole":"main","extraType":"x"})"},
      {"bad text before bad rating",
       R"({"title":"T","originalTitle":"O","year":9,"kind":"电影","overview":"V","rating":"r",)"
       R"("director":"D","certification":"C","collectionName":"N","originalLanguage":"L",)"
       R"("mediaRole":"main","extraType":"x"})"},
      {"bad list before bad text",
       R"({"title":"T","originalTitle":"O","year":"1999","kind":"电影","overview":"V","genres":3,)"
       R"("director":4,"certification":"C","collectionName":"N","originalLanguage":"L",)"
       R"("mediaRole":"main","extraType":"x"})"},
      {"all missing", "{}"},
      {"all null", R"({"title":null,"originalTitle":null,"year":null,"kind":null,"overview":null,)"
                   R"("director":null,"certification":null,"collectionName":null,)"
                   R"("originalLanguage":null,"mediaRole":null,"extraType":null})"},
      {"empty array", "[]"},
      {"array of values",
       R"(["T","O","1999","电影","V",null,[],"D",[],"C","N",[],[],"L",[],[],"main","x",[]])"},
      {"null", "null"},
      {"text", R"("T")"},
      {"number", "1"},
  };
  OutcomeTable outcomes;
  for (const Case& c : cases) {
    // Parsing must succeed here, so that every error in the table comes from decoding the edit and
    // not from broken JSON in a case.
    auto parsed = support::parse_json(c.text);
    ASSERT_TRUE(parsed) << c.label << ": " << c.text;
    outcomes.add(c.label, update_outcome(*parsed));
  }
  expect_golden("library/metadata-update-reader.txt", outcomes.text());
}

TEST(LibraryAnswersGolden, ResultsAndEventPayloads) {
  OutcomeTable answers;
  // A default record comes first, then filled ones, so the table shows both the unset form and the
  // escaped texts. The same pattern is repeated for the records below.
  answers.add("status unset", record_json_text(TmdbStatus{}));
  answers.add("status saved", record_json_text(TmdbStatus{true, false, "已保存，尚未验证"}));
  answers.add("status verified", record_json_text(TmdbStatus{true, true, "TMDB 连接正常 \"ok\""}));

  struct Name {
    const char* file_name;
    std::optional<std::string> directory;
  };
  // The names cover surrounding blanks, a parent folder that is given or absent, a three-digit
  // episode, and quotes with a backslash that must be escaped in the answer.
  const Name names[] = {{"  Show.Name.S01E02.2160p.mkv ", std::nullopt},
                        {"女超人.2019.Bonus.mkv", std::string("Extras")},
                        {"Heat.1995.1080p.BluRay.x264.DTS.mkv", std::string("电影")},
                        {"The.Series.S12E345.HDR.DV.mkv", std::nullopt},
                        {"a \"b\"\\c.mkv", std::nullopt}};
  for (const Name& name : names) {
    auto preview = preview_library_file_name(name.file_name, name.directory);
    // A refused name ends the test here, since the preview is dereferenced on the next line.
    ASSERT_TRUE(preview) << name.file_name;
    answers.add(std::string("preview ") + name.file_name, record_json_text(*preview));
  }
  LibraryFileNamePreview widest;
  // The season takes its largest value, 65535, and the episode is explicitly 0, to show that a set
  // zero is written as a number.
  widest.season = std::numeric_limits<std::uint16_t>::max();
  widest.episode = 0;
  answers.add("preview widest", record_json_text(widest));

  answers.add("index report empty", record_json_text(LibraryIndexReport{}));
  // Filled by position with distinct values, so two members written under each other's key would
  // show. A member inserted in the middle of the record would shift the values after it.
  LibraryIndexReport report{1, 2, 3, 4, 5, 6, 7, std::numeric_limits<std::uint64_t>::max()};
  answers.add("index report", record_json_text(report));
  LibraryIndexRefresh refresh;
  // Only the status, the group order and the report are set. The rest of the snapshot stays at its
  // defaults, which the next answer shows on their own.
  refresh.snapshot.tmdb = TmdbStatus{false, false, "未配置"};
  refresh.snapshot.group_order = {"电影", "B"};
  refresh.report = report;
  answers.add("index refresh", library_index_refresh_json(refresh));
  answers.add("snapshot empty", library_snapshot_json(LibrarySnapshot{}));

  LibraryScanProgress scan;
  // The same object is written bare and then filled, so this call must come before the
  // assignments.
  answers.add("scan progress bare", library_scan_progress_json(scan));
  scan.source_id = "local:/影视";
  scan.source_name = "影视 \"库\"";
  scan.state = "completed";
  scan.directories_visited = std::numeric_limits<std::uint64_t>::max();
  // An explicitly empty message, to compare with the untouched one in the bare answer.
  scan.message = "";
  answers.add("scan progress", library_scan_progress_json(scan));

  LibraryScrapeProgress scrape;
  answers.add("scrape progress bare", library_scrape_progress_json(scrape));
  scrape.source_id = "cloudqel:9";
  scrape.source_name = "剧集";
  scrape.state = "error";
  scrape.total = 3;
  scrape.completed = 3;
  scrape.failed = std::numeric_limits<std::uint64_t>::max();
  // The line break has to leave as an escape, as the payload is kept on one row of the table.
  scrape.message = "TMDB 搜索请求失败\n";
  answers.add("scrape progress", library_scrape_progress_json(scrape));

  // This payload is built from plain arguments instead of a record; the first call gives empty
  // texts and zero, the second a finished run with quotes in its message.
  answers.add("rematch progress", library_rematch_progress_json("", "running", 0, ""));
  answers.add("rematch progress done",
              library_rematch_progress_json("local:/a|/a/b.mkv", "completed", 4, "已完成 \"b\""));

  LibraryMatchCandidate bare;
  answers.add("candidate bare", record_json_text(bare));
  // Both signed members take their smallest value, -9223372036854775808 and -2147483648, whose
  // magnitudes do not fit the positive range of their types.
  LibraryMatchCandidate negative{std::numeric_limits<std::int64_t>::min(),
                                 "T",
                                 "O",
                                 std::string("2001"),
                                 "电视剧",
                                 std::string("概述\t"),
                                 std::string("https://p/a.jpg"),
                                 std::numeric_limits<std::int32_t>::min()};
  answers.add("candidate extremes", record_json_text(negative));
  // A fresh writer for each list, since the text is taken out of it at the end. The filled
  // candidate precedes the bare one, which also shows the separator between records.
  JsonWriter list(false);
  write_record_list(list, std::vector<LibraryMatchCandidate>{negative, bare});
  answers.add("candidate list", list.take());
  // No records must still give a list, not an empty text.
  JsonWriter none(false);
  write_record_list(none, std::vector<LibraryMatchCandidate>{});
  answers.add("candidate list empty", none.take());
  expect_golden("library/answers.txt", answers.text());
}

// The same records as the commands answer them, through the real table.
TEST(LibraryAnswersGolden, CommandAnswers) {
  // The store and its scope are declared outside the inner block, so they outlive the command
  // fixture, which is destroyed at the block's end.
  platform::MemorySecretStore secrets;
  testing::SecretStoreScope secrets_in_use{secrets};
  {
    testing::CommandFixture f;
    OutcomeTable answers;
    // Records whether the command resolved or was rejected along with its text, so an error that
    // happens to look like an answer cannot pass for one.
    auto add = [&answers](std::string label, const testing::Answer& answer) {
      const char* kind = answer.kind == testing::Answer::Kind::resolved ? "resolved" : "rejected";
      answers.add(label, std::string(kind) + " " + answer.text);
    };
    // The calls share one fixture, so their order is part of the expected result: this snapshot is
    // taken before a key is saved, and the refresh comes after both attempts to save one.
    add("snapshot", f.call("get_library_snapshot"));
    // The argument carries blanks around the key, a Bearer prefix and escaped quotes, so the
    // answer passes through the command's handling of all three.
    add("save key", f.call("save_tmdb_api_key", R"({"apiKey":" Bearer \"abc\" "})"));
    add("save blank key", f.call("save_tmdb_api_key", R"({"apiKey":"  "})"));
    add("preview", f.call("preview_library_file_name",
                          R"({"fileName":"Show.S02E03.1080p.mkv","directory":null})"));
    add("preview extra", f.call("preview_library_file_name",
                                R"({"fileName":"Making.Of.mkv","directory":"Featurettes"})"));
    add("refresh", f.call("refresh_library_index"));
    // Asked before this test saves any operation, to fix the answer for a history without a file
    // of its own.
    add("rename history", f.call("list_library_rename_history", R"({"entryIds":null})"));

    LibraryRenameOperation op;
    op.id = "rename:1";
    op.entry_id = "e";
    op.source_id = "s";
    op.source_type = "local";
    op.old_file_name = "a.mkv";
    op.new_file_name = "b.mkv";
    op.old_source_path = "/m/a.mkv";
    op.new_source_path = "/m/b.mkv";
    op.created_at = 5;
    // A copy that then changes its id and entry and sets the optional members, so the two
    // operations share their names and paths but can be told apart by entry.
    LibraryRenameOperation later = op;
    later.id = "rename:2";
    later.entry_id = "f";
    later.cloud_parent_id = "p";
    later.created_at = 6;
    later.reverted_at = 7;
    // Written straight to the history file, bypassing the rename commands, so no real media files
    // are needed.
    ASSERT_TRUE(save_library_rename_history({op, later}));
    add("rename history two", f.call("list_library_rename_history", R"({"entryIds":null})"));
    // Null asked for the history without naming entries; this call names the entry of the first
    // operation alone.
    add("rename history of one", f.call("list_library_rename_history", R"({"entryIds":["e"]})"));

    const std::string update = "{" + std::string(kRequiredTexts) + "}";
    // The entry x is not created anywhere in this test, so a valid edit meets no entry to change.
    add("edit of nothing",
        f.call("update_library_metadata", R"({"entryIds":["x"],"update":)" + update + "}"));
    add("edit argument missing text",
        f.call("update_library_metadata", R"({"entryIds":["x"],"update":{"title":"T"}})"));
    // Dropping the first character removes the opening brace of the update, so the bad rating can
    // be put in front of the required texts within one object. The texts are valid, which leaves
    // the rating as the fault.
    add("edit argument bad rating",
        f.call("update_library_metadata",
               R"({"entryIds":["x"],"update":{"rating":"8",)" + update.substr(1) + "}"));
    add("edit argument not an object",
        f.call("update_library_metadata", R"({"entryIds":["x"],"update":[]})"));
    expect_golden("library/command-answers.txt", answers.text());
  }
}

}  // namespace
}  // namespace zoz::library
