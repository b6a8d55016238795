// What FFmpeg may print from inside the core. By default nothing; with the
// environment variable ZOZIVEDED_CORE_LOG set to an FFmpeg level name
// ("error", "warning", "info", "verbose", "debug") messages of that level and
// above go to standard error, with URL queries cut off and every line that
// mentions request headers or cookies dropped, so that no secret is printed.
#pragma once

namespace pqel_core {

void install_log_policy();
void remove_log_policy();

}  // namespace pqel_core
