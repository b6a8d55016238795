#include "local/catalog_text.h"

#include <charconv>
#include <optional>

#include "support/json.h"
#include "support/text.h"

namespace zoz::local {
namespace {

// The members in the order their records declare them, with their keys.
template <class F>
void each_member(const LocalSource& r, F&& f) {
  f("id", r.id);
  f("name", r.name);
  f("root", r.root);
  f("addedAt", r.added_at);
  f("scanState", r.scan_state);
  f("scanError", r.scan_error);
  f("lastScanAt", r.last_scan_at);
  f("itemCount", r.item_count);
}

template <class F>
void each_member(const LocalMediaEntry& r, F&& f) {
  f("id", r.id);
  f("sourceId", r.source_id);
  f("fileName", r.file_name);
  f("relativePath", r.relative_path);
  f("path", r.path);
  f("mediaType", r.media_type);
  f("size", r.size);
  f("modifiedAt", r.modified_at);
  f("lastSeenAt", r.last_seen_at);
  f("isAvailable", r.is_available);
}

// A text as the JSON writer escapes it: quotes, backslashes and control
// characters escaped (the short forms where JSON has them, else \u00xx in
// lower-case hex), everything else as it is. Text that is not valid UTF-8
// is left to the JSON writer itself, which repairs it.
void append_text(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t mark = out.size();
  bool ascii = true;
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ascii = ascii && c < 0x80;
      continue;
    }
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, plain, std::string::npos);
  out += '"';
  if (!ascii && !support::is_valid_utf8(text)) {
    out.resize(mark);
    out += support::write_json(support::OrderedJson(text));
  }
}

void append_value(std::string& out, const std::string& value) {
  append_text(out, value);
}
void append_value(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}
void append_value(std::string& out, bool value) {
  out += value ? "true" : "false";
}
template <class T>
void append_value(std::string& out, const std::optional<T>& value) {
  if (value) {
    append_value(out, *value);
  } else {
    out += "null";
  }
}

// One record as an object. Pretty objects stand inside the store's list:
// their members at four spaces, their closing brace at two.
template <class Record>
void append_record(std::string& out, const Record& record, bool pretty) {
  out += '{';
  bool first = true;
  each_member(record, [&](const char* key, const auto& value) {
    if (!first) out += ',';
    first = false;
    if (pretty) out += "\n    ";
    out += '"';
    out += key;
    out += pretty ? "\": " : "\":";
    append_value(out, value);
  });
  if (pretty) out += "\n  ";
  out += '}';
}

template <class Record>
void append_list(std::string& out, const std::vector<Record>& records, bool pretty) {
  if (records.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const Record& record : records) {
    if (!first) out += ',';
    first = false;
    if (pretty) out += "\n  ";
    append_record(out, record, pretty);
  }
  if (pretty) out += '\n';
  out += ']';
}

template <class Record>
std::string store_text(const std::vector<Record>& records) {
  std::string out;
  // Entries run to about 400 bytes of text each.
  out.reserve(64 + records.size() * 400);
  append_list(out, records, true);
  return out;
}

}  // namespace

std::string local_store_text(const std::vector<LocalSource>& sources) {
  return store_text(sources);
}

std::string local_store_text(const std::vector<LocalMediaEntry>& entries) {
  return store_text(entries);
}

std::string local_catalog_text(const std::vector<LocalSource>& sources,
                               const std::vector<LocalMediaEntry>& entries) {
  std::string out;
  out.reserve(64 + sources.size() * 300 + entries.size() * 340);
  out += "{\"sources\":";
  append_list(out, sources, false);
  out += ",\"entries\":";
  append_list(out, entries, false);
  out += '}';
  return out;
}

}  // namespace zoz::local
