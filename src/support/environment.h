// Settings the program reads from its environment: the outside services'
// addresses and time limits, which the tests point at their doubles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zoz::support {

// The variable's http or https address, trimmed of white space and of the
// "/" at its end; `fallback`, unchanged, when the variable is unset, blank
// or no such address.
std::string service_base_from_environment(const char* name, std::string_view fallback);

// The variable's whole seconds (parse_whole_seconds: 1 to 999,999,999);
// none when it is unset or anything else.
std::optional<long> seconds_from_environment(const char* name);

}  // namespace zoz::support
