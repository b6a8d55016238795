// The music library's command bodies: one-line adapters that hand the
// arguments, the music jobs' flags, the cloud state and the application
// handle to the logic, and write its answer in the records' own JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloudqel/cloud_state.h"
#include "cloudqel/media_address.h"
#include "command/command.h"
#include "music/command_rows.h"
#include "music/featured_order.h"
#include "music/library_state.h"
#include "music/lyrics.h"
#include "music/music_jobs.h"
#include "music/music_scan.h"
#include "music/music_views.h"
#include "music/renames.h"
#include "music/track_edits.h"

namespace zoz::music {
namespace {

using command::CommandContext;

// The returned object belongs to the application state, so every command that calls this reaches
// the same two flags. Copying the struct copies the shared pointers and not the flags: a cancel
// set through one copy is seen through the others.
MusicJobs& jobs_of(const CommandContext& context) {
  return context.area<MusicJobs>();
}
// Hands out a reference into the application state. The closures below that capture it rely on
// that state outliving their work on the pool.
cloudqel::CloudState& cloud_of(const CommandContext& context) {
  return context.area<cloudqel::CloudState>();
}

// A scan on the blocking pool; the flags are shared handles, so the scan
// keeps them whatever becomes of the call.
template <class Run>
CommandResult<MusicScanResult> scan_on_pool(const CommandContext& context, Run run) {
  // A copy, so the closure holds its own share of both flags. The cloud state and the application
  // handle are captured as plain references instead and must stay alive until the scan has ended.
  MusicJobs jobs = jobs_of(context);
  cloudqel::CloudState& cloud = cloud_of(context);
  platform::AppHandle& app = context.app();
  return context.runtime().run_blocking([jobs, &cloud, &app, run]() {
    // The environment is built inside the task, from the handles the closure owns, so both flags
    // exist for as long as run(env) does. The closure's copy of jobs is const, but that fixes only
    // the pointers; the flags behind them can still be set.
    MusicScanEnv env{*jobs.cancel, *jobs.scan_running, cloud, app, nullptr};
    return run(env);
  });
}

}  // namespace

namespace commands {

// The music:: qualifier matters in these adapters: inside commands, the bare name would find this
// adapter first and hide the library function of the same name.
CommandResult<MusicLibraryState> music_get_library(const CommandContext&) {
  return music::music_get_library();
}
CommandResult<MusicSnapshot> music_get_snapshot(const CommandContext&) {
  return music::music_snapshot();
}
// An absent limit, offset or search is passed on as an empty optional; no default is filled in
// here, so the meaning of "not given" is settled in one place, the library function.
CommandResult<std::vector<TrackRow>> music_list_tracks(const CommandContext&,
                                                       std::optional<std::uint64_t> limit,
                                                       std::optional<std::uint64_t> offset,
                                                       std::optional<std::string> search) {
  return music::music_list_tracks(limit, offset, search);
}
CommandResult<std::uint64_t> music_count_tracks(const CommandContext&) {
  return music::music_count_tracks();
}
// Albums and artists come straight from their loaders. No qualifier is needed, since the loaders'
// names differ from the adapters' and lookup goes on to the enclosing namespace.
CommandResult<std::vector<MusicAlbum>> music_list_albums(const CommandContext&) {
  return load_music_albums();
}
CommandResult<std::vector<MusicArtist>> music_list_artists(const CommandContext&) {
  return load_music_artists();
}
CommandResult<std::vector<MusicUnmatchedTrack>> music_list_unmatched(const CommandContext&) {
  return music::music_list_unmatched();
}
// Albums and artists are addressed by a signed 64-bit number, tracks by a text file id. The three
// lookups that follow from an album or an artist therefore take an integer, and the one by tracks
// a list of strings.
CommandResult<std::vector<TrackRow>> music_album_tracks(const CommandContext&,
                                                        std::int64_t album_id) {
  return music::music_album_tracks(album_id);
}
CommandResult<std::vector<TrackRow>> music_artist_tracks(const CommandContext&,
                                                         std::int64_t artist_id) {
  return music::music_artist_tracks(artist_id);
}
CommandResult<std::vector<MusicAlbum>> music_artist_albums(const CommandContext&,
                                                           std::int64_t artist_id) {
  return music::music_artist_albums(artist_id);
}
CommandResult<std::vector<TrackRow>> music_tracks_by_ids(const CommandContext&,
                                                         std::vector<std::string> file_ids) {
  return music::music_tracks_by_ids(file_ids);
}
CommandResult<MusicFeatured> music_get_featured(const CommandContext&) {
  return load_music_featured_view();
}
// Both setters take the wanted state and not a toggle, so the caller says outright whether the
// item is to be featured. They answer with the same type as music_get_featured, which lets a
// caller treat all three answers alike.
CommandResult<MusicFeatured> music_set_featured_track(const CommandContext&, std::string file_id,
                                                      bool featured) {
  return music::music_set_featured_track(file_id, featured);
}
CommandResult<MusicFeatured> music_set_featured_album(const CommandContext&, std::int64_t album_id,
                                                      bool featured) {
  return music::music_set_featured_album(album_id, featured);
}
// One command serves more than one kind of item, so the kind and both ids travel as text. An
// absent before_id is passed on as none and is not the same as an empty string.
CommandResult<MusicFeatured> music_reorder(const CommandContext&, std::string kind,
                                           std::string item_id,
                                           std::optional<std::string> before_id) {
  return music::music_reorder(kind, item_id, before_id);
}
// The file is outside input (a FIFO, a hung network mount): it is read on
// the blocking pool, never on the main thread.
CommandResult<MusicLyricSong> music_import_lyric(const CommandContext& context, std::string file_id,
                                                 std::string path, std::string title,
                                                 std::string artist,
                                                 std::optional<std::uint64_t> duration_ms) {
  // The closure refers to this call's own parameters instead of copying them, so it is valid only
  // while this function has not returned. Starting it without waiting for its result would leave
  // it reading destroyed strings.
  return context.runtime().run_blocking(
      [&] { return import_lyric_file(file_id, path, title, artist, duration_ms); });
}
// Shares apply_music_lyric with the import, so a candidate without real text is refused with
// "music_lyric_invalid" here too. It opens no file of the user's choosing and runs directly, not
// on the pool.
CommandResult<MusicLyricSong> music_apply_lyric(const CommandContext&, std::string file_id,
                                                MusicLyricSong song) {
  return apply_music_lyric(file_id, song);
}
// Playback reports and durations have no data to answer, only success or an error. Both numbers
// are unsigned, so a negative position or length cannot be expressed.
CommandResult<void> music_report_play(const CommandContext&, std::string file_id,
                                      std::uint64_t position_ms) {
  return music::music_report_play(file_id, position_ms);
}
CommandResult<void> music_update_duration(const CommandContext&, std::string file_id,
                                          std::uint64_t duration_ms) {
  return music::music_update_duration(file_id, duration_ms);
}
// Title, artist and album are plain strings and not optionals, so a call cannot say "leave this
// one as it is": a caller changing one of them has to send the other two as well.
CommandResult<MusicLibraryState> music_update_track(const CommandContext&, std::string file_id,
                                                    std::string title, std::string artist,
                                                    std::string album) {
  return update_music_track(file_id, title, artist, album);
}
CommandResult<MusicLibraryState> music_remove_track(const CommandContext&, std::string file_id) {
  return music::music_remove_track(file_id);
}
// A cloud folder is added by its cid and a local one by its path, through separate commands.
// Removal has a single command, which takes a cid; no row of the table removes a folder by path.
CommandResult<MusicLibraryState> music_add_folder(const CommandContext&, std::string cid,
                                                  std::string label) {
  return music::music_add_folder(cid, label);
}
CommandResult<MusicLibraryState> music_add_local_folder(const CommandContext&, std::string path,
                                                        std::string label) {
  return music::music_add_local_folder(path, label);
}
CommandResult<MusicLibraryState> music_remove_folder(const CommandContext&, std::string cid) {
  return music::music_remove_folder(cid);
}
// Runs outside the blocking pool, so it can set the flag while a scan occupies a pool thread. The
// scan was given the same atomic through its environment, which is how the request reaches it.
CommandResult<void> music_cancel_scan(const CommandContext& context) {
  return music::music_cancel_scan(*jobs_of(context).cancel);
}
// Sets the very flag that music_cancel_scan is given, so the two requests cannot be told apart by
// the job that reads it. Unlike its neighbour it discards whatever the call yields and always
// answers success.
CommandResult<void> music_cancel_job(const CommandContext& context) {
  music::music_cancel_job(*jobs_of(context).cancel);
  return {};
}
// The three picture setters differ in their key: a number for an artist or an album, the text file
// id for a track. Each passes the address on as received and answers with the library state.
CommandResult<MusicLibraryState> music_set_artist_image(const CommandContext&,
                                                        std::int64_t artist_id, std::string url) {
  return set_music_artist_image(artist_id, url);
}
CommandResult<MusicLibraryState> music_set_album_cover(const CommandContext&, std::int64_t album_id,
                                                       std::string url) {
  return set_music_album_cover(album_id, url);
}
CommandResult<MusicLibraryState> music_set_track_cover(const CommandContext&, std::string file_id,
                                                       std::string url) {
  return set_music_track_cover(file_id, url);
}
// Needs the cloud state but no job flags. The call is made directly, not through run_blocking,
// although its row is marked async like those of the pool commands.
CommandResult<std::string> music_stream_url(const CommandContext& context, std::string pick_code,
                                            std::string file_name) {
  return cloudqel::resolve_cloud_media_url(cloud_of(context), pick_code, file_name);
}
CommandResult<MusicScanResult> music_scan_source(const CommandContext& context,
                                                 std::string source_id) {
  // source_id is captured by value because scan_on_pool copies this closure into the task. With a
  // reference, the task would depend on a parameter of this call.
  return scan_on_pool(
      context, [source_id](MusicScanEnv& env) { return music::music_scan_source(env, source_id); });
}
// Shares scan_on_pool with music_scan_source, so both scans receive the same cancel and
// scan_running flags and can exclude one another.
CommandResult<MusicScanResult> music_scan(const CommandContext& context) {
  return scan_on_pool(context, [](MusicScanEnv& env) { return music::music_scan(env); });
}
CommandResult<MusicAlbum> music_rename_album(const CommandContext& context, std::int64_t album_id,
                                             std::string new_name) {
  cloudqel::CloudState& cloud = cloud_of(context);
  // new_name is captured by reference, so this call has to wait for the closure's result, as it
  // does by returning it. The environment is a local of the closure and ends with the rename.
  return context.runtime().run_blocking([&cloud, album_id, &new_name] {
    MusicRenameEnv env{cloud, nullptr};
    return music::music_rename_album(env, album_id, new_name);
  });
}
// Same course as the album rename, keyed by the text file id. It answers with the one track's row,
// where music_update_track answers with the whole library state.
CommandResult<TrackRow> music_rename_track(const CommandContext& context, std::string file_id,
                                           std::string new_name) {
  cloudqel::CloudState& cloud = cloud_of(context);
  return context.runtime().run_blocking([&cloud, &file_id, &new_name] {
    MusicRenameEnv env{cloud, nullptr};
    return music::music_rename_track(env, file_id, new_name);
  });
}

}  // namespace commands

// A namespace of the table's own: the using-directive reaches no file
// compiled after this one.
namespace command_row_table {

using namespace command;

// The rows in table order: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kRows[] = {
    row<&commands::music_get_library>("music_get_library", Mode::sync, kNone),
    row<&commands::music_get_snapshot>("music_get_snapshot", Mode::sync, kNone),
    row<&commands::music_list_tracks>("music_list_tracks", Mode::sync, kNone,
                                      {"limit", "offset", "search"}),
    row<&commands::music_count_tracks>("music_count_tracks", Mode::sync, kNone),
    row<&commands::music_list_albums>("music_list_albums", Mode::sync, kNone),
    row<&commands::music_list_artists>("music_list_artists", Mode::sync, kNone),
    row<&commands::music_list_unmatched>("music_list_unmatched", Mode::sync, kNone),
    row<&commands::music_album_tracks>("music_album_tracks", Mode::sync, kNone, {"albumId"}),
    row<&commands::music_artist_tracks>("music_artist_tracks", Mode::sync, kNone, {"artistId"}),
    row<&commands::music_artist_albums>("music_artist_albums", Mode::sync, kNone, {"artistId"}),
    row<&commands::music_tracks_by_ids>("music_tracks_by_ids", Mode::sync, kNone, {"fileIds"}),
    row<&commands::music_get_featured>("music_get_featured", Mode::sync, kNone),
    row<&commands::music_set_featured_track>("music_set_featured_track", Mode::sync, kNone,
                                             {"fileId", "featured"}),
    row<&commands::music_set_featured_album>("music_set_featured_album", Mode::sync, kNone,
                                             {"albumId", "featured"}),
    row<&commands::music_reorder>("music_reorder", Mode::sync, kNone,
                                  {"kind", "itemId", "beforeId"}),
    row<&commands::music_import_lyric>("music_import_lyric", Mode::async, kNone,
                                       {"fileId", "path", "title", "artist", "durationMs"}),
    row<&commands::music_apply_lyric>("music_apply_lyric", Mode::sync, kNone, {"fileId", "song"}),
    row<&commands::music_report_play>("music_report_play", Mode::sync, kNone,
                                      {"fileId", "positionMs"}),
    row<&commands::music_update_duration>("music_update_duration", Mode::sync, kNone,
                                          {"fileId", "durationMs"}),
    row<&commands::music_update_track>("music_update_track", Mode::sync, kNone,
                                       {"fileId", "title", "artist", "album"}),
    row<&commands::music_remove_track>("music_remove_track", Mode::sync, kNone, {"fileId"}),
    row<&commands::music_add_folder>("music_add_folder", Mode::sync, kNone, {"cid", "label"}),
    row<&commands::music_add_local_folder>("music_add_local_folder", Mode::sync, kNone,
                                           {"path", "label"}),
    row<&commands::music_remove_folder>("music_remove_folder", Mode::sync, kNone, {"cid"}),
    row<&commands::music_cancel_scan>("music_cancel_scan", Mode::sync, kState),
    row<&commands::music_cancel_job>("music_cancel_job", Mode::sync, kState),
    row<&commands::music_set_artist_image>("music_set_artist_image", Mode::sync, kNone,
                                           {"artistId", "url"}),
    row<&commands::music_set_album_cover>("music_set_album_cover", Mode::sync, kNone,
                                          {"albumId", "url"}),
    row<&commands::music_set_track_cover>("music_set_track_cover", Mode::sync, kNone,
                                          {"fileId", "url"}),
    row<&commands::music_stream_url>("music_stream_url", Mode::async, kState,
                                     {"pickCode", "fileName"}),
    row<&commands::music_scan_source>("music_scan_source", Mode::async, kState | kApp,
                                      {"sourceId"}),
    row<&commands::music_scan>("music_scan", Mode::async, kState | kApp),
    row<&commands::music_rename_album>("music_rename_album", Mode::async, kState,
                                       {"albumId", "newName"}),
    row<&commands::music_rename_track>("music_rename_track", Mode::async, kState,
                                       {"fileId", "newName"}),
};

}  // namespace command_row_table

// Hands out the static table, whose rows live as long as the program. A new command needs both an
// adapter and a row, and the row's keys must follow the adapter's parameters after the context:
// "fileId", "path", "title", "artist", "durationMs" for music_import_lyric. Swapping "title" and
// "artist" would still compile, since both are strings, and exchange the values. Adapters that use
// jobs_of or cloud_of carry kState, and the two scans, which also use the application handle, add
// kApp.
command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::music
