// The cloud folder listing as the library's cloud scan sees it: one folder
// of the drive, every page, as items. The scan gets its lister from here in
// the program, and tests may hand it one of their own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloudqel/cloud_file_item.h"
#include "support/command_error.h"

namespace zoz::cloudqel {
struct CloudState;
}

namespace zoz::library {

// Lists one folder; none lists the drive's root.
using CloudFolderLister = std::function<support::CommandResult<std::vector<cloudqel::CloudFileItem>>(
    const std::optional<std::string>& folder_id)>;

// The gap the library scan keeps between its listing requests.
inline constexpr std::chrono::milliseconds kLibraryScanListingGap{210};

// Ordinary listings of the signed-in drive (no hidden content, the listing
// cache may answer) through the cloud session's paced request layer.
CloudFolderLister cloud_drive_lister(cloudqel::CloudState& state);

}  // namespace zoz::library
