// The re-match of one entry: the user's name (or TMDB id) to match by, and
// optionally a rename of the media file first, on the local disk or in the
// cloud drive, recorded in the rename history. Four steps, each reported
// as "library:rematch-progress".
//
// A rename, once done, stays done and recorded whatever TMDB says; a failed
// look-up leaves the entry's metadata as it was. The stores are re-read
// under their locks at each write and only this entry (and its source's
// summary) is written back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloudqel/cloud_state.h"
#include "library/library_snapshot.h"
#include "library/rename_history.h"
#include "library/tmdb_client.h"
#include "platform/app_handle.h"

namespace zoz::library {

inline constexpr std::string_view kLibraryRematchProgressEvent = "library:rematch-progress";

struct LibraryRematchRequest {
  std::string entry_id;
  std::string match_name;
  std::optional<std::string> file_name;
  bool rename_original = false;
  std::optional<std::int64_t> tmdb_id;
  std::optional<std::string> tmdb_kind;
};

// The event's payload.
struct LibraryRematchProgress {
  std::string entry_id;
  std::string state;  // "running", "completed" or "error"
  std::uint64_t step = 0;
  std::uint64_t total_steps = 4;
  std::string message;
};

const support::RecordTable<LibraryRematchProgress>& record_table(
    support::RecordTag<LibraryRematchProgress>);

// The payload of step `step` of four, compact.
std::string library_rematch_progress_json(std::string_view entry_id, std::string_view state,
                                          std::uint64_t step, std::string_view message);

// A local rename takes the video's companions along; those that stay are
// added to `kept` when given (and named in the failure's message when TMDB
// gives no match).
support::CommandResult<LibrarySnapshot> match_library_entry(
    const TmdbServices& services, cloudqel::CloudState& cloud, platform::AppHandle* app,
    const LibraryRematchRequest& request, std::vector<LibraryKeptSidecar>* kept = nullptr);

}  // namespace zoz::library
