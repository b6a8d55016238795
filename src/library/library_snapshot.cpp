#include "library/library_snapshot.h"

#include "library/source_restoration.h"

namespace zoz::library {
namespace {

// Roughly what the entries and sources take compactly.
constexpr std::size_t kAnswerBytesPerEntry = 1600;
constexpr std::size_t kAnswerBytesPerSource = 500;

// The stored entries copied one at a time by their table into the answer
// as an array (those in the stored form without being read, the others
// read and written); false when the text is not a list of current entries
// (what was written is then of no use).
bool copy_entries(std::string_view text, JsonWriter& out, NamedLibrarySources& named) {
  JsonReader in(text);
  if (!in.begin_array()) return false;
  out.begin_array();
  // What the restoration looks at.
  support::RecordCopier<LibraryEntry> copier({"sourceId", "sourceType"});
  while (in.next_element()) {
    if (!copier.copy(in, out)) return false;
    named.add(copier.record());
  }
  if (in.failed() || !in.at_end()) return false;
  out.end_array();
  return true;
}

void write_snapshot_tail(JsonWriter& out, const TmdbStatus& tmdb,
                         const std::vector<std::string>& group_order) {
  out.key("tmdb");
  write_record(out, tmdb);
  out.key("groupOrder");
  out.string_list(group_order);
  out.end_object();
}

}  // namespace

const support::RecordTable<LibrarySnapshot>& record_table(support::RecordTag<LibrarySnapshot>) {
  using S = LibrarySnapshot;
  using support::field;
  static const support::RecordTable<S> table("LibrarySnapshot",
                                             {
                                                 field<&S::sources>("sources"),
                                                 field<&S::entries>("entries"),
                                                 field<&S::tmdb>("tmdb"),
                                                 field<&S::group_order>("groupOrder"),
                                             });
  return table;
}

LibrarySnapshot library_snapshot_of(std::vector<LibrarySource> sources,
                                    std::vector<LibraryEntry> entries) {
  LibrarySnapshot snapshot;
  snapshot.sources = std::move(sources);
  snapshot.entries = std::move(entries);
  snapshot.tmdb = tmdb_status();
  auto order = load_library_group_order();
  if (order) snapshot.group_order = std::move(order).value();
  return snapshot;
}

CommandResult<LibrarySnapshot> load_library_snapshot() {
  auto sources = load_library_sources();
  if (!sources) return std::move(sources).error();
  auto entries = load_library_entries();
  if (!entries) return std::move(entries).error();
  return library_snapshot_of(std::move(sources).value(), std::move(entries).value());
}

std::string library_snapshot_json(const LibrarySnapshot& snapshot) {
  JsonWriter out(false);
  // Roughly what the entries take compactly.
  out.reserve(1024 + snapshot.entries.size() * kAnswerBytesPerEntry +
              snapshot.sources.size() * kAnswerBytesPerSource);
  write_record(out, snapshot);
  return out.take();
}

CommandResult<std::string> library_snapshot_answer() {
  auto sources = load_library_sources();
  if (!sources) return std::move(sources).error();
  {
    // As load_library_entries: the text and the restoration's check under
    // the entries' lock.
    StoreLock entries_lock = lock_library_entries();
    auto text = read_library_entries_text(entries_lock);
    if (!text) return std::move(text).error();
    if (text->has_value()) {
      const std::string_view stored = **text;
      JsonWriter out(false);
      // The stored, indented text is longer than its compact answer (room
      // that is never written costs no memory).
      out.reserve(1024 + stored.size() + sources->size() * kAnswerBytesPerSource);
      out.begin_object();
      out.key("sources");
      write_record_list(out, *sources);
      out.key("entries");
      NamedLibrarySources named;
      if (copy_entries(stored, out, named) && !library_sources_need_restoring(named)) {
        entries_lock.unlock();
        const TmdbStatus tmdb = tmdb_status();
        auto order = load_library_group_order();
        write_snapshot_tail(out, tmdb, order ? *order : std::vector<std::string>{});
        return out.take();
      }
    }
  }
  // The whole way.
  auto entries = load_library_entries();
  if (!entries) return std::move(entries).error();
  return library_snapshot_json(
      library_snapshot_of(std::move(sources).value(), std::move(entries).value()));
}

}  // namespace zoz::library
