/*
 * Exercises record tables, which tie a struct's members to JSON keys, over the routes a record can
 * take: to and from a JSON value, to and from text, and copied from text to text. Each record type
 * has a record_table overload, picked by its RecordTag argument, that supplies the rules the
 * routes share. The routes are checked against each other: direct printing must match the JSON
 * writer, scanning must keep the table's rules, and a copy must give what a scan followed by a
 * print gives. Reads return an optional error text, which is empty on success.
 */
#include "support/record.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zoz::support {
namespace {

// Has a table of its own, so it can stand as a nested record, as an optional one and as a list
// element.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Has no table of its own: Sample's table reaches into it with member paths, which puts the chosen
// members directly into the outer object.
struct Frame {
  std::int32_t index = 0;
  Size size;
};

// A record with one member of every kind a table handles.
struct Sample {
  std::string title;
  std::optional<std::string> note;
  bool seen = false;
  // A byte that JSON sees as a boolean through kFlagCodec: 2 is written as true, and true reads
  // back as 1.
  std::uint8_t live = 0;
  std::int64_t offset = 0;
  // Uses the plain number codec, which writes a value that is not finite as null.
  double ratio = 0;
  // Uses kFiniteOrZeroCodec, which writes an infinity as 0.0, so the member stays readable as a
  // number.
  double clock = 0;
  float level = 0;
  // Has a fixed length, so a JSON array of any other size is an invalid length and is neither
  // padded nor cut.
  std::array<std::int32_t, 2> pair{};
  std::vector<std::string> tags;
  std::optional<Size> size;
  Frame frame;
  std::vector<Size> sizes;
};

// The tag is unnamed because it serves only to pick the overload. The static is built on the first
// call and lives until the program ends, so the returned reference stays valid.
const RecordTable<Size>& record_table(RecordTag<Size>) {
  // every_field lets the record also be read from an array holding all its values: [1,2] gives
  // width 1 and height 2, while [1,2,3] is refused.
  static const RecordTable<Size> table(
      "Size", {field<&Size::width>("width"), field<&Size::height>("height")},
      {.array_form = ArrayForm::every_field()});
  return table;
}

const RecordTable<Sample>& record_table(RecordTag<Sample>) {
  // The entries' order is the order in which members are written. The optional members may be
  // missing without a mark, but the vectors need may_be_absent for that. The height inside frame
  // has no entry, so it is neither written nor read.
  static const RecordTable<Sample> table(
      "Sample", {
                    field<&Sample::title>("title"),
                    field<&Sample::note>("note"),
                    field<&Sample::seen>("seen"),
                    field<&Sample::live>("live", kFlagCodec),
                    field<&Sample::offset>("offset"),
                    field<&Sample::ratio>("ratio"),
                    field<&Sample::clock>("clock", kFiniteOrZeroCodec),
                    field<&Sample::level>("level"),
                    field<&Sample::pair>("pair"),
                    field<&Sample::tags>("tags", Presence::may_be_absent),
                    field<&Sample::size>("size"),
                    field<&Sample::frame, &Frame::index>("frameIndex"),
                    field<&Sample::frame, &Frame::size, &Size::width>("frameWidth"),
                    field<&Sample::sizes>("sizes", Presence::may_be_absent),
                });
  return table;
}

// Goes through OrderedJson because a plain Json would sort the keys and hide the table's order.
std::string written(const Sample& sample) {
  OrderedJson json = sample;
  return write_json(json);
}

// Takes the text route, where a repeated key can still be seen; in a value that is already parsed
// the repeat is gone.
DecodeError read(std::string_view text, Sample& out) {
  return read_json_text(text, out);
}

constexpr const char* kWritten =
    R"({"title":"名","note":null,"seen":true,"live":true,"offset":-9223372036854775808,)"
    R"("ratio":null,"clock":0.0,"level":0.5,"pair":[1,-2],"tags":["a",""],)"
    R"("size":{"width":4294967295,"height":0},"frameIndex":7,"frameWidth":640,)"
    R"("sizes":[{"width":1,"height":2}]})";

TEST(RecordTable, WritesEveryFieldInTableOrder) {
  Sample sample;
  sample.title = "名";
  sample.seen = true;
  // Any byte other than 0 or 1 shows that the flag codec writes a boolean and not the number.
  sample.live = 2;
  sample.offset = std::numeric_limits<std::int64_t>::min();
  sample.ratio = std::numeric_limits<double>::quiet_NaN();
  sample.clock = std::numeric_limits<double>::infinity();
  sample.level = 0.5f;
  sample.pair = {1, -2};
  sample.tags = {"a", ""};
  sample.size = Size{std::numeric_limits<std::uint32_t>::max(), 0};
  sample.frame = {7, {640, 480}};
  sample.sizes = {{1, 2}};
  EXPECT_EQ(written(sample), kWritten);

  // A number that was not finite is written as null, which no double reads.
  Sample back;
  EXPECT_EQ(read(kWritten, back), "invalid type: null, expected a number");
  std::string readable = kWritten;
  // The search text includes the key that follows, so it finds the null of ratio and not the
  // earlier one of note. Only the four characters of null are replaced.
  readable.replace(readable.find("null,\"clock\""), 4, "0.25");
  ASSERT_EQ(read(readable, back), std::nullopt);
  // The 2 went out as true, so the original number cannot come back.
  EXPECT_EQ(back.live, 1);
  EXPECT_EQ(back.offset, sample.offset);
  EXPECT_EQ(back.size->width, sample.size->width);
  EXPECT_EQ(back.frame.size.width, 640u);
  EXPECT_EQ(back.frame.size.height, 0u) << "only the table's members are read";
  EXPECT_EQ(back.sizes.size(), 1u);
}

// The sample's required members, with `member` set to the JSON `value`.
std::string sample_with(const std::string& member = "", const char* value = "") {
  OrderedJson json = {{"title", "t"},    {"seen", false},  {"live", false}, {"offset", 0},
                      {"ratio", 1},      {"clock", 2},     {"level", 3},    {"pair", {0, 0}},
                      {"frameIndex", 0}, {"frameWidth", 0}};
  // A key that exists is overwritten where it stands and a new one goes to the end. The value is
  // parsed first, so it has to be JSON text, with quotes if it is a string.
  if (!member.empty()) json[member] = OrderedJson::parse(value);
  return write_json(json);
}

TEST(RecordTable, ReadingFailsOnTheFirstBadValueAndKeepsTheOutput) {
  struct Case {
    std::string text;
    const char* error;  // null: it reads
  };
  // A missing field is reported in table order, passing over the optional ones: with only title
  // given, note is skipped and seen is named. Fractions are the wrong type for an integer even
  // when whole, while -1 for an unsigned field is the right type with an invalid value. Unknown
  // keys are skipped with all they hold, even a repeat inside them.
  const Case cases[] = {
      {sample_with(), nullptr},
      {sample_with("extra", R"({"x":[1]})"), nullptr},
      {sample_with("note", "null"), nullptr},
      {sample_with("size", "null"), nullptr},
      {sample_with("note", "5"), "invalid type: integer 5, expected a string"},
      {R"({"title":null})", "invalid type: null, expected a string"},
      {R"({"title":"t"})", "missing field `seen`"},
      {sample_with("offset", "1.0"),
       "invalid type: floating point 1.0, expected a 64-bit signed integer"},
      {sample_with("frameWidth", "-1"),
       "invalid value: integer -1, expected a 32-bit unsigned integer"},
      {sample_with("frameIndex", "2147483648"),
       "invalid value: integer 2147483648, expected a 32-bit signed integer"},
      {sample_with("live", "1"), "invalid type: integer 1, expected a boolean"},
      {sample_with("pair", "[1]"), "invalid length 1, expected a sequence of 2 elements"},
      {sample_with("tags", R"("a")"), "invalid type: string \"a\", expected a sequence of strings"},
      {sample_with("size", "[1,2,3]"), "invalid length 3, expected struct Size with 2 elements"},
      {sample_with("size", "[1,2]"), nullptr},
      {sample_with("sizes", R"([{"width":1}])"), "missing field `height`"},
      {sample_with("sizes", "{}"), "invalid type: map, expected a sequence"},
      {"[1]", "invalid type: sequence, expected struct Sample"},
      {sample_with("extra", R"({"a":1,"a":2})"), nullptr},
  };
  for (const Case& c : cases) {
    Sample sample;
    // A marker for failed reads. In most rows the text gives a good title before the bad member,
    // so filling the output while reading would already have replaced the marker.
    sample.title = "kept";
    DecodeError error = read(c.text, sample);
    if (c.error == nullptr) {
      EXPECT_EQ(error, std::nullopt) << c.text;
      EXPECT_EQ(sample.title, "t");
    } else {
      EXPECT_EQ(error, std::optional<std::string>(c.error)) << c.text;
      EXPECT_EQ(sample.title, "kept");
    }
  }
  Sample sample;
  std::string repeated = sample_with();
  // The repeat is inserted as text just after the opening brace, because setting a key on a JSON
  // object replaces the old value and can never make a second one.
  repeated.insert(1, R"("title":"again",)");
  EXPECT_EQ(read(repeated, sample), "duplicate field `title`");
  // Text after the value is the JSON parser's own error and not one of the table's, so only its
  // beginning is compared.
  auto error = read(sample_with() + " x", sample);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("[json.exception.parse_error")) << *error;
}

// The same members under stricter and looser rules.
struct Strict {
  std::string id;
  std::optional<std::uint64_t> count;
  // Holds its own type, which lets one table test errors and repeats at any depth. A vector may be
  // declared here although Strict is not yet complete.
  std::vector<Strict> children;
};
struct Loose {
  std::string id;
  std::optional<std::uint64_t> count;
};

const RecordTable<Strict>& record_table(RecordTag<Strict>) {
  // Names no array form, so a record given as an array is refused whatever it holds. Repeated keys
  // are left at the default rule, which refuses them.
  static const RecordTable<Strict> table(
      "Strict",
      {field<&Strict::id>("id"), field<&Strict::count>("count"),
       field<&Strict::children>("a/b~", Presence::may_be_absent)},
      {.unknown_keys = UnknownKeys::refuse});
  return table;
}
const RecordTable<Loose>& record_table(RecordTag<Loose>) {
  // keep_last lets a later value of the same key win. leading_fields(1) asks an array for id and
  // lets it stop before count, so ["a"] reads and [] does not.
  static const RecordTable<Loose> table(
      "Loose", {field<&Loose::id>("id"), field<&Loose::count>("count")},
      {.duplicate_keys = DuplicateKeys::keep_last, .array_form = ArrayForm::leading_fields(1)});
  return table;
}

// Folds a read into one string for comparison: the error if there is one, else the record written
// back. The record starts with its defaults, so a field the text leaves out shows up as its
// default value.
template <class R>
std::string outcome(std::string_view text, TextOptions options = {}) {
  R record;
  if (auto error = read_json_text(text, record, options)) return *error;
  OrderedJson json = record;
  return write_json(json);
}

TEST(RecordTable, StrictnessIsATableOption) {
  // The message lists the table's keys in table order, so changing a table changes this text as
  // well.
  EXPECT_EQ(outcome<Strict>(R"({"id":"a","x":1})"),
            "unknown field `x`, expected one of `id`, `count`, `a/b~`");
  EXPECT_EQ(outcome<Loose>(R"({"id":"a","x":1})"), R"({"id":"a","count":null})");
  EXPECT_EQ(outcome<Strict>(R"({"id":"a","id":"b"})"), "duplicate field `id`");
  EXPECT_EQ(outcome<Loose>(R"({"id":"a","id":"b"})"), R"({"id":"b","count":null})");
  EXPECT_EQ(outcome<Strict>(R"(["a"])"), "invalid type: sequence, expected struct Strict");
  EXPECT_EQ(outcome<Loose>(R"(["a"])"), R"({"id":"a","count":null})");
  EXPECT_EQ(outcome<Loose>(R"(["a",3])"), R"({"id":"a","count":3})");
  EXPECT_EQ(outcome<Loose>(R"([])"), "invalid length 0, expected struct Loose with 2 elements");
  // The length in the message is the one found; the count of elements is the table's full number
  // of fields, even where a shorter array would do.
  EXPECT_EQ(outcome<Loose>(R"(["a",3,4])"),
            "invalid length 3, expected struct Loose with 2 elements");
  // -0 is taken as a plain zero for an unsigned field. The output follows the table, id first,
  // although the text gave count first.
  EXPECT_EQ(outcome<Loose>(R"({"count":-0,"id":""})"), R"({"id":"","count":0})");
}

TEST(RecordTable, RepeatedKeysAreFoundInTheObjectThatRepeatsThem) {
  // A list under a key that needs escaping in a pointer, and a repeat in
  // its second entry only.
  const std::string nested =
      R"({"id":"top","a/b~":[{"id":"1"},{"id":"2","a/b~":[{"id":"x","count":1,"count":2}]}]})";
  EXPECT_EQ(outcome<Strict>(nested), "duplicate field `count`");
  EXPECT_EQ(outcome<Strict>(R"({"id":"top","a/b~":[{"id":"1"},{"id":"2","a/b~":[]}]})"),
            R"({"id":"top","count":null,"a/b~":[{"id":"1","count":null,"a/b~":[]},)"
            R"({"id":"2","count":null,"a/b~":[]}]})");
  // The same repeat in a parsed value is gone before the table sees it.
  Strict parsed;
  // Parsing has already settled the repeat of count by keeping one value, so the same text now
  // reads without an error.
  EXPECT_EQ(decode_json_value(parse_json(nested).value(), parsed), std::nullopt);
  // A text may also refuse every repeat, also in values the records skip.
  std::vector<Loose> list;
  // The repeat of k sits inside x, which Loose does not know and skips, so the table's rules do
  // not reach it.
  EXPECT_EQ(read_json_text(R"([{"id":"a","x":{"k":1,"k":2}}])", list), std::nullopt);
  EXPECT_EQ(
      read_json_text(R"([{"id":"a","x":{"k":1,"k":2}}])", list, {.refuse_any_duplicate_key = true}),
      std::optional<std::string>("duplicate field `k`"));
  // EF BB BF is the UTF-8 byte-order mark; it is passed over unless the text options refuse it.
  EXPECT_EQ(read_json_text("\xEF\xBB\xBF[]", list), std::nullopt);
  EXPECT_EQ(read_json_text("\xEF\xBB\xBF[]", list, {.refuse_byte_order_mark = true}),
            std::optional<std::string>("the text begins with a byte-order mark"));
}

// One record read in the object's order of keys and in the table's.
struct Ordered {
  // Key a fills first and key b fills second, while the table lists b before a. A parsed object
  // holds its keys sorted, so the object's order and the table's differ on purpose.
  std::string second;
  std::uint64_t first = 0;
  std::optional<std::string> note;
};
struct InTableOrder {
  std::string second;
  std::uint64_t first = 0;
  std::optional<std::string> note;
};
// Another name under which note is read. Writing uses the main key, so remark comes back as c.
constexpr std::string_view kNoteNames[] = {"remark"};
const RecordTable<Ordered>& record_table(RecordTag<Ordered>) {
  static const RecordTable<Ordered> table(
      "Ordered", {field<&Ordered::second>("b"), field<&Ordered::first>("a"),
                  field<&Ordered::note>("c").also_named(kNoteNames)});
  return table;
}
const RecordTable<InTableOrder>& record_table(RecordTag<InTableOrder>) {
  using O = InTableOrder;
  // Differs from Ordered's table in two options: unknown keys are refused, and fields are read in
  // the order of the entries instead of the object's.
  static const RecordTable<O> table(
      "InTableOrder",
      {field<&O::second>("b"), field<&O::first>("a"), field<&O::note>("c").also_named(kNoteNames)},
      {.unknown_keys = UnknownKeys::refuse, .read_order = ReadOrder::fields});
  return table;
}

TEST(RecordTable, TheReadOrderTellsWhichFailureComesFirst) {
  // Decodes an already parsed value, since the table's read order does not apply to text. On
  // failure it also checks that the record was left as it was.
  auto parsed = [](std::string_view text) -> DecodeError {
    InTableOrder record;
    record.second = "kept";
    DecodeError error = decode_json_value(parse_json(text).value(), record);
    if (error) {
      EXPECT_EQ(record.second, "kept") << text;
    }
    return error;
  };
  // A bad "a" comes before a missing "b" in the object, after it in the table.
  EXPECT_EQ(outcome<Ordered>(R"({"a":"x"})"),
            "invalid type: string \"x\", expected a 64-bit unsigned integer");
  EXPECT_EQ(parsed(R"({"a":"x"})"), "missing field `b`");
  // Three things are wrong: b has the wrong type, a is missing and c has the wrong type. The table
  // lists b first, so that is the one reported.
  EXPECT_EQ(parsed(R"({"c":1,"b":2})"), "invalid type: integer 2, expected a string");
  // Here b is good, so the read goes on to a and fails before it looks at c, which is bad too.
  EXPECT_EQ(parsed(R"({"a":-1,"c":1,"b":"t"})"),
            "invalid value: integer -1, expected a 64-bit unsigned integer");
  EXPECT_EQ(parsed(R"({"b":"t","a":1,"c":1})"), "invalid type: integer 1, expected a string");
  EXPECT_EQ(parsed(R"({"b":"t"})"), "missing field `a`");
  // Unknown keys are refused before any field is read; other names count.
  EXPECT_EQ(parsed(R"({"x":1,"b":2})"), "unknown field `x`, expected one of `b`, `a`, `c`");
  // Both names lead to the same field, so giving both is a repeat, and the message names the
  // field's main key.
  EXPECT_EQ(parsed(R"({"b":"t","a":1,"c":"n","remark":"r"})"), "duplicate field `c`");
  EXPECT_EQ(parsed(R"({"b":"t","a":1,"remark":null})"), std::nullopt);
  EXPECT_EQ(outcome<InTableOrder>(R"({"remark":"r","a":2,"b":"t"})"), R"({"b":"t","a":2,"c":"r"})");
  // This goes through the text route, where both values of b are still there to be seen.
  EXPECT_EQ(outcome<InTableOrder>(R"({"b":"t","a":1,"b":"u"})"), "duplicate field `b`");
  EXPECT_EQ(outcome<InTableOrder>("[]"), "invalid type: sequence, expected struct InTableOrder");
  // Text reads go in the text's order whatever the table says.
  InTableOrder scanned;
  // The bad value of a is met first; a missing b could be noticed only at the end of the object.
  // The error must therefore not speak of a missing field.
  JsonCursor in(R"({"a":"x"})");
  EXPECT_FALSE(scan_json(in, scanned));
  EXPECT_TRUE(in.error().find("missing field") == std::string::npos) << in.error();
}

// A record read the way service replies are: a repeat of one of its own
// keys refused, of another key skipped with it; a field under two more
// names; every value of the array form may be left off.
struct Notice {
  std::int64_t code = 0;
  // Free-form: it takes any JSON value unchanged and is written as null while nothing has been
  // set.
  Json text;
};
const RecordTable<Notice>& record_table(RecordTag<Notice>) {
  static constexpr std::string_view kTextNames[] = {"message", "msg"};
  // Asking for no leading values still leaves an upper limit, the two fields: [] and [7] read,
  // while [1,"t",3] is an invalid length.
  static const RecordTable<Notice> table(
      "Notice",
      {field<&Notice::code>("code", Presence::may_be_absent),
       field<&Notice::text>("text", Presence::may_be_absent).also_named(kTextNames)},
      {.duplicate_keys = DuplicateKeys::refuse_listed, .array_form = ArrayForm::leading_fields(0)});
  return table;
}

TEST(RecordTable, RepeatsOfItsOwnKeysAndOtherNames) {
  EXPECT_EQ(outcome<Notice>(R"({"code":1,"x":1,"x":2})"), R"({"code":1,"text":null})");
  EXPECT_EQ(outcome<Notice>(R"({"x":1,"x":2,"code":1,"code":2})"), "duplicate field `code`");
  // Strict does not know x at all, yet the repeat is what gets reported, so in this route repeats
  // are found ahead of unknown keys.
  EXPECT_EQ(outcome<Strict>(R"({"id":"a","x":1,"x":2,"id":"b"})"), "duplicate field `x`");
  EXPECT_EQ(outcome<Notice>(R"({"msg":"a"})"), R"({"code":0,"text":"a"})");
  EXPECT_EQ(outcome<Notice>(R"({"message":{"k":[1]}})"), R"({"code":0,"text":{"k":[1]}})");
  // When the very same key comes twice the message shows it as written, here msg. When two
  // different names of one field meet, as in the next two checks, it shows the main key text.
  EXPECT_EQ(outcome<Notice>(R"({"msg":"a","msg":"b"})"), "duplicate field `msg`");
  EXPECT_EQ(outcome<Notice>(R"({"message":"a","text":"b"})"), "duplicate field `text`");
  EXPECT_EQ(outcome<Notice>(R"({"message":"a","msg":"b"})"), "duplicate field `text`");
  EXPECT_EQ(outcome<Notice>(R"([])"), R"({"code":0,"text":null})");
  EXPECT_EQ(outcome<Notice>(R"([7])"), R"({"code":7,"text":null})");
  EXPECT_EQ(outcome<Notice>(R"([1,"t",3])"),
            "invalid length 3, expected struct Notice with 2 elements");
  // Inside a free-form member a repeated key keeps its last value, or its
  // first when the text asks for that.
  const std::string repeated = R"({"text":{"k":1,"j":[{"k":3,"k":4}],"k":2}})";
  EXPECT_EQ(outcome<Notice>(repeated), R"({"code":0,"text":{"j":[{"k":4}],"k":2}})");
  EXPECT_EQ(outcome<Notice>(repeated, {.repeated_keys = RepeatedKeys::keep_first}),
            R"({"code":0,"text":{"j":[{"k":3}],"k":1}})");
}

// A codec that adds a rule around the usual reading: no list deeper than
// one level below the top.
DecodeError read_shallow(const Json& value, std::vector<Strict>& out, const ReadScope& scope) {
  // For a Tree at the top the depth of its list is not above 1, so the list reads; for a Tree
  // inside an array it is, and a list with entries is refused. An empty list passes at any depth.
  // Returning here leaves the output untouched.
  if (scope.depth() > 1 && value.is_array() && !value.empty()) return "too deep";
  // The usual reading does the rest, with the same scope handed on so that depth keeps counting
  // from the top and not from this member.
  return read_json_value(value, out, scope);
}
// The rule is for reading only; a list is written in the usual way whatever its depth.
void write_shallow(const std::vector<Strict>& list, OrderedJson& out) {
  write_json_value(list, out);
}

struct Tree {
  std::vector<Strict> children;
};
const RecordTable<Tree>& record_table(RecordTag<Tree>) {
  // The codec is built from the two functions above and replaces the one the member's type would
  // give. As no presence is named and the member is not optional, c is a required key.
  static const RecordTable<Tree> table(
      "Tree", {field<&Tree::children>(
                  "c", custom_codec<std::vector<Strict>, &read_shallow, &write_shallow>())});
  return table;
}

TEST(RecordTable, CustomCodecsSeeTheDepth) {
  EXPECT_EQ(outcome<Tree>(R"({"c":[{"id":"a"}]})"), R"({"c":[{"id":"a","count":null,"a/b~":[]}]})");
  Tree tree;
  EXPECT_EQ(read_json_text(R"([])", tree), "invalid type: sequence, expected struct Tree");
}

// What each field is written as, for the readers of the tables, and the
// records those fields name.
struct Gaps {
  // The elements are optional, which makes the written type need brackets: (number | null)[] is a
  // list with gaps, while number | null[] would mean something else.
  std::vector<std::optional<std::int32_t>> gaps;
  Json any;
};
const RecordTable<Gaps>& record_table(RecordTag<Gaps>) {
  static const RecordTable<Gaps> table("Gaps", {field<&Gaps::gaps>("gaps"), field<&Gaps::any>("any")});
  return table;
}

TEST(RecordTable, TellsWhatEachFieldIsWrittenAs) {
  // Makes one line of key and type for each field and adds to named the records those types
  // mention. A record mentioned twice is listed twice: Sample names Size for size and again for
  // sizes.
  auto written_types = [](const RecordLayout& layout, std::vector<std::string>* named) {
    std::vector<std::string> types;
    std::vector<const RecordLayout*> records;
    for (const FieldSpec& field : layout.fields()) {
      // written_type returns the text and also appends to records, which is why that list is
      // shared by all the fields of a layout.
      types.push_back(std::string(field.key) + ": " + written_type(field.codec, records));
    }
    for (const RecordLayout* record : records) named->push_back(std::string(record->name()));
    return types;
  };
  std::vector<std::string> named;
  EXPECT_EQ(written_types(record_detail::layout_of<Sample>(), &named),
            (std::vector<std::string>{"title: string", "note: string | null", "seen: boolean",
                                      "live: boolean", "offset: number", "ratio: number",
                                      "clock: number", "level: number", "pair: number[]",
                                      "tags: string[]", "size: Size | null", "frameIndex: number",
                                      "frameWidth: number", "sizes: Size[]"}));
  EXPECT_EQ(named, (std::vector<std::string>{"Size", "Size"}));
  // The lambda appends to the list, so the names found for Sample have to be removed before Tree
  // is checked.
  named.clear();
  // A custom codec is written as its type is.
  EXPECT_EQ(written_types(record_detail::layout_of<Tree>(), &named),
            (std::vector<std::string>{"c: Strict[]"}));
  EXPECT_EQ(named, (std::vector<std::string>{"Strict"}));
  EXPECT_EQ(written_types(record_detail::layout_of<Gaps>(), &named),
            (std::vector<std::string>{"gaps: (number | null)[]", "any: JSON"}));
  // A codec that does not say.
  std::vector<const RecordLayout*> records;
  // A default-made codec carries no type to tell, and it must not add a record to the list either.
  EXPECT_EQ(written_type(FieldCodec{}, records), "unknown");
  EXPECT_TRUE(records.empty());
}

// Two plain members, so that two table entries can be made to clash.
struct Twice {
  int a = 0;
  int b = 0;
};

TEST(RecordTable, ATableNamesEachKeyOnce) {
  // The check is in the constructor: a table with a clash throws when it is built and not at the
  // first read that meets the key.
  auto make = [] {
    return RecordTable<Twice>("Twice", {field<&Twice::a>("k"), field<&Twice::b>("k")});
  };
  EXPECT_THROW(make(), std::logic_error);
  // Among these other names, b repeats the field's own key and a is the key of the other field.
  // Other names fall under the same rule as main keys, so this table is refused too.
  static constexpr std::string_view kOther[] = {"b", "a"};
  auto aliased = [] {
    return RecordTable<Twice>("Twice",
                              {field<&Twice::a>("a"), field<&Twice::b>("b").also_named(kOther)});
  };
  EXPECT_THROW(aliased(), std::logic_error);
}

// The text forms: what print_json writes is what the JSON writer writes
// for the same record, in both forms, and scan_json reads it back.
std::string pretty(const OrderedJson& json) { return write_json_pretty(json); }

// Prints straight from the struct without a JSON value in between. By default bad UTF-8 is mended
// as write_json mends it, so the two results can be compared byte for byte.
template <class T>
std::string printed(const T& value, JsonWriter::Form form,
                    TextRepair repair = TextRepair::as_write_json) {
  JsonWriter out(form, repair);
  print_json(out, value);
  return out.take();
}

template <class T>
std::string scanned(std::string_view text) {
  // The braces give plain numbers a zero start as well, so nothing is read from an unset value.
  T value{};
  JsonCursor in(text);
  // A scan stops after the value, so leftover text has to be ruled out here. fail records the
  // message and has to yield false as well, so that both kinds of failure take the same branch.
  if (!scan_json(in, value) || !(in.at_end() || in.fail("trailing characters"))) {
    return "refused: " + in.error();
  }
  OrderedJson json = value;
  return write_json(json);
}

// Values chosen to strain a printer: quotes, a backslash, control bytes and an emoji in the texts,
// the extremes of the integer types, and numbers that are not finite. Since level is not a number
// it is written as null, so a test that reads the text back must first give it a finite value.
Sample full_sample() {
  Sample sample;
  sample.title = "名 \"引\" \\ \t\x01\x7f/";
  sample.note = "";
  sample.seen = true;
  sample.live = 2;
  sample.offset = std::numeric_limits<std::int64_t>::min();
  sample.ratio = 0.1;
  sample.clock = -std::numeric_limits<double>::infinity();
  sample.level = std::numeric_limits<float>::quiet_NaN();
  sample.pair = {std::numeric_limits<std::int32_t>::min(), 2};
  sample.tags = {"a", "", "😀"};
  sample.size = Size{std::numeric_limits<std::uint32_t>::max(), 0};
  sample.frame = {-7, {640, 480}};
  sample.sizes = {{1, 2}, {3, 4}};
  return sample;
}

TEST(RecordText, PrintsWhatTheJsonWriterWrites) {
  // The empty sample covers the defaults, with no optional set and empty lists; the full one has
  // something in every member.
  const Sample cases[] = {Sample{}, full_sample()};
  for (const Sample& sample : cases) {
    // The value built here serves as the reference: direct printing has to give the same bytes in
    // both forms, also one level down inside a list.
    const OrderedJson json = sample;
    EXPECT_EQ(printed(sample, JsonWriter::Form::compact), write_json(json));
    EXPECT_EQ(printed(sample, JsonWriter::Form::indented), pretty(json));
    const std::vector<Sample> list = {sample, sample};
    EXPECT_EQ(printed(list, JsonWriter::Form::indented), pretty(OrderedJson(list)));
    // An empty list stays on one line even in the indented form.
    EXPECT_EQ(printed(std::vector<Sample>{}, JsonWriter::Form::indented), "[]");
  }
  // Members without a text form of their own (free-form values, custom
  // codecs) are written by the JSON writer at their depth.
  Notice notice;
  notice.text = Json::parse(R"({"b":[1,{"c":[]}],"a":{}})");
  const std::vector<Notice> notices = {notice};
  EXPECT_EQ(printed(notices, JsonWriter::Form::indented), pretty(OrderedJson(notices)));
  EXPECT_EQ(printed(notices, JsonWriter::Form::compact), write_json(OrderedJson(notices)));
  Tree tree;
  // A child inside a child puts the custom codec's output several levels deep, where wrong
  // indentation would show.
  tree.children = {Strict{"x", 3, {Strict{"y", std::nullopt, {}}}}};
  EXPECT_EQ(printed(tree, JsonWriter::Form::indented), pretty(OrderedJson(tree)));
}

TEST(RecordText, TextsThatAreNotUtf8AreMendedAsTheWriterSays) {
  Strict record;
  // E4 B8 is a three-byte character cut short, and FF can start none. The literal is split before
  // the A because A is a hex digit and would be taken into the escape \xB8.
  record.id = "cut \xE4\xB8 and \xE4\xB8" "A lone \xFF end \xE4";
  const std::string json_writer = write_json(OrderedJson(record));
  EXPECT_EQ(printed(record, JsonWriter::Form::compact), json_writer);
  // With each_byte every bad byte gives one U+FFFD: the two bytes of each cut sequence become two,
  // while FF and the last E4 become one each.
  EXPECT_EQ(printed(record, JsonWriter::Form::compact, TextRepair::each_byte),
            R"({"id":"cut )" "\xEF\xBF\xBD\xEF\xBF\xBD and \xEF\xBF\xBD\xEF\xBF\xBD"
            "A lone \xEF\xBF\xBD end \xEF\xBF\xBD" R"(","count":null,"a/b~":[]})");
  EXPECT_NE(json_writer, printed(record, JsonWriter::Form::compact, TextRepair::each_byte))
      << "a cut sequence is one replacement for the JSON writer";
}

TEST(RecordText, ScansWhatItPrints) {
  // ratio, clock and level get finite values so that the comparison below holds: an infinite
  // clock, for one, would come back as 0 and not as itself.
  Sample sample = full_sample();
  sample.ratio = 0.25;  // null reads as no double
  sample.clock = 3;
  sample.level = 1.5f;
  const std::string text = printed(sample, JsonWriter::Form::indented);
  EXPECT_EQ(scanned<Sample>(text), write_json(OrderedJson(sample)));
  // Two indented texts are joined by hand, so the scanner also meets line breaks and indentation
  // that do not fit the nesting.
  EXPECT_EQ(scanned<std::vector<Sample>>("[" + text + ",\n" + text + "]"),
            write_json(OrderedJson(std::vector<Sample>{sample, sample})));
  Notice notice;
  notice.code = 5;
  notice.text = Json::parse(R"({"b":[1,{"c":[]}],"a":{}})");
  EXPECT_EQ(scanned<Notice>(printed(notice, JsonWriter::Form::indented)),
            write_json(OrderedJson(notice)));
}

TEST(RecordText, ScanningKeepsTheTablesRules) {
  struct Case {
    std::string text;
    const char* outcome;
  };
  // Offsets count bytes from 0 and tell where the cursor stood. An unknown or repeated key is
  // refused once its colon has been taken, so x in the third row is reported at byte 14, where its
  // value starts. A missing field is noticed after the closing brace, at byte 11 of {"count":1}.
  const Case strict[] = {
      {R"({"id":"a"})", R"({"id":"a","count":null,"a/b~":[]})"},
      {R"({"id":"a","count":null,"a/b~":[{"id":"b","count":7}]})",
       R"({"id":"a","count":null,"a/b~":[{"id":"b","count":7,"a/b~":[]}]})"},
      {R"({"id":"a","x":1})", "refused: unknown field `x` at byte 14"},
      {R"({"id":"a","id":"b"})", "refused: duplicate field `id` at byte 15"},
      {R"({"count":1})", "refused: missing field `id` at byte 11"},
      {R"(["a"])", "refused: invalid type, expected struct Strict at byte 0"},
      {R"({"id":"a","count":-1})", "refused: negative value for an unsigned integer at byte 20"},
      {R"({"id":"a","count":1.0})", "refused: expected an integer at byte 21"},
      {R"({"id":"a","count":-0})", R"({"id":"a","count":0,"a/b~":[]})"},
      {R"({"id":null})", "refused: expected a string at byte 6"},
      {R"({"id":"\ud800"})", "refused: lone leading surrogate at byte 13"},
  };
  for (const Case& c : strict) EXPECT_EQ(scanned<Strict>(c.text), c.outcome) << c.text;
  // Too few values are noticed after the closing bracket, at byte 2 of []. Too many are noticed
  // where the first extra value begins, at byte 7 of ["a",3,4].
  const Case loose[] = {
      {R"({"id":"a","id":"b","x":{"y":[1,2]}})", R"({"id":"b","count":null})"},
      {R"(["a"])", R"({"id":"a","count":null})"},
      {R"(["a",3])", R"({"id":"a","count":3})"},
      {R"([])", "refused: invalid length, expected struct Loose with 2 elements at byte 2"},
      {R"(["a",3,4])", "refused: invalid length, expected struct Loose with 2 elements at byte 7"},
  };
  for (const Case& c : loose) EXPECT_EQ(scanned<Loose>(c.text), c.outcome) << c.text;
  // The last text ends after a comma, so the scanner wants another key at byte 15, which is the
  // end of the text. A free-form member is thus checked as strictly as a listed one.
  const Case notices[] = {
      {R"({"x":1,"x":2,"code":1})", R"({"code":1,"text":null})"},
      {R"({"code":1,"code":2})", "refused: duplicate field `code` at byte 17"},
      {R"({"msg":[1]})", R"({"code":0,"text":[1]})"},
      {R"({"text":{"a":1,)", "refused: expected a string at byte 15"},
  };
  for (const Case& c : notices) EXPECT_EQ(scanned<Notice>(c.text), c.outcome) << c.text;
  // A custom reading rule holds in text as well, at the same depth.
  EXPECT_EQ(scanned<Tree>(R"({"c":[{"id":"a"}]})"), outcome<Tree>(R"({"c":[{"id":"a"}]})"));
  std::vector<Tree> trees;
  EXPECT_EQ(read_json_text(R"([{"c":[{"id":"a"}]}])", trees), "too deep");
  // The inner list starts at byte 6 and ends at byte 17. The refusal at byte 18 shows that the
  // list is taken whole before the custom rule judges it.
  EXPECT_EQ(scanned<std::vector<Tree>>(R"([{"c":[{"id":"a"}]}])"), "refused: too deep at byte 18");
  // Nesting is capped, also in values the table skips.
  std::string deep = R"({"id":"a","y":)";
  for (int i = 0; i < 70; ++i) deep += "[";
  for (int i = 0; i < 70; ++i) deep += "]";
  deep += "}";
  // The brackets start at byte 14, so byte 77 is the 64th of them. With the object around them it
  // would open the 65th level, and the scan stops there although the brackets are balanced.
  EXPECT_EQ(scanned<Loose>(deep), "refused: nesting too deep at byte 77");
}

// The string scans: every ASCII byte at every place of a word, beside the
// bytes either side of the ones that end a plain run.
TEST(RecordText, StringsAreScannedByteForByteWhateverTheirPlace) {
  for (int byte = 1; byte < 0x80; ++byte) {
    // Places 0 to 18 reach past two eight-byte words, so a scan that takes several bytes at once
    // meets the byte at every offset within a word.
    for (std::size_t at = 0; at < 19; ++at) {
      // The tail's length changes with the place too, which varies how many bytes remain after the
      // one under test. The characters ! and # are the neighbours of the quote in ASCII, [ and ]
      // those of the backslash.
      const std::string body = std::string(at, '~') + static_cast<char>(byte) + "!#[]" +
                               std::string(at % 9, 'a') + "\x7f";
      const std::string text = "\"" + body + "\"";
      const std::string where = "byte " + std::to_string(byte) + " at " + std::to_string(at);
      // What JSON makes of it: a string ending at a quote, a refusal at a
      // control character or at a backslash before '~'/'!'.
      const bool refused = byte < 0x20 || byte == '\\';
      // A quote under test ends the string where it stands: at place 3 the string read is ~~~ and
      // the rest is left behind it.
      const std::string expected = byte == '"' ? std::string(at, '~') : body;
      JsonCursor in(text);
      std::string read;
      // The refusal is checked for every byte, but the text read is compared only where the read
      // succeeds.
      EXPECT_EQ(in.read_string(read), !refused) << where;
      if (!refused) {
        EXPECT_EQ(read, expected) << where;
      }
      // The writer's own form, up to the quote where there is one.
      JsonCursor again(text);
      std::string_view raw;
      EXPECT_EQ(again.take_written_string(raw), !refused) << where;
      if (!refused) {
        // The raw form keeps its surrounding quotes, unlike read_string, which gives the content
        // alone.
        EXPECT_EQ(raw, "\"" + expected + "\"") << where;
        // The cursor reaches the end unless the byte under test was a quote, which leaves the tail
        // unread.
        EXPECT_EQ(again.at_end(), byte != '"') << where;
      } else {
        // A refusal here is not an error: the cursor still stands on the opening quote and has not
        // failed, so a caller can go on to read the string by other means.
        EXPECT_EQ(again.peek(), '"') << where << ": nothing is taken";
        EXPECT_FALSE(again.failed()) << where;
      }
    }
  }
}

// A copy writes what a read and a write give, byte for byte, and fails
// where the read fails; only texts in the written form skip the record.
template <class R>
std::string read_then_printed(std::string_view text, JsonWriter::Form form,
                              JsonCursor::TextBytes bytes) {
  R value{};
  JsonCursor in(text, 64, bytes);
  if (!scan_json(in, value) || !(in.at_end() || in.fail("trailing characters"))) {
    return "refused: " + in.error();
  }
  // Mends each bad byte on its own, as the writer in copied does; with the other repair the two
  // results would differ on cut sequences.
  return printed(value, form, TextRepair::each_byte);
}

struct Copied {
  std::string text;
  // How many records had to be read into a struct because their text was not in the written form;
  // 0 means the text was carried over directly.
  std::size_t read_whole = 0;
};

template <class R>
Copied copied(std::string_view text, JsonWriter::Form form, JsonCursor::TextBytes bytes) {
  JsonCursor in(text, 64, bytes);
  JsonWriter out(form, TextRepair::each_byte);
  RecordCopier<R> copier;
  // The end is checked only after a good copy, so a failed copy keeps its own message and
  // position.
  const bool read = copier.copy(in, out) && (in.at_end() || in.fail("trailing characters"));
  // The count is returned for refused texts too, as it tells which way the copier went before it
  // failed.
  return {read ? out.take() : "refused: " + in.error(), copier.read_whole()};
}

TEST(RecordText, CopiesWhatAReadAndAWriteGive) {
  Sample sample = full_sample();
  // The three numbers are made finite so that the printed text can be read back, which the
  // comparison with a read and a write depends on.
  sample.ratio = 0.25;
  sample.clock = 3;
  sample.level = 1.5f;
  // Mixes short escapes, control bytes with numeric escapes, bytes that need no escape, and a
  // plain run long enough to be scanned in larger steps.
  sample.title = "名 \"引\" \\ \t\b\f\r\n\x01\x1f\x7f/ plain run of ASCII past a word";
  const std::string indented = printed(sample, JsonWriter::Form::indented);
  const std::string compact = printed(sample, JsonWriter::Form::compact);
  // Changes the first match in the compact text. If nothing matches the test fails, since an
  // unchanged text would let its row pass without testing anything.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = compact;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  using Bytes = JsonCursor::TextBytes;
  struct Case {
    const char* what;
    std::string text;
    std::size_t read_whole;  // 1: it goes through a record
    Bytes bytes = Bytes::any;
  };
  // A text needs no record while it has the table's keys in table order, whatever its spacing;
  // escapes and numbers in another spelling are simply rewritten, -0 as 0. Other orders, extra or
  // missing keys and malformed values go through a record, which also supplies the error. Bad
  // UTF-8 is mended directly unless the cursor accepts UTF-8 only. Trailing text counts 0, because
  // the record before it was already copied.
  const Case cases[] = {
      {"indented", indented, 0},
      {"compact", compact, 0},
      {"compact, UTF-8 only", compact, 0, Bytes::utf8},
      {"escapes of another form",
       edited(R"("tags":["a","",)",
              R"("tags":["a\/","\u00e9","\u001F","\u0008","\u540d","\ud83d\ude00",)"),
       0},
      {"numbers written anew", edited("\"offset\":-9223372036854775808", "\"offset\":-0"), 0},
      {"keys in another order",
       edited(R"("frameIndex":-7,"frameWidth":640)", R"("frameWidth":640,"frameIndex":-7)"), 1},
      {"an unknown key", edited(R"("seen":true,)", R"("seen":true,"x":[{"y":1}],)"), 1},
      {"an optional key left out", edited(R"("note":"",)", ""), 1},
      {"a record as an array",
       edited(R"("size":{"width":4294967295,"height":0})", R"("size":[4294967295,0])"), 1},
      {"a key twice", edited(R"("seen":true,)", R"("seen":true,"seen":false,)"), 1},
      {"a key with an escape", edited(R"("seen")", R"("se\u0065n")"), 1},
      {"not UTF-8", edited(R"("tags":["a")", "\"tags\":[\"a\xff\xe4\xb8\""), 0},
      {"not UTF-8, UTF-8 only", edited(R"("tags":["a")", "\"tags\":[\"a\xff\""), 1, Bytes::utf8},
      {"a control character", edited(R"("tags":["a")", "\"tags\":[\"a\x01\""), 1},
      {"a bad escape", edited(R"("tags":["a")", R"("tags":["a\x")"), 1},
      {"a fraction for an integer", edited("\"frameIndex\":-7", "\"frameIndex\":-7.0"), 1},
      {"an array too long", edited(R"("pair":[-2147483648,2])", R"("pair":[1,2,3])"), 1},
      {"an array too short", edited(R"("pair":[-2147483648,2])", R"("pair":[1])"), 1},
      {"cut short", compact.substr(0, compact.size() - 1), 1},
      {"trailing text", compact + "]", 0},
      {"not an object", "[1]", 1},
  };
  for (const Case& c : cases) {
    // Each text is copied into both forms, so compact input must also come out indented and the
    // other way round.
    for (const auto form : {JsonWriter::Form::compact, JsonWriter::Form::indented}) {
      const Copied copy = copied<Sample>(c.text, form, c.bytes);
      // Refusals are compared as well: the message and its byte offset must be those of a plain
      // read.
      EXPECT_EQ(copy.text, read_then_printed<Sample>(c.text, form, c.bytes)) << c.what;
      EXPECT_EQ(copy.read_whole, c.read_whole) << c.what;
    }
  }
  // Lists of records, free-form members, and records holding a member of
  // a custom codec (which always go through a record).
  const std::string strict = R"({"id":"a","count":null,"a/b~":[{"id":"b","count":7,"a/b~":[]}]})";
  EXPECT_EQ(copied<Strict>(strict, JsonWriter::Form::indented, Bytes::any).text,
            read_then_printed<Strict>(strict, JsonWriter::Form::indented, Bytes::any));
  EXPECT_EQ(copied<Strict>(strict, JsonWriter::Form::compact, Bytes::any).read_whole, 0u);
  // The repeated b lies inside the free-form member, where the last value wins. The copy has to
  // settle that itself, since the check below wants no record to be read.
  const std::string notice = R"({"code":5,"text":{"b":[1,{"c":[]}],"a":{},"b":2}})";
  EXPECT_EQ(copied<Notice>(notice, JsonWriter::Form::indented, Bytes::any).text,
            read_then_printed<Notice>(notice, JsonWriter::Form::indented, Bytes::any));
  EXPECT_EQ(copied<Notice>(notice, JsonWriter::Form::compact, Bytes::any).read_whole, 0u);
  const std::string tree = R"({"c":[{"id":"a","count":null,"a/b~":[]}]})";
  EXPECT_EQ(copied<Tree>(tree, JsonWriter::Form::compact, Bytes::any).text,
            read_then_printed<Tree>(tree, JsonWriter::Form::compact, Bytes::any));
  EXPECT_EQ(copied<Tree>(tree, JsonWriter::Form::compact, Bytes::any).read_whole, 1u);
}

// A record that gained two optional members after it was first stored:
// they are written only while they hold a value, so the records that lack
// them keep their written form; the array form names the first two values,
// or all four.
struct Grown {
  std::string id;
  std::optional<std::string> note;
  std::optional<std::uint32_t> season;
  std::optional<std::uint32_t> episode;
};
const RecordTable<Grown>& record_table(RecordTag<Grown>) {
  static const RecordTable<Grown> table("Grown",
                                        {field<&Grown::id>("id"), field<&Grown::note>("note"),
                                         field<&Grown::season>("season").left_out_when_none(),
                                         field<&Grown::episode>("episode").left_out_when_none()},
                                        {.array_form = ArrayForm::leading_fields(2)});
  return table;
}

TEST(RecordText, AFieldLeftOutWhileNone) {
  Grown bare{"a", std::nullopt, std::nullopt, std::nullopt};
  // episode is 0, which is a value and must be written; only a member that holds nothing is left
  // out.
  Grown numbered{"b", "n", 2, 0};
  // season is empty while episode is set, so leaving one out must not hold back the other or spoil
  // the commas.
  Grown half{"c", std::nullopt, std::nullopt, 7};
  // Checks both printed forms against the JSON writer and returns the compact text, which the
  // caller compares with the exact result.
  auto both_writers = [](const Grown& grown) {
    OrderedJson json = grown;
    const std::string text = write_json(json);
    EXPECT_EQ(printed(grown, JsonWriter::Form::compact), text);
    EXPECT_EQ(printed(grown, JsonWriter::Form::indented), pretty(json));
    return text;
  };
  EXPECT_EQ(both_writers(bare), R"({"id":"a","note":null})");
  EXPECT_EQ(both_writers(numbered), R"({"id":"b","note":"n","season":2,"episode":0})");
  EXPECT_EQ(both_writers(half), R"({"id":"c","note":null,"episode":7})");

  // Read as any optional member: missing or null is none.
  for (const char* text : {R"({"id":"a","note":null})", R"({"id":"a","note":null,"season":null})",
                           R"(["a",null])", R"(["a",null,null,null])"}) {
    // Every member starts filled, so reading has to clear season and episode even where the text
    // does not mention them.
    Grown read{"x", "x", 9, 9};
    ASSERT_EQ(read_json_text(text, read), std::nullopt) << text;
    EXPECT_EQ(read.id, "a") << text;
    EXPECT_EQ(read.season, std::nullopt) << text;
    EXPECT_EQ(read.episode, std::nullopt) << text;
    EXPECT_EQ(scanned<Grown>(text), R"({"id":"a","note":null})") << text;
  }
  Grown read;
  ASSERT_EQ(read_json_text(R"(["b","n",2,0])", read), std::nullopt);
  EXPECT_EQ(read.season, 2u);
  EXPECT_EQ(read.episode, 0u);

  // Copied as a read and a write give; the written forms, with the fields
  // there or left out, without a record.
  using Bytes = JsonCursor::TextBytes;
  // A season written as null reads well but is not the written form, since the writer would have
  // left it out, so it goes through a record. Keys out of table order do the same, as does the
  // string "7" for a number, which is then refused.
  const struct {
    std::string text;
    std::size_t read_whole;
  } cases[] = {
      {R"({"id":"a","note":null})", 0},
      {R"({"id":"b","note":"n","season":2,"episode":0})", 0},
      {R"({"id":"c","note":null,"episode":7})", 0},
      {R"({"id":"c","note":null,"season":null,"episode":7})", 1},
      {R"({"id":"c","note":null,"episode":7,"season":1})", 1},
      {R"({"id":"c","season":1,"note":null})", 1},
      {R"({"id":"c","note":null,"episode":"7"})", 1},
  };
  for (const auto& c : cases) {
    for (const auto form : {JsonWriter::Form::compact, JsonWriter::Form::indented}) {
      const Copied copy = copied<Grown>(c.text, form, Bytes::any);
      EXPECT_EQ(copy.text, read_then_printed<Grown>(c.text, form, Bytes::any)) << c.text;
      EXPECT_EQ(copy.read_whole, c.read_whole) << c.text;
    }
  }
  // season may be missing from a text that is copied directly, so it cannot be one of the fields
  // the copier keeps.
  EXPECT_THROW(RecordCopier<Grown>({"season"}), std::logic_error)
      << "a kept field would keep what the text leaves out";

  // Only an optional member can be left out, and only after the values
  // the array form requires.
  auto not_optional = [] {
    return RecordTable<Twice>("Twice", {field<&Twice::a>("a").left_out_when_none()});
  };
  EXPECT_THROW(not_optional(), std::logic_error);
  // every_field would make season a required place in the array, which contradicts leaving it out.
  auto every_value = [] {
    return RecordTable<Grown>(
        "Grown", {field<&Grown::id>("id"), field<&Grown::season>("season").left_out_when_none()},
        {.array_form = ArrayForm::every_field()});
  };
  EXPECT_THROW(every_value(), std::logic_error);
  // season is the second entry here, so two required leading values would take it in.
  auto required_place = [] {
    return RecordTable<Grown>(
        "Grown", {field<&Grown::id>("id"), field<&Grown::season>("season").left_out_when_none()},
        {.array_form = ArrayForm::leading_fields(2)});
  };
  EXPECT_THROW(required_place(), std::logic_error);
  // The same two fields without an array form: no place is required, so the table can be built.
  auto objects_only = [] {
    return RecordTable<Grown>(
        "Grown", {field<&Grown::id>("id"), field<&Grown::season>("season").left_out_when_none()});
  };
  EXPECT_NO_THROW(objects_only());
}

// Contrasts two members a copier may be asked to keep: the single record size is refused, while
// the list of records sizes is accepted.
struct Framed {
  Size size;
  std::vector<Size> sizes;
};
const RecordTable<Framed>& record_table(RecordTag<Framed>) {
  static const RecordTable<Framed> table(
      "Framed", {field<&Framed::size>("size"), field<&Framed::sizes>("sizes")});
  return table;
}

TEST(RecordText, ACopyKeepsTheFieldsItIsAskedFor) {
  // The fields to keep are named by key, and their order need not be the table's, which has id
  // before count.
  RecordCopier<Strict> copier({"count", "id"});
  // The second record has its keys in another order and lacks a/b~, so it alone goes through a
  // struct. The kept fields must come out the same whichever way a record is copied.
  const std::string text = R"([{"id":"a","count":1,"a/b~":[{"id":"b","count":2,"a/b~":[]}]},)"
                           R"({"count":3,"id":"c"},{"id":"d","count":null,"a/b~":[]}])";
  JsonCursor in(text);
  JsonWriter out;
  // The array is walked by hand, so the copier sees one record at a time. The writer's array has
  // to be opened and closed in step with the cursor's, or the output would not be one list.
  ASSERT_TRUE(in.begin_array());
  out.begin_array();
  std::vector<std::string> kept;
  while (in.next_element()) {
    ASSERT_TRUE(copier.copy(in, out)) << in.error();
    // Looked at before the next copy, which fills the kept fields anew. The same copier serves the
    // whole list.
    const Strict& record = copier.record();
    // A dash stands for no count. For the last record the null has to clear the 3 left by the one
    // before, which gives d/- and not d/3.
    kept.push_back(record.id + "/" + (record.count ? std::to_string(*record.count) : "-"));
  }
  out.end_array();
  // The child b is not in the list: its id and count must not overwrite those of a, the record it
  // sits in.
  EXPECT_EQ(kept, (std::vector<std::string>{"a/1", "c/3", "d/-"}));
  EXPECT_EQ(copier.read_whole(), 1u);
  EXPECT_EQ(out.text(), read_then_printed<std::vector<Strict>>(text, JsonWriter::Form::compact,
                                                               JsonCursor::TextBytes::any));
  // A key the table does not have is refused when the copier is built, before any text is read.
  EXPECT_THROW(RecordCopier<Strict>({"x"}), std::logic_error);
  EXPECT_THROW(RecordCopier<Framed>({"size"}), std::logic_error) << "a member record";
  EXPECT_NO_THROW(RecordCopier<Framed>({"sizes"}));
}

}  // namespace
}  // namespace zoz::support
