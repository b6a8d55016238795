// The cached poster of a local media file: a file of "cache/local-posters"
// named by the digest of the file's identity.
#include <sys/stat.h>

#include "cache/cache_folders.h"
#include "local/blocking_worker.h"
#include "local/local_media.h"
#include "local/local_paths.h"
#include "local/media_identity.h"
#include "support/directory_listing.h"
#include "support/text.h"

namespace zoz::local {
namespace {

std::optional<std::string> find_poster(const std::filesystem::path& media) {
  std::optional<MediaIdentity> identity = media_identity(media);
  if (!identity) return std::nullopt;
  // The dot closes the digest, so a file matches by its whole digest and may have any ending after
  // it.
  const std::string prefix = media_identity_digest(*identity) + ".";
  const std::filesystem::path folder = cache::local_poster_folder();
  const auto entries = support::list_directory(folder);
  // A folder that cannot be listed counts as no poster, not as an error.
  if (!entries) return std::nullopt;
  for (const support::DirectoryEntry& entry : *entries) {
    const std::string_view name = entry.name;
    if (!support::is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    struct stat st {};
    const std::filesystem::path candidate = folder / entry.name;
    // An empty file or a folder under a matching name is passed over, and the search goes on to
    // the next match.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      return path_text(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace

CommandResult<std::optional<std::string>> get_local_media_poster(support::TaskRuntime& runtime,
                                                                 std::string path) {
  const std::string trimmed(support::trim(path));
  // A relative or blank path is answered with no poster before a worker is started.
  if (!is_absolute_local_path(trimmed)) return std::optional<std::string>{};
  auto poster = run_blocking_worker(runtime, [trimmed] { return find_poster(trimmed); });
  // Two layers of outcome: this test catches a failed worker, while a medium without a poster is a
  // success holding an empty optional.
  if (!poster) {
    return support::new_flagged_command_error("media_poster_worker_failed",
                                              "媒体封面提取任务异常退出", true);
  }
  return std::move(*poster);
}

}  // namespace zoz::local
