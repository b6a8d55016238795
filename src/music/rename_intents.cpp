/*
 * Keeps the journal of music renames in progress and completes the ones a stopped run left behind.
 * Begin, end and settle share one journal object, and the record table gives the stored form of an
 * intent. Settling hands an intent to the same apply functions that a running rename uses, so both
 * ways leave the stores alike.
 */
#include "music/rename_intents.h"

#include "music/renames.h"

namespace zoz::music {
namespace fs = std::filesystem;
namespace {

// The journal's failures in the music library's words.
const support::JournalErrors kMusicJournalErrors = {
    .read_failed = music_storage_read_failed,
    .invalid = music_storage_invalid,
    .write_failed = music_storage_write_failed,
    .create_failed = music_storage_create_failed,
};

// Constructed on the first call and kept until the program ends; C++ runs the construction once
// even when threads meet here.
support::RenameJournal<MusicRenameIntent>& music_journal() {
  static support::RenameJournal<MusicRenameIntent> intents("music-rename-intents.json",
                                                           kMusicJournalErrors);
  return intents;
}

// Brings the stores to a rename whose file or folder has moved.
CommandResult<void> finish_music_rename(const MusicRenameIntent& intent) {
  // The track or id that the apply functions answer is dropped, as only success or the error
  // counts here. An intent of another kind changes no store and passes as finished.
  if (intent.kind == kTrackIntent) {
    if (auto applied = apply_track_rename(intent); !applied) return applied.error();
  } else if (intent.kind == kAlbumIntent) {
    if (auto applied = apply_album_rename(intent); !applied) return applied.error();
  }
  return {};
}

}  // namespace

// The unnamed tag only selects this overload. The quoted keys are the stored format: a changed key
// would no longer fit a journal written by an earlier run.
const support::RecordTable<MusicRenameIntent>& record_table(support::RecordTag<MusicRenameIntent>) {
  using I = MusicRenameIntent;
  using support::field;
  static const support::RecordTable<I> table("MusicRenameIntent",
                                             {
                                                 field<&I::kind>("kind"),
                                                 field<&I::move>("move"),
                                                 field<&I::name>("name"),
                                                 field<&I::file_id>("fileId"),
                                                 field<&I::file_ids>("fileIds"),
                                                 field<&I::old_album_id>("oldAlbumId"),
                                                 field<&I::given_album_id>("givenAlbumId"),
                                                 field<&I::sidecars>("sidecars"),
                                             });
  return table;
}

fs::path music_rename_intents_path() {
  return music_journal().path();
}

CommandResult<void> begin_music_rename_intent(const MusicRenameIntent& intent) {
  return music_journal().begin(intent);
}

void end_music_rename_intent(const MusicRenameIntent& intent) {
  // Compares whole intents, so the caller must pass the intent exactly as it was begun.
  music_journal().end([&](const MusicRenameIntent& held) { return held == intent; });
}

std::vector<std::string> settle_music_rename_intents() {
  // The first lambda spells out its reference return type, since a deduced one would copy the
  // move.
  return music_journal().settle(
      [](const MusicRenameIntent& intent) -> const support::PlannedMove& { return intent.move; },
      finish_music_rename, [](const MusicRenameIntent&) { return "启动时补全了中断的乐库改名: "; },
      {.unreadable = "乐库改名记录无法读取，未能补全中断的改名: ",
       .failed = "乐库改名补全失败，下次启动再试: ",
       .unsaved = "乐库改名记录无法更新: "});
}

}  // namespace zoz::music
