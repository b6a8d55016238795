// The cache's command bodies beside its rows: one-line adapters over the
// cache folders and the poster data of the area's own files.
#include <optional>
#include <string>

#include "cache/cache_folders.h"
#include "cache/command_rows.h"
#include "cache/poster_data.h"
#include "command/area_states.h"
#include "command/command.h"
#include "support/text.h"

namespace zoz::cache {
namespace commands {

support::CommandResult<CacheUsage> get_cache_info(const command::CommandContext&) {
  return cache_usage();
}

support::CommandResult<CacheUsage> clear_cache_category(const command::CommandContext& context,
                                                        std::string category) {
  return clear_cache_category_files(support::trim(category),
                                    context.areas().find<AiSubtitleJobsCheck>());
}

support::CommandResult<CacheUsage> clear_media_cache(const command::CommandContext& context) {
  return clear_cache_category_files("all", context.areas().find<AiSubtitleJobsCheck>());
}

support::CommandResult<std::optional<std::string>> cache_poster_data(const command::CommandContext&,
                                                                     std::string data_url) {
  return cache::cache_poster_data(data_url);
}

}  // namespace commands

// A namespace of the table's own: the using-directive reaches no file
// compiled after this one.
namespace command_row_table {

using namespace command;

// The rows in table order: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kRows[] = {
    row<&commands::cache_poster_data>("cache_poster_data", Mode::sync, kNone, {"dataUrl"}),
    row<&commands::get_cache_info>("get_cache_info", Mode::sync, kNone),
    row<&commands::clear_media_cache>("clear_media_cache", Mode::sync, kNone),
    row<&commands::clear_cache_category>("clear_cache_category", Mode::sync, kNone, {"category"}),
};

}  // namespace command_row_table

command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::cache
