/*
 * Keeps the list of seeks that were admitted and have not ended, and builds the terminal record
 * when one ends. admit() appends to open_, while finish() and finish_all() remove entries under
 * the same mutex that finds them, so two threads can't both end one seek. No host code is called
 * here: terminals go back to the caller, who delivers them.
 */
#include "seek_ledger.h"

#include <algorithm>
#include <atomic>

namespace pqel {
namespace {

// Shared by the whole process and starting at 1. The first seek of the first instance therefore
// gets transaction (1 << 32) | 1 = 4294967297.
std::atomic<uint64_t> g_next_instance_serial{1};

}  // namespace

SeekLedger::SeekLedger() : instance_serial_(g_next_instance_serial.fetch_add(1)) {}

int32_t SeekLedger::check_request(const PqelSeekRequestV1* request) {
  if (!request || request->struct_size != sizeof(PqelSeekRequestV1) ||
      request->abi_major != PQEL_ABI_MAJOR || request->abi_minor != PQEL_ABI_MINOR) {
    return PQEL_STATUS_INVALID_ARGUMENT;
  }
  if (request->target_us < 0 || request->tolerance_us < 0) return PQEL_STATUS_INVALID_ARGUMENT;
  return PQEL_STATUS_OK;
}

PqelSeekTerminalV1 SeekLedger::make_terminal(const PqelSeekAdmissionV1& admission, int32_t state,
                                             int32_t error_code) {
  PqelSeekTerminalV1 t{};
  t.struct_size = sizeof(PqelSeekTerminalV1);
  t.abi_major = PQEL_ABI_MAJOR;
  t.abi_minor = PQEL_ABI_MINOR;
  t.transaction = admission.transaction;
  t.operation = admission.operation;
  t.generation = admission.generation;
  t.seek_sequence = admission.seek_sequence;
  t.target_us = admission.target_us;
  t.terminal_state = state;
  // A landed seek reports 0 whatever was passed. Otherwise a zero error_code is replaced by the
  // state value.
  t.error_code = state == PQEL_SEEK_LANDED ? 0 : (error_code != 0 ? error_code : state);
  return t;
}

PqelSeekAdmissionV1 SeekLedger::admit(int64_t target_us, int64_t tolerance_us, bool supersede,
                                      std::vector<PqelSeekTerminalV1>* superseded) {
  std::lock_guard lock(mutex_);
  if (supersede) {
    for (const auto& a : open_) {
      // With a null list the open seeks are still dropped, but no terminals are made for them.
      if (superseded) {
        superseded->push_back(make_terminal(a, PQEL_SEEK_SUPERSEDED, PQEL_SEEK_ERROR_SUPERSEDED));
      }
    }
    open_.clear();
  }
  // Incremented before use, so the first seek has sequence 1 and 0 never names an admitted seek.
  ++sequence_;
  ++generation_;
  PqelSeekAdmissionV1 a{};
  a.struct_size = sizeof(PqelSeekAdmissionV1);
  a.abi_major = PQEL_ABI_MAJOR;
  a.abi_minor = PQEL_ABI_MINOR;
  a.disposition = 1;
  a.error_code = 0;
  // The instance serial in the upper half keeps identities of different
  // instances apart, so a terminal can never match a foreign admission.
  a.transaction = (instance_serial_ << 32) | static_cast<uint64_t>(sequence_ & 0xffffffff);
  a.operation = static_cast<uint64_t>(sequence_);
  a.generation = generation_;
  a.seek_sequence = sequence_;
  a.target_us = target_us;
  a.tolerance_us = tolerance_us;
  open_.push_back(a);
  return a;
}

std::optional<PqelSeekTerminalV1> SeekLedger::finish(int64_t seek_sequence, int32_t state,
                                                     int32_t error_code) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(open_.begin(), open_.end(),
                         [&](const auto& a) { return a.seek_sequence == seek_sequence; });
  // Empty when the seek has already ended or was never admitted; the caller must then deliver
  // nothing.
  if (it == open_.end()) return std::nullopt;
  // Built before the erase, which invalidates the iterator.
  PqelSeekTerminalV1 t = make_terminal(*it, state, error_code);
  open_.erase(it);
  return t;
}

std::vector<PqelSeekTerminalV1> SeekLedger::finish_all(int32_t state, int32_t error_code) {
  std::lock_guard lock(mutex_);
  std::vector<PqelSeekTerminalV1> out;
  out.reserve(open_.size());
  for (const auto& a : open_) out.push_back(make_terminal(a, state, error_code));
  open_.clear();
  return out;
}

bool SeekLedger::pending() const {
  std::lock_guard lock(mutex_);
  return !open_.empty();
}

std::vector<PqelSeekAdmissionV1> SeekLedger::open_seeks() const {
  std::lock_guard lock(mutex_);
  return open_;
}

uint64_t SeekLedger::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace pqel
