// Admitted seeks of one core instance and their terminals: every admission
// gets a fresh identity and generation, and finish() hands out the terminal of
// an admission exactly once, whichever thread ends the seek first.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "pqel/pqel.h"

namespace pqel {

class SeekLedger {
 public:
  SeekLedger();

  // PQEL_STATUS_OK for a request record of the right size and versions.
  static int32_t check_request(const PqelSeekRequestV1* request);
  static PqelSeekTerminalV1 make_terminal(const PqelSeekAdmissionV1& admission, int32_t state,
                                          int32_t error_code);

  // Records a new open seek. With supersede set, the seeks still open are
  // closed first and their terminals (state superseded) are returned in
  // *superseded for the caller to deliver.
  PqelSeekAdmissionV1 admit(int64_t target_us, int64_t tolerance_us, bool supersede,
                            std::vector<PqelSeekTerminalV1>* superseded);
  // The terminal of the open seek with this sequence, if it is still open.
  std::optional<PqelSeekTerminalV1> finish(int64_t seek_sequence, int32_t state,
                                           int32_t error_code);
  std::vector<PqelSeekTerminalV1> finish_all(int32_t state, int32_t error_code);

  bool pending() const;
  std::vector<PqelSeekAdmissionV1> open_seeks() const;
  // Generation of the last admitted seek, 0 before any.
  uint64_t generation() const;

 private:
  mutable std::mutex mutex_;
  uint64_t instance_serial_;
  int64_t sequence_ = 0;
  uint64_t generation_ = 0;
  std::vector<PqelSeekAdmissionV1> open_;
};

}  // namespace pqel
