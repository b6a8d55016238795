/*
 * Builds a dispatcher over the command table, the local state and the shared task runtime, prints
 * the command count and exits without dispatching anything.
 */
#include <cstdio>

#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/runtime_state.h"

int main() {
  zoz::app::RuntimeState state;
  zoz::app::CommandDispatcher dispatcher(
      zoz::app::command_table(),
      zoz::app::CommandEnv{&state, nullptr, &zoz::support::TaskRuntime::shared()});
  std::printf("zoziveded: %zu commands ready\n", zoz::app::command_table().size());
  return 0;
}
