/*
 * Turns the JSON of a play answer into a list of video sources. Both answer readers take the
 * payload under "data", or the answer itself when there is none, collect the sources of its
 * arrays, and finish by sorting and dropping repeated addresses. The web reader also makes sources
 * from a single video address with its definitions, adds at most one origin address, and puts the
 * cookie on the header blocks before that last step. Nothing is kept between calls; the id counter
 * lives only while one array is read.
 */
#include "cloudqel/play_response.h"

#include <unordered_map>

#include "cloudqel/cloud_response.h"
#include "cloudqel/playback_headers.h"
#include "support/text.h"
#include "support/url.h"

namespace zoz::cloudqel {
namespace {

using support::Json;

using IdCounter = std::unordered_map<std::string, std::uint64_t>;

bool is_http_address(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

const Json* member(const Json& object, std::string_view key) {
  return support::find_member(object, key);
}

// Takes the pointer a member lookup gives, so a missing field and one that has no text reading
// both come out as none.
std::optional<std::string> text_of(const Json* value) {
  return value != nullptr ? json_value_to_text(*value) : std::nullopt;
}

bool truth_of(const Json* value) {
  if (value == nullptr) return false;
  auto flag = json_value_to_bool(*value);
  return flag && *flag;
}

// ASCII letters, digits and "-" only, capitals lowered.
std::string clean_label(std::string_view text) {
  // The bytes of non-ASCII characters fall in none of the ranges, so "1080P 高清" gives "1080p" and
  // a label wholly in Chinese gives an empty text, for which the caller has a fallback.
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      out.push_back(c);
    }
  }
  return out;
}

// A match anywhere in the label is enough, so "Original" counts. Lowercasing matters only for the
// Latin word; the Chinese ones are searched in the label as it is.
bool names_origin(std::string_view label) {
  return support::ascii_lowercase(label).find("origin") != std::string::npos ||
         label.find("原画") != std::string_view::npos ||
         label.find("原码") != std::string_view::npos ||
         label.find("源文件") != std::string_view::npos;
}

// An element without an http(s) address gives none, and the counter is left untouched, so it uses
// up no id. Missing sizes are read as 0 and do not make the element unusable.
std::optional<CloudVideoSource> parse_video_source_entry(const CloudServices& services,
                                                         const Json& element, IdCounter& counter) {
  if (!element.is_object()) return std::nullopt;
  auto url = first_text(element, {"url", "video_url", "play_url", "m3u8", "hls_url"});
  if (!url || !is_http_address(*url)) return std::nullopt;

  CloudVideoSource source;
  source.url = std::move(*url);
  source.width = read_size(member(element, "width"));
  source.height = read_size(member(element, "height"));
  auto definition = read_definition_number(member(element, "definition"));
  auto label_text =
      first_text(element, {"definition", "definition_name", "quality", "name", "title"});

  std::string base;
  std::string dimensions = std::to_string(source.width) + "x" + std::to_string(source.height);
  // A numeric definition alone makes the id: 4 gives "definition-4". Otherwise label and size do:
  // "HD" at 1280 by 720 gives "hd-1280x720", and without a usable label the id is "1280x720".
  if (definition) {
    base = "definition-" + std::to_string(*definition);
  } else {
    std::string cleaned = label_text ? clean_label(*label_text) : std::string();
    base = cleaned.empty() ? dimensions : cleaned + "-" + dimensions;
  }
  // Counted before it is read, so the first source keeps the plain id and the second gets "-2".
  // The counter covers one array, so two arrays of the same answer can still yield equal ids.
  std::uint64_t count = ++counter[base];
  source.id = count == 1 ? base : base + "-" + std::to_string(count);

  // One sign is enough: a true flag, the number 100 in either definition field, or a label that
  // names the origin. The quality label below depends on the result, so this has to be settled
  // first.
  source.is_origin = truth_of(member(element, "is_origin")) ||
                     truth_of(member(element, "origin")) || (definition && *definition == 100) ||
                     read_size(member(element, "definition_n")) == 100 ||
                     (label_text && names_origin(*label_text));
  source.label = quality_label(source.width, source.height, source.is_origin);
  source.headers = cloud_playback_headers(services, &element);
  return source;
}

// The result refers into `response`, which must outlive it.
const Json& payload_of(const Json& response) {
  if (response.is_object()) {
    if (const Json* data = member(response, "data")) return *data;
  }
  return response;
}

// Sorted, then a source whose URL equals that of the source kept before it
// is removed.
void sort_and_drop_repeated_urls(CloudVideoSources& sources) {
  if (sources.size() < 2) return;
  sort_video_sources(sources);
  CloudVideoSources kept;
  kept.reserve(sources.size());
  for (auto& source : sources) {
    // Only neighbours in the sorted order are compared, so an address listed at two sizes stays
    // twice when another source sorts between them.
    if (!kept.empty() && kept.back().url == source.url) continue;
    kept.push_back(std::move(source));
  }
  sources = std::move(kept);
}

// Takes the sources of every listed key that holds an array, not just the first. Each array
// arrives sorted by itself, so the joined list needs the caller's final sort.
void append_arrays(const CloudServices& services, const Json& payload,
                   std::initializer_list<std::string_view> keys, CloudVideoSources& out) {
  for (std::string_view key : keys) {
    const Json* array = member(payload, key);
    if (array == nullptr || !array->is_array()) continue;
    for (auto& source : parse_video_source_list(services, *array)) out.push_back(std::move(source));
  }
}

// The picture size a definition's label names, else the payload's.
std::pair<std::uint64_t, std::uint64_t> definition_size(std::string_view label, std::uint64_t width,
                                                        std::uint64_t height) {
  std::string lower = support::ascii_lowercase(label);
  auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  // The first match wins and larger sizes are tried first, so a label with both "4K" and "1080"
  // gives 3840 by 2160. A label that names no size keeps the payload's width and height.
  if (has("8k")) return {7680, 4320};
  if (has("4k") || has("2160")) return {3840, 2160};
  if (has("2k") || has("1440")) return {2560, 1440};
  if (has("1080")) return {1920, 1080};
  if (has("720")) return {1280, 720};
  if (has("480")) return {854, 480};
  if (has("360")) return {640, 360};
  return {width, height};
}

void append_definition_sources(const Json& payload, const std::string& video_url,
                               const std::string& block, std::uint64_t width, std::uint64_t height,
                               CloudVideoSources& out) {
  const Json* list = member(payload, "definition_list");
  // Without definitions the address is used unchanged as one source, sized by the payload.
  if (list == nullptr || !list->is_object() || list->empty()) {
    CloudVideoSource source;
    source.id = "transcoded";
    source.label = quality_label(width, height, false);
    source.width = width;
    source.height = height;
    source.url = video_url;
    source.headers = block;
    out.push_back(std::move(source));
    return;
  }
  const Json* index = member(payload, "definition_index");
  // All definitions share the one video address and header block; the "definition" query parameter
  // tells them apart.
  for (const auto& [key, value] : list->items()) {
    std::string label;
    if (value.is_string()) label = std::string(support::trim(value.get_ref<const std::string&>()));
    if (label.empty()) label = "云端转码";
    auto [w, h] = definition_size(label, width, height);
    std::string definition = key;
    // The index can replace the value sent in the query, but the id keeps the key: with key "3"
    // and index entry "abc", the source is "definition-3" and its address asks for definition=abc.
    if (index != nullptr && index->is_object()) {
      if (auto named = text_of(member(*index, key))) definition = std::move(*named);
    }
    CloudVideoSource source;
    source.id = "definition-" + key;
    // The label of a definition source is its label text, as the service
    // names the quality.
    source.label = label;
    source.width = w;
    source.height = h;
    // When the parameter cannot be appended, the source falls back to the plain address.
    source.url =
        support::append_query_pairs(video_url, {{"definition", definition}}).value_or(video_url);
    source.headers = block;
    out.push_back(std::move(source));
  }
}

}  // namespace

std::optional<std::uint64_t> read_definition_number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return read_unsigned_value(*value);
}

// Since 0 stands for a missing or unreadable size, callers cannot tell it from a size given as 0.
std::uint64_t read_size(const Json* value) {
  return read_definition_number(value).value_or(0);
}

CloudVideoSources parse_video_source_list(const CloudServices& services, const Json& array) {
  CloudVideoSources sources;
  if (!array.is_array()) return sources;
  IdCounter counter;
  for (const auto& element : array) {
    if (auto source = parse_video_source_entry(services, element, counter)) {
      sources.push_back(std::move(*source));
    }
  }
  sort_video_sources(sources);
  return sources;
}

CloudVideoSources parse_open_video_sources(const CloudServices& services, const Json& response) {
  const Json& payload = payload_of(response);
  CloudVideoSources sources;
  if (payload.is_array()) {
    sources = parse_video_source_list(services, payload);
  } else if (payload.is_object()) {
    // Here "video_url" counts only when it holds an array; the web reader below takes the same key
    // as a single text.
    append_arrays(services, payload,
                  {"video_url", "video_list", "video_url_list", "url_list", "list", "urls"},
                  sources);
  }
  sort_and_drop_repeated_urls(sources);
  return sources;
}

CloudVideoSources parse_video_sources(const CloudServices& services, const Json& response,
                                      std::string_view cookie) {
  const Json& payload = payload_of(response);
  CloudVideoSources sources;
  if (payload.is_array()) {
    sources = parse_video_source_list(services, payload);
  } else if (payload.is_object()) {
    append_arrays(services, payload, {"video_list", "video_url_list", "url_list", "list", "urls"},
                  sources);
    std::uint64_t width = read_size(member(payload, "width"));
    std::uint64_t height = read_size(member(payload, "height"));
    if (auto video_url = text_of(member(payload, "video_url"))) {
      std::string block = cloud_playback_headers(services, &payload);
      append_definition_sources(payload, *video_url, block, width, height, sources);
    }
    // The keys are tried in this order and the first http(s) address ends the loop. A value that
    // is not such an address is skipped, so a later key can still serve.
    for (const char* key : {"origin_file_url", "origin_url", "download_url"}) {
      auto url = text_of(member(payload, key));
      if (!url || !is_http_address(*url)) continue;
      append_origin_source(sources, *url, cloud_playback_headers(services, &payload));
      break;
    }
  }
  // Done once everything is collected, so array elements, definitions and the origin source are
  // all covered, and each block is judged by its own source's address.
  for (auto& source : sources) {
    source.headers = append_cookie_for_url(services, std::move(source.headers), source.url, cookie);
  }
  sort_and_drop_repeated_urls(sources);
  return sources;
}

}  // namespace zoz::cloudqel
