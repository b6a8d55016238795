// The providers' command bodies: one-line adapters that hand the arguments,
// the services' addresses (from the environment) and, for the batch, the
// music jobs' cancel flag to the logic.
#include <cstdint>
#include <optional>
#include <string>

#include "command/command.h"
#include "music/music_jobs.h"
#include "music/music_json.h"
#include "music_providers/artwork_commands.h"
#include "music_providers/command_rows.h"
#include "music_providers/cover_accent.h"
#include "music_providers/lyric_walks.h"

namespace zoz::music_providers {
namespace {

using command::CommandContext;
using command::JsonText;
using support::CommandResult;
using support::OrderedJson;

CommandResult<OrderedJson> answer(const Candidates& result) {
  if (!result) return result.error();
  OrderedJson list = OrderedJson::array();
  for (const auto& candidate : *result) list.push_back(candidate);
  return list;
}

CommandResult<OrderedJson> answer(const ChosenAddress& result) {
  if (!result) return result.error();
  if (!*result) return OrderedJson(nullptr);
  return OrderedJson(**result);
}

std::string song_text(const MusicLyricSong& song) {
  return music::compact_json(song, &music::write_lyric_song);
}

}  // namespace

namespace commands {

CommandResult<JsonText> music_lyric_candidates(const CommandContext&, std::string title,
                                               std::string artist,
                                               std::optional<std::uint64_t> duration_ms) {
  music::JsonWriter out;
  music::write_list(out,
                    music_providers::music_lyric_candidates(music_services_from_environment(),
                                                            title, artist, duration_ms),
                    &music::write_lyric_song);
  return JsonText{out.take()};
}
CommandResult<JsonText> music_fetch_lyric(const CommandContext&, std::string file_id,
                                          std::string title, std::string artist,
                                          std::optional<std::uint64_t> duration_ms,
                                          std::optional<bool> force) {
  auto found = music_providers::music_fetch_lyric(music_services_from_environment(), file_id,
                                                  title, artist, duration_ms, force.value_or(false));
  if (!found) return found.error();
  return JsonText{*found ? song_text(**found) : "null"};
}
CommandResult<MusicEnrichResult> music_enrich_covers(const CommandContext& context) {
  return music_providers::music_enrich_covers(music_services_from_environment(),
                                              *context.area<music::MusicJobs>().cancel);
}
CommandResult<OrderedJson> music_auto_artist_image(const CommandContext&, std::int64_t artist_id) {
  return answer(music_providers::music_auto_artist_image(music_services_from_environment(), artist_id));
}
CommandResult<OrderedJson> music_artist_image_candidates(const CommandContext&,
                                                         std::int64_t artist_id) {
  return answer(
      music_providers::music_artist_image_candidates(music_services_from_environment(), artist_id));
}
CommandResult<OrderedJson> music_artist_image_candidates_by_name(const CommandContext&,
                                                                 std::string name) {
  return answer(music_providers::music_artist_image_candidates_by_name(
      music_services_from_environment(), name));
}
CommandResult<OrderedJson> music_auto_album_cover(const CommandContext&, std::int64_t album_id) {
  return answer(music_providers::music_auto_album_cover(music_services_from_environment(), album_id));
}
CommandResult<OrderedJson> music_auto_track_cover(const CommandContext&, std::string file_id,
                                                  std::optional<bool> force) {
  return answer(music_providers::music_auto_track_cover(music_services_from_environment(), file_id,
                                                        force.value_or(false)));
}
CommandResult<OrderedJson> music_track_cover_candidates_by_name(const CommandContext&,
                                                                std::string name,
                                                                std::string artist) {
  return answer(music_providers::music_track_cover_candidates_by_name(
      music_services_from_environment(), name, artist));
}
CommandResult<OrderedJson> music_cover_candidates_by_name(const CommandContext&, std::string name,
                                                          std::string artist) {
  return answer(music_providers::music_cover_candidates_by_name(music_services_from_environment(),
                                                                name, artist));
}
CommandResult<OrderedJson> music_cover_candidates(const CommandContext&, std::int64_t album_id) {
  return answer(music_providers::music_cover_candidates(music_services_from_environment(), album_id));
}
CommandResult<OrderedJson> music_cover_accent(const CommandContext& context, std::string url) {
  auto color =
      music_providers::music_cover_accent(music_services_from_environment(), context.runtime(), url);
  return color ? OrderedJson(*color) : OrderedJson(nullptr);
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

command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::music_providers
