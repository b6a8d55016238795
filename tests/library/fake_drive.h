// A drive for the library's cloud scans held in memory: folders of items,
// a listing that can fail at a chosen call or wait for the test, and a
// log of every listing with the lister's name and its start and end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/cloud_listing.h"

namespace zoz::testing {

class FakeDrive {
 public:
  struct Call {
    std::string lister;
    std::string folder;  // the folder id, or "root"
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point end;
  };

  // A folder's items; none is the drive's root.
  void put(const std::optional<std::string>& folder, std::vector<cloudqel::CloudFileItem> items);
  static cloudqel::CloudFileItem folder(std::string id, std::string name);
  static cloudqel::CloudFileItem file(std::string id, std::string name, std::uint64_t size = 1);

  // The listing numbered `call` (from 1) fails with the cloud layer's error.
  void fail_at(int call, std::string message = "Qel 云端目录读取失败：网络请求失败");
  // The listing numbered `call` waits until `release`.
  void hold_at(int call);
  // Waits until the held listing has started.
  void wait_held();
  void release();

  library::CloudFolderLister lister(std::string name = "scan");
  std::vector<Call> calls();
  std::vector<std::string> listed_folders();

 private:
  support::CommandResult<std::vector<cloudqel::CloudFileItem>> list(
      const std::string& lister, const std::optional<std::string>& folder);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<cloudqel::CloudFileItem>> folders_;
  std::vector<Call> calls_;
  int count_ = 0;
  int fail_at_ = 0;
  std::string fail_message_;
  int hold_at_ = 0;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace zoz::testing
