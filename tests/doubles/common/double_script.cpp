/*
 * Implements the request lookups, the secret list and the waits that hold back answers.
 * SecretJournal and AnswerWaits each guard their state with their own mutex; releasing or stopping
 * sets a flag under the lock, then wakes all waiters to check it again.
 */
#include "doubles/common/double_script.h"

#include "doubles/common/double_text.h"

#include <cstdlib>
#include <fstream>

namespace zoz::doubles {

std::string RequestRecord::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

bool RequestRecord::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return iequals(header.first, name); });
}

bool DecodedRequest::has_param(const std::string& name) const {
  return params.count(name) > 0;
}

std::string DecodedRequest::param(const std::string& name) const {
  auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

bool is_control_route(const std::string& route) {
  return route.rfind(kControlPrefix, 0) == 0;
}

void SecretJournal::remember(const std::string& secret) {
  if (secret.empty()) return;
  std::lock_guard lock(mutex_);
  if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
  secrets_.push_back(secret);
  // A null variable name or an unset variable keeps the secrets in memory only.
  if (const char* journal = variable_ != nullptr ? std::getenv(variable_) : nullptr) {
    std::ofstream out(journal, std::ios::app);
    out << secret << '\n';
  }
}

std::vector<std::string> SecretJournal::list() const {
  std::lock_guard lock(mutex_);
  return secrets_;
}

bool AnswerWaits::wait_for_release() {
  std::unique_lock lock(mutex_);
  // Stopping also ends the wait and wins if both flags are set, giving false.
  wake_.wait(lock, [this] { return released_ || stopping_; });
  return !stopping_;
}

bool AnswerWaits::pause(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return true;
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value: false after the full delay, so this returns true. A
  // release wakes the thread but does not shorten the delay.
  return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

void AnswerWaits::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  wake_.notify_all();
}

void AnswerWaits::hold() {
  std::lock_guard lock(mutex_);
  released_ = false;
}

void AnswerWaits::stop() {
  {
    std::lock_guard lock(mutex_);
    // No method clears this flag, so later waits end at once.
    stopping_ = true;
  }
  wake_.notify_all();
}

}  // namespace zoz::doubles
