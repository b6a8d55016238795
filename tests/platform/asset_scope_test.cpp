/*
 * Checks which local files a page may load as assets and how the path is read out of the request.
 * A path is served when it is absolute and, with links and ".." resolved, names an existing file
 * below one of the base folders; the answer is that resolved path, which is why it is compared
 * with the canonical one. The second test covers the step before, from request path to local path.
 */
#include "platform/asset_scope.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"

namespace zoz::platform {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(AssetScopeTest, ServesOnlyFilesBelowABaseFolderOnceLinksAreResolved) {
  testing::TempDir dir;
  fs::path base = dir.path() / "pictures";
  fs::path inside = base / "posters" / "a b.png";
  fs::path outside = dir.path() / "secret" / "key.txt";
  touch(inside);
  touch(outside);
  // The link itself lies below the base but its target does not, and the target decides.
  fs::create_symlink(outside, base / "link-out.txt");
  fs::create_directories(base / "sub");
  std::vector<fs::path> bases = {base};

  EXPECT_EQ(asset_file_in_scope(inside.string(), bases), fs::canonical(inside));
  EXPECT_FALSE(asset_file_in_scope(outside.string(), bases));
  EXPECT_FALSE(asset_file_in_scope((base / "link-out.txt").string(), bases));
  EXPECT_FALSE(
      asset_file_in_scope((base / "sub" / ".." / ".." / "secret" / "key.txt").string(), bases));
  EXPECT_FALSE(asset_file_in_scope((base / "sub").string(), bases)) << "a folder is no file";
  EXPECT_FALSE(asset_file_in_scope("pictures/posters/a b.png", bases)) << "relative";
  EXPECT_FALSE(asset_file_in_scope((base / "missing.png").string(), bases));
  // A sibling whose name begins with the base's name is not below it.
  touch(dir.path() / "pictures-other" / "x.png");
  EXPECT_FALSE(asset_file_in_scope((dir.path() / "pictures-other" / "x.png").string(), bases));
}

TEST(AssetScopeTest, RequestPathCarriesTheEncodedAbsolutePath) {
  // The first slash belongs to the request and the rest is percent-decoded, so what remains must
  // itself begin with a slash. A decoded NUL byte, a cut-off escape and an empty request give
  // nothing.
  EXPECT_EQ(local_path_from_asset_request("/%2Fhome%2Fu%2Fa%20b.png"), "/home/u/a b.png");
  EXPECT_EQ(local_path_from_asset_request("//home/u/x.png"), "/home/u/x.png");
  EXPECT_FALSE(local_path_from_asset_request("/relative.png"));
  EXPECT_FALSE(local_path_from_asset_request("/%2Fa%00b"));
  EXPECT_FALSE(local_path_from_asset_request("/%2"));
  EXPECT_FALSE(local_path_from_asset_request(""));
}

}  // namespace
}  // namespace zoz::platform
