// The video library's command bodies: one-line adapters that hand the
// arguments, the library's jobs, the cloud state and the application handle
// to the logic, and answer in the records' own compact JSON.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloudqel/cloud_state.h"
#include "command/command.h"
#include "library/command_rows.h"
#include "library/file_name_preview.h"
#include "library/index_refresh.h"
#include "library/library_jobs.h"
#include "library/library_rematch.h"
#include "library/library_scan.h"
#include "library/library_scrape.h"
#include "library/library_snapshot.h"
#include "library/library_sources.h"
#include "library/metadata_edits.h"
#include "library/nfo_files.h"
#include "library/rename_history.h"
#include "library/tmdb_search.h"
#include "library/tmdb_settings.h"

namespace zoz::library {
namespace {

using command::CommandContext;
using command::StoredJson;
// A re-match's or a rollback's answer: the snapshot with the companions of
// the video that stayed where they were.
CommandResult<LibraryRenameAnswer> rename_answer(CommandResult<LibrarySnapshot> result,
                                                 std::vector<LibraryKeptSidecar> kept) {
  // On failure only the error travels on: whatever was collected in `kept` is dropped with this
  // frame, so a caller never gets kept companions without a snapshot.
  if (!result) return std::move(result).error();
  return LibraryRenameAnswer{std::move(*result), std::move(kept)};
}

// A scan on the blocking pool: it walks folders and waits for the cloud
// scan lock. The jobs' handles are copied, so the scan keeps them.
CommandResult<LibrarySnapshot> scan_on_pool(
    const CommandContext& context, platform::AppHandle* app,
    CommandResult<LibrarySnapshot> (*run)(const LibraryScanEnv&, const std::string&),
    std::string source_id) {
  // The environment is put together here, before the hand-over, so the closure below holds no
  // reference to `context`. A null `app` is allowed and is what scan_library passes.
  LibraryScanEnv env =
      library_scan_env(context.area<LibraryJobs>(), context.area<cloudqel::CloudState>(), app);
  // The closure owns `env` and the id by move, and `run` is a plain function pointer, so nothing
  // in it refers to this function's locals. The scan's own result or error becomes the command's
  // answer unchanged.
  return context.runtime().run_blocking(
      [env = std::move(env), run, id = std::move(source_id)] { return run(env, id); });
}

// Gives the one-source worker the two-argument shape that scan_on_pool's `run` pointer demands.
// The worker's third argument is fixed to false here, so no command can choose it.
CommandResult<LibrarySnapshot> scan_one(const LibraryScanEnv& env, const std::string& id) {
  return scan_library_source_worker(env, id, false);
}
// The id stays unnamed because a whole-library scan has no use for it; it is there only so that
// scan_one and scan_all share one pointer type. scan_library passes an empty text in its place.
CommandResult<LibrarySnapshot> scan_all(const LibraryScanEnv& env, const std::string&) {
  return library::scan_library(env);
}

}  // namespace

namespace commands {

// The parameters are filled in the order of the keys in this command's row, so the two lists must
// change together. Where neighbours share a type, as `entry_id` and `match_name` do in
// rematch_library_entry, a swap on one side would still compile and exchange the values.
CommandResult<LibrarySnapshot> add_cloud_library_source(const CommandContext&,
                                                        std::optional<std::string> parent_id,
                                                        std::string name) {
  // The `library::` prefix is needed here and in the other bodies that share their name with the
  // logic they call. Without it, lookup would stop in `commands` and find this function itself
  // instead of the one that does the work.
  return library::add_cloud_library_source(parent_id, name);
}
CommandResult<LibrarySnapshot> add_local_library_source(const CommandContext&, std::string path) {
  return library::add_local_library_source(path);
}
CommandResult<LibrarySnapshot> remove_library_source(const CommandContext&, std::string source_id) {
  return library::remove_library_source(source_id);
}
// Like the other rows marked Mode::sync, this body calls the logic directly. The bodies that go
// through run_blocking are exactly those with Mode::async in the table, so moving a body from one
// way to the other means changing its row too.
CommandResult<LibrarySnapshot> remove_library_entries(const CommandContext&,
                                                      std::vector<std::string> entry_ids) {
  return library::remove_library_entries(entry_ids);
}
CommandResult<std::vector<std::string>> save_library_group_order(
    const CommandContext&, std::vector<std::string> group_keys) {
  return library::save_library_group_order(group_keys);
}
// The snapshot as the stores hold it, copied into the answer unread.
CommandResult<StoredJson<LibrarySnapshot>> get_library_snapshot(const CommandContext&) {
  auto answer = library::library_snapshot_answer();
  // The error has to leave first: the value() below is reached only with a successful answer,
  // whose content is then moved rather than copied a second time.
  if (!answer) return std::move(answer).error();
  return StoredJson<LibrarySnapshot>{std::move(answer).value()};
}
CommandResult<LibraryIndexRefresh> refresh_library_index(const CommandContext&) {
  return library::refresh_library_index();
}
CommandResult<LibraryFileNamePreview> preview_library_file_name(
    const CommandContext&, std::string file_name, std::optional<std::string> directory) {
  return library::preview_library_file_name(file_name, directory);
}
CommandResult<LibrarySnapshot> scan_library_source(const CommandContext& context,
                                                   std::string source_id) {
  // `context.app()` and `context.area` are used by this path, and the row asks for both with
  // kState | kApp. A body that begins to use either needs the matching flag in its row.
  return scan_on_pool(context, &context.app(), &scan_one, std::move(source_id));
}
// Its row has no application handle: the whole-library scan sends no events.
CommandResult<LibrarySnapshot> scan_library(const CommandContext& context) {
  return scan_on_pool(context, nullptr, &scan_all, {});
}
CommandResult<TmdbStatus> test_tmdb_api_key(const CommandContext& context, std::string api_key) {
  // The key is captured by reference, which holds because run_blocking hands back the lambda's
  // result and so returns only after the lambda has ended. The TMDB services are built inside the
  // lambda, afresh for each call, and nothing is stored: saving is the separate command below.
  return context.runtime().run_blocking(
      [&api_key] { return library::test_tmdb_api_key(tmdb_services_from_environment(), api_key); });
}
CommandResult<TmdbStatus> save_tmdb_api_key(const CommandContext&, std::string api_key) {
  return library::save_tmdb_api_key(api_key);
}
CommandResult<std::vector<LibraryMatchCandidate>> search_library_match_candidates(
    const CommandContext& context, std::string query, std::optional<std::string> kind,
    std::optional<std::string> year, std::optional<std::int64_t> tmdb_id) {
  // All four search arguments are borrowed from this frame while the call waits. The optional ones
  // are passed on as they came, so an argument left out reaches the search as an empty optional
  // and not as an empty text or a zero.
  return context.runtime().run_blocking([&] {
    return library::search_library_match_candidates(tmdb_services_from_environment(), query, kind,
                                                    year, tmdb_id);
  });
}
CommandResult<LibraryRenameAnswer> rematch_library_entry(
    const CommandContext& context, std::string entry_id, std::string match_name,
    std::optional<std::string> file_name, bool rename_original, std::optional<std::int64_t> tmdb_id,
    std::optional<std::string> tmdb_kind) {
  // The cloud state and the application handle are fetched before the blocking call, so the lambda
  // works with these two and does not touch `context` itself.
  cloudqel::CloudState& cloud = context.area<cloudqel::CloudState>();
  platform::AppHandle* app = &context.app();
  // The request is filled by position, so this order must follow the members of
  // LibraryRematchRequest. The texts are moved out of the parameters, which must not be read after
  // this statement; the lambda uses `request` instead.
  LibraryRematchRequest request{
      std::move(entry_id), std::move(match_name), std::move(file_name), rename_original, tmdb_id,
      std::move(tmdb_kind)};
  // An out-parameter for the pool's work: the lambda writes to it through its address while this
  // frame waits. It is declared outside the lambda because it has to outlive it, and it is read
  // only once run_blocking has returned.
  std::vector<LibraryKeptSidecar> kept;
  auto result = context.runtime().run_blocking([&] {
    return match_library_entry(tmdb_services_from_environment(), cloud, app, request, &kept);
  });
  // Both parts are moved into one answer, or into the bare error when the match failed.
  return rename_answer(std::move(result), std::move(kept));
}
CommandResult<LibraryRenameAnswer> rollback_library_rename(const CommandContext& context,
                                                           std::string operation_id) {
  cloudqel::CloudState& cloud = context.area<cloudqel::CloudState>();
  std::vector<LibraryKeptSidecar> kept;
  // Follows the same pattern as the re-match: `operation_id` and `kept` are borrowed for the
  // length of the wait, and rename_answer joins the outcome with the list. No application handle
  // is passed, which is why the row asks for kState alone.
  auto result = context.runtime().run_blocking(
      [&] { return library::rollback_library_rename(cloud, operation_id, &kept); });
  return rename_answer(std::move(result), std::move(kept));
}
CommandResult<std::vector<LibraryRenameOperation>> list_library_rename_history(
    const CommandContext&, std::optional<std::vector<std::string>> entry_ids) {
  // An optional list has two distinct empty forms, no list at all and a list without ids. Both are
  // handed on untouched, so telling them apart is left to the logic.
  return library::list_library_rename_history(entry_ids);
}
CommandResult<LibrarySnapshot> scrape_library_source(const CommandContext& context,
                                                     std::string source_id) {
  // Copying the shared handle keeps the flag alive for this scrape by itself. It is the same
  // atomic that cancel_scrape_library sets, not a copy of its value, so a request made while the
  // scrape runs is seen here.
  std::shared_ptr<std::atomic<bool>> cancel = context.area<LibraryJobs>().scrape_cancel;
  platform::AppHandle* app = &context.app();
  return context.runtime().run_blocking([&] {
    TmdbServices services = tmdb_services_from_environment();
    services.cancel = cancel;  // its requests end when the scrape is cancelled
    // The one flag is handed over twice: inside `services` for the requests, and as `*cancel` for
    // the scrape itself. Giving only one of them would leave the other part of the work unaware of
    // a cancel request.
    return library::scrape_library_source(services, *cancel, app, source_id);
  });
}
CommandResult<LibrarySnapshot> scrape_library(const CommandContext& context) {
  // The capture list is empty because this scrape takes neither the jobs' cancel flag nor the
  // application handle; its row accordingly has kNone.
  return context.runtime().run_blocking(
      [] { return library::scrape_library(tmdb_services_from_environment()); });
}
CommandResult<void> cancel_scrape_library(const CommandContext& context) {
  // This only raises the flag and returns at once. Success therefore means that the request was
  // made, not that a scrape has stopped, and it is the answer even when no scrape is running.
  context.area<LibraryJobs>().scrape_cancel->store(true);
  return {};
}
CommandResult<LibrarySnapshot> update_library_metadata(const CommandContext&,
                                                       std::vector<std::string> entry_ids,
                                                       LibraryMetadataUpdate update) {
  return library::update_library_metadata(entry_ids, update);
}
CommandResult<LibrarySnapshot> clear_library_artwork(const CommandContext&,
                                                     std::vector<std::string> entry_ids,
                                                     std::string artwork_kind) {
  // The artwork kind is mandatory when clearing, while set_library_artwork below takes it as an
  // optional and passes a missing one on to the logic.
  return library::clear_library_artwork(entry_ids, artwork_kind);
}
CommandResult<LibrarySnapshot> set_library_artwork(const CommandContext&,
                                                   std::vector<std::string> entry_ids,
                                                   std::string image_path,
                                                   std::optional<std::string> artwork_kind) {
  return library::set_library_artwork(entry_ids, image_path, artwork_kind);
}
CommandResult<std::string> export_library_nfo(const CommandContext&, std::string entry_id,
                                              bool overwrite) {
  auto written = library::export_library_nfo(entry_id, overwrite);
  // The file is written either way; an entry that cannot be told of it
  // learns of it at the next scan.
  if (written) (void)remember_written_nfo(entry_id, *written);
  // The export's own result is returned whatever became of the note in the entry, because the
  // outcome of that second step is discarded on purpose. A failed export skips the note and
  // returns its error.
  return written;
}

}  // namespace commands

// A namespace of the table's own: the using-directive reaches no file
// compiled after this one.
namespace command_row_table {

using namespace command;

// The rows in table order: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kRows[] = {
    row<&commands::add_cloud_library_source>("add_cloud_library_source", Mode::sync, kNone,
                                             {"parentId", "name"}),
    row<&commands::add_local_library_source>("add_local_library_source", Mode::sync, kNone,
                                             {"path"}),
    row<&commands::remove_library_source>("remove_library_source", Mode::sync, kNone, {"sourceId"}),
    row<&commands::remove_library_entries>("remove_library_entries", Mode::sync, kNone,
                                           {"entryIds"}),
    row<&commands::save_library_group_order>("save_library_group_order", Mode::sync, kNone,
                                             {"groupKeys"}),
    row<&commands::get_library_snapshot>("get_library_snapshot", Mode::sync, kNone),
    row<&commands::refresh_library_index>("refresh_library_index", Mode::sync, kNone),
    row<&commands::preview_library_file_name>("preview_library_file_name", Mode::sync, kNone,
                                              {"fileName", "directory"}),
    row<&commands::scan_library_source>("scan_library_source", Mode::async, kState | kApp,
                                        {"sourceId"}),
    row<&commands::scan_library>("scan_library", Mode::async, kState),
    row<&commands::test_tmdb_api_key>("test_tmdb_api_key", Mode::async, kNone, {"apiKey"}),
    row<&commands::save_tmdb_api_key>("save_tmdb_api_key", Mode::sync, kNone, {"apiKey"}),
    row<&commands::search_library_match_candidates>("search_library_match_candidates", Mode::async,
                                                    kNone, {"query", "kind", "year", "tmdbId"}),
    row<&commands::rematch_library_entry>(
        "rematch_library_entry", Mode::async, kState | kApp,
        {"entryId", "matchName", "fileName", "renameOriginal", "tmdbId", "tmdbKind"}),
    row<&commands::rollback_library_rename>("rollback_library_rename", Mode::async, kState,
                                            {"operationId"}),
    row<&commands::list_library_rename_history>("list_library_rename_history", Mode::sync, kNone,
                                                {"entryIds"}),
    row<&commands::scrape_library_source>("scrape_library_source", Mode::async, kState | kApp,
                                          {"sourceId"}),
    row<&commands::scrape_library>("scrape_library", Mode::async, kNone),
    row<&commands::cancel_scrape_library>("cancel_scrape_library", Mode::sync, kState),
    row<&commands::update_library_metadata>("update_library_metadata", Mode::sync, kNone,
                                            {"entryIds", "update"}),
    row<&commands::clear_library_artwork>("clear_library_artwork", Mode::sync, kNone,
                                          {"entryIds", "artworkKind"}),
    row<&commands::set_library_artwork>("set_library_artwork", Mode::sync, kNone,
                                        {"entryIds", "imagePath", "artworkKind"}),
    row<&commands::export_library_nfo>("export_library_nfo", Mode::sync, kNone,
                                       {"entryId", "overwrite"}),
};

}  // namespace command_row_table

// The rows are an array with static storage, so an answer that merely refers to them stays valid
// for the whole run. A command body that has no row in that array is not offered through this
// function.
command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::library
