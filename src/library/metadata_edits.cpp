/*
 * Changes stored entries by hand: the text fields of the metadata editor, a written NFO's path,
 * and custom posters or backdrops. The editor and artwork functions check and clean their input
 * first, then take the entries' lock, load the list, change the entries whose ids were asked for,
 * save the whole list and answer a new snapshot. Ids that match nothing are skipped, but if none
 * matches, an error is answered and nothing is saved. The locked field names are shared by two
 * parties, the editor's own names and the artwork kinds, and each leaves the other's in place.
 */
#include "library/metadata_edits.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include "cache/remote_image_cache.h"
#include "library/file_classifier.h"
#include "local/local_paths.h"
#include "support/json_store.h"
#include "support/text.h"

namespace zoz::library {
namespace {

using support::CommandError;
using support::CommandResult;
using support::Json;

// 8 × 1024 × 1024 bytes; a file of exactly this size still passes. It is compared with the size
// stat tells and again with the bytes really read.
constexpr std::uint64_t kMaxArtworkBytes = 8388608;

// The first `max_chars` code points of the trimmed text.
std::string cut(std::string_view text, std::size_t max_chars) {
  // Trimmed first, so that leading blanks do not use up the limit. The loop counts code points
  // while pos counts bytes, so a character of several bytes is not split: 240 Chinese characters
  // of 3 bytes each are kept whole as 720 bytes.
  text = support::trim(text);
  std::size_t pos = 0;
  for (std::size_t count = 0; count < max_chars && pos < text.size(); ++count) {
    (void)support::next_code_point(text, pos);
  }
  return std::string(text.substr(0, pos));
}

std::optional<std::string> or_null(std::string text) {
  // The editor sends a cleared field as empty text; the entry stores it as no value.
  if (text.empty()) return std::nullopt;
  return text;
}

bool has(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The editor sends people as names. A name the entry already has (in
// Unicode lower case) keeps that person's role and picture, under the name
// as sent; a new name is a new person of `role`.
LibraryPerson person_named(std::string name, const LibraryPerson* known, const char* role) {
  // No known person means a new one without a picture.
  if (known == nullptr) return LibraryPerson{std::move(name), role, std::nullopt};
  LibraryPerson kept = *known;
  kept.name = std::move(name);
  return kept;
}

std::optional<LibraryPerson> keep_director(const std::optional<LibraryPerson>& stored,
                                           const std::string& name) {
  // An empty name removes the stored director.
  if (name.empty()) return std::nullopt;
  // The stored name is trimmed here, while the caller has already trimmed the new one. With "Ann
  // Lee" stored, sending "ANN LEE" keeps the role and picture and changes just the spelling.
  const bool same = stored && local::unicode_lowercase(support::trim(stored->name)) ==
                                  local::unicode_lowercase(name);
  return person_named(name, same ? &*stored : nullptr, "导演");
}

std::vector<LibraryPerson> keep_cast(const std::vector<LibraryPerson>& stored,
                                     const std::vector<std::string>& names) {
  // The result follows the order of the names sent, so the editor can reorder the cast; stored
  // people who are not named drop out. The names come from normalize_text_list, which has removed
  // repeats, so one stored person is not taken twice for the same name.
  std::vector<LibraryPerson> cast;
  cast.reserve(names.size());
  for (const std::string& name : names) {
    const std::string key = local::unicode_lowercase(name);
    auto known = std::find_if(stored.begin(), stored.end(), [&](const LibraryPerson& person) {
      return local::unicode_lowercase(support::trim(person.name)) == key;
    });
    cast.push_back(person_named(name, known == stored.end() ? nullptr : &*known, "演员"));
  }
  return cast;
}

}  // namespace

const support::RecordTable<LibraryMetadataUpdate>& record_table(
    support::RecordTag<LibraryMetadataUpdate>) {
  using U = LibraryMetadataUpdate;
  using support::field;
  // Given to the list fields only. An empty list is a real edit: update_library_metadata replaces
  // the stored list with it.
  constexpr auto kMayBeAbsent = support::Presence::may_be_absent;
  // Built on the first call and shared afterwards; the strings are the JSON keys, which need not
  // equal the member names.
  static const support::RecordTable<U> table(
      "LibraryMetadataUpdate",
      {
          field<&U::title>("title"),
          field<&U::original_title>("originalTitle"),
          field<&U::year>("year"),
          field<&U::kind>("kind"),
          field<&U::overview>("overview"),
          field<&U::rating>("rating"),
          field<&U::genres>("genres", kMayBeAbsent),
          field<&U::director>("director"),
          field<&U::cast>("cast", kMayBeAbsent),
          field<&U::certification>("certification"),
          field<&U::collection_name>("collectionName"),
          field<&U::production_companies>("productionCompanies", kMayBeAbsent),
          field<&U::countries>("countries", kMayBeAbsent),
          field<&U::original_language>("originalLanguage"),
          field<&U::languages>("languages", kMayBeAbsent),
          field<&U::tags>("tags", kMayBeAbsent),
          field<&U::media_role>("mediaRole"),
          field<&U::extra_type>("extraType"),
          field<&U::locked_fields>("lockedFields", kMayBeAbsent),
      },
      {.read_order = support::ReadOrder::fields});
  return table;
}

support::DecodeError decode_json_value(const Json& value, LibraryMetadataUpdate& out) {
  // The qualified call with its explicit template argument picks the table-driven decoder in
  // support, not this overload, which would call itself.
  return support::decode_json_value<LibraryMetadataUpdate>(value, out);
}

const std::vector<std::string>& edit_lock_names() {
  // These are lock names, not JSON keys: the field "collectionName" is locked as "collection", and
  // "extraType" has no lock of its own. "poster" and "backdrop" are left out on purpose of the
  // update below, which drops and rewrites just the names listed here and so keeps artwork locks.
  static const std::vector<std::string> names = {
      "title",     "originalTitle", "year",      "kind",          "overview",
      "rating",    "genres",        "director",  "cast",          "certification",
      "collection", "productionCompanies", "countries", "originalLanguage", "languages",
      "tags",      "mediaRole"};
  return names;
}

std::vector<std::string> normalize_text_list(const std::vector<std::string>& texts,
                                             std::size_t max_items, std::size_t max_chars) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& text : texts) {
    // The limit counts kept items, so blanks and repeats do not use it up: " Drama", "drama", ""
    // and "Action" with a limit of 2 give "Drama" and "Action".
    if (out.size() >= max_items) break;
    std::string item = cut(text, max_chars);
    if (item.empty()) continue;
    // Compared after cutting, so two long texts that differ only behind the limit count as one.
    // The first spelling stays.
    if (!seen.insert(local::unicode_lowercase(item)).second) continue;
    out.push_back(std::move(item));
  }
  return out;
}

CommandResult<LibrarySnapshot> update_library_metadata(const std::vector<std::string>& entry_ids,
                                                       const LibraryMetadataUpdate& update) {
  // The input is checked before the store is locked or read, so a refused edit leaves the file
  // alone. The title is the one text that may not be empty.
  const std::string title = cut(update.title, 240);
  if (entry_ids.empty() || title.empty()) return flagged("library_metadata_invalid", "影片标题不能为空");
  const std::string year(support::trim(update.year));
  // An empty year is allowed and clears the stored one. The size is in bytes, so "2024" passes
  // while four full-width digits, 12 bytes in UTF-8, do not.
  if (!year.empty() &&
      (year.size() != 4 || !std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
    return flagged("library_metadata_year_invalid", "年份必须是四位数字");
  }
  const std::string kind(support::trim(update.kind));
  if (kind != "电影" && kind != "电视剧" && kind != "其他") {
    return flagged("library_metadata_kind_invalid", "影片类型无效");
  }
  const std::string role(support::trim(update.media_role));
  if (role != "main" && role != "extra") return flagged("library_metadata_role_invalid", "媒体角色无效");
  // Stated as the negation of the accepted range, so NaN is refused too. A missing rating passes
  // and later clears the stored one.
  if (update.rating && !(std::isfinite(*update.rating) && *update.rating >= 0 && *update.rating <= 10)) {
    return flagged("library_metadata_rating_invalid", "评分必须在 0 到 10 之间");
  }

  std::set<std::string> new_locks;
  for (const std::string& name : update.locked_fields) {
    const std::string trimmed(support::trim(name));
    // Names outside the editor's list are dropped silently: sending "poster" here neither sets nor
    // removes the artwork lock. The set also removes repeats.
    if (has(edit_lock_names(), trimmed)) new_locks.insert(trimmed);
  }
  const std::optional<std::string> collection = or_null(cut(update.collection_name, 240));
  const std::string director_name = cut(update.director, 160);
  const std::vector<std::string> cast_names = normalize_text_list(update.cast, 64, 160);
  // Stays empty for "main", so turning an extra into a main feature clears its old type; an extra
  // without a usable type gets the general label.
  std::optional<std::string> extra_type;
  if (role == "extra") {
    extra_type = trim_extra_type(update.extra_type);
    if (!extra_type || extra_type->empty()) extra_type = "其他附加内容";
  }

  // Held until the function returns, so no other change can slip in between loading and saving and
  // be lost, and the snapshot shows the state just saved.
  StoreLock lock = lock_library_entries();
  auto entries = load_library_entries();
  if (!entries) return std::move(entries).error();
  std::size_t counted = 0;
  for (LibraryEntry& entry : *entries) {
    if (!has(entry_ids, entry.id)) continue;
    // The same values go to every chosen entry, and fields left empty overwrite too: this replaces
    // the editable fields as a whole and does not merge them.
    entry.title = title;
    entry.match_name = title;
    entry.original_title = or_null(cut(update.original_title, 240));
    entry.year = or_null(year);
    entry.kind = kind;
    entry.overview = or_null(cut(update.overview, 8000));
    entry.rating = update.rating;
    entry.genres = normalize_text_list(update.genres, 32, 80);
    entry.director = keep_director(entry.director, director_name);
    // The entry's own cast is passed in before it is overwritten, so roles and pictures are looked
    // up per entry even when several are edited together.
    entry.cast = keep_cast(entry.cast, cast_names);
    LibraryMetadata& m = entry.metadata;
    m.certification = or_null(cut(update.certification, 40));
    // The id belongs to the old collection name, so it goes when the name changes and stays when
    // the same name is sent back. The comparison has to come before the assignment below.
    if (collection != m.collection_name) m.collection_id.reset();
    m.collection_name = collection;
    m.production_companies = normalize_text_list(update.production_companies, 24, 160);
    m.countries = normalize_text_list(update.countries, 24, 80);
    m.original_language = or_null(cut(update.original_language, 40));
    m.languages = normalize_text_list(update.languages, 24, 80);
    m.tags = normalize_text_list(update.tags, 48, 80);
    m.media_role = role;
    m.extra_type = extra_type;
    // Replaces the editor's locks and keeps the others: stored "poster", "title", "year" with
    // "title", "cast" sent leaves "poster" here and ends as "cast", "poster", "title". A lock the
    // editor no longer sends is thereby lifted.
    std::erase_if(m.locked_fields, [](const std::string& name) { return has(edit_lock_names(), name); });
    m.locked_fields.insert(m.locked_fields.end(), new_locks.begin(), new_locks.end());
    // std::unique removes only neighbouring repeats, so the list must be sorted first.
    std::sort(m.locked_fields.begin(), m.locked_fields.end());
    m.locked_fields.erase(std::unique(m.locked_fields.begin(), m.locked_fields.end()), m.locked_fields.end());
    // An entry edited by hand counts as matched, and an error left by an earlier scrape no longer
    // applies.
    entry.scrape_state = "matched";
    entry.scrape_error.reset();
    ++counted;
  }
  if (counted == 0) return flagged("library_metadata_target_missing", "找不到要编辑的影库条目");
  if (auto saved = save_library_entries(*entries); !saved) return std::move(saved).error();
  return load_library_snapshot();
}

support::Result<void, CommandError> remember_written_nfo(std::string_view entry_id,
                                                         const std::string& nfo_path) {
  StoreLock lock = lock_library_entries();
  auto entries = load_library_entries();
  if (!entries) return std::move(entries).error();
  auto at = std::find_if(entries->begin(), entries->end(),
                         [&](const LibraryEntry& entry) { return entry.id == entry_id; });
  // An entry that is gone, or that already has this path, counts as success without rewriting the
  // whole file.
  if (at == entries->end() || at->metadata.nfo_path == nfo_path) return support::Ok{};
  at->metadata.nfo_path = nfo_path;
  return save_library_entries(*entries);
}

CommandResult<LibrarySnapshot> set_library_artwork(const std::vector<std::string>& entry_ids,
                                                   std::string_view image_path,
                                                   const std::optional<std::string>& artwork_kind) {
  if (entry_ids.empty()) return flagged("library_artwork_target_empty", "没有可更新海报的影库条目");
  const std::string path(support::trim(image_path));
  struct stat st {};
  // stat follows links, so a link to a picture is judged by the file it points to.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    return flagged("library_artwork_missing", "找不到所选图片，请重新选择");
  }
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > kMaxArtworkBytes) {
    return flagged("library_artwork_invalid", "海报必须是小于 8 MB 的有效图片");
  }
  auto bytes = support::read_file_if_exists(path);
  // Covers three cases: the read failed, the file vanished after stat, or it grew past the limit
  // since its size was checked.
  if (!bytes || !*bytes || (*bytes)->size() > kMaxArtworkBytes) {
    return flagged("library_artwork_read_failed", "所选图片读取失败，请检查文件权限", true);
  }
  const std::int64_t modified = st.st_mtim.tv_sec > 0 ? st.st_mtim.tv_sec : 0;
  // Size and time are part of the key so that a picture edited under the same path gets a new key
  // instead of the one cached before. A file of 2048 bytes modified at second 1700000000 gives a
  // key ending in ":2048:1700000000"; times before 1970 count as 0.
  const std::string key = "custom-artwork:" + path + ":" + std::to_string(st.st_size) + ":" +
                          std::to_string(modified);
  auto cached = cache::cache_remote_image(key, **bytes);
  if (!cached) return flagged("library_artwork_invalid", "所选文件不是受支持的图片格式");
  const std::string cached_path = support::to_valid_utf8(cached->string());
  // Without a kind the picture is a poster.
  const std::string kind = artwork_kind.value_or("poster");
  if (kind != "poster" && kind != "backdrop") return flagged("library_artwork_kind_invalid", "图片类型无效");

  StoreLock lock = lock_library_entries();
  auto entries = load_library_entries();
  if (!entries) return std::move(entries).error();
  std::size_t counted = 0;
  for (LibraryEntry& entry : *entries) {
    if (!has(entry_ids, entry.id)) continue;
    // The source mark describes the poster alone, so a new backdrop leaves it untouched.
    if (kind == "backdrop") {
      entry.backdrop_url = cached_path;
    } else {
      entry.poster_url = cached_path;
      entry.metadata.artwork_source = "custom";
    }
    // The kind doubles as the lock's name. It is added once, so setting a second poster does not
    // repeat it.
    if (!has(entry.metadata.locked_fields, kind)) entry.metadata.locked_fields.push_back(kind);
    ++counted;
  }
  if (counted == 0) return flagged("library_artwork_target_missing", "找不到要更新海报的影库条目");
  if (auto saved = save_library_entries(*entries); !saved) return std::move(saved).error();
  return load_library_snapshot();
}

CommandResult<LibrarySnapshot> clear_library_artwork(const std::vector<std::string>& entry_ids,
                                                     std::string_view artwork_kind) {
  // Here the kind has no default and must be named, as clearing the wrong picture would lose the
  // user's choice.
  if (artwork_kind != "poster" && artwork_kind != "backdrop") {
    return flagged("library_artwork_kind_invalid", "图片类型无效");
  }
  StoreLock lock = lock_library_entries();
  auto entries = load_library_entries();
  if (!entries) return std::move(entries).error();
  std::size_t counted = 0;
  for (LibraryEntry& entry : *entries) {
    if (!has(entry_ids, entry.id)) continue;
    if (artwork_kind == "backdrop") {
      entry.backdrop_url.reset();
    } else {
      // A poster falls back to the picture file found beside the video, and the source mark
      // follows it: with a sidecar poster the mark is "sidecar", without one both become empty. A
      // backdrop has no such fallback and is just removed.
      entry.poster_url = entry.metadata.sidecar_poster;
      entry.metadata.artwork_source =
          entry.metadata.sidecar_poster ? std::optional<std::string>("sidecar") : std::nullopt;
    }
    // Lifts the lock that set_library_artwork added; where none is present this changes nothing,
    // and the entry still counts as found.
    std::erase(entry.metadata.locked_fields, std::string(artwork_kind));
    ++counted;
  }
  if (counted == 0) return flagged("library_artwork_target_missing", "找不到要恢复图片的影库条目");
  if (auto saved = save_library_entries(*entries); !saved) return std::move(saved).error();
  return load_library_snapshot();
}

}  // namespace zoz::library
