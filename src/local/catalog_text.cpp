/*
 * Writes sources and media entries as JSON text, either one list by itself in indented form or
 * both lists in one object in the writer's default form. Space is reserved from the record counts
 * beforehand to spare reallocations.
 */
#include "local/catalog_text.h"

#include "support/json_text.h"
#include "support/record.h"

namespace zoz::local {
namespace {

template <class Record>
std::string store_text(const std::vector<Record>& records) {
  support::JsonWriter out(support::JsonWriter::Form::indented);
  // Entries run to about 400 bytes of text each.
  out.reserve(64 + records.size() * 400);
  support::print_json(out, records);
  return out.take();
}

}  // namespace

std::string local_store_text(const std::vector<LocalSource>& sources) {
  return store_text(sources);
}

std::string local_store_text(const std::vector<LocalMediaEntry>& entries) {
  return store_text(entries);
}

std::string local_catalog_text(const std::vector<LocalSource>& sources,
                               const std::vector<LocalMediaEntry>& entries) {
  support::JsonWriter out;
  // An estimate, not a limit: 2 sources and 10 entries reserve 64 + 600 + 3400 = 4064 bytes.
  out.reserve(64 + sources.size() * 300 + entries.size() * 340);
  out.begin_object();
  out.key("sources");
  support::print_json(out, sources);
  out.key("entries");
  support::print_json(out, entries);
  out.end_object();
  return out.take();
}

}  // namespace zoz::local
