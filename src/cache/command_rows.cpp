/*
 * Lists the cache commands with their bodies, modes and argument keys, and hands the rows to the
 * command table; an argument key must match what the page sends.
 */
#include "cache/command_rows.h"

#include "cache/cache_commands.h"

namespace zoz::cache {
namespace {

using namespace command;

const CommandRow kRows[] = {
    row<&commands::cache_poster_data>("cache_poster_data", Mode::sync, kNone, {"dataUrl"}),
    row<&commands::get_cache_info>("get_cache_info", Mode::sync, kNone),
    row<&commands::clear_media_cache>("clear_media_cache", Mode::sync, kNone),
    row<&commands::clear_cache_category>("clear_cache_category", Mode::sync, kNone, {"category"}),
};

}  // namespace

CommandRows command_rows() {
  return kRows;
}

}  // namespace zoz::cache
