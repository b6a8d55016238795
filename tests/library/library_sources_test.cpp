/*
 * Checks the commands that add and remove sources, remove entries and store the group order, and
 * the scrape counts derived from the entries. The command tests work on a data folder of their own
 * and compare the returned snapshot with what is stored, in places down to the bytes of the JSON
 * files. The scrape summary tests pass records built in memory straight to the functions and need
 * no stored library.
 */
#include "library/library_sources.h"

#include <gtest/gtest.h>

#include "library/scan_checkpoint.h"
#include "library/scrape_summary.h"
#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The clock stands still, so a test can compare added_at with an exact number.
class SourceCommandsTest : public ::testing::Test {
 protected:
  testing::LibraryFixture f;
  testing::ScopedClock clock{1'700'000'000};
};

TEST_F(SourceCommandsTest, CloudSourcesWithoutAParentAreTheDrivesRoot) {
  for (const std::optional<std::string>& parent :
       {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    // The second round has to start without sources, or it would only find the one the first round
    // added.
    fs::remove_all(f.data());
    auto snapshot = add_cloud_library_source(parent, "");
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->sources.size(), 1u);
    const LibrarySource& source = snapshot->sources[0];
    EXPECT_EQ(source.id, "cloudqel:root");
    // An empty label falls back to a fixed name, which also serves as the root.
    EXPECT_EQ(source.name, "QelLumo根目录");
    EXPECT_EQ(source.root, "QelLumo根目录");
    EXPECT_EQ(source.root_id, std::nullopt);
    EXPECT_EQ(source.source_type, "cloudqel");
    EXPECT_EQ(source.added_at, 1'700'000'000u);
    // No scan has run yet, which is distinct from any state a scan leaves.
    EXPECT_EQ(source.scan_state, std::nullopt);
  }
}

TEST_F(SourceCommandsTest, TheSameCloudFolderKeepsItsFirstName) {
  // The label is trimmed but the folder id is not. Spaces in an id matter only when there is
  // nothing else in it, which counts as no folder.
  ASSERT_TRUE(add_cloud_library_source(std::string(" 42 "), "  电影  "));
  // The id is already known, so this adds nothing and the new label is dropped.
  auto again = add_cloud_library_source(std::string(" 42 "), "别名");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->sources.size(), 1u);
  EXPECT_EQ(again->sources[0].id, "cloudqel: 42 ");  // the id as received
  EXPECT_EQ(again->sources[0].root_id, " 42 ");
  EXPECT_EQ(again->sources[0].name, "电影");
}

TEST_F(SourceCommandsTest, LocalSourcesAreCanonicalFolders) {
  const fs::path folder = f.media() / "Movies";
  fs::create_directories(folder);
  fs::create_directory_symlink(folder, f.media() / "link");
  write_file(f.media() / "file.mkv", "x");
  // The spaces around the path are trimmed and the link is followed before the id and the name are
  // made, hence "Movies" and not "link".
  auto snapshot = add_local_library_source("  " + (f.media() / "link").string() + "  ");
  ASSERT_TRUE(snapshot) << snapshot.error().code;
  const std::string root = fs::canonical(folder).string();
  EXPECT_EQ(snapshot->sources[0].id, "local:" + root);
  EXPECT_EQ(snapshot->sources[0].root, root);
  EXPECT_EQ(snapshot->sources[0].name, "Movies");
  EXPECT_EQ(snapshot->sources[0].root_id, std::nullopt);
  // Another spelling of the same folder resolves to the same root and so to the same id, and the
  // list stays at one source.
  auto second = add_local_library_source((f.media() / "Movies" / ".." / "Movies").string());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sources.size(), 1u);

  // A path that exists but is a file gets its own code, apart from a path that is missing.
  auto file = add_local_library_source((f.media() / "file.mkv").string());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, "local_source_not_directory");
  EXPECT_EQ(file.error().message, "请选择一个文件夹");
  auto missing = add_local_library_source((f.media() / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "local_source_missing");
  EXPECT_EQ(missing.error().message, "本地目录不存在或当前账号没有访问权限");
  EXPECT_FALSE(missing.error().retryable);
  // Nothing is left after trimming, and that is reported as a missing folder.
  auto blank = add_local_library_source("   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "local_source_missing");
  // The root directory has no last path component to serve as a name, so a fixed one is used.
  auto top = add_local_library_source("/");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->sources.back().name, "本地目录");
}

// A link named in text to a folder whose name is no UTF-8: the root it
// resolves to has no text that names it, so the source is refused and
// nothing is stored (a replaced root would name no folder).
TEST_F(SourceCommandsTest, ARootWhosePathIsNoTextIsRefused) {
  // File names on Linux are plain bytes, so 0xFF is allowed here although no UTF-8 text contains
  // it. The space after it ends the hex escape.
  const fs::path folder = f.media() / "bad\xff folder";
  fs::create_directories(folder);
  write_file(folder / "a.mkv", "x");
  fs::create_directory_symlink(folder, f.media() / "named");
  auto refused = add_local_library_source((f.media() / "named").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "local_source_path_invalid");
  EXPECT_EQ(refused.error().message, "所选文件夹的路径含有不是 UTF-8 的名称，无法添加");
  EXPECT_FALSE(refused.error().retryable);
  auto sources = load_library_sources();
  ASSERT_TRUE(sources);
  EXPECT_TRUE(sources->empty());
}

TEST_F(SourceCommandsTest, RemovingASourceDropsItsEntriesAndCheckpoint) {
  ASSERT_TRUE(add_cloud_library_source(std::string("1"), "一"));
  ASSERT_TRUE(add_cloud_library_source(std::string("2"), "二"));
  LibraryEntry a;
  a.id = "cloudqel:1|a";
  a.file_name = a.title = "a.mkv";
  a.source_id = "cloudqel:1";
  a.source_type = "cloudqel";
  a.scrape_state = "pending";
  // One entry for each source, so the removal has one to drop and one to leave.
  LibraryEntry b = a;
  b.id = "cloudqel:2|b";
  b.source_id = "cloudqel:2";
  ASSERT_TRUE(save_library_entries({a, b}));
  const LibrarySource one = testing::cloud_source("1", "一");
  // Saved directly, since no scan runs here; the helper gives the record the same id as the stored
  // source.
  ASSERT_TRUE(save_cloud_scan_checkpoint(one, {}, {}, {}, 1));
  auto snapshot = remove_library_source("cloudqel:1");
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->sources.size(), 1u);
  EXPECT_EQ(snapshot->sources[0].id, "cloudqel:2");
  ASSERT_EQ(snapshot->entries.size(), 1u);
  EXPECT_EQ(snapshot->entries[0].id, "cloudqel:2|b");
  EXPECT_FALSE(cloud_checkpoint_exists("cloudqel:1"));
  // An id that matches nothing rewrites both stores unchanged.
  const std::string entries = read_file(f.data() / "library.json");
  const std::string sources = read_file(f.data() / "library-sources.json");
  ASSERT_TRUE(remove_library_source("cloudqel:none"));
  EXPECT_EQ(read_file(f.data() / "library.json"), entries);
  EXPECT_EQ(read_file(f.data() / "library-sources.json"), sources);
}

TEST_F(SourceCommandsTest, RemovingEntriesRecountsTheSummaries) {
  ASSERT_TRUE(add_cloud_library_source(std::string("1"), "一"));
  std::vector<LibraryEntry> entries;
  // One entry in each scrape state, so every count below can be traced to particular entries.
  for (const char* state : {"matched", "unmatched", "pending", "error"}) {
    LibraryEntry entry;
    entry.id = std::string("cloudqel:1|") + state;
    entry.file_name = entry.title = std::string(state) + ".mkv";
    entry.source_id = "cloudqel:1";
    entry.source_type = "cloudqel";
    entry.scrape_state = state;
    entries.push_back(entry);
  }
  ASSERT_TRUE(save_library_entries(entries));
  auto none = remove_library_entries({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "library_entries_missing");
  EXPECT_EQ(none.error().message, "没有选择要移除的影集");
  // The unknown id is passed over, and the known one in the same call is still removed.
  auto snapshot = remove_library_entries({"cloudqel:1|error", "nothing"});
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->entries.size(), 3u);
  const LibrarySource& source = snapshot->sources[0];
  EXPECT_EQ(source.scrape_total, 3u);
  // Of the three left, matched and unmatched count as scraped and pending does not.
  EXPECT_EQ(source.scraped_count, 2u);
  EXPECT_EQ(source.matched_count, 1u);
  // One pending entry keeps the whole source pending, even though an unmatched one already fills
  // scrape_error.
  EXPECT_EQ(source.scrape_state, "pending");
  EXPECT_EQ(source.scrape_error, "1 个文件未匹配或刮削失败");
}

TEST(ScrapeSummary, FollowsTheEntriesOfTheSource) {
  LibrarySource source = testing::cloud_source("1", "一");
  // A source without entries has nothing left to do, so it is ready with all counts at 0.
  refresh_source_scrape_summary(source, {});
  EXPECT_EQ(source.scrape_total, 0u);
  EXPECT_EQ(source.scraped_count, 0u);
  EXPECT_EQ(source.matched_count, 0u);
  EXPECT_EQ(source.scrape_state, "ready");
  EXPECT_EQ(source.scrape_error, std::nullopt);
  auto entry = [&](const char* state, const char* source_id = "cloudqel:1") {
    LibraryEntry e;
    e.source_id = source_id;
    e.scrape_state = state;
    return e;
  };
  // The third entry belongs to source "x" and is left out, giving a total of 2. With nothing
  // pending, the one failure decides the state.
  refresh_source_scrape_summary(source, {entry("matched"), entry("error"), entry("matched", "x")});
  EXPECT_EQ(source.scrape_total, 2u);
  EXPECT_EQ(source.scrape_state, "error");
  EXPECT_EQ(source.scrape_error, "1 个文件未匹配或刮削失败");
  // The second refresh must clear the error left by the first.
  refresh_source_scrape_summary(source, {entry("matched"), entry("matched")});
  EXPECT_EQ(source.scrape_state, "ready");
  EXPECT_EQ(source.scrape_error, std::nullopt);
}

TEST(ScrapeSummary, TellsWhatStillNeedsAScrape) {
  LibraryEntry matched;
  matched.source_id = "s";
  matched.scrape_state = "matched";
  matched.poster_url = "https://image.example/p.jpg";
  matched.file_name = "Film.mkv";
  EXPECT_FALSE(entry_needs_scrape(matched));
  LibraryEntry local_poster = matched;
  // A poster given as a local path has to exist, or the matched entry needs a scrape again; the
  // web address above is accepted as it is.
  local_poster.poster_url = "/no/such/poster.jpg";
  EXPECT_TRUE(entry_needs_scrape(local_poster));
  LibraryEntry episode = matched;
  episode.kind = "电视剧";
  // A series file with an episode number in its name also needs an episode title before it counts
  // as done.
  episode.file_name = "Show.S01E02.mkv";
  EXPECT_TRUE(entry_needs_scrape(episode));
  episode.episode_title = "Pilot";
  EXPECT_FALSE(entry_needs_scrape(episode));
  LibraryEntry pending = matched;
  pending.scrape_state = "pending";
  LibraryEntry elsewhere = pending;
  elsewhere.source_id = "other";
  const std::vector<LibraryEntry> list{matched, elsewhere, pending, episode};
  // Index 1 is pending too but belongs to another source, so the search goes on to 2.
  EXPECT_EQ(next_entry_needing_scrape(list, 0, "s"), 2u);
  // The search begins at the given index: only the finished episode is left there, and it does not
  // wrap round to the pending entry at 2.
  EXPECT_EQ(next_entry_needing_scrape(list, 3, "s"), std::nullopt);
  // Takes no source and counts over the whole list: the film and the episode.
  EXPECT_EQ(count_matched_entries(list), 2u);
}

TEST_F(SourceCommandsTest, TheGroupOrderIsCleanedAndStored) {
  // Keys are trimmed before blanks and repeats are dropped, so " A " and "A" are one key, which
  // keeps its first place.
  auto kept = save_library_group_order({" A ", "A", "", "B"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(read_file(f.data() / "library-group-order.json"), "[\n  \"A\",\n  \"B\"\n]");
  // The limit is 2048 bytes inclusive, and a longer key is dropped whole, not shortened.
  std::vector<std::string> keys{std::string(2049, 'k'), std::string(2048, 'k')};
  EXPECT_EQ(clean_group_keys(keys), std::vector<std::string>{std::string(2048, 'k')});
  std::vector<std::string> many;
  // Makes g0 to g10000, one more than is kept; the surplus is cut from the end, so g9999 is last.
  for (int i = 0; i < 10'001; ++i) many.push_back("g" + std::to_string(i));
  auto stored = save_library_group_order(many);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 10'000u);
  EXPECT_EQ(stored->back(), "g9999");
  auto snapshot = get_library_snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->group_order.size(), 10'000u);
}

TEST_F(SourceCommandsTest, SourcesRestoredFromEntriesAppearInTheNextSnapshot) {
  LibraryEntry local;
  local.id = "local:/media/Movies/Marvel|/media/Movies/Marvel/a.mkv";
  local.file_name = local.title = "a.mkv";
  local.source_id = "local:/media/Movies/Marvel";
  local.source_type = "local";
  local.scrape_state = "pending";
  local.added_at = 77;
  LibraryEntry bare = local;
  bare.id = "local:|x";
  // No path follows the prefix, so no source can be rebuilt from this entry.
  bare.source_id = "local:";
  LibraryEntry cloud = local;
  cloud.id = "cloudqel:9|c";
  cloud.source_id = "cloudqel:9";
  cloud.source_type = "cloudqel";
  LibraryEntry cloud_again = cloud;
  // A second entry of the same source must not restore it twice; it only raises its scrape_total
  // to 2.
  cloud_again.id = "cloudqel:9|d";
  ASSERT_TRUE(save_library_entries({local, bare, cloud, cloud_again}));
  // Reading the entries is what restores the sources, so this call stores them and the next one
  // shows them.
  auto first = get_library_snapshot();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->sources.empty());  // read before the entries
  auto second = get_library_snapshot();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->sources.size(), 2u);
  EXPECT_EQ(second->sources[0].id, "local:/media/Movies/Marvel");
  EXPECT_EQ(second->sources[0].name, "Marvel");
  EXPECT_EQ(second->sources[0].root, "/media/Movies/Marvel");
  // Taken from the entry and not from the clock, which stands at 1'700'000'000.
  EXPECT_EQ(second->sources[0].added_at, 77u);
  EXPECT_EQ(second->sources[0].scan_state, "ready");
  EXPECT_EQ(second->sources[0].scrape_total, 1u);
  EXPECT_EQ(second->sources[1].id, "cloudqel:9");
  // A cloud entry does not tell what its folder was called, so the restored source gets a fixed
  // name.
  EXPECT_EQ(second->sources[1].name, "QelLumo历史来源");
  EXPECT_EQ(second->sources[1].scrape_total, 2u);
  // Once every source exists with a summary, reading the entries writes nothing.
  const auto written = fs::last_write_time(f.data() / "library-sources.json");
  const std::string text = read_file(f.data() / "library-sources.json");
  ASSERT_TRUE(get_library_snapshot());
  EXPECT_EQ(read_file(f.data() / "library-sources.json"), text);
  // Equal bytes could also come from writing the same text again, so the write time is compared as
  // well.
  EXPECT_EQ(fs::last_write_time(f.data() / "library-sources.json"), written);
}

}  // namespace
}  // namespace zoz::library
