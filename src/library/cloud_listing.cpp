/*
 * Adapts the cloud session's listing call to the scan's lister; the returned function refers to
 * the state, which must outlive it.
 */
#include "library/cloud_listing.h"

#include "cloudqel/cloud_files.h"

namespace zoz::library {

CloudFolderLister cloud_drive_lister(cloudqel::CloudState& state) {
  return [&state](const std::optional<std::string>& folder_id) {
    return cloudqel::list_cloud_folder(state, folder_id, kLibraryScanListingGap, false);
  };
}

}  // namespace zoz::library
