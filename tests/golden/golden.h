// Golden files: the exact bytes of the records' JSON forms, the answers the
// pages receive and the files the stores write. A golden file changes only
// when an answer or a store is meant to change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "command/command.h"
#include "support/json.h"

namespace zoz::golden {

inline constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// A record's answer as the pages receive it: what the command runner
// writes of it, its field table's JSON in declared member order.
template <class Record>
std::string answer(const Record& record) {
  return command::answer_json(record);
}

// Compares `bytes` with the golden file `name` (a path below
// tests/golden/expected) byte for byte. With ZOZ_GOLDEN_UPDATE=1 in the
// environment the file is written instead, to record a new case.
void expect_golden(std::string_view name, std::string_view bytes);

// The lines "<label>\t<outcome>" of a table of reader cases, one per case,
// joined for one golden file.
class OutcomeTable {
 public:
  void add(std::string_view label, std::string_view outcome);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The bytes of a file a store wrote (a failure when it cannot be read).
std::string read_bytes(const std::filesystem::path& path);
// Writes a stored text as a store would find it, making its folder.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

// A store reader's table: for each case {label, text} the text is written
// to `file` and the line "<label>\t<outcome()>" added, `outcome` being what
// the reader makes of the file.
template <class Cases, class Outcome>
std::string reader_outcomes(const std::filesystem::path& file, const Cases& cases,
                            Outcome outcome) {
  OutcomeTable table;
  for (const auto& [label, text] : cases) {
    write_bytes(file, text);
    table.add(label, outcome());
  }
  return table.text();
}

}  // namespace zoz::golden
