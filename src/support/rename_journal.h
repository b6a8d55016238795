// The journal of a store's local renames. Before files or folders are
// renamed, the whole change (an intent) is written to a file of the data
// folder (synced), and it is struck off once the store follows. A program
// killed in between finds the intent at its next start: when what moved is
// at its new place (told by its device and inode, not by its name alone),
// the store's owner brings the rest and the store to the change; when it is
// still where it was, nothing happened and the intent goes. The video
// library and the music library keep their renames' intents here, each in
// a file of its own, with an intent record of its own that holds
// `PlannedMove`s.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/app_data_dir.h"
#include "support/command_error.h"
#include "support/json_text.h"
#include "support/record.h"

namespace zoz::support {

// One file's or folder's move, with the identity of what moves.
struct PlannedMove {
  std::string from;
  std::string to;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const PlannedMove&, const PlannedMove&) = default;
};

// Stored as {from, to, device, inode}.
const RecordTable<PlannedMove>& record_table(RecordTag<PlannedMove>);

// The planned move with the identity of what is at `from` now; false when
// nothing is there.
bool identify_move(const std::string& from, const std::string& to, PlannedMove& out);
// Whether the thing the move names is at `path` now (the same device and
// inode).
bool holds_moved(const std::string& path, const PlannedMove& move);
// Whether it went to its new place. A move cut off between the link and
// the unlink of a file system without a no-replace rename leaves a file
// under both names, and loses its old one here (a folder is left as it is).
bool move_finished(const PlannedMove& move);

// A journal's failures, in its store's words.
struct JournalErrors {
  CommandError (*read_failed)();
  CommandError (*invalid)();
  CommandError (*write_failed)();
  CommandError (*create_failed)();
};

// What settling tells, in its store's words: each text is followed by what
// the line is about.
struct SettleTexts {
  std::string_view unreadable;  // + the error
  std::string_view failed;      // + "<from> -> <to>: <the error>"
  std::string_view unsaved;     // + the error
};

namespace journal_detail {
// The journal's text; none when there is no journal.
CommandResult<std::optional<std::string>> read_text(const std::filesystem::path& path,
                                                    const JournalErrors& errors);
// Writes the text through a synced sibling; an empty text removes the
// journal.
CommandResult<void> write_text(const std::filesystem::path& path, const std::string& text,
                               const JournalErrors& errors);
}  // namespace journal_detail

// The journal of one store's intents, each an `Intent` record. Every
// read-change-write holds the journal's lock.
template <Record Intent>
class RenameJournal {
 public:
  RenameJournal(std::string_view file_name, JournalErrors errors)
      : file_name_(file_name), errors_(errors) {}

  std::filesystem::path path() const { return app_data_dir() / file_name_; }

  // Writes the intent (synced) before anything is renamed; the rename must
  // not start when this fails.
  CommandResult<void> begin(const Intent& intent) {
    std::lock_guard lock(mutex_);
    auto intents = load();
    if (!intents) return std::move(intents).error();
    intents->push_back(intent);
    return save(*intents);
  }

  // Strikes off the first intent `matches` takes, once everything it names
  // is written.
  template <class Match>
  void end(Match matches) {
    std::lock_guard lock(mutex_);
    auto intents = load();
    if (!intents) return;
    auto at = std::find_if(intents->begin(), intents->end(), matches);
    if (at == intents->end()) return;
    intents->erase(at);
    (void)save(*intents);
  }

  // At start-up, before anything reads the store: settles every intent a
  // killed program left. An intent whose move (`move_of`) did not finish
  // goes; `finish` brings the store to each other one, and `done` gives the
  // line that says so (followed by "<from> -> <to>"). One that cannot be
  // brought stays for the next start. Answers a line for each.
  template <class MoveOf, class Finish, class Done>
  std::vector<std::string> settle(MoveOf move_of, Finish finish, Done done,
                                  const SettleTexts& texts) {
    std::vector<std::string> lines;
    std::lock_guard lock(mutex_);
    auto intents = load();
    if (!intents) {
      lines.push_back(std::string(texts.unreadable) + intents.error().message);
      return lines;
    }
    if (intents->empty()) return lines;
    std::vector<Intent> left;
    for (const Intent& intent : *intents) {
      const PlannedMove& move = move_of(intent);
      // Still where it was (or gone): the rename never happened.
      if (!move_finished(move)) continue;
      const std::string what = move.from + " -> " + move.to;
      if (CommandResult<void> finished = finish(intent); !finished) {
        lines.push_back(std::string(texts.failed) + what + ": " + finished.error().message);
        left.push_back(intent);
        continue;
      }
      lines.push_back(std::string(done(intent)) + what);
    }
    if (auto saved = save(left); !saved) {
      lines.push_back(std::string(texts.unsaved) + saved.error().message);
    }
    return lines;
  }

 private:
  CommandResult<std::vector<Intent>> load() const {
    auto text = journal_detail::read_text(path(), errors_);
    if (!text) return std::move(text).error();
    std::vector<Intent> intents;
    if (!*text) return intents;
    if (read_json_text(**text, intents)) return errors_.invalid();
    return intents;
  }

  // In the stores' indented form; no intent left: no journal.
  CommandResult<void> save(const std::vector<Intent>& intents) const {
    std::string text;
    if (!intents.empty()) {
      StoreJsonWriter out(JsonWriter::Form::indented);
      print_json(out, intents);
      text = out.take();
    }
    return journal_detail::write_text(path(), text, errors_);
  }

  std::string file_name_;
  JournalErrors errors_;
  std::recursive_mutex mutex_;
};

}  // namespace zoz::support
