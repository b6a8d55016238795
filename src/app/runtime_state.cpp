/*
 * Chains state members into one table; the playback-core registry goes in as the object behind its
 * shared pointer.
 */
#include "app/runtime_state.h"

namespace zoz::app {

command::AreaStates RuntimeState::area_states() {
  command::AreaStates states;
  states.add(*playback_core_registry)
      .add(migration_status_generated_at)
      .add(pending_open_arguments)
      .add(cloud)
      .add(playback_windows);
  return states;
}

}  // namespace zoz::app
