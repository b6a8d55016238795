// Golden files: the exact bytes of the records' JSON forms, the answers the
// pages receive and the files the stores write. A golden file changes only
// when an answer or a store is meant to change.
#pragma once

#include <string>
#include <string_view>

namespace zoz::golden {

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

}  // namespace zoz::golden
