/*
 * Reads and writes plain structs as JSON by walking a table of type-erased fields, where each
 * field supplies the way to its member and a codec for it. A table is checked once when it is
 * made, and the later walks lean on those checks. There are three routes: parsed values (read and
 * write), text through a cursor and a writer (scan and print), and text to text (copy); nested
 * records re-enter the same walks through the record codecs. Since a parsed object has lost its
 * repeated keys, read_document goes over the text a second time and passes what it found down as a
 * ReadScope, narrowed on the way to nested values. A failure ends the walk at once and can leave
 * the target partly filled.
 */
#include "support/record.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "support/text.h"

namespace zoz::support {

// KeyPass appends entries as objects close, so an inner object comes before the one around it.
// read_document sorts them before a ReadScope may search here.
struct ReadScope::Duplicates {
  // The JSON pointer of each object that named a key twice, with its
  // repeated keys in the text order of their second naming, sorted by
  // pointer.
  std::vector<std::pair<std::string, std::vector<std::string>>> objects;
};

namespace {

// Records with more fields are refused when their table is made.
constexpr std::size_t kMaxFields = 128;

// A JSON pointer's escaping of one key.
void append_segment(std::string& pointer, std::string_view key) {
  // Without the escapes two places could share one pointer: the key "a/b" gives "/a~1b", while key
  // "b" inside key "a" gives "/a/b". KeyPass and ReadScope::member both build pointers here, so
  // that a lookup by one matches what the other stored.
  pointer += '/';
  for (char c : key) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer += c;
    }
  }
}

std::string backquoted(std::string_view key) {
  return "`" + std::string(key) + "`";
}

// One pass over a text's events that notes, for every object naming a key
// twice, where the object lies and its repeated keys. It builds no values.
class KeyPass final : public nlohmann::json_sax<Json> {
 public:
  // Keeps a reference to the caller's list, which must outlive the pass.
  explicit KeyPass(ReadScope::Duplicates& found) : found_(found) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    // The parser reports a key only inside an object, so the innermost open entry is that object.
    Open& object = open_.back();
    bool again = false;
    // Up to 16 keys are compared one by one, which spares small objects a hash set. The 17th key
    // finds keys.size() at 16, moves the search to `seen`, and from then on `seen` is not empty
    // and the hashed branch is taken.
    if (object.seen.empty() && object.keys.size() < 16) {
      again = std::find(object.keys.begin(), object.keys.end(), name) != object.keys.end();
    } else {
      // The first hashed lookup has to know the keys gathered so far, or a repeat of one of them
      // would pass as new.
      if (object.seen.empty()) object.seen.insert(object.keys.begin(), object.keys.end());
      again = !object.seen.insert(name).second;
    }
    // A key named three times is listed once, at its second naming: "a", "b", "b", "a", "a" gives
    // b, then a.
    if (again &&
        std::find(object.repeated.begin(), object.repeated.end(), name) == object.repeated.end()) {
      object.repeated.push_back(name);
    }
    object.keys.push_back(name);
    // The name is moved out last, after the copies above. It stays with the object as the path
    // segment for a nested object or array that follows.
    object.key = std::move(name);
    return true;
  }
  bool end_object() override {
    // pointer_ still names this object here; close() cuts it back to the parent's, so the entry
    // has to be made first.
    if (!open_.back().repeated.empty()) {
      found_.objects.emplace_back(pointer_, std::move(open_.back().repeated));
    }
    return close();
  }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Returning false stops the parser. read_document runs this pass on text that has already
    // parsed.
    return false;
  }

 private:
  struct Open {
    bool object = false;
    std::size_t next_index = 0;            // arrays: the next element's index
    std::string key;                       // objects: the key of the value that follows
    std::vector<std::string> keys;         // objects: the keys so far
    std::unordered_set<std::string> seen;  // objects with many keys: the same, hashed
    std::vector<std::string> repeated;     // objects: the keys named twice
    std::size_t pointer_length = 0;        // the pointer's length before this one
  };

  // A value starts: it is the next element of an array, or the value of an
  // object's last key.
  void place_value() {
    // The outermost value has no parent and keeps the empty pointer, which is also what a
    // default-made ReadScope starts from.
    if (open_.empty()) return;
    Open& parent = open_.back();
    if (parent.object) {
      append_segment(pointer_, parent.key);
    } else {
      pointer_ += '/';
      // The index is used and then advanced, so the next element gets the following number.
      pointer_ += std::to_string(parent.next_index++);
    }
  }
  bool scalar() {
    // A scalar can hold no keys and needs no pointer, but in an array it still takes up a place:
    // in [1, {"a": 2}] it moves the index on, so that the object lies at "/1".
    if (!open_.empty() && !open_.back().object) ++open_.back().next_index;
    return true;
  }
  bool open(bool object) {
    // The length is taken before the segment is added, so that close() can restore the parent's
    // pointer by cutting, without parsing it. Inside "/a", opening element 3 stores 2 and makes
    // "/a/3".
    const std::size_t before = pointer_.size();
    place_value();
    open_.push_back(Open{});
    open_.back().object = object;
    open_.back().pointer_length = before;
    return true;
  }
  bool close() {
    pointer_.resize(open_.back().pointer_length);
    open_.pop_back();
    return true;
  }

  ReadScope::Duplicates& found_;
  std::vector<Open> open_;
  std::string pointer_;
};

}  // namespace

// Gives the scope one level down. The pointer is built only when some key was repeated, so an
// ordinary read pays for the depth count alone. The key has to be the one found in the text, not
// the field's main name, or the pointer would miss the entry KeyPass stored.
ReadScope ReadScope::member(std::string_view key) const {
  ReadScope inner(duplicates_);
  inner.depth_ = depth_ + 1;
  if (duplicates_ != nullptr) {
    inner.pointer_ = pointer_;
    append_segment(inner.pointer_, key);
  }
  return inner;
}

ReadScope ReadScope::element(std::size_t index) const {
  ReadScope inner(duplicates_);
  inner.depth_ = depth_ + 1;
  // Digits need no escaping, so this gives the same segment as KeyPass::place_value does for an
  // element.
  if (duplicates_ != nullptr) inner.pointer_ = pointer_ + "/" + std::to_string(index);
  return inner;
}

// Finds this place's entry by binary search, which relies on the sort in read_document. The span
// points into the Duplicates object and is valid no longer than that object.
std::span<const std::string> ReadScope::duplicate_keys() const {
  if (duplicates_ == nullptr) return {};
  const auto& objects = duplicates_->objects;
  auto it =
      std::lower_bound(objects.begin(), objects.end(), pointer_,
                       [](const auto& entry, const std::string& p) { return entry.first < p; });
  if (it == objects.end() || it->first != pointer_) return {};
  return it->second;
}

RecordLayout::RecordLayout(std::string_view name, std::vector<FieldSpec> fields,
                           RecordOptions options)
    : name_(name),
      expected_("struct " + std::string(name)),
      fields_(std::move(fields)),
      options_(options) {
  // read and scan mark the fields they have met in a bitset of kMaxFields bits, indexed by field.
  // A table of 128 fields fits; the 129th would have no bit.
  if (fields_.size() > kMaxFields) {
    throw std::logic_error("record " + name_ + " has more than " + std::to_string(kMaxFields) +
                           " fields");
  }
  for (const FieldSpec& field : fields_) {
    // A single key that needs an escape, or that is not UTF-8, turns the ready-made keys off for
    // the whole table: print_members then writes keys through the writer and copy refuses at once.
    plain_keys_ = plain_keys_ && is_valid_utf8(field.key) &&
                  std::none_of(field.key.begin(), field.key.end(), [](char c) {
                    // The cast matters where char is signed: bytes from 0x80 up would be negative,
                    // and so count as control characters.
                    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
                  });
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // The index holds views, not copies, so the text of the keys and of their other names must
    // outlive the table.
    by_key_.emplace_back(fields_[i].key, i);
    for (std::string_view alias : fields_[i].aliases) by_key_.emplace_back(alias, i);
  }
  if (plain_keys_) {
    for (const FieldSpec& field : fields_) {
      // Kept parallel to fields_: entry i is the key of field i, and for the key id it holds "id"
      // in quotes, a colon and a space.
      quoted_keys_.push_back("\"" + std::string(field.key) + "\": ");
    }
  }
  // Sorting serves the binary search in find and also brings equal keys side by side, so that
  // comparing neighbours catches any clash, including one field's other name against another
  // field's key.
  std::sort(by_key_.begin(), by_key_.end());
  for (std::size_t i = 1; i < by_key_.size(); ++i) {
    if (by_key_[i - 1].first == by_key_[i].first) {
      throw std::logic_error("record " + name_ + " names the key " +
                             std::string(by_key_[i].first) + " twice");
    }
  }
  for (const FieldSpec& field : fields_) {
    // read_record and its companions call the layout function without a test, so a record field
    // lacking one is refused here and not at its first use.
    if (field.codec.read == &record_detail::read_record && field.codec.layout == nullptr) {
      throw std::logic_error("field " + std::string(field.key) + " of record " + name_ +
                             " has no table");
    }
  }
  // Only an optional can be left out, and of the array form (which tells
  // values by their places) only a field after the values it requires.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const bool required_place = options_.array_form.accepted &&
                                (options_.array_form.min_elements == ArrayForm::kEveryField ||
                                 i < options_.array_form.min_elements);
    // With min_elements 2, fields 0 and 1 hold required places and may not be left out, while
    // field 2 may if it is an optional. A missing holds_none marks a member that is not an
    // optional.
    if (fields_[i].left_out_when_none && (fields_[i].holds_none == nullptr || required_place)) {
      throw std::logic_error("field " + std::string(fields_[i].key) + " of record " + name_ +
                             " cannot be left out");
    }
  }
}

bool RecordLayout::left_out(const FieldSpec& field, const void* record) {
  // The flag is tested first; behind it holds_none can be called without a null test, because the
  // constructor refuses a marked field that has none. The cast is needed since member takes a
  // mutable pointer, and nothing is written through it here.
  return field.left_out_when_none && field.holds_none(field.member(const_cast<void*>(record)));
}

std::optional<std::size_t> RecordLayout::find(std::string_view key) const {
  // Matches bytes exactly, case included. A caller testing the result for truth asks whether a
  // field was found, so index 0 counts as found.
  auto it = std::lower_bound(by_key_.begin(), by_key_.end(), key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  if (it == by_key_.end() || it->first != key) return std::nullopt;
  return it->second;
}

// Fills the record in place and stops at the first failure, with the members read until then
// already changed. decode_json_value and read_json_text therefore hand it a fresh record and move
// that out on success.
DecodeError RecordLayout::read(const Json& value, void* record, const ReadScope& scope) const {
  if (value.is_object()) {
    // Repeats are judged before any member is read, so they win over a wrong type or an unknown
    // key. Under refuse_listed, a repeated key that the table does not know is passed over.
    if (options_.duplicate_keys != DuplicateKeys::keep_last) {
      for (const std::string& key : scope.duplicate_keys()) {
        if (options_.duplicate_keys == DuplicateKeys::refuse || find(key)) {
          return "duplicate field " + backquoted(key);
        }
      }
    }
    if (options_.read_order == ReadOrder::fields) {
      return read_fields(value.get_ref<const Json::object_t&>(), record, scope);
    }
    // A parsed object holds each key once, so a field met a second time was named by another of
    // its keys. That is refused here even under keep_last, as there is no text order left to say
    // which came last.
    std::bitset<kMaxFields> seen;
    // Members in the object's (byte) order of keys.
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      const std::optional<std::size_t> index = find(key);
      if (!index) {
        if (options_.unknown_keys == UnknownKeys::skip) continue;
        return unknown_field(key);
      }
      const FieldSpec& field = fields_[*index];
      // Two keys of one field (its own and another name).
      if (seen.test(*index)) return "duplicate field " + backquoted(field.key);
      if (auto error =
              field.codec.read(field.codec, member, field.member(record), scope.member(key))) {
        return error;
      }
      seen.set(*index);
    }
    // Absent fields are looked for after the members, so with both a bad value and a missing field
    // in one object the bad value is reported.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen.test(i) && fields_[i].presence == Presence::required) {
        return "missing field " + backquoted(fields_[i].key);
      }
    }
    return std::nullopt;
  }
  if (value.is_array() && options_.array_form.accepted) {
    // kEveryField stands for the table's own size and has to be translated before comparing; as a
    // number it is larger than any array.
    const std::size_t least = options_.array_form.min_elements == ArrayForm::kEveryField
                                  ? fields_.size()
                                  : options_.array_form.min_elements;
    // With 4 fields and min_elements 2, arrays of 2 to 4 values pass. One value gives "invalid
    // length 1, expected struct Name with 4 elements", where Name is the table's name.
    if (value.size() < least || value.size() > fields_.size()) {
      return "invalid length " + std::to_string(value.size()) + ", expected " + expected_ +
             " with " + std::to_string(fields_.size()) + " elements";
    }
    // Values are matched by place alone. The fields past the end of a shorter array are not
    // touched, and their presence setting is not consulted.
    for (std::size_t i = 0; i < value.size(); ++i) {
      const FieldSpec& field = fields_[i];
      if (auto error =
              field.codec.read(field.codec, value[i], field.member(record), scope.element(i))) {
        return error;
      }
    }
    return std::nullopt;
  }
  return "invalid type: " + describe_json_value(value) + ", expected " + expected_;
}

// Lists the fields' main keys in table order and leaves out their other names: "unknown field `x`,
// expected one of `id`, `name`".
std::string RecordLayout::unknown_field(std::string_view key) const {
  std::string known;
  for (const FieldSpec& f : fields_) known += (known.empty() ? "" : ", ") + backquoted(f.key);
  return "unknown field " + backquoted(key) +
         (known.empty() ? ", there are no fields" : ", expected one of " + known);
}

DecodeError RecordLayout::read_fields(const Json::object_t& object, void* record,
                                      const ReadScope& scope) const {
  // Unknown keys are searched for across the whole object first, so one of them is reported ahead
  // of any field's failure.
  if (options_.unknown_keys == UnknownKeys::refuse) {
    for (const auto& entry : object) {
      if (!find(entry.first)) return unknown_field(entry.first);
    }
  }
  for (const FieldSpec& field : fields_) {
    // The member under the field's key or one of its other names; two of
    // them name the field twice.
    const Json::object_t::value_type* found = nullptr;
    // Returns false only when a second key of the same field is present; an absent key is no
    // fault. `found` points into the parsed object, which stays unchanged during the read.
    auto look = [&](std::string_view key) {
      const auto at = object.find(std::string(key));
      if (at == object.end()) return true;
      if (found != nullptr) return false;
      found = &*at;
      return true;
    };
    bool once = look(field.key);
    // look runs before `once` is tested, so each other name is looked up and an earlier false is
    // kept.
    for (std::string_view alias : field.aliases) once = look(alias) && once;
    if (!once) return "duplicate field " + backquoted(field.key);
    if (found == nullptr) {
      if (field.presence == Presence::required) return "missing field " + backquoted(field.key);
      continue;
    }
    // The scope follows the key under which the value was found, since the text's pass recorded
    // repeats under that name.
    if (auto error = field.codec.read(field.codec, found->second, field.member(record),
                                      scope.member(found->first))) {
      return error;
    }
  }
  return std::nullopt;
}

void RecordLayout::write(const void* record, OrderedJson& out) const {
  out = OrderedJson::object();
  // The keys are unique, so the members go straight to the end of the list.
  auto& members =
      static_cast<OrderedJson::object_t::Container&>(out.get_ref<OrderedJson::object_t&>());
  // Room for all fields is reserved up front, so the list does not move its members while it
  // grows.
  members.reserve(fields_.size());
  void* fields_of = const_cast<void*>(record);  // only read below
  for (const FieldSpec& field : fields_) {
    if (left_out(field, record)) continue;
    // The member goes in as null first, and the codec then writes straight into its place, with no
    // temporary value to move.
    members.emplace_back(std::string(field.key), nullptr);
    field.codec.write(field.codec, field.member(fields_of), members.back().second);
  }
}

// Reads the record at the cursor and stores each value as it comes, so a false return can leave
// some members set. A next_element or next_key that returns false means either the end or a fault,
// which is why failed() is asked after both loops.
bool RecordLayout::scan(JsonCursor& in, void* record) const {
  const char next = in.peek();
  if (in.failed()) return false;
  if (next == '[' && options_.array_form.accepted) {
    const std::size_t least = options_.array_form.min_elements == ArrayForm::kEveryField
                                  ? fields_.size()
                                  : options_.array_form.min_elements;
    if (!in.begin_array()) return false;
    // The count of a longer array is not known before its end: the fault
    // names none.
    auto wrong_length = [&] {
      return "invalid length, expected " + expected_ + " with " + std::to_string(fields_.size()) +
             " elements";
    };
    std::size_t count = 0;
    while (in.next_element()) {
      // Checked before the value is read, because there is no member to read it into: with 3
      // fields, a fourth element fails here.
      if (count >= fields_.size()) return in.fail(wrong_length());
      const FieldSpec& field = fields_[count];
      if (!record_detail::scan_value(field.codec, in, field.member(record))) return false;
      ++count;
    }
    if (in.failed()) return false;
    // The lower bound can be judged only at the end. Passing it with fewer values than fields
    // leaves the later members as they were.
    if (count < least) return in.fail(wrong_length());
    return true;
  }
  if (next != '{') return in.fail("invalid type, expected " + expected_);
  if (!in.begin_object()) return false;
  std::bitset<kMaxFields> seen;
  std::vector<std::string> unknown_seen;  // only when any repeat is refused
  std::string key;
  // Stored objects name their members in table order: the field after the
  // last one read is tried before the search.
  std::size_t next_field = 0;
  while (in.next_key(key)) {
    // For fields id and name, a text naming them in that order costs one comparison per key. A key
    // out of order or under another name falls back to the search, and the guess then goes on from
    // the field found; an unknown key leaves the guess where it was. The bound keeps the guess
    // inside the table after the last field.
    const std::optional<std::size_t> index =
        next_field < fields_.size() && fields_[next_field].key == key ? next_field : find(key);
    if (index) next_field = *index + 1;
    if (!index) {
      if (options_.unknown_keys == UnknownKeys::refuse) {
        return in.fail("unknown field " + backquoted(key));
      }
      // Unknown keys have no bit in `seen`, so their names are kept in a list, and only under the
      // setting that refuses any repeat.
      if (options_.duplicate_keys == DuplicateKeys::refuse) {
        if (std::find(unknown_seen.begin(), unknown_seen.end(), key) != unknown_seen.end()) {
          return in.fail("duplicate field " + backquoted(key));
        }
        unknown_seen.push_back(key);
      }
      // The value of a skipped key must still be consumed, or the next key would be looked for in
      // the middle of it.
      if (!in.skip_value()) return false;
      continue;
    }
    if (seen.test(*index) && options_.duplicate_keys != DuplicateKeys::keep_last) {
      return in.fail("duplicate field " + backquoted(key));
    }
    seen.set(*index);
    const FieldSpec& field = fields_[*index];
    // With keep_last a repeated key comes here again, and its value is read into the same member
    // over the earlier one.
    if (!record_detail::scan_value(field.codec, in, field.member(record))) return false;
  }
  if (in.failed()) return false;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!seen.test(i) && fields_[i].presence == Presence::required) {
      return in.fail("missing field " + backquoted(fields_[i].key));
    }
  }
  return true;
}

bool RecordLayout::scan_field(std::size_t index, JsonCursor& in, void* record) const {
  // at() checks the index, so one outside the table throws std::out_of_range.
  const FieldSpec& field = fields_.at(index);
  return record_detail::scan_value(field.codec, in, field.member(record));
}

void RecordLayout::print(const void* record, JsonWriter& out) const {
  out.begin_object();
  print_members(record, out);
  out.end_object();
}

// Leaves the braces to the caller, who can put members of its own into the same object. The loop
// goes by index because quoted_keys_ is matched to fields_ by position.
void RecordLayout::print_members(const void* record, JsonWriter& out) const {
  void* fields_of = const_cast<void*>(record);  // only read below
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FieldSpec& field = fields_[i];
    if (left_out(field, record)) continue;
    if (plain_keys_) {
      out.written_key(quoted_keys_[i]);
    } else {
      out.key(field.key);
    }
    record_detail::print_value(field.codec, field.member(fields_of), out);
  }
}

// Walks table and text in step: each field must be the next key in the text, otherwise it gives
// up. A false return leaves cursor and writer wherever they were; RecordCopier marks both
// beforehand, rewinds them and reads the record whole. `record` is used for kept fields alone, so
// it may be null when `kept` is empty.
bool RecordLayout::copy(JsonCursor& in, JsonWriter& out, void* record,
                        std::span<const std::size_t> kept) const {
  if (!plain_keys_ || in.peek() != '{' || !in.begin_object()) return false;
  out.begin_object();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FieldSpec& field = fields_[i];
    if (field.left_out_when_none) {
      // Missing as the writer leaves it out; a null it would leave out
      // goes through a record.
      const JsonCursor::Mark before = in.mark();
      // Trying the key may move the cursor, so it is put back before the next field tries the same
      // place.
      if (!in.next_key_is(field.key)) {
        in.rewind(before);
        continue;
      }
      // print would leave this field out while it holds none, so copying a written null would give
      // a different text.
      if (in.peek() == 'n') return false;
    } else if (!in.next_key_is(field.key)) {
      return false;
    }
    out.written_key(quoted_keys_[i]);
    // Only the front of `kept` is compared, and it is dropped once met. The indices must therefore
    // be in ascending order, as RecordCopier sorts them: for {1, 4} field 1 uses up the front,
    // then field 4 matches.
    if (!kept.empty() && kept.front() == i) {
      kept = kept.subspan(1);
      void* member = field.member(record);
      if (!record_detail::scan_value(field.codec, in, member)) return false;
      record_detail::print_value(field.codec, member, out);
    } else if (field.codec.copy == nullptr || !field.codec.copy(field.codec, in, out)) {
      return false;
    }
  }
  // Anything after the last field, such as a key that the table lacks, means that the text is not
  // in the written form.
  if (!in.end_of_object()) return false;
  out.end_object();
  return true;
}

namespace record_detail {
namespace {

template <class T>
DecodeError read_as(const Json& value, void* member) {
  return decode_json_value(value, *static_cast<T*>(member));
}

template <class T>
const T& held(const void* member) {
  // Nothing checks the type behind the pointer: the codec must belong to the member's type, which
  // the typed field() functions see to.
  return *static_cast<const T*>(member);
}

OrderedJson finite_or_null(double value) {
  // JSON has no notation for infinity or NaN, so null takes their place.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace

DecodeError read_text(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  return read_as<std::string>(value, member);
}
void write_text(const FieldCodec&, const void* member, OrderedJson& out) {
  out = held<std::string>(member);
}

DecodeError read_boolean(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  return read_as<bool>(value, member);
}
void write_boolean(const FieldCodec&, const void* member, OrderedJson& out) {
  out = held<bool>(member);
}

DecodeError read_u8(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  return read_as<std::uint8_t>(value, member);
}
void write_u8(const FieldCodec&, const void* member, OrderedJson& out) {
  out = static_cast<std::uint64_t>(held<std::uint8_t>(member));
}

DecodeError read_i32(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  return read_as<std::int32_t>(value, member);
}
void write_i32(const FieldCodec&, const void* member, OrderedJson& out) {
  // Widened as a signed number, so that -1 stays -1; the unsigned types above and below are
  // widened as unsigned.
  out = static_cast<std::int64_t>(held<std::int32_t>(member));
}

DecodeError read_u32(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  return read_as<std::uint32_t>(value, member);
}
void write_u32(const FieldCodec&, const void* member, OrderedJson& out) {
  out = static_cast<std::uint64_t>(held<std::uint32_t>(member));
}

DecodeError read_i64(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  return read_as<std::int64_t>(value, member);
}
void write_i64(const FieldCodec&, const void* member, OrderedJson& out) {
  out = held<std::int64_t>(member);
}

DecodeError read_u64(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  return read_as<std::uint64_t>(value, member);
}
void write_u64(const FieldCodec&, const void* member, OrderedJson& out) {
  out = held<std::uint64_t>(member);
}

DecodeError read_f64(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  return read_as<double>(value, member);
}
void write_f64(const FieldCodec&, const void* member, OrderedJson& out) {
  out = finite_or_null(held<double>(member));
}

DecodeError read_f32(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  return read_as<float>(value, member);
}
void write_f32(const FieldCodec&, const void* member, OrderedJson& out) {
  // The float is widened to a double, which shows its exact binary value: 0.1f is held as about
  // 0.1000000015.
  out = finite_or_null(held<float>(member));
}

DecodeError read_any(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  return read_as<Json>(value, member);
}
void write_any(const FieldCodec&, const void* member, OrderedJson& out) {
  // Converts between the two JSON types. `Json` keeps its object members in byte order of keys, so
  // that is the order they are written in, whatever the source text had.
  out = OrderedJson(held<Json>(member));
}

DecodeError read_texts(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  return read_as<std::vector<std::string>>(value, member);
}
void write_texts(const FieldCodec&, const void* member, OrderedJson& out) {
  out = held<std::vector<std::string>>(member);
}

DecodeError read_floats(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  return read_as<std::vector<float>>(value, member);
}
void write_floats(const FieldCodec&, const void* member, OrderedJson& out) {
  // Starting from an array makes an empty list come out as [] and not as null. Elements that are
  // not finite become null in their own place, so the others keep their positions.
  out = OrderedJson::array();
  for (float value : held<std::vector<float>>(member)) out.push_back(finite_or_null(value));
}

DecodeError read_flag(const FieldCodec&, const Json& value, void* member, const ReadScope&) {
  // Decoded into a local first, so a value of the wrong type leaves the byte unchanged, and a true
  // value stores exactly 1.
  bool flag = false;
  if (auto error = decode_json_value(value, flag)) return error;
  *static_cast<std::uint8_t*>(member) = flag ? 1 : 0;
  return std::nullopt;
}
void write_flag(const FieldCodec&, const void* member, OrderedJson& out) {
  // Any non-zero byte counts as true, so a 2 is written as true and would be read back as 1.
  out = held<std::uint8_t>(member) != 0;
}

DecodeError read_finite_or_zero(const FieldCodec& self, const Json& value, void* member,
                                const ReadScope& scope) {
  return read_f64(self, value, member, scope);
}
void write_finite_or_zero(const FieldCodec&, const void* member, OrderedJson& out) {
  const double value = held<double>(member);
  // Here infinity and NaN become 0.0, unlike in write_f64, so the member is always written as a
  // number.
  out = std::isfinite(value) ? value : 0.0;
}

// Goes down into a nested record. The layout function must be set: the table's constructor checks
// this for direct record members, and the optional and list codecs pass their own on to their
// elements.
DecodeError read_record(const FieldCodec& self, const Json& value, void* member,
                        const ReadScope& scope) {
  return self.layout().read(value, member, scope);
}

void write_record(const FieldCodec& self, const void* member, OrderedJson& out) {
  self.layout().write(member, out);
}

std::string written_record(const FieldCodec& self, std::vector<const RecordLayout*>& records) {
  if (self.layout == nullptr) return "unknown";
  const RecordLayout& layout = self.layout();
  // Adds the table without looking whether it is already there, so a record named by two fields
  // appears twice. Its own fields are not followed here.
  records.push_back(&layout);
  return std::string(layout.name());
}

std::string written_list(std::string element) {
  // A union needs brackets, or the [] would bind to its last part alone: "string | null" becomes
  // "(string | null)[]", while "number" becomes "number[]".
  if (element.find(" | ") != std::string::npos) return "(" + element + ")[]";
  return element + "[]";
}

std::string sequence_expected(const Json& value) {
  return "invalid type: " + describe_json_value(value) + ", expected a sequence";
}

// The list scanner stops at the first element too many, so for an overlong text array `found` is
// one more than `wanted` and not the full length.
std::string length_expected(std::size_t found, std::size_t wanted) {
  return "invalid length " + std::to_string(found) + ", expected a sequence of " +
         std::to_string(wanted) + " elements";
}

// The text forms of the scalar codecs.
bool scan_text(const FieldCodec&, JsonCursor& in, void* member) {
  return in.read_string(*static_cast<std::string*>(member));
}
void print_text(const FieldCodec&, const void* member, JsonWriter& out) {
  out.string(held<std::string>(member));
}
bool scan_boolean(const FieldCodec&, JsonCursor& in, void* member) {
  return in.read_bool(*static_cast<bool*>(member));
}
void print_boolean(const FieldCodec&, const void* member, JsonWriter& out) {
  out.boolean(held<bool>(member));
}
bool scan_u8(const FieldCodec&, JsonCursor& in, void* member) {
  return in.read_u8(*static_cast<std::uint8_t*>(member));
}
void print_u8(const FieldCodec&, const void* member, JsonWriter& out) {
  out.u64(held<std::uint8_t>(member));
}
bool scan_i32(const FieldCodec&, JsonCursor& in, void* member) {
  return in.read_i32(*static_cast<std::int32_t*>(member));
}
void print_i32(const FieldCodec&, const void* member, JsonWriter& out) {
  out.i64(held<std::int32_t>(member));
}
bool scan_u32(const FieldCodec&, JsonCursor& in, void* member) {
  return in.read_u32(*static_cast<std::uint32_t*>(member));
}
void print_u32(const FieldCodec&, const void* member, JsonWriter& out) {
  out.u64(held<std::uint32_t>(member));
}
bool scan_i64(const FieldCodec&, JsonCursor& in, void* member) {
  return in.read_i64(*static_cast<std::int64_t*>(member));
}
void print_i64(const FieldCodec&, const void* member, JsonWriter& out) {
  out.i64(held<std::int64_t>(member));
}
bool scan_u64(const FieldCodec&, JsonCursor& in, void* member) {
  return in.read_u64(*static_cast<std::uint64_t*>(member));
}
void print_u64(const FieldCodec&, const void* member, JsonWriter& out) {
  out.u64(held<std::uint64_t>(member));
}
bool scan_texts(const FieldCodec&, JsonCursor& in, void* member) {
  auto& out = *static_cast<std::vector<std::string>*>(member);
  if (!in.begin_array()) return false;
  // Cleared once the array has opened, so a value of another kind leaves the old list alone. A
  // fault further on leaves the elements read so far, the last perhaps incomplete.
  out.clear();
  while (in.next_element()) {
    if (!in.read_string(out.emplace_back())) return false;
  }
  return !in.failed();
}
void print_texts(const FieldCodec&, const void* member, JsonWriter& out) {
  out.begin_array();
  for (const std::string& text : held<std::vector<std::string>>(member)) out.string(text);
  out.end_array();
}

bool copy_text(const FieldCodec&, JsonCursor& in, JsonWriter& out) {
  std::string_view written;
  // A string already escaped as the writer would do it is passed on without decoding. When it is
  // not, the fallback below counts on the cursor still standing at the start of the string.
  if (in.take_written_string(written)) {
    out.raw(written);
    return true;
  }
  // Escapes of another form: as scan_text and print_text.
  std::string text;
  if (!in.read_string(text)) return false;
  out.string(text);
  return true;
}
// A false return may leave the writer's array open; the caller has to rewind the writer, as
// RecordCopier does.
bool copy_texts(const FieldCodec& self, JsonCursor& in, JsonWriter& out) {
  if (!in.begin_array()) return false;
  out.begin_array();
  while (in.next_element()) {
    if (!copy_text(self, in, out)) return false;
  }
  if (in.failed()) return false;
  out.end_array();
  return true;
}

bool scan_record(const FieldCodec& self, JsonCursor& in, void* member) {
  return self.layout().scan(in, member);
}
void print_record(const FieldCodec& self, const void* member, JsonWriter& out) {
  self.layout().print(member, out);
}
bool copy_record(const FieldCodec& self, JsonCursor& in, JsonWriter& out) {
  // Passes no record and no kept fields, so a nested record is copied without storing any of its
  // members.
  return self.layout().copy(in, out);
}

bool scan_value(const FieldCodec& codec, JsonCursor& in, void* member) {
  // Without a text form the value takes a detour: its raw text is cut out, parsed on its own and
  // given to the codec's read, whose failure becomes the cursor's fault.
  if (codec.scan != nullptr) return codec.scan(codec, in, member);
  // No text form of its own: the member's value alone as a `Json`.
  std::string_view raw;
  if (!in.capture_value(raw)) return false;
  auto parsed = parse_json(raw);
  if (!parsed) return in.fail(parsed.error());
  // The value's scope at its depth in the text (no repeats: the cursor's
  // reading of the records saw those).
  ReadScope scope;
  // The value was parsed alone and would start at depth 0, so the scope is moved down to the
  // cursor's level: at depth 2, two steps give depth() == 2. Index 0 is arbitrary, as no pointer
  // is built without duplicates.
  for (std::size_t level = 0; level < in.depth(); ++level) scope = scope.element(0);
  if (auto error = codec.read(codec, *parsed, member, scope)) return in.fail(*error);
  return true;
}

void print_value(const FieldCodec& codec, const void* member, JsonWriter& out) {
  if (codec.print != nullptr) {
    codec.print(codec, member, out);
    return;
  }
  OrderedJson value;
  codec.write(codec, member, value);
  // The value becomes text in the form the writer uses, so that it matches the text around it.
  out.written(out.form() == JsonWriter::Form::compact ? write_json(value)
                                                      : write_json_pretty(value));
}

// Lets the list templates in the header report a wrong length without building the message there.
bool refuse_length(JsonCursor& in, std::size_t found, std::size_t wanted) {
  return in.fail(length_expected(found, wanted));
}

DecodeError read_document(std::string_view text, const TextOptions& options,
                          const FieldCodec& codec, void* out) {
  if (options.refuse_byte_order_mark && text.starts_with("\xEF\xBB\xBF")) {
    return "the text begins with a byte-order mark";
  }
  // This parse decides whether the text is valid at all; the pass over the keys runs after it and
  // its result needs no check.
  auto parsed = parse_json(text, options.repeated_keys);
  if (!parsed) return parsed.error();
  ReadScope::Duplicates duplicates;
  KeyPass pass(duplicates);
  Json::sax_parse(text.begin(), text.end(), &pass);
  // With no repeats the read gets an empty scope, which skips building pointers throughout the
  // walk.
  if (duplicates.objects.empty()) return codec.read(codec, *parsed, out, ReadScope());
  if (options.refuse_any_duplicate_key) {
    // Taken before the sort, so the key named belongs to the object that closed first: an inner
    // object's repeat is told ahead of one in the object around it.
    return "duplicate field " + backquoted(duplicates.objects.front().second.front());
  }
  // Brings the entries from closing order into the pointer order that duplicate_keys searches by.
  std::sort(duplicates.objects.begin(), duplicates.objects.end());
  // The scope points at the local `duplicates`, so a codec must not keep a scope beyond its read
  // call.
  return codec.read(codec, *parsed, out, ReadScope(&duplicates));
}

}  // namespace record_detail

std::string written_type(const FieldCodec& codec, std::vector<const RecordLayout*>& records) {
  // A codec's own description comes first, so a record's table name is the fallback for one that
  // has a layout but no description.
  if (codec.written != nullptr) return codec.written(codec, records);
  if (codec.layout != nullptr) return record_detail::written_record(codec, records);
  return "unknown";
}

}  // namespace zoz::support
