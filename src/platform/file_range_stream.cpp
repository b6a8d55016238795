/*
 * Defines a GObject subclass of GInputStream that reads a fixed range of a descriptor. The type is
 * registered on first use, and the factory then fills in the descriptor, the offset and the
 * remaining count. Each read advances the offset and lowers the count by what was read, until the
 * count is zero or the file ends. Closing and finalising share one helper, so the descriptor is
 * closed once.
 */
#include "platform/file_range_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zoz::platform {
namespace {

struct FileRangeStream {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent type.
  GInputStream parent;
  int fd;
  std::uint64_t at;
  std::uint64_t left;
};

struct FileRangeStreamClass {
  GInputStreamClass parent;
};

gpointer parent_class = nullptr;

void close_descriptor(FileRangeStream* self) {
  if (self->fd >= 0) close(self->fd);
  // Lets finalize run after close_part without closing a descriptor number that may since belong
  // to another file.
  self->fd = -1;
}

gssize read_part(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                 GError** error) {
  auto* self = reinterpret_cast<FileRangeStream*>(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  // With 50 bytes left and a buffer of 4096, 50 are asked for. If 30 arrive, `at` grows by 30,
  // `left` becomes 20, and the next call goes on from there.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, self->left));
  if (want == 0 || self->fd < 0) return 0;
  for (;;) {
    ssize_t got = pread(self->fd, buffer, want, static_cast<off_t>(self->at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
      return -1;
    }
    if (got == 0) {
      // The file ended before the range did; clearing the count makes later reads report the end
      // as well.
      self->left = 0;
      return 0;
    }
    self->at += static_cast<std::uint64_t>(got);
    self->left -= static_cast<std::uint64_t>(got);
    return got;
  }
}

gboolean close_part(GInputStream* stream, GCancellable*, GError**) {
  close_descriptor(reinterpret_cast<FileRangeStream*>(stream));
  return TRUE;
}

void finalize(GObject* object) {
  close_descriptor(reinterpret_cast<FileRangeStream*>(object));
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = read_part;
  stream->close_fn = close_part;
}

void instance_init(GTypeInstance* instance, gpointer) {
  auto* self = reinterpret_cast<FileRangeStream*>(instance);
  self->fd = -1;
  self->at = 0;
  self->left = 0;
}

GType file_range_stream_type() {
  // A type name can be registered only once per process, which the static initialiser ensures even
  // with several threads.
  static const GType type = g_type_register_static_simple(
      G_TYPE_INPUT_STREAM, "ZozFileRangeStream", sizeof(FileRangeStreamClass), class_init,
      sizeof(FileRangeStream), instance_init, GTypeFlags(0));
  return type;
}

}  // namespace

GInputStream* new_file_range_stream(int fd, std::uint64_t first, std::uint64_t length) {
  auto* self = static_cast<FileRangeStream*>(g_object_new(file_range_stream_type(), nullptr));
  self->fd = fd;
  self->at = first;
  self->left = length;
  return G_INPUT_STREAM(self);
}

}  // namespace zoz::platform
