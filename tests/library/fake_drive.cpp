/*
 * Answers folder listings from a map in memory, so that a scan can run without a network. The
 * listers it hands out all lead to one function, which numbers the calls across listers and
 * folders and fails or holds the one chosen beforehand. A mutex guards the shared state, and one
 * condition variable serves both the test waiting for a held call and that call waiting for its
 * release.
 */
#include "fake_drive.h"

namespace zoz::testing {

void FakeDrive::put(const std::optional<std::string>& folder,
                    std::vector<cloudqel::CloudFileItem> items) {
  std::lock_guard lock(mutex_);
  folders_[folder.value_or("root")] = std::move(items);
}

cloudqel::CloudFileItem FakeDrive::folder(std::string id, std::string name) {
  cloudqel::CloudFileItem item;
  item.id = std::move(id);
  item.name = std::move(name);
  item.item_type = "folder";
  return item;
}

cloudqel::CloudFileItem FakeDrive::file(std::string id, std::string name, std::uint64_t size) {
  cloudqel::CloudFileItem item;
  item.id = id;
  item.name = std::move(name);
  item.item_type = "file";
  item.size = size;
  item.pick_code = "pc-" + id;
  item.thumbnail = "https://thumb.example/" + id;
  return item;
}

void FakeDrive::fail_at(int call, std::string message) {
  std::lock_guard lock(mutex_);
  fail_at_ = call;
  fail_message_ = std::move(message);
}

void FakeDrive::hold_at(int call) {
  std::lock_guard lock(mutex_);
  hold_at_ = call;
  held_ = false;
  released_ = false;
}

void FakeDrive::wait_held() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return held_; });
}

void FakeDrive::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

library::CloudFolderLister FakeDrive::lister(std::string name) {
  // The function keeps a plain pointer to this drive, so the drive must outlive it.
  return [this, name](const std::optional<std::string>& folder) { return list(name, folder); };
}

std::vector<FakeDrive::Call> FakeDrive::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeDrive::listed_folders() {
  std::vector<std::string> folders;
  // calls() takes the mutex itself; locking it here as well would deadlock.
  for (const Call& call : calls()) folders.push_back(call.folder);
  return folders;
}

support::CommandResult<std::vector<cloudqel::CloudFileItem>> FakeDrive::list(
    const std::string& lister, const std::optional<std::string>& folder) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  // Counts from 1, so a chosen number of 0 matches no call.
  const int number = ++count_;
  const std::string key = folder.value_or("root");
  if (number == hold_at_) {
    held_ = true;
    changed_.notify_all();
    // Waiting gives up the mutex, which lets other listings and release() go on meanwhile.
    changed_.wait(lock, [&] { return released_; });
  }
  calls_.push_back({lister, key, start, std::chrono::steady_clock::now()});
  if (number == fail_at_) {
    return support::new_flagged_command_error("cloud_network_error", fail_message_, true);
  }
  auto found = folders_.find(key);
  if (found == folders_.end()) return std::vector<cloudqel::CloudFileItem>{};
  return found->second;
}

}  // namespace zoz::testing
