/*
 * Reads a library saved in the older layout and turns its records into current entries. Reading
 * and migrating are separate steps: the reader accepts or refuses the text as a whole, and the
 * migration then builds one entry from one record without failing, using fallbacks where a text is
 * blank. A private record table does the recognising, with older keys that fill the record and
 * current keys that make the read fail. In the migration the path comes first, because the file
 * name, directory, source, classification and local id are derived from it in turn.
 */
#include "library/legacy_library.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "library/file_classifier.h"
#include "library/release_name.h"
#include "support/hash.h"
#include "support/text.h"

namespace zoz::library {
namespace {

// An element as its table reads it: the older record, and a member that the
// keys of current entries reach, which refuses them.
struct Element {
  LegacyLibraryEntry entry;
  // Stays false, since both functions of its codec fail without writing to it.
  bool current_key = false;
};

// The Rating member: a text, a finite number, or anything else.
bool scan_rating(const support::FieldCodec&, support::JsonCursor& in, void* member) {
  LegacyRating& rating = *static_cast<LegacyRating*>(member);
  // The first character decides the case, as the streaming reader has no parsed value to ask. The
  // function below makes the same choice for a value already parsed.
  const char next = in.peek();
  if (next == '"') {
    rating.kind = LegacyRating::Kind::text;
    return in.read_string(rating.text);
  }
  if (next == '-' || (next >= '0' && next <= '9')) {
    rating.kind = LegacyRating::Kind::number;
    return read_json_double(in, rating.number);
  }
  // A null, a boolean, a list or an object does not spoil the record; its value is passed over and
  // the migrated entry simply has no rating.
  rating.kind = LegacyRating::Kind::other;
  return in.skip_value();
}

support::DecodeError read_rating(const support::FieldCodec&, const support::Json& value,
                                 void* member, const support::ReadScope&) {
  LegacyRating& rating = *static_cast<LegacyRating*>(member);
  if (value.is_string()) {
    rating.kind = LegacyRating::Kind::text;
    rating.text = value.get<std::string>();
  } else if (value.is_number()) {
    rating.kind = LegacyRating::Kind::number;
    rating.number = value.get<double>();
    if (!std::isfinite(rating.number)) return "number out of range";
  } else {
    rating.kind = LegacyRating::Kind::other;
  }
  return std::nullopt;
}

constexpr support::Codec<LegacyRating> kRatingCodec{
    support::FieldCodec{&read_rating, nullptr, nullptr, &scan_rating, nullptr}};

// A key that only current entries have.
bool scan_current_key(const support::FieldCodec&, support::JsonCursor& in, void*) {
  // The failure ends the scan of the element, and read_legacy_library then refuses the whole text.
  // One current key in one record is therefore enough to refuse the list.
  return in.fail("a key of the current layout");
}
support::DecodeError read_current_key(const support::FieldCodec&, const support::Json&, void*,
                                      const support::ReadScope&) {
  return "a key of the current layout";
}

constexpr support::Codec<bool> kCurrentKeyCodec{
    support::FieldCodec{&read_current_key, nullptr, nullptr, &scan_current_key, nullptr}};

// The older layout's seventeen keys come first in the table.
constexpr std::size_t kLegacyKeys = 17;

// Order matters here: names_a_legacy_key takes the first kLegacyKeys fields as the older ones, so
// a key added to that group must stand before "id" and raise the constant. "SourcePath" and
// "sourcePath" belong to different layouts and differ only in case. Because every key may be
// absent, the table by itself would accept an object with none of them.
const support::RecordTable<Element>& record_table(support::RecordTag<Element>) {
  using E = Element;
  using L = LegacyLibraryEntry;
  using support::field;
  constexpr support::Presence kMayBeAbsent = support::Presence::may_be_absent;
  static const support::RecordTable<E> table(
      "LegacyLibraryEntry",
      {
          field<&E::entry, &L::title>("Title", kMayBeAbsent),
          field<&E::entry, &L::kind>("Kind", kMayBeAbsent),
          field<&E::entry, &L::source_path>("SourcePath", kMayBeAbsent),
          field<&E::entry, &L::original_title>("OriginalTitle", kMayBeAbsent),
          field<&E::entry, &L::overview>("Overview", kMayBeAbsent),
          field<&E::entry, &L::rating>("Rating", kRatingCodec, kMayBeAbsent),
          field<&E::entry, &L::year>("Year", kMayBeAbsent),
          field<&E::entry, &L::genres>("Genres", kMayBeAbsent),
          field<&E::entry, &L::director>("Director", kMayBeAbsent),
          field<&E::entry, &L::director_name>("DirectorName", kMayBeAbsent),
          field<&E::entry, &L::director_avatar>("DirectorAvatar", kMayBeAbsent),
          field<&E::entry, &L::cast>("Cast", kMayBeAbsent),
          field<&E::entry, &L::cast_avatars>("CastAvatars", kMayBeAbsent),
          field<&E::entry, &L::poster>("Poster", kMayBeAbsent),
          field<&E::entry, &L::backdrop>("Backdrop", kMayBeAbsent),
          field<&E::entry, &L::pick_code>("PickCode", kMayBeAbsent),
          field<&E::entry, &L::tmdb_id>("TmdbId", kMayBeAbsent),
          field<&E::current_key>("id", kCurrentKeyCodec, kMayBeAbsent),
          field<&E::current_key>("fileName", kCurrentKeyCodec, kMayBeAbsent),
          field<&E::current_key>("sourceId", kCurrentKeyCodec, kMayBeAbsent),
          field<&E::current_key>("sourcePath", kCurrentKeyCodec, kMayBeAbsent),
          field<&E::current_key>("scrapeState", kCurrentKeyCodec, kMayBeAbsent),
      },
      {.duplicate_keys = support::DuplicateKeys::refuse});
  return table;
}

// Whether the object's text names one of the older layout's keys.
bool names_a_legacy_key(std::string_view object) {
  const auto fields = record_table(support::RecordTag<Element>{}).fields().first(kLegacyKeys);
  // Goes over the object's text a second time, since a filled Element does not tell an absent key
  // from an empty value. The first older key found settles it.
  JsonReader in(object);
  if (!in.begin_object()) return false;
  std::string key;
  while (in.next_key(key)) {
    for (const support::FieldSpec& field : fields) {
      if (field.key == key) return true;
    }
    // The value has to be consumed before the next key can be read.
    if (!in.skip_value()) return false;
  }
  return false;
}

std::optional<std::string> text_or_none(std::string_view text) {
  const std::string_view trimmed = support::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The last component of a path written with either separator.
std::optional<std::string> last_legacy_component(std::string_view path) {
  // Separators at the end are dropped first, so "/films/" gives "films", while "/" leaves nothing
  // and gives none.
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !is_separator(path[start - 1])) --start;
  const std::string_view name = path.substr(start, end - start);
  // Names that only point at a folder are refused too, which sends the caller on to the title.
  if (name.empty() || name == "." || name == ".." || !support::is_valid_utf8(name)) {
    return std::nullopt;
  }
  return std::string(name);
}

// The parent folder of a path written with either separator; a root keeps
// its separator ("D:\" for "D:\film.mkv", "/" for "/film.mkv").
std::string parent_folder(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  // For "/a//b.mkv" the name starts at 4; stepping back over both separators leaves keep at 2 and
  // the parent "/a".
  std::size_t cut = end;
  while (cut > 0 && !is_separator(path[cut - 1])) --cut;
  // A bare name has no parent, and the caller then puts the path itself in its place.
  if (cut == 0) return {};
  std::size_t keep = cut - 1;  // the separator before the name
  while (keep > 0 && is_separator(path[keep - 1])) --keep;
  // Only separators stand before the name, so the parent is the root: "/film.mkv" has cut 1 and
  // keep 0.
  if (keep == 0) return std::string(path.substr(0, 1));
  const std::string_view parent = path.substr(0, keep);
  // For "D:\film.mkv" keep is 2 and the parent would be "D:"; taking three characters puts the
  // separator back.
  if (parent.size() == 2 && parent[1] == ':') return std::string(path.substr(0, 3));
  return std::string(parent);
}

// A decimal floating-point text as the old files wrote it: an optional
// sign, digits with an optional point and exponent, or "inf" / "infinity"
// / "nan" in any case. Nothing else, no surrounding blanks.
std::optional<double> parse_rating_text(std::string_view text) {
  // The shape is checked by hand before std::from_chars converts the text, because that function
  // takes no leading plus sign and stops quietly at the first character it cannot use.
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (support::ascii_iequals(body, "inf") || support::ascii_iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (support::ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t pos = 0;
  std::size_t digits = 0;
  while (pos < body.size() && body[pos] >= '0' && body[pos] <= '9') ++pos, ++digits;
  if (pos < body.size() && body[pos] == '.') {
    ++pos;
    while (pos < body.size() && body[pos] >= '0' && body[pos] <= '9') ++pos, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass and a lone "."
  // does not.
  if (digits == 0) return std::nullopt;
  if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
    ++pos;
    if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) ++pos;
    std::size_t exponent = 0;
    while (pos < body.size() && body[pos] >= '0' && body[pos] <= '9') ++pos, ++exponent;
    // An exponent mark needs at least one digit after it: "7e" and "7e+" are refused.
    if (exponent == 0) return std::nullopt;
  }
  // Anything left over refuses the text: "7.5/10" stops at position 3 of 6.
  if (pos != body.size()) return std::nullopt;
  // Puts back a minus but not a plus, and gives a leading point its zero: "+7.5" becomes "7.5" and
  // "-.5" becomes "-0.5".
  std::string number = negative ? "-" : "";
  if (body[0] == '.') number.push_back('0');
  number.append(body);
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (end != number.data() + number.size()) return std::nullopt;
  // from_chars gives this one code for too large and too small alike and leaves value untouched,
  // so the exponent's sign has to tell them apart: "1e999" becomes infinity and "1e-999" becomes
  // zero.
  if (ec == std::errc::result_out_of_range) {
    const std::size_t e = number.find_first_of("eE");
    const bool tiny = e != std::string::npos && number.find('-', e) != std::string::npos;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

// Pieces are trimmed and blank ones dropped, so " A, ,B," gives "A" and "B", and an empty text
// gives an empty list.
std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        support::trim(text.substr(start, comma == std::string_view::npos ? text.size() - start
                                                                          : comma - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

// Gives none at the first thing that does not fit, never a partial list. An empty array is a valid
// library with no records.
std::optional<std::vector<LegacyLibraryEntry>> read_legacy_library(std::string_view text) {
  if (!support::is_valid_utf8(text)) return std::nullopt;
  JsonReader in(text);
  if (!in.begin_array()) return std::nullopt;
  std::vector<LegacyLibraryEntry> records;
  while (in.next_element()) {
    if (in.peek() != '{') return std::nullopt;  // every element an object
    // The element read by its table, then looked at for one of its keys.
    std::string_view object;
    // Moves the outer reader past the element and keeps its text, which the table scan and the key
    // check then each read from the start.
    if (!in.capture_value(object)) return std::nullopt;
    JsonReader element_in(object);
    Element element;
    if (!support::scan_json(element_in, element) || !names_a_legacy_key(object)) {
      return std::nullopt;
    }
    records.push_back(std::move(element.entry));
  }
  // The loop ends on a broken array as well as on a finished one, so failure is asked for here;
  // text after the array is refused too.
  if (in.failed() || !in.at_end()) return std::nullopt;
  return records;
}

LibraryEntry migrate_legacy_entry(const LegacyLibraryEntry& legacy, std::uint64_t now) {
  LibraryEntry entry;
  entry.source_path = std::string(support::trim(legacy.source_path));
  // The name comes from the path if it has a usable last component, then from the title, then from
  // a fixed placeholder, so it is never empty.
  if (auto name = last_legacy_component(entry.source_path)) {
    entry.file_name = std::move(*name);
  } else if (auto title = text_or_none(legacy.title)) {
    entry.file_name = std::move(*title);
  } else {
    entry.file_name = "未命名媒体";
  }
  entry.directory = parent_folder(entry.source_path);
  // A path with no folder, such as "film.mkv", serves as its own directory, and the source id
  // below is then "local:film.mkv".
  if (entry.directory.empty()) entry.directory = entry.source_path;
  // Cloud entries share one source, whereas local ones get a source for each folder.
  if (entry.source_path.starts_with("cloud://")) {
    entry.source_id = "cloudqel:legacy";
    entry.source_type = kCloudSourceType;
  } else {
    entry.source_id = "local:" + entry.directory;
    entry.source_type = kLocalSourceType;
  }

  const std::vector<std::string> names = split_comma_list(legacy.cast);
  const std::vector<std::string> pictures = split_comma_list(legacy.cast_avatars);
  for (std::size_t i = 0; i < names.size(); ++i) {
    LibraryPerson person{names[i], std::string("演员"), std::nullopt};
    if (i < pictures.size()) person.profile_url = pictures[i];
    entry.cast.push_back(std::move(person));
  }

  std::string director(support::trim(legacy.director_name));
  // Without a separate name, the text after the first middle dot is used: "X · Y" gives "Y". With
  // no dot, or nothing after it, the whole text is taken.
  if (director.empty()) {
    const std::string_view whole = legacy.director;
    const std::size_t dot = whole.find("\xC2\xB7");  // U+00B7
    const std::string_view after =
        dot == std::string_view::npos ? std::string_view() : support::trim(whole.substr(dot + 2));
    director = after.empty() ? std::string(support::trim(whole)) : std::string(after);
  }
  if (!director.empty()) {
    entry.director = LibraryPerson{director, std::string("导演"), text_or_none(legacy.director_avatar)};
  }

  switch (legacy.rating.kind) {
    case LegacyRating::Kind::number:
      entry.rating = legacy.rating.number;
      break;
    case LegacyRating::Kind::text:
      // A text that is not a number leaves the entry without a rating.
      entry.rating = parse_rating_text(legacy.rating.text);
      break;
    default:
      break;
  }
  entry.tmdb_id = support::parse_decimal_i64(support::trim(legacy.tmdb_id));
  // Needs the file name and directory settled above.
  entry.metadata = classify_library_file(entry.file_name, entry.directory);

  if (entry.source_type == kLocalSourceType) {
    // For "/films/a.mkv" the id is "local:/films|/films/a.mkv".
    entry.id = entry.source_id + "|" + entry.source_path;
  } else {
    // The id is a hash of the path, TMDB id and title in this order, the path trimmed and the
    // other two as stored. Changing the order or the trimming would give the same record a
    // different id.
    support::SipHasher13 hasher;
    hasher.write_text(support::trim(legacy.source_path));
    hasher.write_text(legacy.tmdb_id);
    hasher.write_text(legacy.title);
    entry.id = "legacy:" + support::hex16(hasher.finish());
  }

  auto title = text_or_none(legacy.title);
  entry.title = title ? *title : "未匹配媒体";
  entry.original_title = text_or_none(legacy.original_title);
  entry.year = text_or_none(legacy.year);
  entry.kind = text_or_none(legacy.kind);
  entry.overview = text_or_none(legacy.overview);
  entry.pick_code = text_or_none(legacy.pick_code);
  entry.poster_url = text_or_none(legacy.poster);
  // The older record has one poster, which fills both the poster and the thumbnail.
  entry.thumbnail = text_or_none(legacy.poster);
  entry.backdrop_url = text_or_none(legacy.backdrop);
  entry.genres = split_comma_list(legacy.genres);
  // The presence of a readable TMDB id alone decides the state; a blank one leaves the entry
  // pending.
  entry.scrape_state = entry.tmdb_id ? kScrapeMatched : kScrapePending;
  entry.added_at = now;
  return entry;
}

}  // namespace zoz::library
