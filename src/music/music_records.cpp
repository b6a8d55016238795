/*
 * Holds the field tables of the music records and the functions that read and write the records
 * through them. A `record_table` overload, picked by its tag type, returns the one table of its
 * record, and the readers and writers are mostly single calls of `scan_json` or `print_json`. The
 * scan root is handled by hand because it is a variant: its kind is read first, the kind picks the
 * table of the local or the cloud root, and that table reads the rest. Writing goes the same way,
 * the kind and then the table's members. The order of the fields in a table is part of the format,
 * as the array form goes by position.
 */
#include "music/music_records.h"

#include <optional>

namespace zoz::music {
namespace {

using support::field;
using support::Presence;
using support::RecordTable;
using support::RecordTag;

// For members that are not std::optional but whose key an object may still leave out. The member
// then keeps its default: `source_type` stays the cloud type, a list stays empty.
constexpr Presence kMayBeAbsent = Presence::may_be_absent;

// The scan root's variant in its reading: the kind, then the variant's
// members by its table.
template <class Root>
bool read_root_members(JsonCursor& in, std::string_view object, Root& out) {
  // The object again, by the variant's table: "kind" is a key it does not
  // list, so it is skipped there.
  JsonCursor members(object);
  // Filled apart from `out`, so a fault halfway leaves the caller's root as it was.
  Root root{};
  // The fault arose in the inner cursor, but callers look only at `in`, so its text is carried
  // over.
  if (!support::scan_json(members, root)) return in.fail(members.error());
  out = std::move(root);
  return true;
}

// Reads what follows the kind in the array form. The cursor must already stand inside the array,
// just past the kind. The position of a value is its index in the table: for a local root, 0 is
// root, 1 current, 2 label and 3 source_id.
template <class Root>
bool read_root_values(JsonCursor& in, Root& out) {
  const support::RecordLayout& layout = record_table(RecordTag<Root>{});
  Root root{};
  std::size_t count = 0;
  while (in.next_element()) {
    // The bound is tested first, so `scan_field` is not asked for an index past the table. A cloud
    // root has three fields, so a fourth value after the kind meets count 3 and is refused.
    if (count >= layout.fields().size() || !layout.scan_field(count, in, &root)) {
      return in.fail("invalid scan root");
    }
    ++count;
  }
  // The loop ends both at the closing bracket and on a fault in the text. A fault has to be told
  // apart before the count is judged, or broken text would be reported as a wrong number of
  // values.
  if (in.failed()) return false;
  // Too few values are refused as well: "local" followed by two texts stops at count 2 of 4. In
  // this form an optional value still needs its place.
  if (count != layout.fields().size()) return in.fail("invalid scan root");
  out = std::move(root);
  return true;
}

// Sets the fault on the cursor and hands back the result of `fail`, so that both forms of the scan
// root end with the same message. The kinds are compared exactly, so "Local" lands here too.
bool unknown_variant(JsonCursor& in, std::string_view kind) {
  return in.fail("unknown variant `" + std::string(kind) + "`, expected `cloud` or `local`");
}

}  // namespace

const RecordTable<TrackRow>& record_table(RecordTag<TrackRow>) {
  using T = TrackRow;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; the language makes this first building safe across threads. An array must give all 22
  // values in this order, so a field added, removed or moved changes which arrays still read and
  // what their values mean.
  static const RecordTable<T> table(
      "TrackRow",
      {
          field<&T::file_id>("fileId"),
          field<&T::pick_code>("pickCode"),
          field<&T::name>("name"),
          field<&T::title>("title"),
          field<&T::artist>("artist"),
          field<&T::album>("album"),
          field<&T::cover>("cover"),
          field<&T::album_cover>("albumCover"),
          field<&T::duration_ms>("durationMs"),
          field<&T::format>("format"),
          field<&T::track_no>("trackNo"),
          field<&T::state>("state"),
          field<&T::size>("size"),
          field<&T::artist_display>("artistDisplay"),
          field<&T::parent_id>("parentId"),
          field<&T::path>("path"),
          // Absent: a cloud track (the member's default).
          field<&T::source_type>("sourceType", kMayBeAbsent),
          field<&T::source_id>("sourceId"),
          field<&T::updated_at>("updatedAt"),
          field<&T::artist_image>("artistImage"),
          field<&T::lyric>("lyric"),
          field<&T::lyric_source>("lyricSource"),
      },
      kMusicRecordOptions);
  return table;
}

const RecordTable<MusicFolder>& record_table(RecordTag<MusicFolder>) {
  using F = MusicFolder;
  // The array form of the stores written before rootDevice was kept has
  // one value less.
  static constexpr support::RecordOptions kFolderOptions = {
      .duplicate_keys = kMusicRecordOptions.duplicate_keys,
      .array_form = support::ArrayForm::leading_fields(5),
  };
  // `rootDevice` has to stay behind the five leading fields: an array of five values fills cid to
  // addedAt and leaves `root_device` at none. A new field put before it would shift the values of
  // the arrays already stored.
  static const RecordTable<F> table("MusicFolder",
                                    {
                                        field<&F::cid>("cid"),
                                        field<&F::label>("label"),
                                        field<&F::source_type>("sourceType", kMayBeAbsent),
                                        field<&F::root>("root"),
                                        field<&F::added_at>("addedAt"),
                                        field<&F::root_device>("rootDevice"),
                                    },
                                    kFolderOptions);
  return table;
}

const RecordTable<FeaturedState>& record_table(RecordTag<FeaturedState>) {
  using F = FeaturedState;
  // With all four keys allowed to be absent, an empty object reads as four empty lists. The array
  // form is not so lenient and needs all four values.
  static const RecordTable<F> table(
      "FeaturedState",
      {
          field<&F::album_ids>("albumIds", kMayBeAbsent),
          field<&F::track_ids>("trackIds", kMayBeAbsent),
          field<&F::album_order_ids>("albumOrderIds", kMayBeAbsent),
          field<&F::artist_order_ids>("artistOrderIds", kMayBeAbsent),
      },
      kMusicRecordOptions);
  return table;
}

const RecordTable<LocalScanRoot>& record_table(RecordTag<LocalScanRoot>) {
  using R = LocalScanRoot;
  // "kind" is left out on purpose: `read_root_members` counts on it being skipped as an unknown
  // key, and `print_scan_root` writes it itself. The keys here are spelled with underscores
  // (source_id), unlike the sourceId of a track.
  static const RecordTable<R> table("LocalScanRoot",
                                    {
                                        field<&R::root>("root"),
                                        field<&R::current>("current"),
                                        field<&R::label>("label"),
                                        field<&R::source_id>("source_id"),
                                    },
                                    kMusicRecordOptions);
  return table;
}

const RecordTable<CloudScanRoot>& record_table(RecordTag<CloudScanRoot>) {
  using R = CloudScanRoot;
  // Only the label must be there: an object with just the kind "cloud" and a label reads with
  // `parent_id` none, which means the drive's top folder, and `source_id` none.
  static const RecordTable<R> table("CloudScanRoot",
                                    {
                                        field<&R::parent_id>("parent_id"),
                                        field<&R::label>("label", Presence::required),
                                        field<&R::source_id>("source_id"),
                                    },
                                    kMusicRecordOptions);
  return table;
}

const RecordTable<MusicScanStats>& record_table(RecordTag<MusicScanStats>) {
  using S = MusicScanStats;
  // No options are passed here or in the tables that follow, down to the unmatched track, so
  // reading by one of them would go by the defaults of `RecordTable` and not by
  // `kMusicRecordOptions`.
  static const RecordTable<S> table("MusicScanStats", {
                                                          field<&S::pending>("pending"),
                                                          field<&S::tagged>("tagged"),
                                                          field<&S::fingerprinting>("fingerprinting"),
                                                          field<&S::enriched>("enriched"),
                                                          field<&S::unmatched>("unmatched"),
                                                          field<&S::total>("total"),
                                                      });
  return table;
}

const RecordTable<MusicScanProgress>& record_table(RecordTag<MusicScanProgress>) {
  using P = MusicScanProgress;
  static const RecordTable<P> table("MusicScanProgress", {
                                                             field<&P::phase>("phase"),
                                                             field<&P::current>("current"),
                                                             field<&P::total>("total"),
                                                             field<&P::label>("label"),
                                                         });
  return table;
}

const RecordTable<MusicLibraryState>& record_table(RecordTag<MusicLibraryState>) {
  using L = MusicLibraryState;
  // The folders, the stats and the resume state are records with tables of their own, so a key
  // changed in the folder table changes both the folder store and this answer.
  static const RecordTable<L> table("MusicLibraryState", {
                                                             field<&L::base_dir>("baseDir"),
                                                             field<&L::folders>("folders"),
                                                             field<&L::stats>("stats"),
                                                             field<&L::scan_resume>("scanResume"),
                                                         });
  return table;
}

const RecordTable<MusicAlbum>& record_table(RecordTag<MusicAlbum>) {
  using A = MusicAlbum;
  static const RecordTable<A> table("MusicAlbum", {
                                                      field<&A::id>("id"),
                                                      field<&A::title>("title"),
                                                      field<&A::artist>("artist"),
                                                      field<&A::artist_id>("artistId"),
                                                      field<&A::cover>("cover"),
                                                      field<&A::year>("year"),
                                                      field<&A::fallback_cover>("fallbackCover"),
                                                      field<&A::track_count>("trackCount"),
                                                  });
  return table;
}

const RecordTable<MusicArtist>& record_table(RecordTag<MusicArtist>) {
  using A = MusicArtist;
  static const RecordTable<A> table("MusicArtist", {
                                                       field<&A::id>("id"),
                                                       field<&A::name>("name"),
                                                       field<&A::image>("image"),
                                                       field<&A::fallback_cover>("fallbackCover"),
                                                       field<&A::track_count>("trackCount"),
                                                       field<&A::album_count>("albumCount"),
                                                   });
  return table;
}

const RecordTable<MusicFeatured>& record_table(RecordTag<MusicFeatured>) {
  using F = MusicFeatured;
  // Carries whole albums and tracks, where `FeaturedState` keeps only their ids.
  static const RecordTable<F> table(
      "MusicFeatured", {field<&F::albums>("albums"), field<&F::tracks>("tracks")});
  return table;
}

const RecordTable<MusicScanResult>& record_table(RecordTag<MusicScanResult>) {
  using R = MusicScanResult;
  static const RecordTable<R> table("MusicScanResult", {
                                                           field<&R::added>("added"),
                                                           field<&R::tagged>("tagged"),
                                                           field<&R::unmatched>("unmatched"),
                                                           field<&R::removed>("removed"),
                                                           field<&R::cancelled>("cancelled"),
                                                           field<&R::skipped>("skipped"),
                                                           field<&R::notices>("notices"),
                                                       });
  return table;
}

const RecordTable<MusicUnmatchedTrack>& record_table(RecordTag<MusicUnmatchedTrack>) {
  using U = MusicUnmatchedTrack;
  static const RecordTable<U> table("MusicUnmatchedTrack", {
                                                               field<&U::file_id>("fileId"),
                                                               field<&U::pick_code>("pickCode"),
                                                               field<&U::name>("name"),
                                                               field<&U::folder_cid>("folderCid"),
                                                               field<&U::reason>("reason"),
                                                               field<&U::size>("size"),
                                                           });
  return table;
}

// The song argument: an object with the four texts (required) and
// durationMs (absent or null: unknown), or an array of the five values.
const RecordTable<MusicLyricSong>& record_table(RecordTag<MusicLyricSong>) {
  using S = MusicLyricSong;
  // Only the array form is set here, so repeated keys are treated by the default of
  // `RecordOptions`, not by the refusal that `kMusicRecordOptions` asks for.
  static const RecordTable<S> table("MusicLyricSong",
                                    {
                                        field<&S::title>("title"),
                                        field<&S::artist>("artist"),
                                        field<&S::lyric>("lyric"),
                                        field<&S::source>("source"),
                                        field<&S::duration_ms>("durationMs"),
                                    },
                                    {.array_form = support::ArrayForm::every_field()});
  return table;
}

bool read_track(JsonCursor& in, TrackRow& out) { return support::scan_json(in, out); }
bool read_folder(JsonCursor& in, MusicFolder& out) { return support::scan_json(in, out); }
bool read_featured(JsonCursor& in, FeaturedState& out) { return support::scan_json(in, out); }

// The kind decides which table reads the rest. In an array it must come first, so one pass is
// enough; in an object it may stand anywhere, so the object is gone through twice. `out` is
// assigned only after a variant has been read in full.
bool read_scan_root(JsonCursor& in, MusicScanRoot& out) {
  if (in.peek() == '[') {
    // The array form: the kind, then the variant's values in order.
    if (!in.begin_array()) return false;
    // No element means either a fault, whose message is kept, or an empty array, which gets the
    // missing kind as its fault.
    if (!in.next_element()) return in.failed() ? false : in.fail("missing field `kind`");
    std::string kind;
    if (!in.read_string(kind)) return false;
    if (kind == "local") {
      LocalScanRoot root;
      // Goes on with the same cursor, which now stands behind the kind, and runs to the end of the
      // array.
      if (!read_root_values(in, root)) return false;
      out = std::move(root);
      return true;
    }
    if (kind == "cloud") {
      CloudScanRoot root;
      if (!read_root_values(in, root)) return false;
      out = std::move(root);
      return true;
    }
    return unknown_variant(in, kind);
  }
  // The object form: its kind first, wherever it stands, then its members
  // by the variant's table.
  if (in.peek() != '{') return in.fail("expected an object");
  std::string_view object;
  // Moves `in` past the whole object once and keeps a view of its text, over which the two passes
  // run with cursors of their own. The view owns nothing, so the text under `in` must live until
  // both are done.
  if (!in.capture_value(object)) return false;
  JsonCursor keys(object);
  std::optional<std::string> kind;
  std::string key;
  keys.begin_object();
  while (keys.next_key(key)) {
    // The whole value is passed over, so a "kind" inside a nested object does not count. A fault
    // met while skipping is picked up by the check after the loop.
    if (key != "kind") {
      keys.skip_value();
      continue;
    }
    // This has to be caught here, since the variant's table does not list "kind" and would skip a
    // second one. The test is whether a kind was seen, not whether it has text, so an empty first
    // kind followed by "local" is refused too.
    if (kind) return in.fail("duplicate field `kind`");
    if (!keys.read_string(kind.emplace())) return in.fail(keys.error());
  }
  // Comes before the test for a missing kind, so that a broken object is reported with its own
  // fault.
  if (keys.failed()) return in.fail(keys.error());
  if (!kind) return in.fail("missing field `kind`");
  if (*kind == "local") {
    LocalScanRoot root;
    if (!read_root_members(in, object, root)) return false;
    out = std::move(root);
    return true;
  }
  // For an object with label "A" followed by kind "cloud", the first pass skips the label and
  // finds the kind; the second reads the label and skips the kind.
  if (*kind == "cloud") {
    CloudScanRoot root;
    if (!read_root_members(in, object, root)) return false;
    out = std::move(root);
    return true;
  }
  return unknown_variant(in, *kind);
}

// The writers for the single records share this shape, a writer and a const record, because
// `write_list` and `compact_json` take them as function pointers. An added parameter would break
// those calls.
void write_track(JsonWriter& out, const TrackRow& track) { support::print_json(out, track); }
void write_folder(JsonWriter& out, const MusicFolder& folder) { support::print_json(out, folder); }
void write_featured(JsonWriter& out, const FeaturedState& featured) {
  support::print_json(out, featured);
}

void write_scan_root(JsonWriter& out, const MusicScanRoot& root) { print_scan_root(out, root); }

// Writes one flat object with the kind first: a cloud root labelled "A" with nothing else set
// gives kind, parent_id null, label "A", source_id null. `print_members` adds only the members, so
// the braces are written here.
void print_scan_root(support::JsonWriter& out, const MusicScanRoot& root) {
  out.begin_object();
  out.key("kind");
  if (const auto* local = std::get_if<LocalScanRoot>(&root)) {
    out.string("local");
    record_table(RecordTag<LocalScanRoot>{}).print_members(local, out);
  } else {
    // With two variants, what is not local must be cloud. A third would make `std::get` throw
    // here, so it needs its own branch, as well as one in each form of `read_scan_root`.
    const auto& cloud = std::get<CloudScanRoot>(root);
    out.string("cloud");
    record_table(RecordTag<CloudScanRoot>{}).print_members(&cloud, out);
  }
  out.end_object();
}

void write_stats(JsonWriter& out, const MusicScanStats& stats) { support::print_json(out, stats); }
void write_progress(JsonWriter& out, const MusicScanProgress& progress) {
  support::print_json(out, progress);
}
void write_library_state(JsonWriter& out, const MusicLibraryState& state) {
  support::print_json(out, state);
}
void write_album(JsonWriter& out, const MusicAlbum& album) { support::print_json(out, album); }
void write_artist(JsonWriter& out, const MusicArtist& artist) { support::print_json(out, artist); }
void write_featured_view(JsonWriter& out, const MusicFeatured& featured) {
  support::print_json(out, featured);
}
void write_scan_result(JsonWriter& out, const MusicScanResult& result) {
  support::print_json(out, result);
}
void write_unmatched(JsonWriter& out, const MusicUnmatchedTrack& track) {
  support::print_json(out, track);
}
void write_lyric_song(JsonWriter& out, const MusicLyricSong& song) {
  support::print_json(out, song);
}

// Decodes from a value already parsed, not from a cursor. The call names the support namespace and
// the template argument, so it reaches the general template and does not call this overload again.
support::DecodeError decode_json_value(const support::Json& value, MusicLyricSong& out) {
  return support::decode_json_value<MusicLyricSong>(value, out);
}

}  // namespace zoz::music
