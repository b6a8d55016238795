// The payloads of the window events of shell.h.
#include "platform/shell.h"

namespace zoz::platform {

const support::RecordTable<WindowSize>& record_table(support::RecordTag<WindowSize>) {
  using support::field;
  static const support::RecordTable<WindowSize> table(
      "WindowSize", {field<&WindowSize::width>("width"), field<&WindowSize::height>("height")});
  return table;
}

}  // namespace zoz::platform
