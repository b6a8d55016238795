// What went wrong, in the words a message shows the user: the reasons of
// the operating system's errors and of the HTTP client's failures, in
// Chinese. A message names its step and adds the reason:
//
//   "NFO 写入失败：" + file_failure_reason(error.code.value())
//   "OpenSubtitles 搜索失败：" + http_failure_reason(HttpErrorKind::timeout)
#pragma once

#include <string>
#include <string_view>

#include "support/http_client.h"

namespace zoz::support {

// The reason of an errno value: a name too long, no permission, a full or
// read-only disk, a file in use, ...; any other value as its number.
std::string file_failure_reason(int error);

// The reason of an HTTP client failure: timed out, not reachable, ...
std::string_view http_failure_reason(HttpErrorKind kind);

}  // namespace zoz::support
