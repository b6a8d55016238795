// The bodies of local media's rows (local_commands.cpp): one-line adapters
// that hand the arguments, the task runtime, the application handle and the
// calling window's frame session to the logic of local_media.h. Only the
// table and the tests that call a body directly include this.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command/command.h"
#include "local/local_media.h"

namespace zoz::local::commands {

using command::CommandContext;

CommandResult<LocalCatalog> add_local_source(const CommandContext& context, std::string path);
CommandResult<LocalCatalog> remove_local_source(const CommandContext& context,
                                                std::string source_id);
CommandResult<LocalCatalog> remove_local_sources(const CommandContext& context,
                                                 std::vector<std::string> source_ids);
CommandResult<LocalCatalog> remove_local_entry(const CommandContext& context, std::string entry_id);
CommandResult<LocalCatalog> get_local_catalog(const CommandContext& context);
CommandResult<std::vector<LocalMediaSibling>> list_local_media_siblings(
    const CommandContext& context, std::string path);
CommandResult<bool> is_local_playback_media_available(const CommandContext& context,
                                                      std::string path);
CommandResult<LocalCatalogSnapshot> scan_local_source(const CommandContext& context,
                                                      std::string source_id);
CommandResult<std::optional<std::string>> get_local_media_poster(const CommandContext& context,
                                                                 std::string path);
CommandResult<std::optional<ImageColor>> get_cached_image_color(const CommandContext& context,
                                                                std::string path);
CommandResult<std::optional<std::string>> get_local_media_thumbnail(const CommandContext& context,
                                                                    std::string path,
                                                                    double position);
CommandResult<std::string> capture_native_video_frame(const CommandContext& context);

}  // namespace zoz::local::commands
