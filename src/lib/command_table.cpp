#include "lib/command_table.h"

#include "lib/shell_commands.h"

namespace zoz::app {
namespace {

// One row per command: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kCommands[] = {
    command<&greet>("greet", Mode::sync, kNone, {"name"}),
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace zoz::app
