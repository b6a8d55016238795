// Local media's command bodies beside its rows: one-line adapters that hand
// the arguments, the task runtime, the application handle and the calling
// window's frame session to the logic of the area's own files.
#include "local/command_bodies.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local/command_rows.h"
#include "local/frame_capture.h"
#include "local/image_color.h"
#include "local/local_media.h"
#include "local/local_scan.h"
#include "local/video_thumbnail.h"

namespace zoz::local {
namespace commands {

// The `local::` qualifier picks the function of the outer namespace. Without it the lookup would
// stop at this body of the same name, whose parameters do not fit the call.
CommandResult<LocalCatalog> add_local_source(const CommandContext&, std::string path) {
  return local::add_local_source(std::move(path));
}

// The id is taken by value so that it can be moved on; nothing may read it here after the call.
CommandResult<LocalCatalog> remove_local_source(const CommandContext&, std::string source_id) {
  return local::remove_local_source(std::move(source_id));
}

CommandResult<LocalCatalog> remove_local_sources(const CommandContext&,
                                                 std::vector<std::string> source_ids) {
  // Passed on without a move, since the function takes the list by const reference and a move
  // would gain nothing.
  return local::remove_local_sources(source_ids);
}

CommandResult<LocalCatalog> remove_local_entry(const CommandContext&, std::string entry_id) {
  return local::remove_local_entry(std::move(entry_id));
}

// Needs no qualifier in its call: no body in this namespace is called local_catalog, so the lookup
// goes on to the outer one.
CommandResult<LocalCatalog> get_local_catalog(const CommandContext&) {
  return local_catalog();
}

CommandResult<std::vector<LocalMediaSibling>> list_local_media_siblings(const CommandContext&,
                                                                        std::string path) {
  return local::list_local_media_siblings(std::move(path));
}

// The path goes on as the caller sent it; this layer does no trimming and no check for an absolute
// path.
CommandResult<bool> is_local_playback_media_available(const CommandContext&, std::string path) {
  return local::is_local_playback_media_available(std::move(path));
}

CommandResult<std::string> capture_native_video_frame(const CommandContext& context) {
  // The session is looked up here, by the application state and the label of the calling window,
  // which is why this row alone asks for kState | kWindow. The result may be null and is handed on
  // as it is.
  return local::capture_native_video_frame(
      find_playback_frame_session(context.areas(), context.window_label()), context.runtime());
}

CommandResult<std::optional<ImageColor>> get_cached_image_color(const CommandContext& context,
                                                                std::string path) {
  // The task runtime comes from the context even though the row says kNone, as it does for the
  // poster and the thumbnail.
  return local::get_cached_image_color(context.runtime(), std::move(path));
}

CommandResult<std::optional<std::string>> get_local_media_poster(const CommandContext& context,
                                                                 std::string path) {
  return local::get_local_media_poster(context.runtime(), std::move(path));
}

CommandResult<LocalCatalogSnapshot> scan_local_source(const CommandContext& context,
                                                      std::string source_id) {
  // The row asks for kApp because the walk sends its progress events through the application
  // handle. The handle goes on by reference and must stay alive until the scan returns.
  return local::scan_local_source(context.app(), context.runtime(), std::move(source_id));
}

// The row's keys {"path", "position"} are decoded in the order of these parameters, so a change to
// either order has to be made in both places.
CommandResult<std::optional<std::string>> get_local_media_thumbnail(const CommandContext& context,
                                                                    std::string path,
                                                                    double position) {
  return local::get_local_media_thumbnail(context.runtime(), std::move(path), position);
}

}  // namespace commands

// A namespace of the table's own: the using-directive reaches no file
// compiled after this one.
namespace command_row_table {

using namespace command;

// The rows in table order: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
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

}  // namespace command_row_table

// The table is an array at namespace scope and lives as long as the program, so the rows handed
// out do not depend on a local object. A new command needs both a body above and a row in the
// table.
command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::local
