#include "music/music_records.h"

#include <array>

namespace zoz::music {
namespace {

template <class Record>
using Fields = std::span<const JsonField<Record>>;

const JsonField<TrackRow> kTrackFields[] = {
    {"fileId", kRequired, read_field<&TrackRow::file_id>, write_field<&TrackRow::file_id>},
    {"pickCode", kRequired, read_field<&TrackRow::pick_code>, write_field<&TrackRow::pick_code>},
    {"name", kRequired, read_field<&TrackRow::name>, write_field<&TrackRow::name>},
    {"title", kOptional, read_field<&TrackRow::title>, write_field<&TrackRow::title>},
    {"artist", kOptional, read_field<&TrackRow::artist>, write_field<&TrackRow::artist>},
    {"album", kOptional, read_field<&TrackRow::album>, write_field<&TrackRow::album>},
    {"cover", kOptional, read_field<&TrackRow::cover>, write_field<&TrackRow::cover>},
    {"albumCover", kOptional, read_field<&TrackRow::album_cover>,
     write_field<&TrackRow::album_cover>},
    {"durationMs", kOptional, read_field<&TrackRow::duration_ms>,
     write_field<&TrackRow::duration_ms>},
    {"format", kOptional, read_field<&TrackRow::format>, write_field<&TrackRow::format>},
    {"trackNo", kOptional, read_field<&TrackRow::track_no>, write_field<&TrackRow::track_no>},
    {"state", kRequired, read_field<&TrackRow::state>, write_field<&TrackRow::state>},
    {"size", kRequired, read_field<&TrackRow::size>, write_field<&TrackRow::size>},
    {"artistDisplay", kOptional, read_field<&TrackRow::artist_display>,
     write_field<&TrackRow::artist_display>},
    {"parentId", kOptional, read_field<&TrackRow::parent_id>, write_field<&TrackRow::parent_id>},
    {"path", kOptional, read_field<&TrackRow::path>, write_field<&TrackRow::path>},
    // Absent: a cloud track (the member's default).
    {"sourceType", kOptional, read_field<&TrackRow::source_type>,
     write_field<&TrackRow::source_type>},
    {"sourceId", kOptional, read_field<&TrackRow::source_id>, write_field<&TrackRow::source_id>},
    {"updatedAt", kOptional, read_field<&TrackRow::updated_at>,
     write_field<&TrackRow::updated_at>},
    {"artistImage", kOptional, read_field<&TrackRow::artist_image>,
     write_field<&TrackRow::artist_image>},
    {"lyric", kOptional, read_field<&TrackRow::lyric>, write_field<&TrackRow::lyric>},
    {"lyricSource", kOptional, read_field<&TrackRow::lyric_source>,
     write_field<&TrackRow::lyric_source>},
};

const JsonField<MusicFolder> kFolderFields[] = {
    {"cid", kRequired, read_field<&MusicFolder::cid>, write_field<&MusicFolder::cid>},
    {"label", kRequired, read_field<&MusicFolder::label>, write_field<&MusicFolder::label>},
    {"sourceType", kOptional, read_field<&MusicFolder::source_type>,
     write_field<&MusicFolder::source_type>},
    {"root", kOptional, read_field<&MusicFolder::root>, write_field<&MusicFolder::root>},
    {"addedAt", kOptional, read_field<&MusicFolder::added_at>,
     write_field<&MusicFolder::added_at>},
};

const JsonField<FeaturedState> kFeaturedFields[] = {
    {"albumIds", kOptional, read_field<&FeaturedState::album_ids>,
     write_field<&FeaturedState::album_ids>},
    {"trackIds", kOptional, read_field<&FeaturedState::track_ids>,
     write_field<&FeaturedState::track_ids>},
    {"albumOrderIds", kOptional, read_field<&FeaturedState::album_order_ids>,
     write_field<&FeaturedState::album_order_ids>},
    {"artistOrderIds", kOptional, read_field<&FeaturedState::artist_order_ids>,
     write_field<&FeaturedState::artist_order_ids>},
};

const JsonField<LocalScanRoot> kLocalRootFields[] = {
    {"root", kRequired, read_field<&LocalScanRoot::root>, write_field<&LocalScanRoot::root>},
    {"current", kRequired, read_field<&LocalScanRoot::current>,
     write_field<&LocalScanRoot::current>},
    {"label", kRequired, read_field<&LocalScanRoot::label>, write_field<&LocalScanRoot::label>},
    {"source_id", kRequired, read_field<&LocalScanRoot::source_id>,
     write_field<&LocalScanRoot::source_id>},
};

const JsonField<CloudScanRoot> kCloudRootFields[] = {
    {"parent_id", kOptional, read_field<&CloudScanRoot::parent_id>,
     write_field<&CloudScanRoot::parent_id>},
    {"label", kRequired, read_field<&CloudScanRoot::label>, write_field<&CloudScanRoot::label>},
    {"source_id", kOptional, read_field<&CloudScanRoot::source_id>,
     write_field<&CloudScanRoot::source_id>},
};

void write_stats_fields(JsonWriter& out, const MusicScanStats& s) {
  out.begin_object();
  out.key("pending");
  out.u64(s.pending);
  out.key("tagged");
  out.u64(s.tagged);
  out.key("fingerprinting");
  out.u64(s.fingerprinting);
  out.key("enriched");
  out.u64(s.enriched);
  out.key("unmatched");
  out.u64(s.unmatched);
  out.key("total");
  out.u64(s.total);
  out.end_object();
}

// The members of a scan-root object, each kept as its raw text until the
// variant is known.
struct RawMember {
  std::string key;
  std::string_view value;
};

// The raw value of `key`: none when absent; a fault when named twice.
bool find_raw(JsonCursor& in, const std::vector<RawMember>& members, std::string_view key,
              std::optional<std::string_view>& out) {
  out.reset();
  for (const RawMember& member : members) {
    if (member.key != key) continue;
    if (out) return in.fail("duplicate field `" + std::string(key) + "`");
    out = member.value;
  }
  return true;
}

template <class Root, std::size_t N>
bool read_root_variant(JsonCursor& in, const std::vector<RawMember>& members,
                       const JsonField<Root> (&fields)[N], Root& out) {
  for (const JsonField<Root>& field : fields) {
    std::optional<std::string_view> raw;
    if (!find_raw(in, members, field.key, raw)) return false;
    if (!raw) {
      if (field.required) return in.fail("missing field `" + std::string(field.key) + "`");
      continue;
    }
    JsonCursor value(*raw);
    if (!field.read(value, out)) return in.fail(value.error());
  }
  return true;
}

bool unknown_variant(JsonCursor& in, std::string_view kind) {
  return in.fail("unknown variant `" + std::string(kind) + "`, expected `cloud` or `local`");
}

}  // namespace

bool read_track(JsonCursor& in, TrackRow& out) {
  return read_record(in, "TrackRow", Fields<TrackRow>(kTrackFields), out);
}
bool read_folder(JsonCursor& in, MusicFolder& out) {
  return read_record(in, "MusicFolder", Fields<MusicFolder>(kFolderFields), out);
}
bool read_featured(JsonCursor& in, FeaturedState& out) {
  return read_record(in, "FeaturedState", Fields<FeaturedState>(kFeaturedFields), out);
}

bool read_scan_root(JsonCursor& in, MusicScanRoot& out) {
  if (in.peek() == '[') {
    // The array form: the kind, then the variant's values in order.
    if (!in.begin_array()) return false;
    if (!in.next_element()) return in.failed() ? false : in.fail("missing field `kind`");
    std::string kind;
    if (!in.read_string(kind)) return false;
    auto rest = [&](auto fields, auto& root) {
      std::size_t count = 0;
      while (in.next_element()) {
        if (count >= fields.size() || !fields[count].read(in, root)) {
          return in.fail("invalid scan root");
        }
        ++count;
      }
      return !in.failed() && (count == fields.size() || in.fail("invalid scan root"));
    };
    if (kind == "local") {
      LocalScanRoot root;
      if (!rest(Fields<LocalScanRoot>(kLocalRootFields), root)) return false;
      out = std::move(root);
      return true;
    }
    if (kind == "cloud") {
      CloudScanRoot root;
      if (!rest(Fields<CloudScanRoot>(kCloudRootFields), root)) return false;
      out = std::move(root);
      return true;
    }
    return unknown_variant(in, kind);
  }
  if (!in.begin_object()) return false;
  std::vector<RawMember> members;
  std::string key;
  while (in.next_key(key)) {
    std::string_view raw;
    if (!in.capture_value(raw)) return false;
    members.push_back({key, raw});
  }
  if (in.failed()) return false;
  std::optional<std::string_view> raw_kind;
  if (!find_raw(in, members, "kind", raw_kind)) return false;
  if (!raw_kind) return in.fail("missing field `kind`");
  JsonCursor kind_cursor(*raw_kind);
  std::string kind;
  if (!kind_cursor.read_string(kind)) return in.fail(kind_cursor.error());
  if (kind == "local") {
    LocalScanRoot root;
    if (!read_root_variant(in, members, kLocalRootFields, root)) return false;
    out = std::move(root);
    return true;
  }
  if (kind == "cloud") {
    CloudScanRoot root;
    if (!read_root_variant(in, members, kCloudRootFields, root)) return false;
    out = std::move(root);
    return true;
  }
  return unknown_variant(in, kind);
}

void write_track(JsonWriter& out, const TrackRow& track) {
  write_record(out, Fields<TrackRow>(kTrackFields), track);
}
void write_folder(JsonWriter& out, const MusicFolder& folder) {
  write_record(out, Fields<MusicFolder>(kFolderFields), folder);
}
void write_featured(JsonWriter& out, const FeaturedState& featured) {
  write_record(out, Fields<FeaturedState>(kFeaturedFields), featured);
}

void write_scan_root(JsonWriter& out, const MusicScanRoot& root) {
  out.begin_object();
  out.key("kind");
  if (const auto* local = std::get_if<LocalScanRoot>(&root)) {
    out.string("local");
    for (const auto& field : kLocalRootFields) {
      out.key(field.key);
      field.write(out, *local);
    }
  } else {
    const auto& cloud = std::get<CloudScanRoot>(root);
    out.string("cloud");
    for (const auto& field : kCloudRootFields) {
      out.key(field.key);
      field.write(out, cloud);
    }
  }
  out.end_object();
}

void write_stats(JsonWriter& out, const MusicScanStats& stats) { write_stats_fields(out, stats); }

void write_progress(JsonWriter& out, const MusicScanProgress& p) {
  out.begin_object();
  out.key("phase");
  out.string(p.phase);
  out.key("current");
  out.u64(p.current);
  out.key("total");
  out.u64(p.total);
  out.key("label");
  out.string(p.label);
  out.end_object();
}

void write_library_state(JsonWriter& out, const MusicLibraryState& state) {
  out.begin_object();
  out.key("baseDir");
  out.string(state.base_dir);
  out.key("folders");
  write_list(out, state.folders, &write_folder);
  out.key("stats");
  write_stats_fields(out, state.stats);
  out.key("scanResume");
  if (state.scan_resume) {
    write_progress(out, *state.scan_resume);
  } else {
    out.null();
  }
  out.end_object();
}

void write_album(JsonWriter& out, const MusicAlbum& a) {
  out.begin_object();
  out.key("id");
  out.i64(a.id);
  out.key("title");
  out.string(a.title);
  out.key("artist");
  write_value(out, a.artist);
  out.key("artistId");
  write_value(out, a.artist_id);
  out.key("cover");
  write_value(out, a.cover);
  out.key("year");
  write_value(out, a.year);
  out.key("fallbackCover");
  write_value(out, a.fallback_cover);
  out.key("trackCount");
  out.u64(a.track_count);
  out.end_object();
}

void write_artist(JsonWriter& out, const MusicArtist& a) {
  out.begin_object();
  out.key("id");
  out.i64(a.id);
  out.key("name");
  out.string(a.name);
  out.key("image");
  write_value(out, a.image);
  out.key("fallbackCover");
  write_value(out, a.fallback_cover);
  out.key("trackCount");
  out.u64(a.track_count);
  out.key("albumCount");
  out.u64(a.album_count);
  out.end_object();
}

void write_featured_view(JsonWriter& out, const MusicFeatured& featured) {
  out.begin_object();
  out.key("albums");
  write_list(out, featured.albums, &write_album);
  out.key("tracks");
  write_list(out, featured.tracks, &write_track);
  out.end_object();
}

void write_scan_result(JsonWriter& out, const MusicScanResult& r) {
  out.begin_object();
  out.key("added");
  out.u64(r.added);
  out.key("tagged");
  out.u64(r.tagged);
  out.key("unmatched");
  out.u64(r.unmatched);
  out.key("removed");
  out.u64(r.removed);
  out.key("cancelled");
  out.boolean(r.cancelled);
  out.end_object();
}

void write_unmatched(JsonWriter& out, const MusicUnmatchedTrack& t) {
  out.begin_object();
  out.key("fileId");
  out.string(t.file_id);
  out.key("pickCode");
  out.string(t.pick_code);
  out.key("name");
  out.string(t.name);
  out.key("folderCid");
  out.string(t.folder_cid);
  out.key("reason");
  out.string(t.reason);
  out.key("size");
  out.u64(t.size);
  out.end_object();
}

void write_lyric_song(JsonWriter& out, const MusicLyricSong& song) {
  out.begin_object();
  out.key("title");
  out.string(song.title);
  out.key("artist");
  out.string(song.artist);
  out.key("lyric");
  out.string(song.lyric);
  out.key("source");
  out.string(song.source);
  out.key("durationMs");
  write_value(out, song.duration_ms);
  out.end_object();
}

support::DecodeError decode_json_value(const support::Json& value, MusicLyricSong& out) {
  constexpr const char* kExpected = ", expected struct MusicLyricSong";
  MusicLyricSong song;
  std::array<std::string*, 4> texts = {&song.title, &song.artist, &song.lyric, &song.source};
  constexpr std::array<const char*, 4> kKeys = {"title", "artist", "lyric", "source"};
  auto read_duration = [&](const support::Json& v) -> support::DecodeError {
    return support::decode_json_value(v, song.duration_ms);
  };
  if (value.is_array()) {
    if (value.size() != 5) {
      return "invalid length " + std::to_string(value.size()) +
             ", expected struct MusicLyricSong with 5 elements";
    }
    for (std::size_t i = 0; i < 4; ++i) {
      if (auto error = support::decode_json_value(value[i], *texts[i])) return error;
    }
    if (auto error = read_duration(value[4])) return error;
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < 4; ++i) {
      const support::Json* member = support::find_member(value, kKeys[i]);
      if (member == nullptr) return "missing field `" + std::string(kKeys[i]) + "`";
      if (auto error = support::decode_json_value(*member, *texts[i])) return error;
    }
    if (const support::Json* duration = support::find_member(value, "durationMs")) {
      if (auto error = read_duration(*duration)) return error;
    }
  } else {
    return "invalid type: " + support::describe_json_value(value) + kExpected;
  }
  out = std::move(song);
  return std::nullopt;
}

}  // namespace zoz::music
