// Records and their JSON form: one field table per record serves both its
// reading and its writing.
//
// A record is a plain struct. Its table lists the members in declared
// order, each with its JSON key; that is also the order of the written
// object:
//
//   // local_catalog.h, beside the struct, in the record's namespace:
//   const support::RecordTable<LocalSource>& record_table(support::RecordTag<LocalSource>);
//
//   // local_catalog.cpp:
//   const support::RecordTable<LocalSource>& record_table(support::RecordTag<LocalSource>) {
//     using support::field;
//     static const support::RecordTable<LocalSource> table(
//         "LocalSource",
//         {field<&LocalSource::id>("id"), field<&LocalSource::scan_error>("scanError"), ...},
//         {.array_form = support::ArrayForm::every_field()});
//     return table;
//   }
//
// Conventions:
// - Lookup finds a record's table through `RecordTag`, so with the
//   declaration above nothing else is needed: a command argument of the
//   record's type is read by its table, a result is written by it
//   (`OrderedJson json = record`), and another record's member of its type
//   (alone, in std::optional, std::vector or std::array) uses it.
// - Each member's codec follows from its type: std::string, bool, the
//   integer types, double, float, Json, std::optional<T>, std::vector<T>,
//   std::array<T, N> and other records. A field may name another codec
//   instead (kFlagCodec, kFiniteOrZeroCodec, record_codec, custom_codec,
//   optional_codec).
//   A field may also reach into a member record: field<&A::b, &B::c>,
//   and may be found under other keys too: field<...>(...).also_named(keys).
// - Writing gives an object with every field in table order: an absent
//   optional as null, a number that is not finite as null, texts as they
//   are (write_json repairs invalid UTF-8). Writing never fails. A field
//   marked left_out_when_none() (an optional one only) is not written at
//   all while it holds none: a member added to a stored record that most
//   records lack leaves their written form as it was.
// - Reading takes an object whose members are matched by exact key, or,
//   where the table allows it, an array of the values in field order. Each
//   value must have its field's JSON type: a text for a text (null is no
//   text), a boolean for a boolean, an integer without fraction or exponent
//   within the member type's range for an integer (so -1 is no unsigned
//   value and 1.0 no integer), any number for a double. null stands for
//   none only where the member is optional. A required field must be
//   present; an optional one (a std::optional member, or one marked
//   Presence::may_be_absent) may be missing and then keeps its default.
//   The first failure ends the read and the output is left as it was.
// - How strict a reader is belongs to its table (RecordOptions): whether
//   keys it does not list are skipped or refused, whether a key named twice
//   in one of its objects is refused (any key, or only the ones it lists),
//   whether the array form is accepted, and whether a parsed object is read
//   in its keys' order or the table's (which failure comes first). An
//   object naming two keys of one field names that field twice and is
//   refused. A parsed `Json` has already lost repeated keys: only a read
//   from text (read_json_text) sees them.
// - Failure texts: "invalid type: <what was found>, expected <what>",
//   "invalid value: ...", "missing field `key`", "duplicate field `key`",
//   "unknown field `key`", "invalid length N, expected struct Name with M
//   elements". Command arguments show them inside the dispatcher's
//   argument error.
// - Large stores read and write straight from and into text, with no
//   value tree between (support/json_text.h): `scan_json` reads by the
//   same tables from a `JsonCursor`, `print_json` writes into a
//   `JsonWriter`. What print_json writes is byte for byte what write_json
//   or write_json_pretty give for `OrderedJson json = value` (texts that
//   are not UTF-8 aside: the writer's TextRepair says how they are
//   mended). scan_json keeps the tables' rules with the cursor's
//   strictness: members in text order (so the first failure is the first
//   in the text), nesting capped, failure texts the cursor's (with the
//   byte where the read stopped). Codecs without a text form of their own
//   (double, float, Json, custom ones) are parsed or written as a `Json`
//   value for their member alone.
// - Tables are cheap to keep apart from the rest: this header holds the
//   typed front; the walking of objects, arrays and keys is compiled once,
//   in record.cpp, over type-erased fields.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/json_text.h"

namespace zoz::support {

class ReadScope;

// The type-erased codec of one member. `layout` is set for records and
// lists of records: it gives their table when they are read or written.
class RecordLayout;
struct FieldCodec {
  DecodeError (*read)(const FieldCodec& self, const Json& value, void* member,
                      const ReadScope& scope) = nullptr;
  void (*write)(const FieldCodec& self, const void* member, OrderedJson& out) = nullptr;
  const RecordLayout& (*layout)() = nullptr;
  // Straight from and into text; null where the codec has no text form of
  // its own: the member is then parsed or built as a `Json` value and read
  // or written by the two above.
  bool (*scan)(const FieldCodec& self, JsonCursor& in, void* member) = nullptr;
  void (*print)(const FieldCodec& self, const void* member, JsonWriter& out) = nullptr;
  // From text to text: reads a value as `scan` would and writes what
  // `print` would write of it, holding no member where it can (a text in
  // the writer's own form passes as it is). False on a fault, and where the
  // value is not in the written form or the codec cannot tell: the caller
  // then goes through a member. Null for codecs with a rule of their own
  // (custom ones), whose records always go through a member.
  bool (*copy)(const FieldCodec& self, JsonCursor& in, JsonWriter& out) = nullptr;
  // What the member is written as, for the readers of the tables (see
  // written_type below); null for codecs that only read.
  std::string (*written)(const FieldCodec& self, std::vector<const RecordLayout*>& records) =
      nullptr;
};

// What a member of this codec is written as, in the words of the page's
// types: "string", "number", "boolean", "JSON" (any value), a record's
// table name, "T[]", "T | null". Each record it names is added to
// `records`. "unknown" for a codec that does not say.
std::string written_type(const FieldCodec& codec, std::vector<const RecordLayout*>& records);

// A codec for members of type T.
template <class T>
struct Codec {
  FieldCodec erased;
};

enum class Presence {
  required,       // a missing key fails the read
  may_be_absent,  // a missing key leaves the member as the record's default makes it
};

// Keys the table does not list.
enum class UnknownKeys { skip, refuse };
// A key named twice in one object of the record, seen when reading text.
enum class DuplicateKeys {
  refuse,         // any key, listed or not
  refuse_listed,  // a key of the table's (a repeat of another is skipped with it)
  keep_last,
};

// The array form: the values in field order instead of an object.
struct ArrayForm {
  static constexpr std::size_t kEveryField = static_cast<std::size_t>(-1);

  bool accepted = false;
  std::size_t min_elements = kEveryField;

  static constexpr ArrayForm refused() { return {}; }
  static constexpr ArrayForm every_field() { return {true, kEveryField}; }
  // The first `count` values are required, later ones may be left off
  // (and keep their defaults).
  static constexpr ArrayForm leading_fields(std::size_t count) { return {true, count}; }
};

// The order in which the members of a parsed object are read, and so which
// failure of several is the one told: the object's own (its keys in byte
// order, then the required fields it lacks), or the table's (each field in
// turn, one that is required and missing failing where it stands). A read
// from text (scan_json) goes in the text's order either way.
enum class ReadOrder { keys, fields };

struct RecordOptions {
  UnknownKeys unknown_keys = UnknownKeys::skip;
  DuplicateKeys duplicate_keys = DuplicateKeys::refuse;
  ArrayForm array_form = ArrayForm::refused();
  ReadOrder read_order = ReadOrder::keys;
};

// One field, type-erased: its key, its codec, the way to its member, the
// other keys it is read from.
struct FieldSpec {
  std::string_view key;
  FieldCodec codec;
  void* (*member)(void* record) = nullptr;
  Presence presence = Presence::required;
  std::span<const std::string_view> aliases;
  // Whether the member holds none (an optional without value); null for
  // members that are not optional.
  bool (*holds_none)(const void* member) = nullptr;
  // The field is not written while its member holds none.
  bool left_out_when_none = false;
};

// A field of the record type R.
template <class R>
struct Field {
  FieldSpec spec;

  // The field is also read from these keys (written under its own);
  // `keys` must outlive the table, a static array does.
  constexpr Field also_named(std::span<const std::string_view> keys) const {
    Field named = *this;
    named.spec.aliases = keys;
    return named;
  }

  // The field is written only while it holds a value. Only an optional
  // member can be, and where the table takes the array form only one after
  // the values that form requires: a table with any other such field
  // throws std::logic_error when it is made. Reading is unchanged: the key
  // may be missing, and null reads as none.
  constexpr Field left_out_when_none() const {
    Field left = *this;
    left.spec.left_out_when_none = true;
    return left;
  }
};

// Where a value lies in what is being read: its depth (0 for the value
// read, one more inside each object or array) and, when the value came
// from text, the keys its objects named twice.
class ReadScope {
 public:
  ReadScope() = default;

  std::size_t depth() const { return depth_; }
  // The scope of a member's value, of an array's element.
  ReadScope member(std::string_view key) const;
  ReadScope element(std::size_t index) const;
  // The keys named twice by the object at this place, in the text order of
  // their second naming; none when the value was not read from text.
  std::span<const std::string> duplicate_keys() const;

  // What a text's pass over its keys found; only record.cpp makes one.
  struct Duplicates;
  explicit ReadScope(const Duplicates* duplicates) : duplicates_(duplicates) {}

 private:
  const Duplicates* duplicates_ = nullptr;  // null when nothing was named twice
  std::string pointer_;                     // the JSON pointer, kept while duplicates_ is set
  std::size_t depth_ = 0;
};

// The type-erased table: everything the reading and writing walk needs.
class RecordLayout {
 public:
  RecordLayout(std::string_view name, std::vector<FieldSpec> fields, RecordOptions options);

  std::string_view name() const { return name_; }
  // "struct <name>": what a failure says was expected.
  const std::string& expected() const { return expected_; }
  std::span<const FieldSpec> fields() const { return fields_; }
  const RecordOptions& options() const { return options_; }

  // Reads `value` into `record`, a record of the table's type.
  DecodeError read(const Json& value, void* record, const ReadScope& scope) const;
  // Writes the record as an object.
  void write(const void* record, OrderedJson& out) const;
  // The same straight from and into text; false with the cursor's fault.
  bool scan(JsonCursor& in, void* record) const;
  void print(const void* record, JsonWriter& out) const;
  // Reads the value of field `index` from the cursor, for records read in
  // a shape of their own (a tagged variant's members).
  bool scan_field(std::size_t index, JsonCursor& in, void* record) const;
  // Writes the members, in table order, into an object the caller opened.
  void print_members(const void* record, JsonWriter& out) const;
  // Copies a record in the form print writes (an object with every field
  // but those left out, under its own key, in table order) from text to text, as scan and then
  // print would; false for any other form or a fault (the two are then
  // left part way). The fields whose indices `kept` lists, in order, are
  // also read into `record` on the way (none of them a member record).
  bool copy(JsonCursor& in, JsonWriter& out, void* record = nullptr,
            std::span<const std::size_t> kept = {}) const;
  // The index of the field read from `key` (its own or another name).
  std::optional<std::size_t> field_index(std::string_view key) const { return find(key); }

 private:
  // The index of the field read from `key`, or none.
  std::optional<std::size_t> find(std::string_view key) const;
  // The members of an object, in the table's order (ReadOrder::fields).
  DecodeError read_fields(const Json::object_t& object, void* record, const ReadScope& scope) const;
  // "unknown field `key`, expected one of ...".
  std::string unknown_field(std::string_view key) const;
  // Whether the field is not written of the record (left out while none).
  static bool left_out(const FieldSpec& field, const void* record);

  std::string name_;
  std::string expected_;
  std::vector<FieldSpec> fields_;
  // Every key and other name with its field's index, in byte order of keys.
  std::vector<std::pair<std::string_view, std::size_t>> by_key_;
  RecordOptions options_;
  // Every key is written as it is (no escapes) and is UTF-8: copy can
  // match them in the text byte for byte. Then also each key as the writer
  // writes it (quoted, ": " after it).
  bool plain_keys_ = true;
  std::vector<std::string> quoted_keys_;
};

// A record's table. Keys must be unique; a table that repeats one throws
// std::logic_error when it is made.
template <class R>
class RecordTable : public RecordLayout {
 public:
  RecordTable(std::string_view name, std::initializer_list<Field<R>> fields,
              RecordOptions options = {})
      : RecordLayout(name, specs(fields), options) {}

 private:
  static std::vector<FieldSpec> specs(std::initializer_list<Field<R>> fields) {
    std::vector<FieldSpec> out;
    out.reserve(fields.size());
    for (const Field<R>& f : fields) out.push_back(f.spec);
    return out;
  }
};

namespace record_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

template <class M>
struct member_pointer;
template <class T, class Owner>
struct member_pointer<T Owner::*> {
  using owner = Owner;
  using type = T;
};

template <auto... Path>
struct path;
template <auto Last>
struct path<Last> {
  using owner = typename member_pointer<decltype(Last)>::owner;
  using type = typename member_pointer<decltype(Last)>::type;
};
template <auto First, auto Next, auto... Rest>
struct path<First, Next, Rest...> {
  using owner = typename member_pointer<decltype(First)>::owner;
  using type = typename path<Next, Rest...>::type;
  static_assert(std::is_same_v<typename member_pointer<decltype(First)>::type,
                               typename path<Next, Rest...>::owner>,
                "each member of a path belongs to the one before");
};

template <auto First, auto... Rest>
void* reach(void* object) {
  using Owner = typename member_pointer<decltype(First)>::owner;
  void* member = &(static_cast<Owner*>(object)->*First);
  if constexpr (sizeof...(Rest) == 0) {
    return member;
  } else {
    return reach<Rest...>(member);
  }
}

template <class T>
bool holds_none(const void* member) {
  return !static_cast<const T*>(member)->has_value();
}

// The scalar codecs (record.cpp).
using ReadFn = DecodeError (*)(const FieldCodec&, const Json&, void*, const ReadScope&);
using WriteFn = void (*)(const FieldCodec&, const void*, OrderedJson&);
using ScanFn = bool (*)(const FieldCodec&, JsonCursor&, void*);
using PrintFn = void (*)(const FieldCodec&, const void*, JsonWriter&);
using CopyFn = bool (*)(const FieldCodec&, JsonCursor&, JsonWriter&);
bool scan_text(const FieldCodec&, JsonCursor&, void*);
void print_text(const FieldCodec&, const void*, JsonWriter&);
bool scan_boolean(const FieldCodec&, JsonCursor&, void*);
void print_boolean(const FieldCodec&, const void*, JsonWriter&);
bool scan_u8(const FieldCodec&, JsonCursor&, void*);
void print_u8(const FieldCodec&, const void*, JsonWriter&);
bool scan_i32(const FieldCodec&, JsonCursor&, void*);
void print_i32(const FieldCodec&, const void*, JsonWriter&);
bool scan_u32(const FieldCodec&, JsonCursor&, void*);
void print_u32(const FieldCodec&, const void*, JsonWriter&);
bool scan_i64(const FieldCodec&, JsonCursor&, void*);
void print_i64(const FieldCodec&, const void*, JsonWriter&);
bool scan_u64(const FieldCodec&, JsonCursor&, void*);
void print_u64(const FieldCodec&, const void*, JsonWriter&);
bool scan_texts(const FieldCodec&, JsonCursor&, void*);
void print_texts(const FieldCodec&, const void*, JsonWriter&);
bool scan_record(const FieldCodec& self, JsonCursor& in, void* member);
void print_record(const FieldCodec& self, const void* member, JsonWriter& out);
bool copy_text(const FieldCodec&, JsonCursor& in, JsonWriter& out);
bool copy_texts(const FieldCodec&, JsonCursor& in, JsonWriter& out);
bool copy_record(const FieldCodec& self, JsonCursor& in, JsonWriter& out);
// A member by its codec's text form, or through a `Json` value of it.
bool scan_value(const FieldCodec& codec, JsonCursor& in, void* member);
void print_value(const FieldCodec& codec, const void* member, JsonWriter& out);
// "invalid length N, expected a sequence of M elements" at the cursor.
bool refuse_length(JsonCursor& in, std::size_t found, std::size_t wanted);
DecodeError read_text(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_text(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_boolean(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_boolean(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_u8(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_u8(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_i32(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_i32(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_u32(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_u32(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_i64(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_i64(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_u64(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_u64(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_f64(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_f64(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_f32(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_f32(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_any(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_any(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_texts(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_texts(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_floats(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_floats(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_flag(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_flag(const FieldCodec&, const void*, OrderedJson&);
DecodeError read_finite_or_zero(const FieldCodec&, const Json&, void*, const ReadScope&);
void write_finite_or_zero(const FieldCodec&, const void*, OrderedJson&);

DecodeError read_record(const FieldCodec& self, const Json& value, void* member,
                        const ReadScope& scope);
void write_record(const FieldCodec& self, const void* member, OrderedJson& out);

// "invalid type: ..., expected a sequence", "invalid length ...".
std::string sequence_expected(const Json& value);
std::string length_expected(std::size_t found, std::size_t wanted);

template <class T>
constexpr Codec<T> codec_of();

template <class R>
const RecordLayout& layout_of() {
  return record_table(RecordTag<R>{});
}

template <class T>
DecodeError read_optional(const FieldCodec& self, const Json& value, void* member,
                          const ReadScope& scope) {
  auto& out = *static_cast<std::optional<T>*>(member);
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T inner{};
  FieldCodec codec = codec_of<T>().erased;
  if (self.layout != nullptr) codec.layout = self.layout;
  if (auto error = codec.read(codec, value, &inner, scope)) return error;
  out = std::move(inner);
  return std::nullopt;
}

template <class T>
void write_optional(const FieldCodec& self, const void* member, OrderedJson& out) {
  const auto& value = *static_cast<const std::optional<T>*>(member);
  if (!value) {
    out = nullptr;
    return;
  }
  FieldCodec codec = codec_of<T>().erased;
  if (self.layout != nullptr) codec.layout = self.layout;
  codec.write(codec, &*value, out);
}

template <class T>
bool scan_optional(const FieldCodec& self, JsonCursor& in, void* member) {
  auto& out = *static_cast<std::optional<T>*>(member);
  if (in.take_null()) {
    out.reset();
    return true;
  }
  if (in.failed()) return false;
  T inner{};
  FieldCodec codec = codec_of<T>().erased;
  if (self.layout != nullptr) codec.layout = self.layout;
  if (!scan_value(codec, in, &inner)) return false;
  out = std::move(inner);
  return true;
}

template <class T>
void print_optional(const FieldCodec& self, const void* member, JsonWriter& out) {
  const auto& value = *static_cast<const std::optional<T>*>(member);
  if (!value) {
    out.null();
    return;
  }
  FieldCodec codec = codec_of<T>().erased;
  if (self.layout != nullptr) codec.layout = self.layout;
  print_value(codec, &*value, out);
}

// Through a fresh member: for values that hold no texts to pass on.
template <class T>
bool copy_value(const FieldCodec& self, JsonCursor& in, JsonWriter& out) {
  T value{};
  if (!scan_value(self, in, &value)) return false;
  print_value(self, &value, out);
  return true;
}

template <class T>
bool copy_optional(const FieldCodec& self, JsonCursor& in, JsonWriter& out) {
  if (in.take_null()) {
    out.null();
    return true;
  }
  if (in.failed()) return false;
  FieldCodec codec = codec_of<T>().erased;
  if (self.layout != nullptr) codec.layout = self.layout;
  return codec.copy != nullptr && codec.copy(codec, in, out);
}

template <class List>
bool scan_list(const FieldCodec& self, JsonCursor& in, void* member) {
  using T = typename List::value_type;
  auto& out = *static_cast<List*>(member);
  FieldCodec codec = codec_of<T>().erased;
  if (self.layout != nullptr) codec.layout = self.layout;
  if (!in.begin_array()) return false;
  std::size_t count = 0;
  if constexpr (!is_array<List>::value) out.clear();
  while (in.next_element()) {
    if constexpr (is_array<List>::value) {
      if (count >= out.size()) return refuse_length(in, count + 1, out.size());
      if (!scan_value(codec, in, &out[count])) return false;
    } else {
      out.emplace_back();
      if (!scan_value(codec, in, &out.back())) return false;
    }
    ++count;
  }
  if (in.failed()) return false;
  if constexpr (is_array<List>::value) {
    if (count != out.size()) return refuse_length(in, count, out.size());
  }
  return true;
}

template <class List>
void print_list(const FieldCodec& self, const void* member, JsonWriter& out) {
  using T = typename List::value_type;
  const auto& list = *static_cast<const List*>(member);
  FieldCodec codec = codec_of<T>().erased;
  if (self.layout != nullptr) codec.layout = self.layout;
  out.begin_array();
  for (const T& element : list) print_value(codec, &element, out);
  out.end_array();
}

template <class List>
bool copy_list(const FieldCodec& self, JsonCursor& in, JsonWriter& out) {
  using T = typename List::value_type;
  FieldCodec codec = codec_of<T>().erased;
  if (self.layout != nullptr) codec.layout = self.layout;
  if (codec.copy == nullptr || !in.begin_array()) return false;
  out.begin_array();
  std::size_t count = 0;
  while (in.next_element()) {
    if constexpr (is_array<List>::value) {
      if (count >= std::tuple_size_v<List>) return false;
    }
    if (!codec.copy(codec, in, out)) return false;
    ++count;
  }
  if (in.failed()) return false;
  if constexpr (is_array<List>::value) {
    if (count != std::tuple_size_v<List>) return false;
  }
  out.end_array();
  return true;
}

template <class List>
DecodeError read_list(const FieldCodec& self, const Json& value, void* member,
                      const ReadScope& scope) {
  using T = typename List::value_type;
  auto& out = *static_cast<List*>(member);
  if (!value.is_array()) return sequence_expected(value);
  if constexpr (is_array<List>::value) {
    if (value.size() != out.size()) return length_expected(value.size(), out.size());
  } else {
    out.assign(value.size(), T{});
  }
  FieldCodec codec = codec_of<T>().erased;
  if (self.layout != nullptr) codec.layout = self.layout;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (auto error = codec.read(codec, value[i], &out[i], scope.element(i))) return error;
  }
  return std::nullopt;
}

template <class List>
void write_list(const FieldCodec& self, const void* member, OrderedJson& out) {
  using T = typename List::value_type;
  const auto& list = *static_cast<const List*>(member);
  FieldCodec codec = codec_of<T>().erased;
  if (self.layout != nullptr) codec.layout = self.layout;
  out = OrderedJson::array();
  auto& elements = out.get_ref<OrderedJson::array_t&>();
  elements.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) codec.write(codec, &list[i], elements[i]);
}

// What a member of type T is written as (written_type); a record's by its
// codec's layout.
std::string written_record(const FieldCodec& self, std::vector<const RecordLayout*>& records);
// "T[]", or "(A | B)[]" for a union.
std::string written_list(std::string element);

template <class T>
std::string written_type_of(const FieldCodec& self, std::vector<const RecordLayout*>& records) {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, Json>) {
    return "JSON";
  } else if constexpr (is_optional<T>::value || is_vector<T>::value || is_array<T>::value) {
    FieldCodec inner = codec_of<typename T::value_type>().erased;
    if (self.layout != nullptr) inner.layout = self.layout;
    std::string type = written_type(inner, records);
    if constexpr (is_optional<T>::value) {
      return type + " | null";
    } else {
      return written_list(std::move(type));
    }
  } else {
    return written_record(self, records);
  }
}

template <class T>
constexpr Codec<T> scalar(ReadFn read, WriteFn write, ScanFn scan = nullptr,
                          PrintFn print = nullptr, CopyFn copy = &copy_value<T>) {
  return Codec<T>{FieldCodec{read, write, nullptr, scan, print, copy, &written_type_of<T>}};
}

template <class T>
constexpr Codec<T> codec_of() {
  if constexpr (std::is_same_v<T, std::string>) {
    return scalar<T>(&read_text, &write_text, &scan_text, &print_text, &copy_text);
  } else if constexpr (std::is_same_v<T, bool>) {
    return scalar<T>(&read_boolean, &write_boolean, &scan_boolean, &print_boolean);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return scalar<T>(&read_u8, &write_u8, &scan_u8, &print_u8);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return scalar<T>(&read_i32, &write_i32, &scan_i32, &print_i32);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return scalar<T>(&read_u32, &write_u32, &scan_u32, &print_u32);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return scalar<T>(&read_i64, &write_i64, &scan_i64, &print_i64);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return scalar<T>(&read_u64, &write_u64, &scan_u64, &print_u64);
  } else if constexpr (std::is_same_v<T, double>) {
    return scalar<T>(&read_f64, &write_f64);
  } else if constexpr (std::is_same_v<T, float>) {
    return scalar<T>(&read_f32, &write_f32);
  } else if constexpr (std::is_same_v<T, Json>) {
    return scalar<T>(&read_any, &write_any);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return scalar<T>(&read_texts, &write_texts, &scan_texts, &print_texts, &copy_texts);
  } else if constexpr (std::is_same_v<T, std::vector<float>>) {
    return scalar<T>(&read_floats, &write_floats);
  } else if constexpr (is_optional<T>::value) {
    using Inner = typename T::value_type;
    return Codec<T>{FieldCodec{&read_optional<Inner>, &write_optional<Inner>, nullptr,
                               &scan_optional<Inner>, &print_optional<Inner>,
                               &copy_optional<Inner>, &written_type_of<T>}};
  } else if constexpr (is_vector<T>::value || is_array<T>::value) {
    return Codec<T>{FieldCodec{&read_list<T>, &write_list<T>, nullptr, &scan_list<T>,
                               &print_list<T>, &copy_list<T>, &written_type_of<T>}};
  } else if constexpr (Record<T>) {
    return Codec<T>{FieldCodec{&read_record, &write_record, &layout_of<T>, &scan_record,
                               &print_record, &copy_record, &written_record}};
  } else {
    // A record whose table lookup cannot find: record_codec gives its layout.
    static_assert(std::is_class_v<T>, "no codec for this member type: give the field one");
    return Codec<T>{FieldCodec{&read_record, &write_record, nullptr, &scan_record, &print_record,
                               &copy_record, &written_record}};
  }
}

// Whether codec_of<T> is complete without help.
template <class T>
constexpr bool has_codec() {
  if constexpr (is_optional<T>::value || is_vector<T>::value || is_array<T>::value) {
    return has_codec<typename T::value_type>();
  } else {
    return !std::is_class_v<T> || Record<T> || std::is_same_v<T, std::string> ||
           std::is_same_v<T, Json>;
  }
}

}  // namespace record_detail

// The codec a member of type T gets when its field names none.
template <class T>
constexpr Codec<T> codec_of() {
  return record_detail::codec_of<T>();
}

// A byte that is a flag: written as a boolean (non-zero is true), read
// from a boolean as 1 or 0.
inline constexpr Codec<std::uint8_t> kFlagCodec = [] {
  Codec<std::uint8_t> codec =
      record_detail::scalar<std::uint8_t>(&record_detail::read_flag, &record_detail::write_flag);
  codec.erased.written = &record_detail::written_type_of<bool>;
  return codec;
}();
// A double written as 0 when it is not finite.
inline constexpr Codec<double> kFiniteOrZeroCodec =
    record_detail::scalar<double>(&record_detail::read_f64, &record_detail::write_finite_or_zero);

// The codec of a record type, or of an optional or a list of it, whose
// table lookup cannot find (a type of the core's C header): `layout` gives
// it.
template <class T>
constexpr Codec<T> record_codec(const RecordLayout& (*layout)()) {
  Codec<T> codec = codec_of<T>();
  codec.erased.layout = layout;
  return codec;
}

// Reads and writes a member of type T by any codec-driven rule, for custom
// codecs that add a check or a conversion around the usual one.
template <class T>
DecodeError read_json_value(const Json& value, T& out, const ReadScope& scope = {}) {
  const FieldCodec codec = codec_of<T>().erased;
  return codec.read(codec, value, &out, scope);
}
template <class T>
void write_json_value(const T& value, OrderedJson& out) {
  const FieldCodec codec = codec_of<T>().erased;
  codec.write(codec, &value, out);
}

// A codec that reads by `Read`, which may add a check or a conversion
// around the usual reading (read_json_value), and writes by `Write`, or as
// the type's own codec does.
template <class T, DecodeError (*Read)(const Json&, T&, const ReadScope&),
          void (*Write)(const T&, OrderedJson&) = nullptr>
constexpr Codec<T> custom_codec() {
  FieldCodec codec = codec_of<T>().erased;
  codec.read = [](const FieldCodec&, const Json& value, void* member, const ReadScope& scope) {
    return Read(value, *static_cast<T*>(member), scope);
  };
  codec.scan = nullptr;  // read through a `Json` value, by `Read`
  codec.copy = nullptr;  // through a member, by the record
  if constexpr (Write != nullptr) {
    codec.write = [](const FieldCodec&, const void* member, OrderedJson& out) {
      Write(*static_cast<const T*>(member), out);
    };
    codec.print = nullptr;
  }
  return Codec<T>{codec};
}

// The codec of an optional whose present values `Read` reads: null is
// none; written as the optional's own codec does.
template <class T, DecodeError (*Read)(const Json&, T&, const ReadScope&)>
constexpr Codec<std::optional<T>> optional_codec() {
  FieldCodec codec = codec_of<std::optional<T>>().erased;
  codec.read = [](const FieldCodec&, const Json& value, void* member,
                  const ReadScope& scope) -> DecodeError {
    auto& out = *static_cast<std::optional<T>*>(member);
    if (value.is_null()) {
      out.reset();
      return std::nullopt;
    }
    T inner{};
    if (auto error = Read(value, inner, scope)) return error;
    out = std::move(inner);
    return std::nullopt;
  };
  codec.scan = nullptr;  // read through a `Json` value, by `Read`
  codec.copy = nullptr;  // through a member, by the record
  return Codec<std::optional<T>>{codec};
}

// A field of the record that the member path starts from: one member
// pointer, or several that reach into member records.
template <auto... Path>
Field<typename record_detail::path<Path...>::owner> field(
    std::string_view key, Codec<typename record_detail::path<Path...>::type> codec,
    Presence presence) {
  using T = typename record_detail::path<Path...>::type;
  FieldSpec spec{key, codec.erased, &record_detail::reach<Path...>, presence, {}};
  if constexpr (record_detail::is_optional<T>::value) {
    spec.holds_none = &record_detail::holds_none<T>;
  }
  return {spec};
}

template <auto... Path>
Field<typename record_detail::path<Path...>::owner> field(
    std::string_view key, Codec<typename record_detail::path<Path...>::type> codec) {
  using T = typename record_detail::path<Path...>::type;
  return field<Path...>(
      key, codec,
      record_detail::is_optional<T>::value ? Presence::may_be_absent : Presence::required);
}

template <auto... Path>
Field<typename record_detail::path<Path...>::owner> field(std::string_view key, Presence presence) {
  using T = typename record_detail::path<Path...>::type;
  static_assert(record_detail::has_codec<T>(), "a record lookup cannot find needs record_codec");
  return field<Path...>(key, codec_of<T>(), presence);
}

template <auto... Path>
Field<typename record_detail::path<Path...>::owner> field(std::string_view key) {
  using T = typename record_detail::path<Path...>::type;
  static_assert(record_detail::has_codec<T>(), "a record lookup cannot find needs record_codec");
  return field<Path...>(key, codec_of<T>());
}

// Command arguments and other parsed values (declared in json.h): records
// and lists of them, by their tables. Nothing is left in `out` on failure.
template <Record R>
DecodeError decode_json_value(const Json& value, R& out) {
  R fresh{};
  if (auto error = read_json_value(value, fresh)) return error;
  out = std::move(fresh);
  return std::nullopt;
}

template <Record R>
DecodeError decode_json_value(const Json& value, std::vector<R>& out) {
  std::vector<R> fresh;
  if (auto error = read_json_value(value, fresh)) return error;
  out = std::move(fresh);
  return std::nullopt;
}

// Reads a value of type T straight from the cursor by its codec (records by
// their tables); false with the cursor's fault. `out` comes in fresh: on
// failure it may hold part of what was read.
template <class T>
bool scan_json(JsonCursor& in, T& out) {
  const FieldCodec codec = codec_of<T>().erased;
  return record_detail::scan_value(codec, in, &out);
}

// Writes the value straight into the writer by its codec.
template <class T>
void print_json(JsonWriter& out, const T& value) {
  const FieldCodec codec = codec_of<T>().erased;
  record_detail::print_value(codec, &value, out);
}

// A record's compact text in the stores' form (StoreJsonWriter). An area
// whose records are all written so names it in its namespace,
//   using support::store_form::json_text;
// and the command runner finds it there by argument lookup for every record
// of the area (command/command.h, WritesOwnJsonText).
namespace store_form {
template <Record R>
std::string json_text(const R& record) {
  StoreJsonWriter out;
  print_json(out, record);
  return out.take();
}
}  // namespace store_form

// Copies records from text to text: what `copy` writes of the record at
// the cursor is byte for byte what print_json writes of the record that
// scan_json reads there, and it fails where scan_json fails. A record in
// the form print_json gives (the stores' own: every field under its own
// key, in table order, texts escaped as the writer escapes them) is copied
// without being read into one: its texts pass as they are, its numbers
// through the stack. Any other form goes through a record, read whole and
// written.
template <Record R>
class RecordCopier {
 public:
  // `kept` names fields that each copy also reads into `record()`, over
  // what the record before left: a field whose member is a record or that
  // is left out while none (either would keep what the text leaves out) is
  // refused with std::logic_error, like an unknown key.
  explicit RecordCopier(std::initializer_list<std::string_view> kept = {}) {
    const RecordLayout& layout = record_detail::layout_of<R>();
    for (std::string_view key : kept) {
      const std::optional<std::size_t> index = layout.field_index(key);
      if (!index || layout.fields()[*index].codec.layout != nullptr ||
          layout.fields()[*index].left_out_when_none) {
        throw std::logic_error("a copy of " + std::string(layout.name()) + " cannot keep " +
                               std::string(key));
      }
      kept_.push_back(*index);
    }
    std::sort(kept_.begin(), kept_.end());
  }

  // False with the cursor's fault when the record does not read; what was
  // written of it is then of no use.
  bool copy(JsonCursor& in, JsonWriter& out) {
    if (in.failed()) return false;
    const JsonCursor::Mark from = in.mark();
    const JsonWriter::Mark to = out.mark();
    if (record_detail::layout_of<R>().copy(in, out, &record_, kept_)) return true;
    in.rewind(from);
    out.rewind(to);
    ++read_whole_;
    record_ = R{};
    if (!scan_json(in, record_)) return false;
    print_json(out, record_);
    return true;
  }

  // The kept fields of the record copied last (all of it when it was read
  // whole).
  const R& record() const { return record_; }
  // How many of the records copied so far were read whole.
  std::size_t read_whole() const { return read_whole_; }

 private:
  std::vector<std::size_t> kept_;
  R record_{};
  std::size_t read_whole_ = 0;
};

// Reading a whole text: a stored file, a reply.
struct TextOptions {
  bool refuse_byte_order_mark = false;  // else a leading one is skipped
  // Refuses a key named twice in any object of the text, also in values
  // that the records skip.
  bool refuse_any_duplicate_key = false;
  // Which value of a key named twice a `Json` member keeps (records refuse
  // or skip such keys by their tables).
  RepeatedKeys repeated_keys = RepeatedKeys::keep_last;
};

namespace record_detail {
DecodeError read_document(std::string_view text, const TextOptions& options,
                          const FieldCodec& codec, void* out);
}  // namespace record_detail

// Parses the text (blanks around the value allowed, nothing else) and reads
// it into `out` by T's codec; the tables see the keys their objects name
// twice. Nothing is left in `out` on failure.
template <class T>
DecodeError read_json_text(std::string_view text, T& out, const TextOptions& options = {}) {
  T fresh{};
  if (auto error = record_detail::read_document(text, options, codec_of<T>().erased, &fresh)) {
    return error;
  }
  out = std::move(fresh);
  return std::nullopt;
}

}  // namespace zoz::support

namespace nlohmann {

// `OrderedJson json = record` writes the record by its table.
template <zoz::support::Record R>
struct adl_serializer<R> {
  static void to_json(zoz::support::OrderedJson& json, const R& record) {
    zoz::support::write_json_value(record, json);
  }
};

}  // namespace nlohmann
