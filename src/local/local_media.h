// Local media: the catalogue, local file checks, posters, colours,
// thumbnails and frame capture. Each operation takes what it needs (the
// application handle, the task runtime, a frame session); the command
// bodies (command_bodies.h) hand it over from the command context.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local/local_catalog.h"
#include "platform/app_handle.h"
#include "support/task_runtime.h"

namespace zoz::local {

// The command error of a local command that the front end shows with its
// code (support::new_flagged_command_error).
inline support::CommandError flagged(std::string_view code, std::string_view message,
                                     bool retryable) {
  return support::new_flagged_command_error(code, message, retryable);
}

// One media file beside a chosen file.
struct LocalMediaSibling {
  std::string path;
  std::string file_name;
  std::string media_type;
};
const support::RecordTable<LocalMediaSibling>& record_table(support::RecordTag<LocalMediaSibling>);

// {r, g, b} of an image.
struct ImageColor {
  int r = 0;
  int g = 0;
  int b = 0;
  friend bool operator==(const ImageColor&, const ImageColor&) = default;
};
const support::RecordTable<ImageColor>& record_table(support::RecordTag<ImageColor>);

class PlaybackFrameSession;

// The catalogue and the local file checks; each answers at once.
CommandResult<LocalCatalog> add_local_source(std::string path);
CommandResult<LocalCatalog> remove_local_source(std::string source_id);
CommandResult<LocalCatalog> remove_local_sources(const std::vector<std::string>& source_ids);
CommandResult<LocalCatalog> remove_local_entry(std::string entry_id);
CommandResult<std::vector<LocalMediaSibling>> list_local_media_siblings(std::string path);
CommandResult<bool> is_local_playback_media_available(std::string path);

// Walks the source on the blocking pool, sending "local:scan-progress"
// through `app`, and answers the catalogue when it has ended.
CommandResult<LocalCatalogSnapshot> scan_local_source(platform::AppHandle& app,
                                                      support::TaskRuntime& runtime,
                                                      std::string source_id);

// The media workers, each on the blocking pool.
CommandResult<std::optional<std::string>> get_local_media_poster(support::TaskRuntime& runtime,
                                                                 std::string path);
CommandResult<std::optional<ImageColor>> get_cached_image_color(support::TaskRuntime& runtime,
                                                                std::string path);
CommandResult<std::optional<std::string>> get_local_media_thumbnail(support::TaskRuntime& runtime,
                                                                    std::string path,
                                                                    double position);
// The PNG data URL of the picture `session` presented last; `session` is
// null for a window without one.
CommandResult<std::string> capture_native_video_frame(std::shared_ptr<PlaybackFrameSession> session,
                                                      support::TaskRuntime& runtime);

}  // namespace zoz::local
