/*
 * Defines how each record of the video library is read from JSON and written back, as one table
 * that pairs struct members with their JSON keys. A caller picks a table by passing the record's
 * tag type to the overloaded record_table, and each overload builds its table on the first call
 * and returns the same one afterwards. The order of the fields matters as well as their names,
 * since entries and sources also have an array form that goes by position. An entry's metadata
 * passes through a codec of its own, which sets a default role before the ordinary table takes
 * over.
 */
#include "library/library_records.h"

namespace zoz::library {
namespace {

using support::field;
using support::FieldCodec;
using support::JsonCursor;
using support::Presence;
using support::RecordTable;
using support::RecordTag;

// Given to members that are not std::optional and so have no empty state of their own, such as
// lists, flags and nested records, where a text without the key must still be readable.
constexpr Presence kMayBeAbsent = Presence::may_be_absent;
constexpr Presence kRequired = Presence::required;

// An entry's array form names its first 28 members, the ones it had before
// the episode's numbers came; those may follow.
constexpr std::size_t kEntryArrayValues = 28;
// Only the array form differs from the common options. The rule for duplicate keys is taken over
// from kLibraryRecordOptions, so a change there reaches entries too.
constexpr support::RecordOptions kEntryOptions = {
    .duplicate_keys = kLibraryRecordOptions.duplicate_keys,
    .array_form = support::ArrayForm::leading_fields(kEntryArrayValues),
};

// An entry's metadata: an object without `mediaRole` holds "main", while an
// entry without `metadata` keeps the empty record (whose role is empty). A
// copy from text to text takes only objects naming every key, `mediaRole`
// among them, so it copies the metadata as any record.
const support::RecordLayout& metadata_layout() { return record_table(RecordTag<LibraryMetadata>{}); }

// Type-erased reader for the `metadata` member: `member` must point to a LibraryMetadata, which
// holds because the function is only placed in a Codec of that type. It runs only when an entry
// has the key, which is why an entry without it keeps an empty role.
support::DecodeError read_metadata(const FieldCodec&, const support::Json& value, void* member,
                                   const support::ReadScope& scope) {
  // The default must be set before the read, so that a `mediaRole` in the text can replace it. An
  // object with only `tags` ends with "main", while one with `mediaRole` "extra" ends with
  // "extra"; setting it afterwards would turn both into "main".
  static_cast<LibraryMetadata*>(member)->media_role = kMainRole;
  return metadata_layout().read(value, member, scope);
}

// The counterpart for reading straight from a cursor instead of a parsed value. It must set the
// same default as read_metadata, or the same text would give a different role depending on the way
// it was read.
bool scan_metadata(const FieldCodec&, JsonCursor& in, void* member) {
  static_cast<LibraryMetadata*>(member)->media_role = kMainRole;
  return metadata_layout().scan(in, member);
}

// Only the two reading functions are special; writing, printing and copying use the general record
// functions. The pointers are matched by position, so each has to stay in its slot.
constexpr support::Codec<LibraryMetadata> kMetadataCodec{FieldCodec{
    &read_metadata, &support::record_detail::write_record, &metadata_layout, &scan_metadata,
    &support::record_detail::print_record, &support::record_detail::copy_record,
    &support::record_detail::written_record}};

}  // namespace

const RecordTable<LibraryPerson>& record_table(RecordTag<LibraryPerson>) {
  using P = LibraryPerson;
  // A function-local static is built once, on first use, even when several threads arrive
  // together, and the returned reference stays valid until the program ends. The tables below rely
  // on the same rule.
  static const RecordTable<P> table("LibraryPerson",
                                    {
                                        field<&P::name>("name"),
                                        field<&P::role>("role"),
                                        field<&P::profile_url>("profileUrl"),
                                    },
                                    kLibraryRecordOptions);
  return table;
}

const RecordTable<LibraryTechnicalInfo>& record_table(RecordTag<LibraryTechnicalInfo>) {
  using T = LibraryTechnicalInfo;
  // `hasSubtitleHint` is the one member here that is no optional, and so the only one marked as
  // allowed to be absent.
  static const RecordTable<T> table(
      "LibraryTechnicalInfo",
      {
          field<&T::resolution>("resolution"),
          field<&T::hdr>("hdr"),
          field<&T::video_codec>("videoCodec"),
          field<&T::audio_codec>("audioCodec"),
          field<&T::edition>("edition"),
          field<&T::has_subtitle_hint>("hasSubtitleHint", kMayBeAbsent),
      },
      kLibraryRecordOptions);
  return table;
}

const RecordTable<LibraryMetadata>& record_table(RecordTag<LibraryMetadata>) {
  using M = LibraryMetadata;
  // The marked fields are exactly the members that are not std::optional: the lists, the role and
  // the technical record. A new member of such a type needs the mark if metadata stored without it
  // is to remain readable.
  static const RecordTable<M> table(
      "LibraryMetadata",
      {
          field<&M::certification>("certification"),
          field<&M::collection_id>("collectionId"),
          field<&M::collection_name>("collectionName"),
          field<&M::production_companies>("productionCompanies", kMayBeAbsent),
          field<&M::countries>("countries", kMayBeAbsent),
          field<&M::original_language>("originalLanguage"),
          field<&M::languages>("languages", kMayBeAbsent),
          field<&M::tags>("tags", kMayBeAbsent),
          // Absent: "main" (kMetadataCodec sets it before the object is read).
          field<&M::media_role>("mediaRole", kMayBeAbsent),
          field<&M::extra_type>("extraType"),
          field<&M::technical>("technical", kMayBeAbsent),
          field<&M::sidecar_subtitles>("sidecarSubtitles", kMayBeAbsent),
          field<&M::sidecar_poster>("sidecarPoster"),
          field<&M::artwork_source>("artworkSource"),
          field<&M::nfo_path>("nfoPath"),
          field<&M::locked_fields>("lockedFields", kMayBeAbsent),
      },
      kLibraryRecordOptions);
  return table;
}

const RecordTable<LibraryEntry>& record_table(RecordTag<LibraryEntry>) {
  using E = LibraryEntry;
  // The key texts are the stored format, so renaming a C++ member is harmless but changing a key
  // is not. Position counts too: in the array form `addedAt` is value 28, `season` 29 and
  // `episode` 30. A field inserted earlier would shift every later value of a stored array into
  // the wrong member, so new ones belong at the end.
  static const RecordTable<E> table(
      "LibraryEntry",
      {
          field<&E::id>("id"),
          field<&E::file_name>("fileName"),
          field<&E::title>("title"),
          field<&E::match_name>("matchName"),
          field<&E::episode_title>("episodeTitle"),
          field<&E::original_title>("originalTitle"),
          field<&E::tmdb_id>("tmdbId"),
          field<&E::year>("year"),
          field<&E::kind>("kind"),
          field<&E::rating>("rating", kShortestDoubleCodec),
          field<&E::genres>("genres"),
          field<&E::overview>("overview"),
          field<&E::poster_url>("posterUrl"),
          field<&E::backdrop_url>("backdropUrl"),
          field<&E::director>("director"),
          field<&E::cast>("cast"),
          field<&E::source_id>("sourceId"),
          field<&E::source_type>("sourceType"),
          field<&E::source_path>("sourcePath"),
          field<&E::directory>("directory"),
          field<&E::size>("size"),
          field<&E::pick_code>("pickCode"),
          field<&E::cloud_parent_id>("cloudParentId"),
          field<&E::thumbnail>("thumbnail"),
          field<&E::metadata>("metadata", kMetadataCodec, kMayBeAbsent),
          field<&E::scrape_state>("scrapeState"),
          field<&E::scrape_error>("scrapeError"),
          field<&E::added_at>("addedAt"),
          field<&E::season>("season").left_out_when_none(),
          field<&E::episode>("episode").left_out_when_none(),
      },
      kEntryOptions);
  return table;
}

const RecordTable<LibrarySource>& record_table(RecordTag<LibrarySource>) {
  using S = LibrarySource;
  // The array form of the stores written before rootDevice was kept has
  // one value less.
  static constexpr support::RecordOptions kSourceOptions = {
      .duplicate_keys = kLibraryRecordOptions.duplicate_keys,
      .array_form = support::ArrayForm::leading_fields(15),
  };
  // Sixteen fields, of which the array form requires the first fifteen, up to `lastScrapeAt`.
  // `rootDevice` must therefore stay last, and a further field would have to follow it.
  static const RecordTable<S> table("LibrarySource",
                                    {
                                        field<&S::id>("id"),
                                        field<&S::name>("name"),
                                        field<&S::source_type>("sourceType"),
                                        field<&S::root>("root"),
                                        field<&S::root_id>("rootId"),
                                        field<&S::added_at>("addedAt"),
                                        field<&S::scan_state>("scanState"),
                                        field<&S::scan_error>("scanError"),
                                        field<&S::last_scan_at>("lastScanAt"),
                                        field<&S::scrape_state>("scrapeState"),
                                        field<&S::scrape_error>("scrapeError"),
                                        field<&S::scrape_total>("scrapeTotal"),
                                        field<&S::scraped_count>("scrapedCount"),
                                        field<&S::matched_count>("matchedCount"),
                                        field<&S::last_scrape_at>("lastScrapeAt"),
                                        field<&S::root_device>("rootDevice"),
                                    },
                                    kSourceOptions);
  return table;
}

const RecordTable<CloudScanDirectory>& record_table(RecordTag<CloudScanDirectory>) {
  using D = CloudScanDirectory;
  // `directory` is a plain text and is marked required, whereas `parentId` is an optional and may
  // be none, as it is for a folder whose key is "root".
  static const RecordTable<D> table("CloudScanDirectory",
                                    {
                                        field<&D::parent_id>("parentId"),
                                        field<&D::directory>("directory", kRequired),
                                    },
                                    kLibraryRecordOptions);
  return table;
}

const RecordTable<CloudMedia>& record_table(RecordTag<CloudMedia>) {
  using C = CloudMedia;
  // The common options apply here without a leading-fields array form, unlike the tables for
  // entries and sources.
  static const RecordTable<C> table("CloudMedia",
                                    {
                                        field<&C::id>("id"),
                                        field<&C::name>("name"),
                                        field<&C::path>("path"),
                                        field<&C::directory>("directory"),
                                        field<&C::size>("size"),
                                        field<&C::pick_code>("pickCode"),
                                        field<&C::parent_id>("parentId"),
                                        field<&C::thumbnail>("thumbnail"),
                                    },
                                    kLibraryRecordOptions);
  return table;
}

}  // namespace zoz::library
