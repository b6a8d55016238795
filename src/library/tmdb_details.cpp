/*
 * Turns a details answer for a film or a series into a TmdbMatch. tmdb_fetch_details checks the
 * kind, sends one request, parses the body, hands it to parse_tmdb_details and then exchanges the
 * artwork addresses for cached files where it can. The parser reads members leniently, fills gaps
 * with fixed texts and bounds the result last. JSON of an unexpected shape therefore gives a match
 * made of defaults, while a bad kind, a failed request or unreadable JSON gives an error.
 */
#include "library/tmdb_details.h"

#include "library/tmdb_images.h"
#include "support/text.h"

namespace zoz::library {
namespace {

using support::Json;

// A missing member and one of another type both give null, so callers need a single test before
// they loop.
const Json* array_member(const Json* object, std::string_view key) {
  const Json* value = member_of(object, key);
  return value != nullptr && value->is_array() ? value : nullptr;
}

// The first element of `release_dates` with a certification not blank
// after trimming; the text untrimmed.
std::optional<std::string> first_certification(const Json* items) {
  // With the certifications "", " " and "PG-13" in this order, the result is "PG-13".
  if (items == nullptr || !items->is_array()) return std::nullopt;
  for (const Json& item : *items) {
    const std::string* text = string_member(&item, "certification");
    if (text != nullptr && !support::trim(*text).empty()) return *text;
  }
  return std::nullopt;
}

// The two kinds nest differently: a series has its rating directly in the country's element, a
// film has a list of releases there, each with a certification. China is asked first, and the
// United States only when that gives nothing.
std::optional<std::string> certification_of(const Json& details, bool series) {
  const Json* ratings = array_member(member_of(&details, series ? "content_ratings" : "release_dates"),
                                     "results");
  if (ratings == nullptr) return std::nullopt;
  auto read_country = [&](std::string_view country) -> std::optional<std::string> {
    for (const Json& item : *ratings) {
      const std::string* code = string_member(&item, "iso_3166_1");
      if (code == nullptr || *code != country) continue;
      // Only the first element of the country is read.
      if (series) {
        const std::string* rating = string_member(&item, "rating");
        if (rating != nullptr && !rating->empty()) return *rating;
        // An empty rating ends the search of this country, even if a later element repeats its
        // code; the caller then goes on to the next country.
        return std::nullopt;
      }
      return first_certification(member_of(&item, "release_dates"));
    }
    return std::nullopt;
  };
  if (auto cn = read_country("CN")) return cn;
  return read_country("US");
}

}  // namespace

// The role comes from the caller because crew and cast name it differently. The texts are still
// unbounded here; bound_tmdb_match cuts them later. The picture stays a remote address, as only
// the poster and the backdrop are cached.
LibraryPerson make_tmdb_person(const TmdbServices& services, const Json& credit, std::string role) {
  LibraryPerson person;
  const std::string* name = string_member(&credit, "name");
  person.name = name != nullptr ? *name : "未知";
  person.role = std::move(role);
  person.profile_url = tmdb_image_url(services, "w185", member_of(&credit, "profile_path"));
  return person;
}

// Order and duplicates are kept as they come, and a missing list gives an empty one.
std::vector<std::string> tmdb_name_list(const Json& object, std::string_view key) {
  std::vector<std::string> names;
  const Json* list = array_member(&object, key);
  if (list == nullptr) return names;
  for (const Json& item : *list) {
    const std::string* name = string_member(&item, "name");
    if (name != nullptr && !support::trim(*name).empty()) names.push_back(*name);
  }
  return names;
}

void bound_tmdb_person(LibraryPerson& person) {
  bound_text(person.name, kMaxNameCharacters);
  bound_text(person.role, kMaxNameCharacters);
}

// The year and the addresses need no cut here: the year is four bytes or a fixed text, and
// tmdb_image_url already refuses long paths.
void bound_tmdb_match(TmdbMatch& match) {
  bound_text(match.title, kMaxNameCharacters);
  bound_text(match.original_title, kMaxNameCharacters);
  bound_text(match.overview, kMaxOverviewCharacters);
  bound_list(match.genres);
  for (LibraryPerson& person : match.cast) bound_tmdb_person(person);
  if (match.director) bound_tmdb_person(*match.director);
  LibraryMetadata& metadata = match.metadata;
  bound_text(metadata.certification, kMaxNameCharacters);
  bound_text(metadata.collection_name, kMaxNameCharacters);
  bound_text(metadata.original_language, kMaxNameCharacters);
  bound_list(metadata.production_companies);
  bound_list(metadata.countries);
  bound_list(metadata.languages);
}

TmdbMatch parse_tmdb_details(const TmdbServices& services, const Json& details,
                             std::string_view kind) {
  // Any kind but "tv" is read as a film, so the kind has to be validated before, as
  // tmdb_fetch_details does.
  const bool series = kind == "tv";
  TmdbMatch match;
  const std::string* title = string_member(&details, series ? "name" : "title");
  match.title = title != nullptr ? *title : "未命名影片";
  const std::string* original = string_member(&details, series ? "original_name" : "original_title");
  // Falls back on the title just set, so this must follow it. When both are missing, both become
  // the placeholder.
  match.original_title = original != nullptr ? *original : match.title;
  const std::string* date = string_member(&details, series ? "first_air_date" : "release_date");
  // A missing date goes in as an empty text, which is too short for a year and so ends in the
  // fallback.
  match.year = tmdb_year_of(date != nullptr ? *date : std::string()).value_or("未知年份");

  const Json* credits = member_of(&details, "credits");
  if (const Json* crew = array_member(credits, "crew")) {
    for (const Json& member : *crew) {
      const std::string* job = string_member(&member, "job");
      // The first director in the answer's order is taken and the search ends there; further ones
      // are not kept.
      if (member.is_object() && job != nullptr && *job == "Director") {
        match.director = make_tmdb_person(services, member, "导演");
        break;
      }
    }
  }
  if (const Json* cast = array_member(credits, "cast")) {
    for (const Json& member : *cast) {
      // Checked before adding, so a cast of twenty keeps its first eight in the answer's order.
      if (match.cast.size() == 8) break;
      const std::string* character = string_member(&member, "character");
      // Only a missing or non-text character gets the default role; an empty text stays empty.
      match.cast.push_back(make_tmdb_person(services, member, character ? *character : "主演"));
    }
  }

  LibraryMetadata& metadata = match.metadata;
  metadata.certification = certification_of(details, series);
  // A film outside any collection may carry null here, which leaves both the id and the name
  // unset.
  if (const Json* collection = member_of(&details, "belongs_to_collection");
      collection != nullptr && collection->is_object()) {
    metadata.collection_id = integer_member(collection, "id");
    if (const std::string* name = string_member(collection, "name")) metadata.collection_name = *name;
  }
  metadata.production_companies = tmdb_name_list(details, "production_companies");
  metadata.countries = tmdb_name_list(details, "production_countries");
  if (const std::string* language = string_member(&details, "original_language")) {
    metadata.original_language = *language;
  }
  metadata.languages = tmdb_name_list(details, "spoken_languages");
  // A match says nothing about the role of a file; the merge puts the entry's own value back.
  metadata.media_role.clear();

  // An answer without an id still gives a match, with 0 as its id.
  match.tmdb_id = integer_member(&details, "id").value_or(0);
  match.kind = series ? "电视剧" : "电影";
  if (const Json* vote = member_of(&details, "vote_average"); vote != nullptr && vote->is_number()) {
    match.rating = vote->get<double>();
  }
  if (const Json* genres = array_member(&details, "genres")) {
    for (const Json& genre : *genres) {
      // Unlike tmdb_name_list, this keeps blank names too.
      if (const std::string* name = string_member(&genre, "name")) match.genres.push_back(*name);
    }
  }
  const std::string* overview = string_member(&details, "overview");
  match.overview = overview != nullptr ? *overview : "TMDB 暂未提供简介。";
  // These are still remote addresses, so parsing needs no network; tmdb_fetch_details replaces
  // them afterwards.
  match.poster_url = tmdb_image_url(services, "w780", member_of(&details, "poster_path"));
  match.backdrop_url = tmdb_image_url(services, "w1280", member_of(&details, "backdrop_path"));
  // Must stay last: a text or list filled after this call would escape the bounds.
  bound_tmdb_match(match);
  return match;
}

support::CommandResult<TmdbMatch> tmdb_fetch_details(const TmdbServices& services,
                                                     const TmdbSettings& settings,
                                                     std::string_view kind, std::int64_t id) {
  // The kind becomes part of the path, so it is checked before anything is sent.
  if (kind != "movie" && kind != "tv") return tmdb_error("tmdb_kind_invalid", "TMDB 媒体类型无效", false);
  const std::string path = "/" + std::string(kind) + "/" + std::to_string(id);
  const support::HttpRequest request = tmdb_request(
      services, path, settings,
      {{"append_to_response", kind == "movie" ? "credits,release_dates" : "credits,content_ratings"},
       {"language", "zh-CN"}});
  auto response = tmdb_api_client(services).send(request);
  if (!response || response->body_error) {
    // A failed exchange is marked as worth repeating, whereas a status outside 200 to 299 is not.
    return tmdb_error("tmdb_detail_failed", "TMDB 详情请求失败", true);
  }
  if (response->status < 200 || response->status > 299) {
    return tmdb_error("tmdb_detail_failed", "没有找到对应的 TMDB 条目，请检查 ID 和类型", false);
  }
  auto body = support::parse_json(response->body);
  if (!body) return tmdb_error("tmdb_invalid_response", "TMDB 详情数据无法识别", true);
  TmdbMatch match = parse_tmdb_details(services, *body, kind);
  const support::HttpClient images = tmdb_image_client(services);
  // An image that cannot be fetched does not fail the details: its remote address is kept. Each
  // field may thus hold a local path or an address. The downloads run one after the other, so
  // their waits add up.
  match.poster_url = cache_tmdb_image(match.poster_url, images);
  match.backdrop_url = cache_tmdb_image(match.backdrop_url, images);
  return match;
}

}  // namespace zoz::library
