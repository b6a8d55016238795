// How a found file becomes a library entry, and how a rescan keeps what
// matching and editing gave the entry it found before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "library/library_records.h"
#include "library/local_walk.h"
#include "library/nfo_files.h"

namespace zoz::library {

// Whether the list holds the text.
bool holds(const std::vector<std::string>& list, std::string_view value);

// What a scan knows of one file.
struct LibraryFileFacts {
  std::string id;  // composed by the caller: source id, "|", file key
  std::string file_name;
  std::string source_path;
  std::string directory;
  std::optional<std::uint64_t> size;
  std::optional<std::string> pick_code;
  std::optional<std::string> cloud_parent_id;
  std::optional<std::string> thumbnail;
};

// The season and episode of an entry: those it carries (its NFO's, or its
// name's as the scan read it), else, for an entry stored before entries
// carried them, those its file name reads in its folder. Nothing for an
// entry that numbers no episode.
std::optional<std::pair<std::uint16_t, std::uint16_t>> entry_season_episode(
    const LibraryEntry& entry);

// Sets the entry's numbers to those its file name reads in its folder
// (library_season_episode), or none.
void read_entry_numbers(LibraryEntry& entry);

// A new "pending" entry titled by its file name, its metadata classified
// from the name and folder, numbered by what the name reads in its folder,
// added now; a name without title words of its own is matched by its
// folder's (`folder_release_name`).
LibraryEntry media_entry_from_file(const LibrarySource& source, LibraryFileFacts facts);

// A local file's entry, with its sidecars; a sidecar poster becomes the
// poster (locked) and a readable sidecar NFO is applied.
LibraryEntry local_entry_from_found_file(const LibrarySource& source, const LocalMediaFile& file);

// A cloud file's entry, keyed by the cloud file id.
LibraryEntry cloud_entry_from_media(const LibrarySource& source, const CloudMedia& media);

// Copies what an NFO holds into the entry; a title locks "title" and makes
// the entry "matched". Of an episode's NFO the series title (<showtitle>)
// is that title and its own title the episode title; its year (aired) is
// not the entry's; its <season> and <episode> are the entry's numbers (an
// episode without a season keeps the season the name gave, else 1). A file
// without elements (an empty one, or only an address of a site that says
// no kind) leaves the entry's kind.
void apply_nfo_to_entry(LibraryEntry& entry, const LibraryNfo& nfo);

// Copies what a series' own file (its tvshow.nfo) holds into an entry of
// one of its episodes: the series names the entry (title, locked), and
// gives its year, ids, original title and kind; the genres, studios,
// countries, plot and score fill in what the episode's own file left
// empty. So every episode of one show folder lands in one series.
void apply_series_nfo_to_entry(LibraryEntry& entry, const LibraryNfo& series);

// What a scan reads beside a local video: its NFO file (`nfo_path`) and,
// when that is an episode's own, the series' tvshow.nfo beside or above it
// (find_series_nfo). A file that cannot be read (its encoding cannot be
// told, or it is no well-formed XML) costs only itself: the entry keeps
// what the scan found and says so in its scrapeError; an episode whose own
// file fails still takes its series' (when its name numbers an episode).
void apply_sidecar_nfos(LibraryEntry& entry, const std::string& media_path,
                        const std::string& nfo_path);

// The found entry, keeping from a stored one its match, edits and locks:
// the file facts, the classified metadata and the numbers come from the
// scan.
LibraryEntry merge_scanned_entry(const std::optional<LibraryEntry>& stored, LibraryEntry found);

// "main": the role of an entry whose metadata does not say.
std::string default_media_role();

}  // namespace zoz::library
