/*
 * Builds a multipart/form-data body in memory from text fields, together with the content type
 * that names its boundary. The one-argument form draws random boundaries until one occurs in no
 * value, then passes it to the two-argument form, which does the writing and uses the boundary
 * unchecked.
 */
#include "support/multipart.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace zoz::support {
namespace {

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on from what
  // is filled.
  while (filled < bytes) {
    ssize_t got = ::getrandom(raw.data() + filled, bytes - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // No kernel random source: a boundary needs to be unlikely, not secret.
      std::random_device device;
      for (; filled < bytes; ++filled) raw[filled] = static_cast<char>(device());
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Names need no search: escape_name leaves no line break in them, so none can start a delimiter
// line.
bool occurs_in_values(const MultipartFields& fields, std::string_view boundary) {
  for (const auto& field : fields) {
    if (field.value.find(boundary) != std::string::npos) return true;
  }
  return false;
}

std::string escape_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

MultipartBody encode_multipart_form(const MultipartFields& fields) {
  std::string boundary;
  do {
    boundary = "----zozForm" + random_hex(16);
  } while (occurs_in_values(fields, boundary));
  return encode_multipart_form(fields, boundary);
}

MultipartBody encode_multipart_form(const MultipartFields& fields, std::string_view boundary) {
  MultipartBody out;
  out.content_type = "multipart/form-data; boundary=" + std::string(boundary);
  for (const auto& field : fields) {
    out.body += "--";
    out.body += boundary;
    out.body += "\r\nContent-Disposition: form-data; name=\"";
    out.body += escape_name(field.name);
    out.body += "\"\r\n\r\n";
    out.body += field.value;
    // This line break belongs to the delimiter that follows, not to the value, so a value "a" is
    // read back as exactly "a".
    out.body += "\r\n";
  }
  out.body += "--";
  out.body += boundary;
  out.body += "--\r\n";
  return out;
}

}  // namespace zoz::support
