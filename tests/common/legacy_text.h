// Texts in the encodings other tools write (GBK, Big5, UTF-16 ...), made
// from UTF-8 by the C library's iconv, so that the product's reading of
// them (on ICU) is checked against another converter.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <string_view>

namespace zoz::testing {

// `utf8` in `encoding` (iconv's name: "GBK", "BIG5", "UTF-16LE" ...), or
// the empty text and a test failure when it has no such form.
inline std::string encoded_as(std::string_view utf8, const char* encoding) {
  iconv_t cd = iconv_open(encoding, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "no converter to " << encoding;
    return {};
  }
  std::string in(utf8);
  std::string out(in.size() * 4 + 8, '\0');
  char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  const std::size_t done = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1) || src_left != 0) {
    ADD_FAILURE() << "not all of the text has a form in " << encoding;
    return {};
  }
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace zoz::testing
