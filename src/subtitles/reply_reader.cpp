#include "subtitles/reply_reader.h"

#include <nlohmann/json.hpp>

namespace zoz::subtitles {
namespace {

constexpr std::size_t kMaxDepth = 256;

// Builds a ReplyValue from the parser's events, keeping repeated members.
class ReplyBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(ReplyValue{}); }
  bool boolean(bool value) override {
    ReplyValue v;
    v.kind = ReplyValue::Kind::boolean;
    v.boolean = value;
    return put(std::move(v));
  }
  bool number_integer(number_integer_t value) override {
    ReplyValue v;
    v.kind = ReplyValue::Kind::integer;
    v.integer = value;
    return put(std::move(v));
  }
  bool number_unsigned(number_unsigned_t value) override {
    ReplyValue v;
    v.kind = ReplyValue::Kind::unsigned_integer;
    v.unsigned_integer = value;
    return put(std::move(v));
  }
  bool number_float(number_float_t value, const string_t&) override {
    ReplyValue v;
    v.kind = ReplyValue::Kind::floating;
    v.floating = value;
    return put(std::move(v));
  }
  bool string(string_t& value) override {
    ReplyValue v;
    v.kind = ReplyValue::Kind::string;
    v.text = std::move(value);
    return put(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(ReplyValue::Kind::object); }
  bool key(string_t& value) override {
    keys_.back() = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(ReplyValue::Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<ReplyValue> take() {
    if (!done_) return std::nullopt;
    return std::move(root_);
  }

 private:
  bool open(ReplyValue::Kind kind) {
    if (stack_.size() >= kMaxDepth) return false;
    ReplyValue v;
    v.kind = kind;
    stack_.push_back(std::move(v));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    ReplyValue v = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return put(std::move(v));
  }
  bool put(ReplyValue value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      done_ = true;
      return true;
    }
    ReplyValue& parent = stack_.back();
    if (parent.kind == ReplyValue::Kind::object) {
      parent.members.emplace_back(std::move(keys_.back()), std::move(value));
    } else {
      parent.items.push_back(std::move(value));
    }
    return true;
  }

  std::vector<ReplyValue> stack_;
  std::vector<std::string> keys_;
  ReplyValue root_;
  bool done_ = false;
};

}  // namespace

const ReplyValue* ReplyValue::member(std::string_view name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<ReplyValue> parse_reply(std::string_view text) {
  ReplyBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return builder.take();
}

bool read_text(const ReplyValue& value, std::string& out) {
  if (value.kind != ReplyValue::Kind::string) return false;
  out = value.text;
  return true;
}

bool read_optional_text(const ReplyValue& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (value.kind != ReplyValue::Kind::string) return false;
  out = value.text;
  return true;
}

bool read_integer(const ReplyValue& value, std::int64_t& out) {
  if (value.kind == ReplyValue::Kind::integer) {
    out = value.integer;
    return true;
  }
  if (value.kind == ReplyValue::Kind::unsigned_integer &&
      value.unsigned_integer <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(value.unsigned_integer);
    return true;
  }
  return false;
}

bool read_unsigned(const ReplyValue& value, std::uint64_t& out) {
  if (value.kind != ReplyValue::Kind::unsigned_integer) return false;
  out = value.unsigned_integer;
  return true;
}

bool read_number(const ReplyValue& value, double& out) {
  switch (value.kind) {
    case ReplyValue::Kind::floating:
      out = value.floating;
      return true;
    case ReplyValue::Kind::integer:
      out = static_cast<double>(value.integer);
      return true;
    case ReplyValue::Kind::unsigned_integer:
      out = static_cast<double>(value.unsigned_integer);
      return true;
    default:
      return false;
  }
}

bool read_any(const ReplyValue& value, ReplyValue& out) {
  out = value;
  return true;
}

}  // namespace zoz::subtitles
