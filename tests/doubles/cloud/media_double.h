// The cloud double's media routes: the play and download addresses of
// cloud files (open API /open/video/play, /open/ufile/downurl,
// /open/video/subtitle; web API /files/video with and without local=1)
// and three hosts of its own under the registered domain "localhost" (the
// folders of the same-name subtitles are the drive's, cloud_drive.h):
//
//   localhost        /media/...  mp4 files and HLS renditions, served only
//                                to requests that carry the headers the
//                                play answer named and an unexpired "t"
//                                (the playback core's resolver knows
//                                localhost, not its subdomains)
//   img.localhost    /img/...    images, over http and over TLS
//   subs.localhost   /subs/...   subtitle files (large ones streamed)
//
// libcurl resolves *.localhost to the loopback address, so the addresses
// reach the double's two ports (plain and TLS). The TLS certificate is made
// at start for localhost and these subdomains; `ca_file()` is the file a
// client trusts it through.
//
// Answers are scripted per pick code: each request takes the first answer
// of its queue, and the last one stays for every later request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doubles/cloud/cloud_double.h"

namespace zoz::doubles {

enum class MediaAnswer { play, download, subtitle, web_video, web_video_local };

class CloudMediaDouble {
 public:
  // `cloud` must be running; the TLS port starts here.
  explicit CloudMediaDouble(CloudDouble& cloud);
  ~CloudMediaDouble();
  CloudMediaDouble(const CloudMediaDouble&) = delete;
  CloudMediaDouble& operator=(const CloudMediaDouble&) = delete;

  // Routes.
  static constexpr const char* kPlay = "/open-api/open/video/play";
  static constexpr const char* kDownload = "/open-api/open/ufile/downurl";
  static constexpr const char* kSubtitle = "/open-api/open/video/subtitle";
  static constexpr const char* kWebVideo = "/web-api/files/video";

  // --- scripting ---
  // Adds an answer (the whole JSON body) to the queue of a route and pick
  // code.
  void push_answer(MediaAnswer route, const std::string& key, DoubleJson body, int status = 200);
  // Replaces the queue with this one answer.
  void set_answer(MediaAnswer route, const std::string& key, DoubleJson body, int status = 200);
  // The cookie the web API accepts (remembered as a secret).
  void set_web_cookie(const std::string& cookie);

  // A file of the media host: `path` begins with "/media/". It is served
  // only with every header of `required` (exact values) and a "t" in the
  // future; an HLS playlist's entries gain the request's "t".
  void serve_media(const std::string& path, const std::filesystem::path& file,
                   std::vector<std::pair<std::string, std::string>> required);
  // Every file of a folder under `prefix` ("/media/hls/").
  void serve_media_folder(const std::string& prefix, const std::filesystem::path& folder,
                          const std::vector<std::pair<std::string, std::string>>& required);
  // An image ("/img/...") or a subtitle file ("/subs/..."); `stream` sends
  // the body piece by piece (see CloudDouble::streams).
  void serve_bytes(const std::string& path, std::string bytes, std::string content_type,
                   bool stream = false);

  // --- addresses ---
  // "http://<host>.localhost:<port><path>" and the TLS port's https form.
  std::string http_url(const std::string& host, const std::string& path) const;
  std::string https_url(const std::string& host, const std::string& path) const;
  // A media address on "localhost" with the expiry "t" (Unix seconds).
  std::string media_url(const std::string& path, std::uint64_t expires, bool tls = false) const;
  std::filesystem::path ca_file() const;
  // The settings a program under test needs besides CloudDouble's:
  // ZOZIVEDED_QEL_DOMAIN=localhost and ZOZIVEDED_QEL_CA_FILE.
  std::vector<std::pair<std::string, std::string>> environment() const;

  // The /__control/media/... requests of the double's program.
  void add_control_api();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zoz::doubles
