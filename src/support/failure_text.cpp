/*
 * Maps errno values and HTTP failure kinds to short Chinese reasons that a caller appends to the
 * name of the step that failed. Several codes may share one reason, and a value without a case of
 * its own still gets a text.
 */
#include "support/failure_text.h"

#include <cerrno>

namespace zoz::support {

std::string file_failure_reason(int error) {
  switch (error) {
    case ENAMETOOLONG:
      return "文件名过长（每一级名称最多 255 字节）";
    case EACCES:
    case EPERM:
      return "没有权限";
    case ENOSPC:
    case EDQUOT:
      return "磁盘空间不足";
    case EROFS:
      return "磁盘为只读";
    case EBUSY:
    case ETXTBSY:
      return "文件正被占用";
    case ENOENT:
      return "文件或目录不存在";
    case ENOTDIR:
      return "路径中有一级不是目录";
    case EISDIR:
      return "目标是一个目录";
    case EEXIST:
    case ENOTEMPTY:
      return "目标已经存在";
    case EXDEV:
      return "不能跨磁盘移动";
    case EIO:
      return "磁盘读写出错";
    case ELOOP:
      return "路径中的链接层数过多";
    case EMFILE:
    case ENFILE:
      return "同时打开的文件过多";
    case EINVAL:
      return "名称无效";
    case ENODEV:
    case ENXIO:
      return "设备不可用（未挂载或已断开）";
    default:
      // The number stays in the text, so that an error without its own wording can still be
      // identified.
      return "系统错误（错误码 " + std::to_string(error) + "）";
  }
}

// The returned views point at string literals, so they stay valid for the life of the program.
std::string_view http_failure_reason(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::timeout:
      return "请求超时，服务没有在限定时间内答完";
    case HttpErrorKind::connect:
      return "无法连接到服务";
    case HttpErrorKind::tls:
      return "安全连接失败";
    case HttpErrorKind::too_large:
      return "服务返回的内容过大";
    case HttpErrorKind::cancelled:
      return "请求已取消";
    case HttpErrorKind::invalid_request:
      return "请求地址无效";
    // Leaves for the text after the switch, which also serves a value that matches no case.
    case HttpErrorKind::transfer:
      break;
  }
  return "网络传输中断";
}

}  // namespace zoz::support
