/*
 * Reads the JSON replies of two subtitle services into records and describes the two records the
 * application writes out itself. Each decode_* function hands a whole body to decode, which reads
 * it by the field table of the outermost record; its members lead on to further tables, as from
 * SearchResponse to SearchData, SearchAttributes and SearchFile. The reply tables share
 * reply_options, while SubtitleSearchResult and SubtitleDownloadProgress do without them. Every
 * table is a constant built on the first call of its record_table overload, so the tables need no
 * set-up order.
 */
#include "subtitles/subtitle_records.h"

#include <algorithm>
#include <cstdint>

#include "command/command.h"

namespace zoz::subtitles {
namespace {

using support::ArrayForm;
using support::DecodeError;
using support::field;
using support::Json;
using support::OrderedJson;
using support::Presence;
using support::RecordOptions;
using support::RecordTable;

// Marks members a reply may omit although their type is not std::optional; the optional ones
// (file_name, lang, sub) are listed without it and may be missing all the same.
constexpr auto kMayBeAbsent = Presence::may_be_absent;

// The reading rules of every reply record; `required` is the number of
// leading members the array form must give.
constexpr RecordOptions reply_options(std::size_t required) {
  // The array form is read by position, which makes the order of the fields in each reply table
  // part of the format. With `required` at 1, SearchFile takes [7] as file_id 7 and refuses [].
  return {.duplicate_keys = support::DuplicateKeys::refuse_listed,
          .array_form = ArrayForm::leading_fields(required)};
}

// A count is an integer the parser read as unsigned: "-0" is none.
DecodeError read_count(const Json& value, std::uint64_t& out, const support::ReadScope& scope) {
  // Negative integers end here too, with an error that shows the value; unsigned integers and all
  // other JSON types go on to read_json_value, which decides about them.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return "invalid value: " + support::describe_json_value(value) + ", expected u64";
  }
  return support::read_json_value(value, out, scope);
}

// Reply needs a record_table overload, by whose rules the body is read. Nothing comes back half
// filled: one bad member deep in a list loses the complete reply.
template <class Reply>
std::optional<Reply> decode(std::string_view body) {
  Reply reply{};
  // A true result is an error, whose text is dropped here, so callers learn only that the body was
  // refused. keep_first matters for keys repeated inside free JSON values such as `error`; keys
  // listed in a table still fall under refuse_listed.
  if (support::read_json_text(body, reply,
                              {.repeated_keys = support::RepeatedKeys::keep_first})) {
    return std::nullopt;
  }
  return reply;
}

}  // namespace

const RecordTable<SubtitleSearchResult>& record_table(support::RecordTag<SubtitleSearchResult>) {
  using R = SubtitleSearchResult;
  static const RecordTable<R> table("SubtitleSearchResult", {
                                                                field<&R::id>("id"),
                                                                field<&R::file_id>("fileId"),
                                                                field<&R::file_name>("fileName"),
                                                                field<&R::title>("title"),
                                                                field<&R::detail>("detail"),
                                                                field<&R::language>("language"),
                                                                field<&R::format>("format"),
                                                                field<&R::rating>("rating"),
                                                            });
  return table;
}

std::string subtitle_search_results_to_json(const std::vector<SubtitleSearchResult>& results) {
  return command::answer_json(results);
}

// The byte counts are stored as they came, and only the percentage uses a capped count: 1500 of
// 1000 bytes gives 100 percent with downloaded_bytes still 1500, and 1 of 3 gives 33. A missing or
// zero total leaves `percent` empty, which also keeps zero out of the division.
SubtitleDownloadProgress make_download_progress(std::string request_id, std::uint64_t downloaded,
                                                std::optional<std::uint64_t> total,
                                                std::string state) {
  SubtitleDownloadProgress progress{std::move(request_id), downloaded, total, std::nullopt,
                                    std::move(state)};
  if (total && *total > 0) {
    // The cap also protects the divided-first branch below: there `*total` is at least as large as
    // `shown`, so `*total / 100` cannot be zero.
    std::uint64_t shown = std::min(downloaded, *total);
    // Counts beyond what a multiplication by 100 holds are divided first.
    std::uint64_t percent = shown <= UINT64_MAX / 100 ? shown * 100 / *total
                                                      : shown / (*total / 100);
    progress.percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 100));
  }
  return progress;
}

const RecordTable<SubtitleDownloadProgress>& record_table(
    support::RecordTag<SubtitleDownloadProgress>) {
  using P = SubtitleDownloadProgress;
  static const RecordTable<P> table("SubtitleDownloadProgress",
                                    {
                                        field<&P::request_id>("requestId"),
                                        field<&P::downloaded_bytes>("downloadedBytes"),
                                        field<&P::total_bytes>("totalBytes"),
                                        field<&P::percent>("percent"),
                                        field<&P::state>("state"),
                                    });
  return table;
}

// ---- OpenSubtitles ----

const RecordTable<SearchFile>& record_table(support::RecordTag<SearchFile>) {
  static const RecordTable<SearchFile> table("SearchFile",
                                             {
                                                 field<&SearchFile::file_id>("file_id"),
                                                 field<&SearchFile::file_name>("file_name"),
                                             },
                                             reply_options(1));
  return table;
}

// Every member may be missing, so {} and [] both give a record of defaults, but a null or wrongly
// typed member still fails it. download_count goes through read_count for its stricter rule on
// integers.
const RecordTable<SearchAttributes>& record_table(support::RecordTag<SearchAttributes>) {
  using A = SearchAttributes;
  static const RecordTable<A> table(
      "SearchAttributes",
      {
          field<&A::language>("language", kMayBeAbsent),
          field<&A::release>("release", kMayBeAbsent),
          field<&A::download_count>(
              "download_count", support::custom_codec<std::uint64_t, &read_count>(), kMayBeAbsent),
          field<&A::ratings>("ratings", kMayBeAbsent),
          field<&A::files>("files", kMayBeAbsent),
      },
      reply_options(0));
  return table;
}

// An entry without attributes fails, and with it the reply that holds it, while an empty
// "attributes" object is enough.
const RecordTable<SearchData>& record_table(support::RecordTag<SearchData>) {
  static const RecordTable<SearchData> table("SearchData",
                                             {
                                                 field<&SearchData::id>("id"),
                                                 field<&SearchData::attributes>("attributes"),
                                             },
                                             reply_options(2));
  return table;
}

// {} reads as a search without hits, since `data` may be absent; a null `data` is refused.
const RecordTable<SearchResponse>& record_table(support::RecordTag<SearchResponse>) {
  static const RecordTable<SearchResponse> table(
      "SearchResponse", {field<&SearchResponse::data>("data", kMayBeAbsent)}, reply_options(0));
  return table;
}

const RecordTable<DownloadResponse>& record_table(support::RecordTag<DownloadResponse>) {
  static const RecordTable<DownloadResponse> table(
      "DownloadResponse",
      {
          field<&DownloadResponse::link>("link"),
          field<&DownloadResponse::file_name>("file_name"),
      },
      reply_options(1));
  return table;
}

// ---- ASSRT ----

const RecordTable<AssrtFile>& record_table(support::RecordTag<AssrtFile>) {
  static const RecordTable<AssrtFile> table("AssrtFile",
                                            {
                                                field<&AssrtFile::f>("f", kMayBeAbsent),
                                                field<&AssrtFile::url>("url", kMayBeAbsent),
                                            },
                                            reply_options(0));
  return table;
}

const RecordTable<AssrtLanguage>& record_table(support::RecordTag<AssrtLanguage>) {
  static const RecordTable<AssrtLanguage> table(
      "AssrtLanguage", {field<&AssrtLanguage::desc>("desc", kMayBeAbsent)}, reply_options(0));
  return table;
}

// A null `lang` is accepted and leaves it empty, whereas null in a member marked kMayBeAbsent
// fails the record: the mark covers absence, not null.
const RecordTable<AssrtSubtitle>& record_table(support::RecordTag<AssrtSubtitle>) {
  using S = AssrtSubtitle;
  static const RecordTable<S> table("AssrtSubtitle",
                                    {
                                        field<&S::id>("id"),
                                        field<&S::native_name>("native_name", kMayBeAbsent),
                                        field<&S::videoname>("videoname", kMayBeAbsent),
                                        field<&S::subtype>("subtype", kMayBeAbsent),
                                        field<&S::upload_time>("upload_time", kMayBeAbsent),
                                        field<&S::vote_score>("vote_score", kMayBeAbsent),
                                        field<&S::release_site>("release_site", kMayBeAbsent),
                                        field<&S::filename>("filename", kMayBeAbsent),
                                        field<&S::url>("url", kMayBeAbsent),
                                        field<&S::lang>("lang"),
                                        field<&S::filelist>("filelist", kMayBeAbsent),
                                    },
                                    reply_options(1));
  return table;
}

const RecordTable<AssrtSubPayload>& record_table(support::RecordTag<AssrtSubPayload>) {
  static const RecordTable<AssrtSubPayload> table(
      "AssrtSubPayload", {field<&AssrtSubPayload::subs>("subs", kMayBeAbsent)}, reply_options(0));
  return table;
}

// `sub` is typed here, so a body whose "subs" is an object instead of a list is refused as a
// whole, along with its status and error.
const RecordTable<AssrtResponse>& record_table(support::RecordTag<AssrtResponse>) {
  static constexpr std::string_view kErrorAliases[] = {"errmsg", "message"};
  static const RecordTable<AssrtResponse> table(
      "AssrtResponse",
      {
          field<&AssrtResponse::status>("status", kMayBeAbsent),
          field<&AssrtResponse::error>("error", kMayBeAbsent).also_named(kErrorAliases),
          field<&AssrtResponse::sub>("sub"),
      },
      reply_options(0));
  return table;
}

// `sub` is not listed, so it is skipped whatever its shape: {"status":5,"sub":{"subs":{}}} gives
// status 5 here, while decode_assrt_response refuses it. The aliases must stay the same as in
// AssrtResponse for both to find the same error.
const RecordTable<AssrtStatusReply>& record_table(support::RecordTag<AssrtStatusReply>) {
  static constexpr std::string_view kErrorAliases[] = {"errmsg", "message"};
  static const RecordTable<AssrtStatusReply> table(
      "AssrtStatusReply",
      {
          field<&AssrtStatusReply::status>("status", kMayBeAbsent),
          field<&AssrtStatusReply::error>("error", kMayBeAbsent).also_named(kErrorAliases),
      },
      reply_options(0));
  return table;
}

std::optional<SearchResponse> decode_search_response(std::string_view body) {
  return decode<SearchResponse>(body);
}

std::optional<DownloadResponse> decode_download_response(std::string_view body) {
  return decode<DownloadResponse>(body);
}

// A value means only that the body has the right form; a well-formed reply can still report a
// failure, so status and error have to be looked at.
std::optional<AssrtResponse> decode_assrt_response(std::string_view body) {
  return decode<AssrtResponse>(body);
}

std::optional<AssrtStatusReply> decode_assrt_status(std::string_view body) {
  return decode<AssrtStatusReply>(body);
}

}  // namespace zoz::subtitles
