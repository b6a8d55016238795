// A GIO input stream over one part of an open file, for the desktop shell's
// answers of the asset scheme: it reads with pread, so a large file is
// sent piece by piece, never held whole, and a web view that reads it
// asynchronously reads it on GIO's worker threads, off the main loop.
#pragma once

#include <gio/gio.h>

#include <cstdint>

namespace zoz::platform {

// `length` bytes from `first` of the file `fd`, which the stream owns (it
// closes it when closed or finalised). A file that turns out shorter ends
// the stream early.
GInputStream* new_file_range_stream(int fd, std::uint64_t first, std::uint64_t length);

}  // namespace zoz::platform
