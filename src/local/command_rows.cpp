/*
 * Builds the constant table that ties each command name to the body that answers it, and hands the
 * whole table out through one function. A row also states how its body runs (sync or async), which
 * parts of the context it needs and the JSON keys of its arguments.
 */
#include "local/command_rows.h"

#include "local/local_commands.h"

namespace zoz::local {
namespace {

using namespace command;

// The keys stand in the order of the body's parameters after the context, so "path" then
// "position" fill the thumbnail body's path and position.
const CommandRow kRows[] = {
    row<&commands::scan_local_source>("scan_local_source", Mode::async, kApp, {"sourceId"}),
    row<&commands::remove_local_entry>("remove_local_entry", Mode::sync, kNone, {"entryId"}),
    row<&commands::remove_local_sources>("remove_local_sources", Mode::sync, kNone, {"sourceIds"}),
    row<&commands::remove_local_source>("remove_local_source", Mode::sync, kNone, {"sourceId"}),
    row<&commands::add_local_source>("add_local_source", Mode::sync, kNone, {"path"}),
    row<&commands::list_local_media_siblings>("list_local_media_siblings", Mode::sync, kNone,
                                              {"path"}),
    row<&commands::get_local_catalog>("get_local_catalog", Mode::sync, kNone),
    row<&commands::capture_native_video_frame>("capture_native_video_frame", Mode::async,
                                               kState | kWindow),
    row<&commands::is_local_playback_media_available>("is_local_playback_media_available",
                                                      Mode::sync, kNone, {"path"}),
    row<&commands::get_local_media_poster>("get_local_media_poster", Mode::async, kNone, {"path"}),
    row<&commands::get_cached_image_color>("get_cached_image_color", Mode::async, kNone, {"path"}),
    row<&commands::get_local_media_thumbnail>("get_local_media_thumbnail", Mode::async, kNone,
                                              {"path", "position"}),
};

}  // namespace

CommandRows command_rows() {
  // The array has static storage duration, so the rows outlive every caller.
  return kRows;
}

}  // namespace zoz::local
