// What a drop from another application hands the pages.
#pragma once

#include <string>
#include <vector>

namespace zoz::platform {

// The inputs of a dropped URI list, in its order: local files as paths,
// http and https addresses as they are. Files of another host and other
// schemes are left out.
std::vector<std::string> dropped_inputs(const std::vector<std::string>& uris);

}  // namespace zoz::platform
