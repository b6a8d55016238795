// multipart/form-data bodies of text fields, as an HTML form sends them.
//
//   auto form = encode_multipart_form({{"file_id", id}, {"file_name", name}});
//   request.body = form.body;  // Content-Type: form.content_type
//
// Values travel as they are (any bytes, line breaks included); the boundary
// is chosen so that it occurs in none of them. Field names have '"', CR and
// LF percent-encoded, as browsers do, so no name can close its header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zoz::support {

struct MultipartField {
  std::string name;
  std::string value;
};
using MultipartFields = std::vector<MultipartField>;

struct MultipartBody {
  std::string content_type;  // multipart/form-data; boundary=...
  std::string body;
};

// With a fresh random boundary.
MultipartBody encode_multipart_form(const MultipartFields& fields);
// With the given boundary; the caller makes sure that it occurs in no value
// (tests use it for exact bodies).
MultipartBody encode_multipart_form(const MultipartFields& fields, std::string_view boundary);

}  // namespace zoz::support
