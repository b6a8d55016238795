/*
 * Turns local and cloud files into library entries and merges a rescanned entry with its stored
 * one. Both kinds of file are reduced to the same facts and pass through one builder, which
 * classifies the name and reads its numbers; local files then take their sidecar poster and NFO
 * data on top. Later steps overwrite or fill in what earlier ones set, so their order matters. The
 * list of locked fields ties them together: a locked title makes an entry matched, and a locked
 * poster lets a rescan replace the picture.
 */
#include "library/entry_builder.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "library/file_classifier.h"
#include "library/release_name.h"
#include "library/sidecar_files.h"
#include "support/clock.h"
#include "support/text.h"

namespace zoz::library {

bool holds(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string default_media_role() { return kMainRole; }

// The episode decides: without one that fits 16 bits, the carried season is ignored too and the
// name is read instead. Episode 5 with no season gives (1, 5); episode 70000 falls through to the
// name.
std::optional<std::pair<std::uint16_t, std::uint16_t>> entry_season_episode(
    const LibraryEntry& entry) {
  constexpr std::uint32_t kLargest = std::numeric_limits<std::uint16_t>::max();
  if (entry.episode && *entry.episode <= kLargest) {
    const std::uint32_t season = entry.season && *entry.season <= kLargest ? *entry.season : 1;
    return std::make_pair(static_cast<std::uint16_t>(season),
                          static_cast<std::uint16_t>(*entry.episode));
  }
  return library_season_episode(entry.file_name, entry.directory);
}

// Both are cleared first, so a name that reads no numbers leaves none from an earlier reading.
void read_entry_numbers(LibraryEntry& entry) {
  entry.season.reset();
  entry.episode.reset();
  if (auto numbers = library_season_episode(entry.file_name, entry.directory)) {
    entry.season = numbers->first;
    entry.episode = numbers->second;
  }
}

LibraryEntry media_entry_from_file(const LibrarySource& source, LibraryFileFacts facts) {
  LibraryEntry entry;
  // Classified before the moves below empty the facts' name and folder.
  entry.metadata = classify_library_file(facts.file_name, facts.directory);
  entry.id = std::move(facts.id);
  // The title is a copy and must be taken before the next line moves the name away.
  entry.title = facts.file_name;
  entry.file_name = std::move(facts.file_name);
  entry.source_id = source.id;
  entry.source_type = source.source_type;
  entry.source_path = std::move(facts.source_path);
  entry.directory = std::move(facts.directory);
  entry.size = facts.size;
  entry.pick_code = std::move(facts.pick_code);
  entry.cloud_parent_id = std::move(facts.cloud_parent_id);
  entry.thumbnail = std::move(facts.thumbnail);
  entry.scrape_state = kScrapePending;
  entry.added_at = support::unix_now_seconds();
  // Reads the entry's file name and folder, so it must follow their assignment.
  read_entry_numbers(entry);
  // An obfuscated download («160725_02.mkv») is matched by its folder's
  // name, written as a file's so that nothing of it reads as an extension.
  if (auto folder = folder_release_name(entry.file_name, entry.directory)) {
    // With the folder "Some.Film.2019" and the file "160725_02.mkv" the match name becomes
    // "Some.Film.2019.mkv"; without the added ending, ".2019" would pass for the extension. A file
    // name without a dot gets ".mkv".
    const std::size_t dot = entry.file_name.rfind('.');
    entry.match_name = std::string(*folder) +
                       (dot == std::string::npos ? std::string(".mkv") : entry.file_name.substr(dot));
  }
  return entry;
}

LibraryEntry local_entry_from_found_file(const LibrarySource& source, const LocalMediaFile& file) {
  LibraryFileFacts facts;
  // The path is the file key here, so a moved or renamed local file gets a new id; a cloud file's
  // id rests on its cloud id instead and survives a rename.
  facts.id = source.id + "|" + file.path;
  facts.file_name = file.file_name;
  facts.source_path = file.path;
  facts.directory = file.directory;
  facts.size = file.size;
  LibraryEntry entry = media_entry_from_file(source, std::move(facts));
  entry.metadata.sidecar_subtitles = file.sidecar_subtitles;
  entry.metadata.sidecar_poster = file.sidecar_poster;
  entry.metadata.nfo_path = file.nfo_path;
  if (file.sidecar_poster) {
    entry.poster_url = file.sidecar_poster;
    entry.metadata.locked_fields.push_back("poster");
  }
  // Applied last: the NFO's numbers replace those read from the name, and an NFO without a season
  // falls back on the one the name gave.
  if (file.nfo_path) apply_sidecar_nfos(entry, file.path, *file.nfo_path);
  return entry;
}

LibraryEntry cloud_entry_from_media(const LibrarySource& source, const CloudMedia& media) {
  LibraryFileFacts facts;
  facts.id = source.id + "|" + media.id;
  facts.file_name = media.name;
  facts.source_path = media.path;
  facts.directory = media.directory;
  facts.size = media.size;
  facts.pick_code = media.pick_code;
  facts.cloud_parent_id = media.parent_id;
  facts.thumbnail = media.thumbnail;
  return media_entry_from_file(source, std::move(facts));
}

void apply_nfo_to_entry(LibraryEntry& entry, const LibraryNfo& nfo) {
  // A title of blanks counts as missing, so it neither replaces the file name nor locks the title.
  const auto filled = [](const std::optional<std::string>& text) {
    return text && !support::trim(*text).empty();
  };
  if (nfo.root == "episodedetails") {
    // An episode's title is the episode's; the series it belongs to names
    // the entry and is what it is matched by.
    if (filled(nfo.show_title)) {
      entry.title = *nfo.show_title;
      entry.match_name = *nfo.show_title;
      entry.metadata.locked_fields.push_back("title");
    }
    // Compared without outer blanks: an episode title that only repeats the series title says
    // nothing about the episode and is left out.
    if (filled(nfo.title) &&
        !(filled(nfo.show_title) && support::trim(*nfo.title) == support::trim(*nfo.show_title))) {
      entry.episode_title = *nfo.title;
    }
    // The episode's own numbers before the name's.
    if (nfo.episode) {
      entry.episode = *nfo.episode;
      // If the name read season 2, episode 3 and the NFO gives only episode 5, the entry ends as
      // season 2, episode 5.
      if (nfo.season) {
        entry.season = *nfo.season;
      } else if (!entry.season) {
        entry.season = 1;
      }
    } else if (nfo.season && entry.episode) {
      // A season alone numbers no episode, so it is taken only when the name has already given an
      // episode.
      entry.season = *nfo.season;
    }
  } else if (filled(nfo.title)) {
    entry.title = *nfo.title;
    entry.match_name = *nfo.title;
    entry.metadata.locked_fields.push_back("title");
  }
  // From here on, a value the NFO lacks leaves the entry's own untouched; an empty list counts as
  // lacking.
  if (nfo.original_title) entry.original_title = nfo.original_title;
  // An episode's year is the one it was aired in, not the series'.
  if (nfo.year && nfo.root != "episodedetails") entry.year = nfo.year;
  if (nfo.overview) entry.overview = nfo.overview;
  if (nfo.rating) entry.rating = nfo.rating;
  if (nfo.tmdb_id) entry.tmdb_id = nfo.tmdb_id;
  if (!nfo.genres.empty()) entry.genres = nfo.genres;
  if (!nfo.studios.empty()) entry.metadata.production_companies = nfo.studios;
  if (!nfo.countries.empty()) entry.metadata.countries = nfo.countries;
  if (!nfo.tags.empty()) {
    entry.metadata.tags = nfo.tags;
    entry.metadata.locked_fields.push_back("tags");
  }
  // A file of no element names no kind: one that is only an IMDb or TVDB
  // address (a series' tvshow.nfo often is) leaves the entry's kind alone.
  if (!nfo.root.empty()) {
    entry.kind = nfo.root == "tvshow" || nfo.root == "episodedetails" ? "电视剧" : "电影";
  }
  // Rests on the lock rather than on this NFO's title, so an NFO with ids but no title leaves a
  // new entry pending.
  if (holds(entry.metadata.locked_fields, "title")) {
    entry.scrape_state = kScrapeMatched;
    entry.scrape_error.reset();
  }
}

void apply_series_nfo_to_entry(LibraryEntry& entry, const LibraryNfo& series) {
  if (series.title && !support::trim(*series.title).empty()) {
    entry.title = *series.title;
    entry.match_name = *series.title;
    // The episode's own NFO may have locked the title already through its series title; the check
    // keeps the lock from being listed twice.
    if (!holds(entry.metadata.locked_fields, "title")) {
      entry.metadata.locked_fields.push_back("title");
    }
  }
  // These three replace even what the episode's own NFO gave, while the fields after them are
  // filled only where still empty.
  if (series.original_title) entry.original_title = series.original_title;
  if (series.year) entry.year = series.year;
  if (series.tmdb_id) entry.tmdb_id = series.tmdb_id;
  if (entry.genres.empty()) entry.genres = series.genres;
  if (entry.metadata.production_companies.empty()) {
    entry.metadata.production_companies = series.studios;
  }
  if (entry.metadata.countries.empty()) entry.metadata.countries = series.countries;
  if (!entry.overview) entry.overview = series.overview;
  if (!entry.rating) entry.rating = series.rating;
  entry.kind = "电视剧";
  if (holds(entry.metadata.locked_fields, "title")) {
    entry.scrape_state = kScrapeMatched;
    entry.scrape_error.reset();
  }
}

namespace {

// The note of a sidecar file the scan could not read.
std::string unread_nfo_note(const std::string& path, const CommandError& error) {
  return std::filesystem::path(path).filename().string() + "：" + error.message + "，未读取其中的信息";
}

}  // namespace

// Applies the video's own NFO first and the series' second, because the series overwrites some
// fields and only fills gaps in others. Notes about unread files come last.
void apply_sidecar_nfos(LibraryEntry& entry, const std::string& media_path,
                        const std::string& nfo_path) {
  auto own = read_library_nfo(nfo_path);
  if (own) apply_nfo_to_entry(entry, *own);
  // The series' own file: for an episode's NFO, and for a video whose NFO
  // could not be read but whose name numbers an episode.
  const bool episode = own ? own->root == "episodedetails"
                           : parse_season_episode(entry.file_name).has_value();
  std::optional<std::string> series_path;
  // When the video's own NFO is itself a tvshow.nfo, no other is looked for.
  if (episode && library_file_stem(nfo_path) != "tvshow") series_path = find_series_nfo(media_path);
  std::optional<CommandError> series_error;
  if (series_path) {
    // A file that reads well but has another root is passed over without a note; only a failed
    // read is reported.
    if (auto series = read_library_nfo(*series_path); series && series->root == "tvshow") {
      apply_series_nfo_to_entry(entry, *series);
    } else if (!series) {
      series_error = series.error();
    }
  }
  // Set after both files are applied, since a matched title clears scrape_error and would wipe an
  // earlier note. There is room for one note, and the video's own file goes before the series'.
  // The entry can thus be matched and still carry a note.
  if (!own) {
    entry.scrape_error = unread_nfo_note(nfo_path, own.error());
  } else if (series_error) {
    entry.scrape_error = unread_nfo_note(*series_path, *series_error);
  }
}

// Starts from the found entry, so the id, file facts, season and episode are the scan's, then puts
// the stored match and edits back over it. The metadata goes the other way: the stored one is the
// base and takes selected fields from the scan. Title, kind or locks that the scan read from an
// NFO therefore do not replace the stored ones.
LibraryEntry merge_scanned_entry(const std::optional<LibraryEntry>& stored, LibraryEntry found) {
  if (!stored) return found;
  const LibraryEntry& old = *stored;
  LibraryEntry merged = std::move(found);
  LibraryMetadata metadata = old.metadata;
  // These three come from the classifier and are replaced even when the scan found nothing, so a
  // renamed file loses its old resolution or extra type.
  metadata.technical = merged.metadata.technical;
  metadata.media_role = merged.metadata.media_role;
  metadata.extra_type = merged.metadata.extra_type;
  // Sidecar values are replaced only when the scan found some; an empty result keeps the stored
  // ones.
  if (!merged.metadata.sidecar_subtitles.empty()) {
    metadata.sidecar_subtitles = merged.metadata.sidecar_subtitles;
  }
  if (merged.metadata.nfo_path) metadata.nfo_path = merged.metadata.nfo_path;

  merged.title = old.title;
  // The folder's name a scan gives an obfuscated file, unless a name was
  // chosen for it since.
  if (old.match_name) merged.match_name = old.match_name;
  merged.episode_title = old.episode_title;
  merged.original_title = old.original_title;
  merged.tmdb_id = old.tmdb_id;
  merged.year = old.year;
  merged.kind = old.kind;
  merged.rating = old.rating;
  merged.genres = old.genres;
  merged.overview = old.overview;
  merged.poster_url = old.poster_url;
  merged.backdrop_url = old.backdrop_url;
  merged.director = old.director;
  merged.cast = old.cast;
  merged.scrape_state = old.scrape_state;
  merged.scrape_error = old.scrape_error;
  // Keeps the time of the first scan; the found entry carries the time of this one.
  merged.added_at = old.added_at;
  if (merged.metadata.sidecar_poster) {
    metadata.sidecar_poster = merged.metadata.sidecar_poster;
    // The stored locks decide. With "poster" locked, the picture follows the sidecar file to its
    // present path; without it, the stored poster stays and only the sidecar's path is noted.
    if (holds(metadata.locked_fields, "poster")) merged.poster_url = metadata.sidecar_poster;
  }
  // Must come last, as the lines above still read the scan's metadata through the merged entry.
  merged.metadata = std::move(metadata);
  return merged;
}

}  // namespace zoz::library
