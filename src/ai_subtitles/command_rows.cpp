/*
 * Publishes this area's single synchronous command as a table row, binding the handler to its name
 * at compile time.
 */
#include "ai_subtitles/command_rows.h"

#include "ai_subtitles/runtime_capability.h"

namespace zoz::ai_subtitles {
namespace {

using namespace command;

const CommandRow kRows[] = {
    row<&commands::get_ai_subtitle_capability>("get_ai_subtitle_capability", Mode::sync, kApp),
};

}  // namespace

CommandRows command_rows() {
  return kRows;
}

}  // namespace zoz::ai_subtitles
