// The readers of the library's files under mutated input: entries, sources,
// checkpoints and NFO files. Every outcome must be one of the readers'
// documented results; a failed read leaves the file as it was, and a
// successful one leaves either the same bytes or a whole current file.
// The mutations come from a fixed seed, and the number of rounds is
// bounded so that the test takes a few seconds.
#include <gtest/gtest.h>

#include <random>

#include "library/library_store.h"
#include "library/nfo_files.h"
#include "library/scan_checkpoint.h"
#include "library_fixture.h"

namespace zoz::library {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Applies random edits to a text, all drawn from one generator, so each result depends on the seed
// and on every call made before. Adding or reordering a draw shifts the mutations of later rounds.
class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : random_(seed) {}

  // Works on its own copy, so the caller's seed text stays intact between rounds. It makes 1 to 4
  // edits, each applied to the result of the one before.
  std::string mutate(std::string text) {
    const int changes = 1 + static_cast<int>(random_() % 4);
    for (int i = 0; i < changes; ++i) one(text);
    return text;
  }

 private:
  // The position may equal the size: a text of 5 bytes gives 0 to 5. That suits insert, erase,
  // substr and resize, while the cases that index a byte must reduce it again with the size.
  std::size_t at(const std::string& text) {
    return text.empty() ? 0 : random_() % (text.size() + 1);
  }

  void one(std::string& text) {
    static const char* pieces[] = {"{", "}", "[", "]", "\"", ",", ":", "null", "-1", "1.5",
                                   "\\u0000", "\\ud800", "\xff", "\xc3", "\xEF\xBB\xBF", "<", ">",
                                   "&", "&amp;", "&#x110000;", "</movie>", "<!DOCTYPE", "]]>",
                                   "<![CDATA[", "\"id\": \"x\",", "\"metadata\": {},", "1e400",
                                   "18446744073709551616", " ", "\n"};
    switch (random_() % 6) {
      case 0:  // flip a byte
        // Flips a single bit. An empty text is skipped because the remainder by a size of zero is
        // undefined.
        if (!text.empty()) text[at(text) % text.size()] ^= static_cast<char>(1 << (random_() % 8));
        break;
      case 1:  // insert a piece
        text.insert(at(text), pieces[random_() % (sizeof pieces / sizeof *pieces)]);
        break;
      case 2: {  // delete a run
        const std::size_t from = at(text);
        // Removes 0 to 15 bytes. The string clips a run that reaches past the end, and starting at
        // the end removes nothing.
        text.erase(from, random_() % 16);
        break;
      }
      case 3:  // truncate
        text.resize(at(text));
        break;
      case 4: {  // repeat a chunk
        const std::size_t from = at(text);
        // The chunk of up to 63 bytes is copied out before the insertion, which may land inside
        // the very range it came from.
        const std::string chunk = text.substr(from, random_() % 64);
        text.insert(at(text), chunk);
        break;
      }
      default: {  // swap two bytes
        // Both positions may fall on the same byte, which leaves the text unchanged. The order of
        // the two draws does not matter, since a swap is symmetric.
        if (text.size() > 1) std::swap(text[at(text) % text.size()], text[at(text) % text.size()]);
        break;
      }
    }
  }

  std::mt19937 random_;
};

// Fills texts, numbers, lists and nested people, with one optional member absent in each person,
// so that mutations can strike many kinds of value. The number keeps ids and paths of different
// entries apart.
LibraryEntry sample_entry(int i) {
  LibraryEntry entry;
  entry.id = "local:/m|/m/" + std::to_string(i) + ".mkv";
  entry.file_name = std::to_string(i) + ".mkv";
  entry.title = "片名 " + std::to_string(i);
  entry.rating = 7.5;
  entry.tmdb_id = i;
  entry.genres = {"剧情"};
  entry.director = LibraryPerson{"D", "导演", std::nullopt};
  entry.cast = {LibraryPerson{"C", std::nullopt, "http://c"}};
  entry.source_id = "local:/m";
  entry.source_type = "local";
  entry.source_path = "/m/" + entry.file_name;
  entry.directory = "m";
  entry.metadata.media_role = "main";
  entry.metadata.locked_fields = {"title"};
  entry.scrape_state = "matched";
  entry.added_at = 5;
  return entry;
}

constexpr int kRounds = 1000;

TEST(ReaderFuzz, EntriesFilesNeverCrashNorTear) {
  testing::LibraryFixture f;
  // The first seed is the current writer's own text. The second has capitalised keys and holds its
  // numbers and lists as texts, so it exercises the migration.
  const std::string seeds[] = {
      library_entries_text({sample_entry(1), sample_entry(2)}),
      R"([{"Title":" Film ","SourcePath":"D:\\Movies\\film.mkv","TmdbId":" 42 ","Rating":"8.5",)"
      R"("Cast":"A,B","CastAvatars":"x","Director":"导演·张三"}])",
  };
  Mutator mutator(20260501);
  // The loader takes no path, so this name must be the one it looks for in the fixture's folder.
  const fs::path file = f.data() / "library.json";
  int read = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = mutator.mutate(seeds[round % 2]);
    write_file(file, text);
    auto entries = load_library_entries();
    const std::string after = read_file(file);
    if (!entries) {
      ASSERT_TRUE(entries.error().code == "library_storage_invalid" ||
                  entries.error().code == "library_storage_read_failed")
          << entries.error().code;
      // Compared byte for byte, so a reader that began a migration and then failed would be caught
      // here.
      ASSERT_EQ(after, text) << "a failed read changed the file";
      continue;
    }
    ++read;
    // Either the text was current, or it was migrated and rewritten whole.
    if (after != text) {
      // The rewritten file must equal what the writer makes of the entries just returned, so a
      // half-written file or one that disagrees with the result fails.
      ASSERT_EQ(after, library_entries_text(*entries));
    }
    // Whatever the first successful load left on disk has to load again.
    auto again = load_library_entries();
    ASSERT_TRUE(again);
  }
  // Without this the test would pass even if every mutated text were refused and the success
  // branch never ran.
  EXPECT_GT(read, 0);
  // No temporary sibling is left behind.
  for (const std::string& name : testing::folder_names(f.data())) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST(ReaderFuzz, SourcesFilesNeverCrashNorChange) {
  testing::LibraryFixture f;
  LibrarySource source = testing::cloud_source("1", "影视");
  source.scrape_total = 3;
  // Line breaks and quotes put escapes into the seed, which gives the mutations escape sequences
  // to break.
  source.scan_error = "错误\n\"引号\"";
  const std::string seed = library_sources_text({source, testing::local_source("/m")});
  Mutator mutator(7);
  const fs::path file = f.data() / "library-sources.json";
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = mutator.mutate(seed);
    write_file(file, text);
    auto sources = load_library_sources();
    if (!sources) {
      ASSERT_TRUE(sources.error().code == "library_storage_invalid" ||
                  sources.error().code == "library_storage_read_failed");
    }
    // Checked after success as well as failure: unlike the entries loader, this one may not
    // rewrite its file.
    ASSERT_EQ(read_file(file), text);
  }
}

TEST(ReaderFuzz, AMalformedCheckpointIsDeletedAndNeverUsed) {
  testing::LibraryFixture f;
  const LibrarySource source = testing::cloud_source("1", "影视");
  CloudScanCheckpoint seed;
  seed.source_id = source.id;
  seed.root_id = source.root_id;
  seed.root = source.root;
  // One folder with an id and one without, so both forms of the optional are in the seed.
  seed.pending = {{"2", "影视/子"}, {std::nullopt, "影视"}};
  seed.visited = {"1", "root"};
  seed.files = {{"f", "a.mkv", "cloud://f", "影视", 3, "pc", "1", std::nullopt}};
  seed.started_at = 1;
  seed.updated_at = 2;
  const std::string text = cloud_scan_checkpoint_text(seed);
  Mutator mutator(99);
  int kept = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string mutated = mutator.mutate(text);
    write_file(library_checkpoint_path(source.id), mutated);
    auto loaded = load_cloud_scan_checkpoint(source);
    // A malformed checkpoint is not an error: the outer result must succeed, and the inner
    // optional tells whether a checkpoint was usable.
    ASSERT_TRUE(loaded);
    const bool exists = fs::exists(library_checkpoint_path(source.id));
    if (loaded->has_value()) {
      ++kept;
      // The file and the result must agree: a returned checkpoint stays on disk, a refused one is
      // gone.
      ASSERT_TRUE(exists);
      EXPECT_EQ((*loaded)->source_id, source.id);
      EXPECT_EQ((*loaded)->root, source.root);
      EXPECT_EQ((*loaded)->version, 1u);
    } else {
      ASSERT_FALSE(exists) << "a checkpoint that did not read is left";
    }
  }
  // At least one round has to be refused, or the deletion branch was never tested.
  EXPECT_LT(kept, kRounds);
}

TEST(ReaderFuzz, NfoFilesNeverCrash) {
  LibraryEntry entry = sample_entry(1);
  entry.kind = "电视剧";
  entry.file_name = "Show.S01E02.mkv";
  // Ampersand, angle brackets and apostrophe make the writer's escaping part of the seed.
  entry.episode_title = "Tom & Jerry's <Pilot>";
  entry.overview = "A \"quoted\" plot";
  const std::string seeds[] = {
      nfo_document(entry),
      "<?xml version=\"1.0\"?><!DOCTYPE movie><movie><title>&#x4E2D;</title><!-- c -->"
      "<uniqueid type=\"tmdb\">1</uniqueid><![CDATA[x]]></movie>",
  };
  Mutator mutator(31337);
  int parsed = 0;
  // Twice the rounds, so each of the two seeds is mutated 1000 times.
  for (int round = 0; round < kRounds * 2; ++round) {
    auto read = parse_library_nfo(mutator.mutate(seeds[round % 2]));
    if (read) {
      ++parsed;
    } else {
      ASSERT_TRUE(read.error().code == "library_nfo_invalid" ||
                  read.error().code == "library_nfo_read_failed");
    }
  }
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace zoz::library
