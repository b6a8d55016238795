// The providers' command bodies: one-line adapters that hand the arguments,
// the services' addresses (from the environment) and, for the batch, the
// music jobs' cancel flag to the logic.
#include <cstdint>
#include <optional>
#include <string>

#include "command/command.h"
#include "music/music_jobs.h"
#include "music/music_json.h"
#include "music_providers/artwork_choices.h"
#include "music_providers/command_rows.h"
#include "music_providers/cover_accent.h"
#include "music_providers/lyric_walks.h"

namespace zoz::music_providers {
namespace {

using command::CommandContext;
using support::CommandResult;

}  // namespace

namespace commands {

// The addresses and limits are read from the environment on each call, so this layer keeps nothing
// between commands. The settings object is a temporary that ends with the return statement; work
// meant to outlive the call would need its own copy. Title and artist are neighbouring strings, as
// are their keys in the table below: swapping two of either still compiles and crosses the values.
CommandResult<std::vector<MusicLyricSong>> music_lyric_candidates(
    const CommandContext&, std::string title, std::string artist,
    std::optional<std::uint64_t> duration_ms) {
  // The qualifier names the logic function of the enclosing namespace, which shares its name with
  // this command. An absent duration goes on as an empty optional, not as zero.
  return music_providers::music_lyric_candidates(music_services_from_environment(), title, artist,
                                                 duration_ms);
}
// The table decodes five keys for this body, and their order has to follow these parameters:
// fileId, title, artist, durationMs, force.
CommandResult<std::optional<MusicLyricSong>> music_fetch_lyric(
    const CommandContext&, std::string file_id, std::string title, std::string artist,
    std::optional<std::uint64_t> duration_ms, std::optional<bool> force) {
  // A call without `force` counts as force = false, so the logic function receives a plain bool
  // and can't tell the two apart.
  return music_providers::music_fetch_lyric(music_services_from_environment(), file_id, title,
                                            artist, duration_ms, force.value_or(false));
}
// Takes no arguments from the caller; only the services and the cancel flag go in. Its row asks
// for kState where the others ask for kNone.
CommandResult<MusicEnrichResult> music_enrich_covers(const CommandContext& context) {
  // The flag is the one in the music jobs' area, not a new one made for this call. The dereference
  // makes it a precondition that the area holds a flag before this command runs.
  return music_providers::music_enrich_covers(music_services_from_environment(),
                                              *context.area<music::MusicJobs>().cancel);
}
// A caller has three outcomes to tell apart: an error, success without a value, and success with a
// string.
CommandResult<std::optional<std::string>> music_auto_artist_image(const CommandContext&,
                                                                  std::int64_t artist_id) {
  return music_providers::music_auto_artist_image(music_services_from_environment(), artist_id);
}
// Gives a list where music_auto_artist_image gives at most one string for an artist id; an empty
// list is still a success.
CommandResult<std::vector<MusicCoverCandidate>> music_artist_image_candidates(
    const CommandContext&, std::int64_t artist_id) {
  return music_providers::music_artist_image_candidates(music_services_from_environment(),
                                                        artist_id);
}
// Works from a name, so the caller needs no artist id. The name goes on exactly as decoded, with
// no trimming or test for emptiness here.
CommandResult<std::vector<MusicCoverCandidate>> music_artist_image_candidates_by_name(
    const CommandContext&, std::string name) {
  return music_providers::music_artist_image_candidates_by_name(music_services_from_environment(),
                                                                name);
}
CommandResult<std::optional<std::string>> music_auto_album_cover(const CommandContext&,
                                                                 std::int64_t album_id) {
  return music_providers::music_auto_album_cover(music_services_from_environment(), album_id);
}
CommandResult<std::optional<std::string>> music_auto_track_cover(const CommandContext&,
                                                                 std::string file_id,
                                                                 std::optional<bool> force) {
  // As in music_fetch_lyric, a missing `force` becomes false in the adapter, so a change of that
  // default has to be made in both places to keep them alike.
  return music_providers::music_auto_track_cover(music_services_from_environment(), file_id,
                                                 force.value_or(false));
}
// This and music_cover_candidates_by_name have the same parameters and result type, so the
// compiler accepts either one in the other's row. The text name and the function in each row have
// to be kept in step by hand.
CommandResult<std::vector<MusicCoverCandidate>> music_track_cover_candidates_by_name(
    const CommandContext&, std::string name, std::string artist) {
  return music_providers::music_track_cover_candidates_by_name(music_services_from_environment(),
                                                               name, artist);
}
CommandResult<std::vector<MusicCoverCandidate>> music_cover_candidates_by_name(
    const CommandContext&, std::string name, std::string artist) {
  return music_providers::music_cover_candidates_by_name(music_services_from_environment(), name,
                                                         artist);
}
CommandResult<std::vector<MusicCoverCandidate>> music_cover_candidates(const CommandContext&,
                                                                       std::int64_t album_id) {
  return music_providers::music_cover_candidates(music_services_from_environment(), album_id);
}
CommandResult<std::optional<AccentColor>> music_cover_accent(const CommandContext& context,
                                                             std::string url) {
  // The context's runtime goes in besides the services, which no other command here needs.
  return music_providers::music_cover_accent(music_services_from_environment(), context.runtime(),
                                             url);
}

}  // namespace commands

// A namespace of the table's own: the using-directive reaches no file
// compiled after this one.
namespace command_row_table {

using namespace command;

// The rows in table order: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kRows[] = {
    row<&commands::music_lyric_candidates>("music_lyric_candidates", Mode::async, kNone,
                                           {"title", "artist", "durationMs"}),
    row<&commands::music_fetch_lyric>("music_fetch_lyric", Mode::async, kNone,
                                      {"fileId", "title", "artist", "durationMs", "force"}),
    row<&commands::music_enrich_covers>("music_enrich_covers", Mode::async, kState),
    row<&commands::music_auto_artist_image>("music_auto_artist_image", Mode::async, kNone,
                                            {"artistId"}),
    row<&commands::music_artist_image_candidates>("music_artist_image_candidates", Mode::async,
                                                  kNone, {"artistId"}),
    row<&commands::music_artist_image_candidates_by_name>("music_artist_image_candidates_by_name",
                                                          Mode::async, kNone, {"name"}),
    row<&commands::music_auto_album_cover>("music_auto_album_cover", Mode::async, kNone,
                                           {"albumId"}),
    row<&commands::music_auto_track_cover>("music_auto_track_cover", Mode::async, kNone,
                                           {"fileId", "force"}),
    row<&commands::music_track_cover_candidates_by_name>("music_track_cover_candidates_by_name",
                                                         Mode::async, kNone, {"name", "artist"}),
    row<&commands::music_cover_candidates_by_name>("music_cover_candidates_by_name", Mode::async,
                                                   kNone, {"name", "artist"}),
    row<&commands::music_cover_candidates>("music_cover_candidates", Mode::async, kNone,
                                           {"albumId"}),
    row<&commands::music_cover_accent>("music_cover_accent", Mode::async, kNone, {"url"}),
};

}  // namespace command_row_table

// A new command needs both a body above and a row in the table; a body without a row isn't part of
// what this returns. The array lives as long as the process, so the result may refer to its rows.
command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::music_providers
