// The AI subtitles' command bodies: one-line adapters that hand the page's
// arguments to the window command, the cancel, the cache's restore and
// clearing and the capability probe, with the process's job table, the
// cloud session for cloud windows and the application handle for events.
#include <optional>
#include <string>

#include "ai_subtitles/ai_request.h"
#include "ai_subtitles/command_rows.h"
#include "ai_subtitles/job_table.h"
#include "ai_subtitles/runtime_capability.h"
#include "ai_subtitles/subtitle_cache.h"
#include "ai_subtitles/window_job.h"
#include "command/command.h"

namespace zoz::ai_subtitles {

namespace commands {

using command::CommandContext;
using support::CommandResult;

CommandResult<bool> clear_ai_subtitles(const CommandContext&, std::optional<std::string> request_id,
                                       std::optional<std::string> media_path,
                                       std::optional<std::string> cloud_pick_code) {
  return ai_subtitles::clear_ai_subtitles(request_id, media_path, cloud_pick_code,
                                          AiSubtitleJobTable::shared());
}

CommandResult<void> cancel_ai_subtitle(const CommandContext&, std::string request_id) {
  return cancel_ai_subtitle_job(request_id, AiSubtitleJobTable::shared());
}

CommandResult<AiSubtitleWindowResult> generate_ai_subtitle_window(const CommandContext& context,
                                                                  AiSubtitleRequest request) {
  return ai_subtitles::generate_ai_subtitle_window(request, context.app(),
                                                   &context.area<cloudqel::CloudState>());
}

// The cached window as its record, or null when the medium has none.
CommandResult<std::optional<AiSubtitleCacheResult>> load_ai_subtitle_cache(
    const CommandContext&, std::optional<std::string> media_path,
    std::optional<std::string> cloud_pick_code, std::optional<double> current_seconds) {
  return ai_subtitles::load_ai_subtitle_cache(media_path, cloud_pick_code, current_seconds);
}

CommandResult<AiRuntimeCapability> get_ai_subtitle_capability(const CommandContext& context) {
  return probe_ai_runtime(context.app());
}

}  // namespace commands

// A namespace of the table's own: the using-directive reaches no file
// compiled after this one.
namespace command_row_table {

using namespace command;

// The rows in table order: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kRows[] = {
    row<&commands::clear_ai_subtitles>("clear_ai_subtitles", Mode::async, kNone,
                                       {"requestId", "mediaPath", "cloudPickCode"}),
    row<&commands::cancel_ai_subtitle>("cancel_ai_subtitle", Mode::sync, kNone, {"requestId"}),
    row<&commands::generate_ai_subtitle_window>("generate_ai_subtitle_window", Mode::async,
                                                kState | kWindow, {"request"}),
    row<&commands::load_ai_subtitle_cache>("load_ai_subtitle_cache", Mode::sync, kNone,
                                           {"mediaPath", "cloudPickCode", "currentSeconds"}),
    row<&commands::get_ai_subtitle_capability>("get_ai_subtitle_capability", Mode::sync, kApp),
};

}  // namespace command_row_table

command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::ai_subtitles
