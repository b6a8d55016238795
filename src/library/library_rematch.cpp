/*
 * Matches one stored entry against TMDB again, after an optional rename of its media file on the
 * local disk or in the cloud drive. match_library_entry drives the steps in order; the helpers
 * above it check the new name, work out the local target and do the local rename. The rename comes
 * before the look-up, which then works on the entry as the rename left it. A local rename is
 * framed by an intent: rename_local writes it before touching the disk, and match_library_entry
 * ends it once the entry and the history are both recorded.
 */
#include "library/library_rematch.h"

#include <sys/stat.h>

#include <cerrno>

#include "cloudqel/cloud_files.h"
#include "library/release_name.h"
#include "library/rename_history.h"
#include "library/rename_intents.h"
#include "library/scrape_summary.h"
#include "library/tmdb_apply.h"
#include "library/tmdb_search.h"
#include "library/tmdb_settings.h"
#include "support/clock.h"
#include "support/failure_text.h"
#include "support/text.h"

namespace zoz::library {
namespace {

using support::CommandError;
using support::CommandResult;

void emit(platform::AppHandle* app, std::string_view entry_id, std::string_view state,
          std::uint64_t step, std::string_view message) {
  // Without a handle the re-match runs the same, only unreported. The result of sending is dropped
  // too, so a failed event cannot stop the work.
  if (app == nullptr) return;
  (void)app->emit(kLibraryRematchProgressEvent,
                  library_rematch_progress_json(entry_id, state, step, message));
}

// Shared by the check ahead of the rename and by the rename itself, so a taken name reads the same
// whichever of them notices it.
CommandError rename_conflict() {
  return flagged("library_file_rename_conflict", "目标文件名已经存在，请换一个名称");
}

// The new name as the rename uses it, or the refusal.
support::Result<std::string, CommandError> new_file_name(const std::optional<std::string>& asked,
                                                         const std::string& current) {
  // A rename asked for without a name becomes an empty string here and meets the same refusal as a
  // blank one.
  std::string name(support::trim(asked.value_or(std::string())));
  // A NUL byte would end the path early in a system call, and the file would get another name than
  // the one recorded.
  if (name.empty() || name.find('\0') != std::string::npos) {
    return support::fail(flagged("library_file_rename_invalid", "请输入有效的原始文件名"));
  }
  // The name is joined to the parent folder as it stands: a separator would move the file
  // elsewhere, and "." or ".." would name a folder.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
      name == "..") {
    return support::fail(flagged("library_file_rename_invalid", "文件名不能包含路径分隔符"));
  }
  // The search starts at index 1, so a leading dot does not count as an extension. With "old.mkv"
  // as the current name, "Film" becomes "Film.mkv" and ".film" becomes ".film.mkv", while
  // "Film.mp4" is taken as typed.
  const std::size_t dot = name.find('.', 1);
  if (dot == std::string::npos) {
    const std::size_t last = current.rfind('.');
    // A current name without a dot, or with just a leading one such as ".film", has no extension
    // to hand on.
    if (last != std::string::npos && last != 0) name += current.substr(last);
  }
  return name;
}

// Where the local file of the entry goes, checked: its new path (the
// current one when the name stays).
support::Result<std::string, CommandError> local_target(const std::string& path,
                                                        const std::string& name) {
  if (!path.starts_with("/")) {
    return support::fail(flagged("library_file_rename_invalid", "找不到本地文件路径，无法重命名"));
  }
  // Trailing slashes would leave an empty last part: "/media/a.mkv/" is cut to "/media/a.mkv"
  // first. The loop stops at one character, so "/" itself survives to be refused below.
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('/');
  if (trimmed == "/" || slash == std::string_view::npos) {
    return support::fail(flagged("library_file_rename_invalid", "无法确定本地文件所在目录"));
  }
  // For a file right under the root the part before the slash is empty, so the parent is spelled
  // out and joined without a second slash: "/a.mkv" renamed to "b.mkv" gives "/b.mkv",
  // "/media/a.mkv" gives "/media/b.mkv".
  const std::string parent(slash == 0 ? std::string_view("/") : trimmed.substr(0, slash));
  const std::string target = parent == "/" ? "/" + name : parent + "/" + name;
  // An unchanged path is no conflict with itself. This check only answers early: a file may still
  // appear before the rename, which reports that case as EEXIST.
  if (target != path && path_exists(target)) return support::fail(rename_conflict());
  return target;
}

// Renames the local file of the entry and its companions, the intent
// written first (`op` is the record to keep, its new path and companions
// filled in here); the companions that stayed.
support::Result<std::vector<LibraryKeptSidecar>, CommandError> rename_local(
    const std::string& path, const std::string& target, LibraryRenameOperation& op) {
  // What stopped the rename, in the message: a name too long, no
  // permission, a read-only disk, the file in use, ...
  auto failed = [](int error) {
    return flagged("library_file_rename_failed",
                   "本地文件重命名失败：" + support::file_failure_reason(error), true);
  };
  LibraryRenameIntent intent;
  intent.kind = std::string(kRenameIntent);
  // The file is identified before anything is written or moved, so a failure here leaves nothing
  // to undo.
  if (!support::identify_move(path, target, intent.file)) return support::fail(failed(errno));
  const std::vector<LibrarySidecarMove> planned = plan_sidecar_moves(path, target);
  std::vector<LibrarySidecarMove> companions;
  // A companion that cannot be identified is left out of both lists, so nothing is moved later
  // that the intent does not name.
  for (const LibrarySidecarMove& move : planned) {
    support::PlannedMove one;
    if (!support::identify_move(move.from, move.to, one)) continue;
    intent.sidecars.push_back(one);
    companions.push_back(move);
  }
  // The record holds valid UTF-8, while the rename below uses the raw bytes of `target`. The path
  // has to be set before `op` is copied into the intent.
  op.new_source_path = support::to_valid_utf8(target);
  intent.operation = op;
  if (auto begun = begin_rename_intent(intent); !begun)
    return support::fail(std::move(begun).error());
  // Nothing has moved when this fails, so the intent is ended at once; left behind, it would tell
  // the next start of a rename that did not take place.
  if (const int error = rename_without_replacing(path, target); error != 0) {
    end_rename_intent(kRenameIntent, op.id);
    return support::fail(error == EEXIST ? rename_conflict() : failed(error));
  }
  // Companions follow only after the video has moved. One that stays behind is reported to the
  // caller and does not fail the rename.
  SidecarMoves done = move_sidecars(companions);
  op.sidecars = std::move(done.moved);
  return std::move(done.kept);
}

}  // namespace

const support::RecordTable<LibraryRematchProgress>& record_table(
    support::RecordTag<LibraryRematchProgress>) {
  using P = LibraryRematchProgress;
  using support::field;
  // Built on the first call and shared by later ones. The quoted names are the keys of the
  // payload, so changing one changes what the event's listeners receive.
  static const support::RecordTable<P> table("LibraryRematchProgress",
                                             {
                                                 field<&P::entry_id>("entryId"),
                                                 field<&P::state>("state"),
                                                 field<&P::step>("step"),
                                                 field<&P::total_steps>("totalSteps"),
                                                 field<&P::message>("message"),
                                             });
  return table;
}

std::string library_rematch_progress_json(std::string_view entry_id, std::string_view state,
                                          std::uint64_t step, std::string_view message) {
  // The fixed 4 is the total reported with each step and has to agree with the steps
  // match_library_entry emits.
  return record_json_text(LibraryRematchProgress{std::string(entry_id), std::string(state), step, 4,
                                                 std::string(message)});
}

// Refusals and failures before the look-up reach the caller only as the returned error; the
// "error" event is sent just for a look-up that gave no match.
CommandResult<LibrarySnapshot> match_library_entry(const TmdbServices& services,
                                                   cloudqel::CloudState& cloud,
                                                   platform::AppHandle* app,
                                                   const LibraryRematchRequest& request,
                                                   std::vector<LibraryKeptSidecar>* kept) {
  const std::string& id = request.entry_id;
  std::vector<LibraryKeptSidecar> stayed_sidecars;
  emit(app, id, "running", 1, "正在准备文件和匹配请求");
  // Settings, match name and entry are checked ahead of the rename, so a refusal here leaves the
  // file and the stores as they were.
  auto settings = load_tmdb_settings();
  if (!settings) return std::move(settings).error();
  if (support::trim(settings->api_key).empty() || !settings->verified) {
    return flagged("tmdb_not_ready", "请先测试并保存 TMDB API Key");
  }
  const std::string match_name(support::trim(request.match_name));
  if (match_name.empty()) return flagged("library_match_name_empty", "请输入匹配名称");
  LibraryEntry entry;
  {
    auto entries = load_library_entries();
    if (!entries) return std::move(entries).error();
    auto at = find_entry_position(*entries, id);
    if (!at) return flagged("library_entry_missing", "找不到要重新匹配的文件");
    // The entry is copied and its position forgotten: the stored list may change before the last
    // step, which looks the id up again.
    entry = (*entries)[*at];
  }

  if (!request.rename_original) {
    emit(app, id, "running", 2, "正在更新影库匹配名称");
  } else {
    emit(app, id, "running", 2, "正在修改原始文件名");
    auto name = new_file_name(request.file_name, entry.file_name);
    if (!name) return std::move(name).error();
    const std::string old_name = entry.file_name;
    const std::string old_path = entry.source_path;
    LibraryRenameOperation op;
    op.id = new_rename_operation_id(id, old_name, *name);
    op.entry_id = id;
    op.source_id = entry.source_id;
    op.source_type = entry.source_type;
    op.old_file_name = old_name;
    op.new_file_name = *name;
    op.old_source_path = old_path;
    // A cloud entry keeps this value, since its path holds the file's id and not its name. The
    // local branch overwrites it.
    op.new_source_path = old_path;
    op.cloud_parent_id = entry.cloud_parent_id;
    op.created_at = support::unix_now_seconds();
    // Set only when a local file really moved; a cloud rename or an unchanged path writes no
    // intent and has none to end.
    bool intent = false;
    if (entry.source_type == kCloudSourceType) {
      const std::string file_id =
          entry.source_path.starts_with("cloud://") ? entry.source_path.substr(8) : std::string();
      if (auto renamed = cloudqel::rename_cloud_file(cloud, file_id, *name, entry.cloud_parent_id);
          !renamed) {
        return std::move(renamed).error();
      }
    } else {
      auto target = local_target(entry.source_path, *name);
      if (!target) return std::move(target).error();
      // The same path needs no work on the disk, but the rename is still recorded below.
      if (*target != entry.source_path) {
        auto stayed = rename_local(entry.source_path, *target, op);
        if (!stayed) return std::move(stayed).error();
        intent = true;
        stayed_sidecars = std::move(*stayed);
      }
      op.new_source_path = support::to_valid_utf8(*target);
    }
    // Whatever fails from here on leaves the intent to the next start,
    // which brings the entry and the history to the renamed file.
    auto recorded = record_entry_rename(id, *name, op.new_source_path, op.sidecars);
    if (!recorded) return std::move(recorded).error();
    // The look-up goes on with the entry as stored after the rename, or with the earlier copy when
    // none comes back.
    if (*recorded) entry = std::move(**recorded);
    // Copied first, because `op` is moved away in the next statement and the intent is ended by
    // this id.
    const std::string operation_id = op.id;
    if (auto remembered = remember_library_rename(std::move(op)); !remembered) {
      return std::move(remembered).error();
    }
    if (intent) end_rename_intent(kRenameIntent, operation_id);
  }

  // Changes are made on a copy that is stored only after a match; until then the stored entry
  // keeps its old match name and state.
  LibraryEntry working = entry;
  working.match_name = match_name;
  working.scrape_state = "pending";
  working.scrape_error.reset();
  const bool series_entry = working.kind && working.kind->find("电视") != std::string::npos;
  std::string query = match_name;
  // The search gets only this text, not the entry's kind, so a series name without an episode mark
  // is given one: "Foo" is sent as "Foo S01E01".
  if (series_entry && !parse_release_name(match_name).series_hint) query += " S01E01";
  emit(app, id, "running", 3, "正在查询 TMDB 影片信息");
  TmdbSearchCache searches;
  TmdbSeasonCache seasons;
  std::optional<TmdbMatch> match;
  std::optional<CommandError> failure;
  if (request.tmdb_id && *request.tmdb_id > 0) {
    // TMDB numbers films and series separately, so an id means little without its kind. A missing
    // or unknown kind falls back on what the entry is.
    std::optional<std::string> kind = request.tmdb_kind ? parse_tmdb_kind(*request.tmdb_kind) : std::nullopt;
    if (!kind) kind = series_entry ? "tv" : "movie";
    auto fetched = tmdb_fetch_details(services, *settings, *kind, *request.tmdb_id);
    if (fetched) {
      match = std::move(*fetched);
    } else {
      failure = std::move(fetched).error();
    }
  } else {
    TmdbSearchOutcome outcome = tmdb_search_multi(services, *settings, query, searches);
    match = std::move(outcome.match);
    failure = std::move(outcome.error);
  }
  if (match) {
    // `match` itself is not stored: whatever the stored entry gains must be in `working` after
    // this call. The episode is looked up with the file name, not the match name.
    tmdb_fetch_episode(services, *match, *settings, working, working.file_name, seasons);
    working.added_at = support::unix_now_seconds();
  } else if (failure) {
    failure->message += "，已保留原影库内容";
  } else {
    // From here on either `match` or `failure` is set, which the dereferences of `failure` below
    // rely on.
    failure = flagged("library_match_not_found", "TMDB 没有找到足够匹配的结果，已保留原影库内容", true);
  }

  emit(app, id, "running", 4, "正在保存匹配结果");
  auto saved = update_library_stores(
      [&](std::vector<LibraryEntry>& entries, std::vector<LibrarySource>& sources) {
        if (match) {
          // An entry removed during the look-up is not added again.
          if (auto at = find_entry_position(entries, id)) entries[*at] = working;
        }
        if (auto at = find_source_position(sources, entry.source_id)) {
          refresh_source_scrape_summary(sources[*at], entries);
        }
        return LibraryStoresChanged{true, true};
      });
  if (!saved) return std::move(saved).error();
  if (!match) {
    // The rename stays done: the companions that stayed are told here too.
    failure->message += kept_sidecars_note(stayed_sidecars);
    emit(app, id, "error", 4, failure->message);
    return *failure;
  }
  if (kept != nullptr) kept->insert(kept->end(), stayed_sidecars.begin(), stayed_sidecars.end());
  emit(app, id, "completed", 4, "处理完成，当前文件已重新刮削");
  return load_library_snapshot();
}

}  // namespace zoz::library
