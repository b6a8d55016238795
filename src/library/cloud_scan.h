// The breadth-first scan of a cloud source's folder tree, resumable from
// its checkpoint.
#pragma once

#include <vector>

#include "library/cloud_listing.h"
#include "library/library_records.h"
#include "platform/app_handle.h"
#include "support/command_error.h"
#include "support/fifo_mutex.h"

namespace zoz::library {

// What a cloud scan needs of the program: the one cloud scan lock, which
// every cloud folder scan of the video and music libraries holds while it
// lists, and the folder lister.
struct CloudScanServices {
  support::FifoMutex* lock = nullptr;
  CloudFolderLister list_folder;
};

// The video files under the source's root, folders in breadth-first order
// and files in listing order; a folder reachable twice is listed once and
// a file seen twice is kept once. Holds the cloud scan lock from before it
// reads the checkpoint until it returns; writes the checkpoint after every
// folder and leaves it in place (the caller clears it once the results are
// stored). With an application handle it sends "running" progress events.
support::CommandResult<std::vector<CloudMedia>> scan_cloud_library_folder(
    const LibrarySource& source, const CloudScanServices& services, platform::AppHandle* app);

// A cloud file name is a video when its extension is in the video set.
bool is_cloud_video_name(std::string_view name);

}  // namespace zoz::library
