/*
 * Pins how a library entry is built from what a scan found and how it survives later scans. A
 * local or cloud file becomes a pending entry, an NFO beside it may then name it, number it and
 * mark it matched, and a merge lays the fresh entry over the stored one. Some tests walk that path
 * with real NFO files in a temporary folder, others call apply_nfo_to_entry or merge_scanned_entry
 * on entries made by hand. Several tests reuse one facts, entry or NFO object and change a field
 * between checks, so their steps depend on their order.
 */
#include "library/entry_builder.h"

#include <gtest/gtest.h>

#include "library_fixture.h"

namespace zoz::library {
namespace {
using testing::write_file;

TEST(EntryBuilder, AFoundFileBecomesAPendingEntry) {
  // Must be in place before the entry is built, since added_at is taken from the clock and is
  // expected below as exactly this number.
  testing::ScopedClock clock(1'700'000'000);
  const LibrarySource source = testing::local_source("/media/Movies");
  LibraryFileFacts facts;
  // The id comes ready made in the facts, as source id, bar and path; media_entry_from_file copies
  // it and does not build its own.
  facts.id = source.id + "|/media/Movies/Movie.2019.1080p.mkv";
  facts.file_name = "Movie.2019.1080p.mkv";
  facts.source_path = "/media/Movies/Movie.2019.1080p.mkv";
  // A file in the root lies in the root folder's own name.
  facts.directory = "Movies";
  facts.size = 42;
  const LibraryEntry entry = media_entry_from_file(source, facts);
  EXPECT_EQ(entry.id, facts.id);
  EXPECT_EQ(entry.title, "Movie.2019.1080p.mkv");
  EXPECT_EQ(entry.file_name, "Movie.2019.1080p.mkv");
  EXPECT_EQ(entry.directory, "Movies");
  EXPECT_EQ(entry.source_id, source.id);
  EXPECT_EQ(entry.source_type, "local");
  EXPECT_EQ(entry.size, 42u);
  // The name alone gives no kind. It stays absent instead of falling back to film, so that an NFO
  // or a match can still decide it.
  EXPECT_EQ(entry.kind, std::nullopt);
  EXPECT_EQ(entry.scrape_state, "pending");
  EXPECT_EQ(entry.added_at, 1'700'000'000u);
  EXPECT_EQ(entry.metadata.media_role, "main");
  // The label is a fixed spelling and not a copy of the name's text: "1080p" in the file name is
  // stored as "1080P".
  EXPECT_EQ(entry.metadata.technical.resolution, "1080P");
  EXPECT_TRUE(entry.genres.empty());
  EXPECT_TRUE(entry.cast.empty());

  // The folder Extras right under the root makes an extra.
  facts.directory = "Extras";
  // Only the folder differs from the facts above, and the file name says nothing of extras, so the
  // folder alone turns main into extra.
  EXPECT_EQ(media_entry_from_file(source, facts).metadata.media_role, "extra");
}

TEST(EntryBuilder, AnObfuscatedFileIsMatchedByItsFoldersName) {
  const LibrarySource source = testing::local_source("/media/TV");
  LibraryFileFacts facts;
  facts.id = source.id + "|/media/TV/Zoo.S02E05.1080p.WEB-DL-NTb/160725_02.mkv";
  facts.file_name = "160725_02.mkv";
  facts.source_path = "/media/TV/Zoo.S02E05.1080p.WEB-DL-NTb/160725_02.mkv";
  facts.directory = "Zoo.S02E05.1080p.WEB-DL-NTb";
  LibraryEntry entry = media_entry_from_file(source, facts);
  // The match name is the folder's name with the file's own extension, ".mkv", put after it, so it
  // has the form of a file name.
  EXPECT_EQ(entry.match_name, "Zoo.S02E05.1080p.WEB-DL-NTb.mkv");
  EXPECT_EQ(entry.title, "160725_02.mkv") << "the title stays the file's until a match";

  // A name of its own, or a folder of no words, gives none.
  facts.file_name = "Zoo.S02E06.mkv";
  // The folder still says S02E05 while the file says S02E06. Taking the folder's name here would
  // match episode 6 as episode 5.
  EXPECT_EQ(media_entry_from_file(source, facts).match_name, std::nullopt);
  facts.file_name = "160725_02.mkv";
  facts.directory = "TV";
  // source_path still runs through the Zoo folder at this point, so the missing match name shows
  // that directory is what gets read, not the path.
  EXPECT_EQ(media_entry_from_file(source, facts).match_name, std::nullopt);

  // A rescan gives an entry stored without a match name the folder's; a
  // name chosen since stays.
  facts.directory = "Zoo.S02E05.1080p.WEB-DL-NTb";
  LibraryEntry stored = media_entry_from_file(source, facts);
  // The entry built at the top of the test plays the rescan's find and still carries the folder's
  // match name. Clearing it on this side leaves the merge a gap to fill.
  stored.match_name.reset();
  EXPECT_EQ(merge_scanned_entry(stored, entry).match_name, "Zoo.S02E05.1080p.WEB-DL-NTb.mkv");
  stored.match_name = "Zoo";
  EXPECT_EQ(merge_scanned_entry(stored, entry).match_name, "Zoo");
}

TEST(EntryBuilder, ACloudFileKeepsItsCloudFacts) {
  const LibrarySource source = testing::cloud_source("100", "影视");
  // Filled by position: id, name, path, folder, size, pick code, parent folder id, thumbnail. Most
  // of them are strings, so a change in the order of the members would still compile and only show
  // in the checks below.
  CloudMedia media{"f1", "Show.S01E02.mkv", "cloud://f1", "影视/剧集", 9, "pc", "200", "http://t"};
  const LibraryEntry entry = cloud_entry_from_media(source, media);
  // A cloud id is the source id, a bar and the drive's file id. It holds neither the name nor the
  // folder, unlike a local id, which ends in the path.
  EXPECT_EQ(entry.id, "cloudqel:100|f1");
  EXPECT_EQ(entry.source_path, "cloud://f1");
  EXPECT_EQ(entry.source_type, "cloudqel");
  EXPECT_EQ(entry.directory, "影视/剧集");
  EXPECT_EQ(entry.pick_code, "pc");
  EXPECT_EQ(entry.cloud_parent_id, "200");
  EXPECT_EQ(entry.thumbnail, "http://t");
  EXPECT_EQ(entry.size, 9u);
}

TEST(EntryBuilder, LocalFilesTakeTheirSidecarsAndNfo) {
  testing::TempDir temp;
  // The NFO has to exist on disk, because local_entry_from_found_file opens nfo_path itself and
  // reads the text from there.
  write_file(temp.path() / "Film.nfo",
             "<movie><title>片名</title><year>2001</year><genre>剧情</genre><tag>收藏</tag>"
             "<studio>S</studio><country>中国</country><rating>7.5</rating>"
             "<uniqueid type=\"tmdb\">99</uniqueid></movie>");
  const LibrarySource source = testing::local_source(temp.path());
  LocalMediaFile file;
  file.file_name = "Film.mkv";
  file.path = (temp.path() / "Film.mkv").string();
  file.directory = temp.path().filename().string();
  // The test creates nothing under /x: sidecar paths are copied into the entry as the scan
  // reported them.
  file.sidecar_subtitles = {"/x/Film.srt"};
  file.sidecar_poster = "/x/Film.jpg";
  file.nfo_path = (temp.path() / "Film.nfo").string();
  file.size = 3;
  const LibraryEntry entry = local_entry_from_found_file(source, file);
  EXPECT_EQ(entry.id, source.id + "|" + file.path);
  // One sidecar poster shows in three places: as the entry's poster, as the sidecar in the
  // metadata, and as the "poster" lock.
  EXPECT_EQ(entry.poster_url, "/x/Film.jpg");
  EXPECT_EQ(entry.metadata.sidecar_subtitles, file.sidecar_subtitles);
  EXPECT_EQ(entry.metadata.sidecar_poster, "/x/Film.jpg");
  EXPECT_EQ(entry.metadata.nfo_path, file.nfo_path);
  // The comparison is of a list, so the order counts: the sidecar's poster lock first, then the
  // locks for the title and the tags that the NFO gave.
  EXPECT_EQ(entry.metadata.locked_fields, (std::vector<std::string>{"poster", "title", "tags"}));
  EXPECT_EQ(entry.title, "片名");
  EXPECT_EQ(entry.match_name, "片名");
  EXPECT_EQ(entry.year, "2001");
  EXPECT_EQ(entry.rating, 7.5);
  EXPECT_EQ(entry.tmdb_id, 99);
  EXPECT_EQ(entry.genres, std::vector<std::string>{"剧情"});
  EXPECT_EQ(entry.metadata.tags, std::vector<std::string>{"收藏"});
  EXPECT_EQ(entry.metadata.production_companies, std::vector<std::string>{"S"});
  EXPECT_EQ(entry.metadata.countries, std::vector<std::string>{"中国"});
  EXPECT_EQ(entry.kind, "电影");
  // A title from an NFO counts as a match by itself; no scrape has run here.
  EXPECT_EQ(entry.scrape_state, "matched");

  // An NFO that does not read leaves the entry as built.
  write_file(temp.path() / "Film.nfo", "<movie><title>A</title></tvshow>");
  // The closing tag does not fit the opening one. The title "A" stands before the error, yet
  // nothing of it may reach the entry: an NFO is taken whole or not at all.
  const LibraryEntry plain = local_entry_from_found_file(source, file);
  EXPECT_EQ(plain.title, "Film.mkv");
  EXPECT_EQ(plain.scrape_state, "pending");
  // The path records that an NFO was found, not that it could be read, so it is set in both cases.
  EXPECT_EQ(plain.metadata.nfo_path, file.nfo_path);
}

// One entry goes through three NFOs in turn and each step starts from what the one before left.
// The kind is written each time, while the state turns to matched only once a title lock is
// present.
TEST(EntryBuilder, AnNfoWithABlankTitleOnlySetsTheKind) {
  LibraryEntry entry;
  entry.title = "Show.mkv";
  entry.scrape_state = "pending";
  LibraryNfo nfo;
  nfo.root = "tvshow";
  // Two blanks and not an empty string: a test for emptiness without trimming would take them for
  // a title, lock it and mark the entry matched.
  nfo.title = "  ";
  apply_nfo_to_entry(entry, nfo);
  EXPECT_EQ(entry.title, "Show.mkv");
  EXPECT_EQ(entry.kind, "电视剧");
  EXPECT_EQ(entry.scrape_state, "pending");
  nfo.root = "episodedetails";
  entry.metadata.locked_fields = {"title"};  // locked before: matched now
  entry.scrape_error = "x";
  apply_nfo_to_entry(entry, nfo);
  EXPECT_EQ(entry.kind, "电视剧");
  EXPECT_EQ(entry.scrape_state, "matched");
  // Becoming matched also clears the error of an earlier scrape, so that no entry is both matched
  // and failed.
  EXPECT_EQ(entry.scrape_error, std::nullopt);
  // A root of any other name counts as a film, and this overwrites the series kind that the two
  // calls above had set.
  nfo.root = "whatever";
  apply_nfo_to_entry(entry, nfo);
  EXPECT_EQ(entry.kind, "电影");
}

TEST(EntryBuilder, AnEpisodesNfoNamesTheEntryAfterItsSeries) {
  // Kept untouched and copied for each case below, so that a title or lock from one NFO cannot
  // carry over into the next.
  LibraryEntry base;
  base.title = "Show.S02E03.mkv";
  base.file_name = "Show.S02E03.mkv";
  base.scrape_state = "pending";

  // With the series' title: named and matched by it, the episode's own
  // title kept as the episode's, its own id and air year left out.
  LibraryNfo titled;
  titled.root = "episodedetails";
  titled.title = "All About Steve";
  titled.show_title = "American Family!";
  titled.year = "2005";
  titled.rating = 7.3;
  titled.overview = "The third.";
  LibraryEntry entry = base;
  apply_nfo_to_entry(entry, titled);
  EXPECT_EQ(entry.title, "American Family!");
  EXPECT_EQ(entry.match_name, "American Family!");
  EXPECT_EQ(entry.episode_title, "All About Steve");
  // An episode of season 2 that aired in 2005 does not tell when its series began, so the year is
  // dropped, while the rating and the overview below are taken.
  EXPECT_EQ(entry.year, std::nullopt);
  EXPECT_EQ(entry.tmdb_id, std::nullopt);
  EXPECT_EQ(entry.rating, 7.3);
  EXPECT_EQ(entry.overview, "The third.");
  EXPECT_EQ(entry.kind, "电视剧");
  // The film's NFO above also brought a tags lock; this one has no tags, and the title is the only
  // field locked.
  EXPECT_EQ(entry.metadata.locked_fields, std::vector<std::string>{"title"});
  EXPECT_EQ(entry.scrape_state, "matched");

  // Without it: the episode's title is no name for the entry, which a
  // scrape still matches by its file's name.
  LibraryNfo untitled = titled;
  untitled.show_title.reset();
  entry = base;
  apply_nfo_to_entry(entry, untitled);
  EXPECT_EQ(entry.title, "Show.S02E03.mkv");
  EXPECT_EQ(entry.match_name, std::nullopt);
  EXPECT_EQ(entry.episode_title, "All About Steve");
  // The title lock and the matched state go together. With no series title to give, neither is set
  // and the entry stays open to a scrape.
  EXPECT_TRUE(entry.metadata.locked_fields.empty());
  EXPECT_EQ(entry.scrape_state, "pending");

  // The series' title standing in <title> as well is no episode title.
  LibraryNfo same = titled;
  // The blanks around the name matter: the two titles are compared after trimming, or this would
  // be kept as an episode title that only repeats the series.
  same.title = " American Family! ";
  entry = base;
  apply_nfo_to_entry(entry, same);
  EXPECT_EQ(entry.title, "American Family!");
  EXPECT_EQ(entry.episode_title, std::nullopt);
}

TEST(EntryBuilder, EpisodesOfOneSeriesFromTheirNfoFilesGroupAsOne) {
  testing::TempDir temp;
  const LibrarySource source = testing::local_source(temp.path());
  std::vector<LibraryEntry> entries;
  // The texts glued together below need small numbers: "200" followed by 4 + episode is a year
  // only up to episode 5, which gives 2009.
  for (int episode = 1; episode <= 3; ++episode) {
    const std::string stem = "American.Family.S02E0" + std::to_string(episode);
    // Episode 2 gets the id 1002 and the air date 2006-09-25. Id and year differ in each of the
    // three files, so if either reached the entries, the episodes would look like three different
    // series.
    write_file(temp.path() / (stem + ".nfo"),
               "<episodedetails><title>Episode " + std::to_string(episode) +
                   "</title><showtitle>American Family!</showtitle><season>2</season><episode>" +
                   std::to_string(episode) + "</episode><uniqueid type=\"tmdb\" default=\"true\">" +
                   std::to_string(1000 + episode) + "</uniqueid><aired>200" +
                   std::to_string(4 + episode) + "-09-25</aired></episodedetails>");
    LocalMediaFile file;
    file.file_name = stem + ".mkv";
    file.path = (temp.path() / file.file_name).string();
    file.directory = temp.path().filename().string();
    file.nfo_path = (temp.path() / (stem + ".nfo")).string();
    entries.push_back(local_entry_from_found_file(source, file));
  }
  for (const LibraryEntry& entry : entries) {
    EXPECT_EQ(entry.title, "American Family!");
    EXPECT_EQ(entry.match_name, "American Family!");
    EXPECT_EQ(entry.tmdb_id, std::nullopt);
    EXPECT_EQ(entry.year, std::nullopt);
    EXPECT_EQ(entry.kind, "电视剧");
  }
  // Index 1 is the second file written. The episode's own title is the part that still tells the
  // entries apart.
  EXPECT_EQ(entries[1].episode_title, "Episode 2");
}

TEST(EntryBuilder, AnNfoThatIsOnlyAnAddressSaysAKindOnlyThroughTmdb) {
  // A series folder's tvshow.nfo that is only the address of the series'
  // page: an IMDb or TVDB page says no kind, and no episode of it becomes
  // a film; a TMDB page gives its id and its kind.
  testing::TempDir temp;
  const LibrarySource source = testing::local_source(temp.path());
  // Each call overwrites the same tvshow.nfo and builds a new entry, so nothing of one text is
  // left when the next is read.
  const auto scanned = [&](const std::string& nfo_text) {
    write_file(temp.path() / "tvshow.nfo", nfo_text);
    LocalMediaFile file;
    file.file_name = "Thrones.S01E01.mkv";
    file.path = (temp.path() / file.file_name).string();
    file.directory = temp.path().filename().string();
    file.nfo_path = (temp.path() / "tvshow.nfo").string();
    return local_entry_from_found_file(source, file);
  };
  // The texts also vary in how they end: a line feed, a carriage return with a line feed, and for
  // the film's address below nothing at all.
  for (const char* text : {"https://www.imdb.com/title/tt0944947/\n",
                           "https://thetvdb.com/?tab=series&id=121361\r\n"}) {
    const LibraryEntry entry = scanned(text);
    EXPECT_EQ(entry.kind, std::nullopt) << text;
    EXPECT_EQ(entry.tmdb_id, std::nullopt) << text;
    EXPECT_EQ(entry.scrape_state, "pending") << text;
  }
  const LibraryEntry tmdb = scanned("https://www.themoviedb.org/tv/1399-game-of-thrones\n");
  EXPECT_EQ(tmdb.kind, "电视剧");
  // The id is the digits up to the hyphen in "1399-game-of-thrones", and the kind comes from the
  // "tv" before it.
  EXPECT_EQ(tmdb.tmdb_id, 1399);
  // The file is still called tvshow.nfo, but the address says "movie" and the address decides.
  EXPECT_EQ(scanned("https://www.themoviedb.org/movie/30287-fallo").kind, "电影");
}

// A found file is numbered by its name in its folder; its own NFO's
// numbers come first; an entry stored without numbers is read by its name.
TEST(EntryBuilder, AnEntryCarriesTheNumbersOfItsEpisode) {
  const LibrarySource source = testing::local_source("/media/TV");
  struct Case {
    const char* file;
    const char* directory;
    int season;  // -1: none
    // Not read when season is -1; the 0 in the row for Heat only fills the place.
    int episode;
  };
  // An episode without a season falls to season 1, as 136 does. "06" takes season 2 from the last
  // folder of its path. "160725_02" yields nothing itself and takes both numbers from the folder.
  // In "Heat.1995.1080p" neither the year nor the resolution may pass for an episode.
  const Case cases[] = {
      {"Show.S01E02.mkv", "Show", 1, 2},
      {"Show.2x05.Title.mkv", "Show", 2, 5},
      {"[HorribleSubs] Hunter X Hunter - 136 [720p].mkv", "Anime", 1, 136},
      {"[Group] Show - 06 [480p].mkv", "Show/Season 2", 2, 6},
      {"160725_02.mkv", "TV/Zoo.S02E05.1080p.WEB-DL-NTb", 2, 5},
      {"Heat.1995.1080p.mkv", "Films", -1, 0},
  };
  for (const Case& c : cases) {
    LibraryFileFacts facts;
    facts.id = std::string("id|") + c.file;
    facts.file_name = c.file;
    facts.directory = c.directory;
    const LibraryEntry entry = media_entry_from_file(source, facts);
    if (c.season < 0) {
      EXPECT_EQ(entry.season, std::nullopt) << c.file;
      EXPECT_EQ(entry.episode, std::nullopt) << c.file;
      EXPECT_EQ(entry_season_episode(entry), std::nullopt) << c.file;
    } else {
      EXPECT_EQ(entry.season, static_cast<std::uint32_t>(c.season)) << c.file;
      EXPECT_EQ(entry.episode, static_cast<std::uint32_t>(c.episode)) << c.file;
      // The pair is expected in 16-bit numbers, the entry's own fields above in 32-bit ones, hence
      // the two sorts of casts.
      EXPECT_EQ(entry_season_episode(entry), std::make_pair(static_cast<std::uint16_t>(c.season),
                                                            static_cast<std::uint16_t>(c.episode)))
          << c.file;
    }
  }

  // An episode's own NFO: its numbers before the name's; a season left out
  // keeps the name's (else 1); a film's NFO numbers nothing.
  struct NfoCase {
    const char* root;
    int nfo_season;  // the NFO's numbers; -1 (here and below): none
    int nfo_episode;
    int season;  // the entry's, before the NFO is applied
    int episode;
    int season_after;  // and after
    int episode_after;
  };
  const NfoCase nfo_cases[] = {
      {"episodedetails", 0, 3, 1, 2, 0, 3},       // both numbers the NFO's
      {"episodedetails", -1, 3, 1, 2, 1, 3},      // its episode in the name's season
      {"episodedetails", -1, 3, -1, -1, 1, 3},    // ... or in season 1
      {"episodedetails", 4, -1, 1, 2, 4, 2},      // its season for the name's episode
      {"episodedetails", 4, -1, -1, -1, -1, -1},  // a season alone numbers nothing
      {"movie", 7, 7, 1, 2, 1, 2},                // a film's file numbers nothing
  };
  // Only values below 0 mean none. 0 has to pass as a number, since the first row expects season 0
  // from the NFO to replace the name's season 1.
  const auto number = [](int value) {
    return value < 0 ? std::nullopt
                     : std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
  };
  // The same rule in the entry's wider type. It serves the expected values too, so a row ending in
  // -1, -1 demands that both fields are absent.
  const auto stored = [](int value) {
    return value < 0 ? std::nullopt
                     : std::optional<std::uint32_t>(static_cast<std::uint32_t>(value));
  };
  for (const NfoCase& c : nfo_cases) {
    LibraryEntry entry;
    // A name without numbers, so what comes out can only stem from the fields set here and from
    // the NFO.
    entry.file_name = "Show.mkv";
    entry.season = stored(c.season);
    entry.episode = stored(c.episode);
    LibraryNfo nfo;
    nfo.root = c.root;
    nfo.season = number(c.nfo_season);
    nfo.episode = number(c.nfo_episode);
    apply_nfo_to_entry(entry, nfo);
    const std::string what = std::string(c.root) + " " + std::to_string(c.nfo_season) + "x" +
                             std::to_string(c.nfo_episode) + " over " + std::to_string(c.season) +
                             "x" + std::to_string(c.episode);
    EXPECT_EQ(entry.season, stored(c.season_after)) << what;
    EXPECT_EQ(entry.episode, stored(c.episode_after)) << what;
  }

  // Stored before entries carried numbers: its name in its folder.
  LibraryEntry older;
  older.file_name = "160725_02.mkv";
  older.directory = "Zoo.S02E05.720p";
  EXPECT_EQ(entry_season_episode(older), std::make_pair(std::uint16_t{2}, std::uint16_t{5}));
  // With an episode stored, the folder's S02E05 is no longer consulted, not even to fill in the
  // missing season: the result is 1 and 9, not 2 and 9.
  older.episode = 9;
  EXPECT_EQ(entry_season_episode(older), std::make_pair(std::uint16_t{1}, std::uint16_t{9}))
      << "an episode carried without a season is of season 1";

  // A rescan takes the numbers it read, over the stored ones.
  LibraryEntry before;
  // Both numbers differ between the two sides, so a merge that mixed them, giving 0x2 or 1x3,
  // would be noticed.
  before.season = 0;
  before.episode = 3;
  LibraryEntry found;
  found.season = 1;
  found.episode = 2;
  EXPECT_EQ(merge_scanned_entry(before, found).season, 1u);
  EXPECT_EQ(merge_scanned_entry(before, found).episode, 2u);
}

TEST(EntryBuilder, ARescanKeepsTheMatchEditsAndLocks) {
  LibraryEntry stored;
  stored.id = "local:/m|/m/Film.mkv";
  stored.file_name = "Film.mkv";
  stored.title = "影片";
  stored.match_name = "影片";
  stored.tmdb_id = 7;
  stored.year = "2000";
  stored.kind = "电影";
  stored.rating = 6.5;
  stored.genres = {"剧情"};
  stored.overview = "简介";
  stored.poster_url = "/cache/poster.jpg";
  stored.director = LibraryPerson{"D", "导演", std::nullopt};
  stored.cast = {LibraryPerson{"C", "演员", std::nullopt}};
  stored.source_id = "local:/m";
  stored.source_type = "local";
  stored.source_path = "/m/Film.mkv";
  stored.directory = "m";
  stored.size = 1;
  stored.metadata.certification = "PG";
  stored.metadata.tags = {"收藏"};
  stored.metadata.media_role = "main";
  stored.metadata.sidecar_subtitles = {"/m/Film.srt"};
  stored.metadata.nfo_path = "/m/Film.nfo";
  stored.metadata.locked_fields = {"title", "poster"};
  stored.scrape_state = "matched";
  stored.added_at = 100;

  // Starts as a copy, so only the fields changed below can tell which side the merge took a value
  // from.
  LibraryEntry found = stored;
  found.title = "Film.mkv";
  found.tmdb_id.reset();
  found.size = 2;
  found.directory = "m2";
  // Empties certification, tags, subtitles, NFO path and locks in one go; whatever of these is in
  // the merged entry must have come from the stored one.
  found.metadata = LibraryMetadata{};
  found.metadata.media_role = "extra";
  found.metadata.extra_type = "预告片";
  found.metadata.technical.resolution = "4K";
  found.metadata.sidecar_poster = "/m/Film-poster.jpg";
  found.scrape_state = "pending";
  found.added_at = 200;

  const LibraryEntry merged = merge_scanned_entry(stored, found);
  EXPECT_EQ(merged.title, "影片");
  EXPECT_EQ(merged.tmdb_id, 7);
  EXPECT_EQ(merged.scrape_state, "matched");
  // The earlier time wins over the 200 just found, or each rescan would make old files look newly
  // added.
  EXPECT_EQ(merged.added_at, 100u);
  // Size, folder, role and technical facts describe the file as it is now, so they follow the scan
  // and not the stored entry.
  EXPECT_EQ(merged.size, 2u);
  EXPECT_EQ(merged.directory, "m2");
  EXPECT_EQ(merged.metadata.certification, "PG");
  EXPECT_EQ(merged.metadata.tags, std::vector<std::string>{"收藏"});
  EXPECT_EQ(merged.metadata.media_role, "extra");
  EXPECT_EQ(merged.metadata.extra_type, "预告片");
  EXPECT_EQ(merged.metadata.technical.resolution, "4K");
  // An empty found list keeps the stored subtitles; an absent NFO keeps the stored one.
  EXPECT_EQ(merged.metadata.sidecar_subtitles, std::vector<std::string>{"/m/Film.srt"});
  EXPECT_EQ(merged.metadata.nfo_path, "/m/Film.nfo");
  // "poster" is locked: the sidecar poster found becomes the poster.
  EXPECT_EQ(merged.metadata.sidecar_poster, "/m/Film-poster.jpg");
  EXPECT_EQ(merged.poster_url, "/m/Film-poster.jpg");

  // The locks are read from the stored side, as the found one has none. Without the poster lock
  // the sidecar found does not displace the stored poster.
  stored.metadata.locked_fields = {"title"};
  EXPECT_EQ(merge_scanned_entry(stored, found).poster_url, "/cache/poster.jpg");
  // On a first scan nothing is stored, and the found entry must come through unchanged in every
  // field that the comparison covers.
  EXPECT_EQ(merge_scanned_entry(std::nullopt, found), found);
}

}  // namespace
}  // namespace zoz::library
