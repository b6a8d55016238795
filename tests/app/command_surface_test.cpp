// The joined command table against the list of commands written down beside
// this test (command_rows.tsv): every row's name, mode, context and argument
// keys, in order, and the totals; then each argument's type and whether it
// is required, by calling every command as a page does with values each
// type takes and refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai_subtitles/command_rows.h"
#include "app/command_rows.h"
#include "app/command_table.h"
#include "cache/command_rows.h"
#include "cloudqel/command_rows.h"
#include "common/command_fixture.h"
#include "common/env_guard.h"
#include "coreqel/command_rows.h"
#include "library/command_rows.h"
#include "local/command_rows.h"
#include "music/command_rows.h"
#include "music_providers/command_rows.h"
#include "subtitles/command_rows.h"

namespace zoz::testing {
namespace {

// One argument as the list writes it: "text?" becomes type "text" with optional set, so the value
// tables below are looked up without the mark.
struct ListedArgument {
  std::string key;
  std::string type;
  bool optional = false;
};

// One line of the list, with its arguments in the order the command decodes them; the second test
// relies on that order to decide which argument is refused first.
struct ListedRow {
  std::string name;
  std::string area;  // the folder of src/ whose command_rows() holds it
  std::string mode;
  std::string context;  // "state,window,app" in that order, or "-"
  std::vector<ListedArgument> args;
};

// Splits on the whole separator and keeps empty parts, so an empty text gives one empty part and
// "a: b" split on ": " gives "a" and "b". The separator must not be empty, or start would stop
// advancing and the loop would not end.
std::vector<std::string> split(const std::string& text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    // At the last part end is npos, so the count is far too large and substr cuts it to the rest
    // of the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + separator.size();
  }
}

// Reads the list afresh on each call. A missing file or a malformed line is recorded as a failure
// without stopping the test: a bad line is left out and a bad argument is dropped from its row, so
// callers may get less than the file holds.
std::vector<ListedRow> listed_rows() {
  std::ifstream file(ZOZ_COMMAND_ROWS_FILE);
  EXPECT_TRUE(file) << ZOZ_COMMAND_ROWS_FILE;
  std::vector<ListedRow> rows;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells = split(line, "\t");
    if (cells.size() != 5) {
      ADD_FAILURE() << "not five cells: " << line;
      continue;
    }
    ListedRow row{cells[0], cells[1], cells[2], cells[3], {}};
    // A lone "-" stands for a command without arguments; splitting it would report it as a
    // malformed argument.
    if (cells[4] != "-") {
      for (const std::string& item : split(cells[4], ", ")) {
        std::vector<std::string> parts = split(item, ": ");
        if (parts.size() != 2) {
          ADD_FAILURE() << row.name << ": argument " << item;
          continue;
        }
        ListedArgument argument{parts[0], parts[1], false};
        if (argument.type.ends_with('?')) {
          argument.type.pop_back();
          argument.optional = true;
        }
        row.args.push_back(std::move(argument));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Spells the flags in the list's fixed order so that the two can be compared as text: kState and
// kApp together give "state,app", and no flag gives "-", because a cell of the list is not left
// blank.
std::string context_text(unsigned context) {
  std::string text;
  auto add = [&](unsigned flag, const char* name) {
    if (!(context & flag)) return;
    if (!text.empty()) text += ',';
    text += name;
  };
  add(command::kState, "state");
  add(command::kWindow, "window");
  add(command::kApp, "app");
  return text.empty() ? "-" : text;
}

TEST(CommandSurface, TableMatchesTheListRowByRowAndInOrder) {
  const std::vector<ListedRow> listed = listed_rows();
  const command::CommandRows table = app::command_table();
  // Both sizes are asserted before the loop, since it uses one index for both tables and a shorter
  // command table would be read past its end.
  ASSERT_EQ(listed.size(), 163u);
  ASSERT_EQ(table.size(), 163u);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const ListedRow& want = listed[i];
    const command::CommandRow& row = table[i];
    // The number counts rows of the list from 1, without its blank and "#" lines, so it can be
    // smaller than the line number in the file.
    SCOPED_TRACE("row " + std::to_string(i + 1) + " " + want.name);
    EXPECT_EQ(row.name, want.name);
    EXPECT_EQ(row.mode == command::Mode::sync ? "sync" : "async", want.mode);
    EXPECT_EQ(context_text(row.context), want.context);
    // Just the first key_count entries of the row's key storage are taken; what lies after them is
    // no part of the command.
    std::vector<std::string> keys(row.keys.begin(), row.keys.begin() + row.key_count);
    std::vector<std::string> listed_keys;
    for (const ListedArgument& argument : want.args) listed_keys.push_back(argument.key);
    EXPECT_EQ(keys, listed_keys);
  }

  std::size_t sync = std::count_if(table.begin(), table.end(), [](const command::CommandRow& row) {
    return row.mode == command::Mode::sync;
  });
  // The lyric import reads a file the user names, so it runs as a task.
  EXPECT_EQ(sync, 94u);
  // Whatever is not sync counts as async, so the two totals add up to the 163 rows asserted above.
  EXPECT_EQ(table.size() - sync, 69u);

  // Each row is listed under the area whose own list holds it, and the
  // areas come in the table's order.
  const std::pair<std::string_view, command::CommandRows> areas[] = {
      {"app", app::command_rows()},
      {"coreqel", coreqel::command_rows()},
      {"local", local::command_rows()},
      {"cache", cache::command_rows()},
      {"cloudqel", cloudqel::command_rows()},
      {"library", library::command_rows()},
      {"music", music::command_rows()},
      {"music_providers", music_providers::command_rows()},
      {"subtitles", subtitles::command_rows()},
      {"ai_subtitles", ai_subtitles::command_rows()},
  };
  // Joins the areas' own lists in the order given above. Comparing the name and area pairs as one
  // sequence catches a row listed under the wrong area, a row missing from its area and areas in
  // another order.
  std::vector<std::pair<std::string, std::string>> held;
  for (const auto& [area, rows] : areas) {
    for (const command::CommandRow& row : rows) held.emplace_back(std::string(row.name), area);
  }
  std::vector<std::pair<std::string, std::string>> listed_areas;
  for (const ListedRow& row : listed) listed_areas.emplace_back(row.name, row.area);
  EXPECT_EQ(listed_areas, held);
  // The expected counts add up to 163 as well, so a command added to an area changes both its
  // count here and the totals above. The map sorts by area name, not by table order.
  std::map<std::string, int> by_area;
  for (const ListedRow& row : listed) ++by_area[row.area];
  EXPECT_EQ(by_area, (std::map<std::string, int>{{"ai_subtitles", 5},
                                                 {"app", 12},
                                                 {"cache", 4},
                                                 {"cloudqel", 24},
                                                 {"coreqel", 33},
                                                 {"library", 23},
                                                 {"local", 12},
                                                 {"music", 34},
                                                 {"music_providers", 12},
                                                 {"subtitles", 4}}));

  // Pins the extremes of the name lengths. Several names may share a length, but that does not
  // matter, because the lengths alone are checked and the name is printed on failure.
  auto [shortest, longest] = std::minmax_element(
      table.begin(), table.end(), [](const command::CommandRow& a, const command::CommandRow& b) {
        return a.name.size() < b.name.size();
      });
  EXPECT_EQ(shortest->name.size(), 5u) << shortest->name;
  EXPECT_EQ(longest->name.size(), 37u) << longest->name;
}

// A value of the type that its decoder takes (JSON text).
std::string taken_value(const std::string& type) {
  static const std::map<std::string, std::string> values = {
      {"text", R"("x")"},
      {"bool", "true"},
      {"double", "1.5"},
      {"float", "1.5"},
      {"int32", "7"},
      {"int64", "7"},
      {"uint64", "7"},
      {"text list", R"(["x"])"},
      {"float list", "[1.5]"},
      {"JSON", R"({"a":1})"},
      {"PlaybackWindowMedia",
       R"({"title":"t","src":"s","kind":"视频","poster":"","source":"本地文件"})"},
      {"CloudSearchOptions", "{}"},
  };
  // A type without an entry gets null, which suits an optional argument. A required argument of a
  // new type needs an entry, or its own refusal would come before that of the argument under test.
  auto found = values.find(type);
  return found == values.end() ? "null" : found->second;
}

// Values at the edges of the type that its decoder takes.
std::vector<std::string> edge_values(const std::string& type) {
  // The integer entries are the exact limits of each width, and the floating types also take
  // numbers written without a fraction, such as 5.
  static const std::map<std::string, std::vector<std::string>> values = {
      {"text", {R"("")", R"("é\u0000")"}},
      {"bool", {"false"}},
      {"double", {"1e308", "-0.0", "5"}},
      {"float", {"5", "-1.5"}},
      {"int32", {"2147483647", "-2147483648"}},
      {"int64", {"9223372036854775807", "-9223372036854775808"}},
      {"uint64", {"18446744073709551615", "0"}},
      {"text list", {"[]"}},
      {"float list", {"[]", "[1, -2.5]"}},
      {"JSON", {R"("s")", "null", "[1]", "3.5"}},
  };
  auto found = values.find(type);
  // A type without edge values gives an empty list, so the loop over them makes no call for it.
  return found == values.end() ? std::vector<std::string>{} : found->second;
}

// Values of other JSON types, or out of the type's range, that its
// decoder refuses.
std::vector<std::string> refused_values(const std::string& type) {
  // The integer entries go one past each limit, as 2147483648 for int32, and include 1e2, which is
  // refused for its form although it equals 100. JSON has no entries because any JSON value fits
  // it.
  static const std::map<std::string, std::vector<std::string>> values = {
      {"text", {"5", "true", "[]", "{}"}},
      {"bool", {R"("true")", "1"}},
      {"double", {R"("1")", "true", "[]"}},
      {"float", {R"("1")", "false"}},
      {"int32", {"1.5", "2147483648", "-2147483649", R"("7")", "1e2"}},
      {"int64", {"1.5", "9223372036854775808", "-9223372036854775809", R"("7")"}},
      {"uint64", {"-1", "1.5", "18446744073709551616", R"("7")"}},
      {"text list", {R"("x")", "[1]", "{}"}},
      {"float list", {R"("x")", R"(["a"])"}},
      {"JSON", {}},
  };
  auto found = values.find(type);
  // The fallback serves types that are written as objects, such as CloudSearchOptions. The first
  // value of a list is also used to stop a call at the following argument, so it has to be one the
  // decoder surely refuses.
  return found == values.end() ? std::vector<std::string>{R"("x")", "5", "true"} : found->second;
}

// The opening that argument errors share. It names both key and command, which lets refused_for
// tell a refusal of one argument from that of its neighbour.
std::string prefix_of(std::string_view name, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: ";
}

// Whether the call was refused with the argument error for `key`.
bool refused_for(const Answer& answer, std::string_view name, std::string_view key) {
  // Argument errors are JSON strings, so a rejection with an error object, or one that names
  // another key, gives false. A false result therefore means that this argument was not what
  // stopped the call, not that the command succeeded.
  if (answer.kind != Answer::Kind::rejected) return false;
  support::Json text = answer.json();
  return text.is_string() && text.get<std::string>().starts_with(prefix_of(name, key));
}

// Tests one argument at a time, relying on decoding in key order with the first bad argument
// reported. An error that names the tested key means it was refused; an error for the next key, or
// an answer from the body, means it was taken.
TEST(CommandSurface, EveryArgumentDecodesAsItsListedTypeAndIsRequiredAsListed) {
  // Declared before the fixture, so the guard is destroyed after it and outlives the calls made
  // through it.
  EnvGuard env;
  close_services(env);
  CommandFixture fixture;
  for (const ListedRow& row : listed_rows()) {
    for (std::size_t k = 0; k < row.args.size(); ++k) {
      const ListedArgument& argument = row.args[k];
      SCOPED_TRACE(row.name + " " + argument.key + ": " + argument.type);
      // The arguments before this one take values they decode; the one after
      // it, when there is one, a value it refuses, so that the body runs
      // only when this is the last argument.
      std::vector<std::string> before;
      for (std::size_t j = 0; j < k; ++j)
        before.push_back("\"" + row.args[j].key + "\": " + taken_value(row.args[j].type));
      std::vector<std::string> after;
      if (k + 1 < row.args.size()) {
        // When the next type refuses nothing, as with JSON, its key is left out instead, and a
        // required argument then stops the call as missing.
        std::vector<std::string> stop = refused_values(row.args[k + 1].type);
        if (!stop.empty()) after.push_back("\"" + row.args[k + 1].key + "\": " + stop.front());
      }
      // Builds the payload around the tested argument; nullopt leaves its key out. For arguments
      // a: text, b: int32 and c: bool, testing b with 1.5 gives {"a": "x", "b": 1.5, "c": "true"},
      // where the quoted "true" is the value that c refuses.
      auto object = [&](std::optional<std::string> value) {
        std::vector<std::string> members = before;
        if (value) members.push_back("\"" + argument.key + "\": " + *value);
        members.insert(members.end(), after.begin(), after.end());
        std::string text = "{";
        for (std::size_t m = 0; m < members.size(); ++m) text += (m ? ", " : "") + members[m];
        return text + "}";
      };
      auto with = [&](const std::string& value) { return object(value); };
      std::string without = object(std::nullopt);

      for (const std::string& value : refused_values(argument.type)) {
        EXPECT_TRUE(refused_for(fixture.call(row.name, with(value)), row.name, argument.key))
            << "took " << value;
      }
      for (const std::string& value : edge_values(argument.type)) {
        if (k + 1 == row.args.size() && argument.type == "text") continue;  // the body would run
        Answer answer = fixture.call(row.name, with(value));
        // A rejection by the command itself is fine here; what counts is that an answer came and
        // that it does not blame this argument.
        EXPECT_NE(answer.kind, Answer::Kind::none) << value;
        EXPECT_FALSE(refused_for(answer, row.name, argument.key)) << value << ": " << answer.text;
      }
      // A missing key and an explicit null are tried apart, because an optional argument must
      // accept both while a required one reports the missing key in its own words.
      Answer absent = fixture.call(row.name, without);
      Answer null = fixture.call(row.name, with("null"));
      if (argument.optional) {
        EXPECT_FALSE(refused_for(absent, row.name, argument.key)) << absent.text;
        EXPECT_FALSE(refused_for(null, row.name, argument.key)) << null.text;
      } else {
        // Compares the whole message, not just its opening. For greet it reads "invalid args
        // `name` for command `greet`: command greet missing required key name".
        EXPECT_EQ(absent.json(), prefix_of(row.name, argument.key) + "command " + row.name +
                                     " missing required key " + argument.key);
        // Null is a JSON value, and the one argument of type JSON takes it.
        EXPECT_EQ(refused_for(null, row.name, argument.key), argument.type != "JSON") << null.text;
      }
    }
  }
}

}  // namespace
}  // namespace zoz::testing
