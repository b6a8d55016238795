// The local media commands of the command table: the catalogue, local
// file checks, posters, colours, thumbnails and frame capture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/command.h"
#include "local/local_catalog.h"

namespace zoz::local {

// One media file beside a chosen file.
struct LocalMediaSibling {
  std::string path;
  std::string file_name;
  std::string media_type;
};
void to_json(support::OrderedJson& json, const LocalMediaSibling& sibling);

// {r, g, b} of an image.
struct ImageColor {
  int r = 0;
  int g = 0;
  int b = 0;
  friend bool operator==(const ImageColor&, const ImageColor&) = default;
};
void to_json(support::OrderedJson& json, const ImageColor& color);

// Synchronous catalogue commands.
CommandResult<LocalCatalog> add_local_source(const app::CommandContext& context, std::string path);
CommandResult<LocalCatalog> remove_local_source(const app::CommandContext& context,
                                                std::string source_id);
CommandResult<LocalCatalog> remove_local_sources(const app::CommandContext& context,
                                                 std::vector<std::string> source_ids);
CommandResult<LocalCatalog> remove_local_entry(const app::CommandContext& context,
                                               std::string entry_id);
CommandResult<LocalCatalog> get_local_catalog(const app::CommandContext& context);
CommandResult<std::vector<LocalMediaSibling>> list_local_media_siblings(
    const app::CommandContext& context, std::string path);
CommandResult<bool> is_local_playback_media_available(const app::CommandContext& context,
                                                      std::string path);

// Asynchronous: walks the source on the blocking pool, sending
// "local:scan-progress", and answers the catalogue when it has ended.
CommandResult<LocalCatalog> scan_local_source(const app::CommandContext& context,
                                              std::string source_id);

// Asynchronous media workers.
CommandResult<std::optional<std::string>> get_local_media_poster(const app::CommandContext& context,
                                                                 std::string path);
CommandResult<std::optional<ImageColor>> get_cached_image_color(const app::CommandContext& context,
                                                                std::string path);
CommandResult<std::optional<std::string>> get_local_media_thumbnail(
    const app::CommandContext& context, std::string path, double position);
CommandResult<std::string> capture_native_video_frame(const app::CommandContext& context);

}  // namespace zoz::local
