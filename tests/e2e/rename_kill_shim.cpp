// Preloaded into a program (LD_PRELOAD), ends it with SIGKILL, as a crash
// or a power cut would, right after a rename whose target path ends with
// the text of ZOZ_KILL_AFTER_RENAME_TO: at the ZOZ_KILL_AFTER_COUNT-th such
// rename (the first when unset). A browser test so kills the program at a
// chosen step of its work (tests/e2e/rename_kills.keyring.mjs). Both ways a
// rename is made are watched: rename (the stores' writes) and renameat2
// (the renames that never replace).
#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> seen{0};

bool wanted(const char* target) {
  const char* suffix = std::getenv("ZOZ_KILL_AFTER_RENAME_TO");
  if (suffix == nullptr || *suffix == '\0' || target == nullptr) return false;
  const std::size_t length = std::strlen(target);
  const std::size_t tail = std::strlen(suffix);
  return length >= tail && std::strcmp(target + length - tail, suffix) == 0;
}

void after_rename(int result, const char* target) {
  if (result != 0 || !wanted(target)) return;
  const char* count = std::getenv("ZOZ_KILL_AFTER_COUNT");
  const long at = count != nullptr && *count != '\0' ? std::strtol(count, nullptr, 10) : 1;
  if (++seen == at) ::raise(SIGKILL);
}

template <class Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static const Fn real = next_symbol<Fn>("rename");
  const int result = real(from, to);
  after_rename(result, to);
  return result;
}

extern "C" __attribute__((visibility("default"))) int renameat2(int from_folder, const char* from,
                                                                int to_folder, const char* to,
                                                                unsigned int flags) {
  using Fn = int (*)(int, const char*, int, const char*, unsigned int);
  static const Fn real = next_symbol<Fn>("renameat2");
  const int result = real(from_folder, from, to_folder, to, flags);
  after_rename(result, to);
  return result;
}
