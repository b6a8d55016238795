/*
 * Moves doubles between JSON text and the records' fields, and sizes the writer's buffer. Reading
 * goes through read_json_double, which checks one captured number and sets its output only on
 * success; otherwise the cursor holds the fault. Writing goes through shortest_double_text, whose
 * callers here first turn non-finite values into null. The optional and list writers build on the
 * same JsonWriter calls.
 */
#include "library/record_json.h"

#include <sys/mman.h>

#include <charconv>
#include <cmath>

namespace zoz::library {

bool scan_shortest_double(const support::FieldCodec&, support::JsonCursor& in, void* member) {
  auto& out = *static_cast<std::optional<double>*>(member);
  if (in.take_null()) {
    out.reset();
    return true;
  }
  // A false from take_null can also mean the cursor has failed, so this stops before another read.
  if (in.failed()) return false;
  double value = 0;
  if (!read_json_double(in, value)) return false;
  out = value;
  return true;
}

void print_shortest_double(const support::FieldCodec&, const void* member,
                           support::JsonWriter& out) {
  const auto& value = *static_cast<const std::optional<double>*>(member);
  // NaN and infinity are written like an absent value, so they read back as absent.
  if (value && std::isfinite(*value)) {
    out.raw(shortest_double_text(*value));
  } else {
    out.null();
  }
}

JsonReader::Fault JsonReader::fault() const {
  // Depth is recognised by the wording of the cursor's message; if that wording changes, such a
  // fault counts as syntax.
  if (!failed()) return Fault::none;
  // The cursor's text for a value nested past its limit.
  return error().starts_with("nesting too deep") ? Fault::depth : Fault::syntax;
}

bool JsonReader::read_f64(double& out) { return read_json_double(*this, out); }

bool read_json_double(support::JsonCursor& in, double& out) {
  const char first = in.peek();
  // from_chars alone would accept words such as "inf" and "nan".
  if (first != '-' && (first < '0' || first > '9')) return in.fail("expected a number");
  std::string_view raw;
  if (!in.capture_value(raw)) return false;
  double value = 0;
  const char* end = raw.data() + raw.size();
  auto [ptr, ec] = std::from_chars(raw.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
    return in.fail("number out of range");
  }
  out = value;
  return true;
}

void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 4 * kHuge) return;
  // Rounds inward to whole 2 MiB pages: 10 MiB starting at 3 MiB gives 4 to 12 MiB, leaving
  // neighbouring memory unadvised.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) {
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

// to_chars picks the shorter of fixed and scientific, so 100000 arrives as "1e+05" and leaves as
// "1e5", while 8 becomes "8.0".
std::string shortest_double_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "null";
  std::string text(buffer, end);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // "1e+21" -> "1e21", "1e-07" -> "1e-7".
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return text.substr(0, e) + "e" + sign + exponent;
}

void JsonWriter::reserve(std::size_t bytes) {
  // Must come first, since the advice is for the buffer allocated here.
  support::JsonWriter::reserve(bytes);
  advise_huge_pages(text().data(), text().capacity());
}

void JsonWriter::f64(double value) {
  if (std::isfinite(value)) {
    raw(shortest_double_text(value));
  } else {
    null();
  }
}

void JsonWriter::optional_u64(const std::optional<std::uint64_t>& value) {
  if (value) {
    u64(*value);
  } else {
    null();
  }
}

void JsonWriter::optional_i64(const std::optional<std::int64_t>& value) {
  if (value) {
    i64(*value);
  } else {
    null();
  }
}

void JsonWriter::optional_f64(const std::optional<double>& value) {
  if (value) {
    f64(*value);
  } else {
    null();
  }
}

void JsonWriter::string_list(const std::vector<std::string>& texts) {
  begin_array();
  for (const std::string& text : texts) string(text);
  end_array();
}

}  // namespace zoz::library
