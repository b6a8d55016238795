// While it lives, the calling thread meets file permissions as an ordinary
// user does, also when the tests run as root (it drops the thread's
// capability to override them); files stay its own.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zoz::testing {

class OrdinaryFileAccess {
 public:
  OrdinaryFileAccess() {
    if (::geteuid() != 0) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    effective_[0] = data[0].effective;
    effective_[1] = data[1].effective;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    changed_ = ::syscall(SYS_capset, &header, data) == 0;
  }
  ~OrdinaryFileAccess() {
    if (!changed_) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    data[0].effective = effective_[0];
    data[1].effective = effective_[1];
    (void)::syscall(SYS_capset, &header, data);
  }
  OrdinaryFileAccess(const OrdinaryFileAccess&) = delete;
  OrdinaryFileAccess& operator=(const OrdinaryFileAccess&) = delete;

 private:
  unsigned effective_[2] = {0, 0};
  bool changed_ = false;
};

}  // namespace zoz::testing
