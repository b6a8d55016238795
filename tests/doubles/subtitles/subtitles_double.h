// A loopback double of the two subtitle services, written from what the
// client sends and expects:
//
//   OpenSubtitles  /opensubtitles/api/v1  GET /subtitles, POST /download
//   ASSRT          /assrt/v1              GET /sub/search, GET /sub/detail
//   file host      /files/                the subtitle files both services link to
//
// on one 127.0.0.1 port, plus a second port ("elsewhere") that serves the
// same routes, for redirects that leave the first origin.
//
// It keeps a real catalogue (OpenSubtitles items with their files, ASSRT
// entries with their file lists), checks the credentials ("Api-Key", a
// Bearer token), records every request with its port, headers and body, and
// is scriptable per route: any answer (status, body, headers, redirects),
// delays, bodies sent in chunks with or without Content-Length, slowly,
// stalled part-way or before the answer, or without end.
//
// It answers in the services' own shapes: an OpenSubtitles search whose
// parameters are not sorted by name with lower-case values is redirected
// (301) to that form, as the service does, and the file of a release name
// without a subtitle extension is served under that name with ".srt"
// added; ASSRT's refusals carry "errmsg" beside a "sub" whose "subs" is an
// empty object, and an entry without a language has no "lang" at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "doubles/common/double_script.h"

namespace zoz::doubles::subtitles {

using DoubleJson = nlohmann::json;

enum class Port { main, elsewhere };

// A request as the double recorded it: the port it came to, method, route
// ("/opensubtitles/api/v1/download": service prefix and path), raw query,
// headers, body, decoded query parameters and arrival.
struct RecordedRequest : zoz::doubles::DecodedRequest {
  Port port = Port::main;
};

// How a body goes out.
struct Delivery {
  // False: chunked transfer coding, no Content-Length.
  bool content_length = true;
  std::size_t chunk_bytes = 64 * 1024;
  std::chrono::milliseconds chunk_delay{0};
  // Sends this many bytes, then neither more nor the end: the connection
  // stays open until the double stops or `release_stalls` is called.
  std::optional<std::uint64_t> stall_after = std::nullopt;
  // Repeats the body without end (chunked; stops when the client goes, or
  // after 1 GiB).
  bool endless = false;
};

struct Answer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "application/json";
  Delivery delivery;
  // Waits before answering.
  std::chrono::milliseconds delay{0};
  // Never answers (until the double stops or `release_stalls`).
  bool stall = false;

  static Answer json(const DoubleJson& value, int status = 200);
  static Answer redirect(const std::string& location, int status = 302);
};

// A scripted answer that replaces the next `times` answers of one route.
struct ScriptedAnswer {
  Answer answer;
  int times = 1;
  // Only for requests that arrive on this port; any port when unset.
  std::optional<Port> port = std::nullopt;
};

struct HostedFile {
  std::string name;
  std::string bytes;
  Delivery delivery = {};
  std::string content_type = "application/octet-stream";
};

struct OpenSubtitlesFile {
  std::int64_t file_id = 0;
  // Absent: the item's file has no "file_name"; null is sent as null.
  std::optional<std::string> file_name = std::nullopt;
  HostedFile hosted = {};  // what the download link serves
};

struct OpenSubtitlesItem {
  std::string id;
  std::string language;
  std::string release;
  std::uint64_t download_count = 0;
  double ratings = 0;
  std::vector<OpenSubtitlesFile> files;
};

struct AssrtFile {
  std::string f;
  HostedFile hosted;
  // An address of the test's own instead of the double's file host (an
  // empty text is sent as it is).
  std::optional<std::string> url = std::nullopt;
};

struct AssrtEntry {
  std::int64_t id = 0;
  std::string native_name;
  std::string videoname;
  std::string subtype;
  std::string upload_time;
  double vote_score = 0;
  std::string release_site;
  std::optional<std::string> lang_desc;  // absent: "lang" is null
  // The entry's own file ("filename", "url"); no file: both empty.
  std::string filename;
  std::optional<HostedFile> own_file;
  std::vector<AssrtFile> files;
};

// An ASSRT refusal as the service writes it: its status and "errmsg", and
// a "sub" whose "subs" is an empty object, not a list:
// {"sub":{"result":"failed","subs":{},"action":"search"},"status":30002,
//  "errmsg":"search engine is unavailable"}.
DoubleJson assrt_error(std::int64_t status, const std::string& errmsg,
                       const std::string& action = "search");

// The scripting and inspection calls (push_answer, route, release_stalls,
// remember_secret, requests, requests_to, count, secrets) are those every
// double has: a route's handler serves both ports, released stalls let
// bodies go on to their end too, and the secrets (the accepted
// credentials, every credential received and every remembered secret) are
// also appended to the file ZOZ_SUBTITLES_DOUBLE_SECRETS names.
class SubtitlesDouble : public ScriptedDouble<RecordedRequest, Answer, ScriptedAnswer> {
 public:
  SubtitlesDouble();
  ~SubtitlesDouble();
  SubtitlesDouble(const SubtitlesDouble&) = delete;
  SubtitlesDouble& operator=(const SubtitlesDouble&) = delete;

  // Binds two free ports of 127.0.0.1 and serves on threads of its own.
  void start();
  void stop();

  std::string base_url(Port port = Port::main) const;  // http://127.0.0.1:PORT
  std::string opensubtitles_base(Port port = Port::main) const;
  std::string assrt_base(Port port = Port::main) const;
  // ZOZIVEDED_OPENSUBTITLES_BASE and ZOZIVEDED_ASSRT_BASE pointing here.
  std::vector<std::pair<std::string, std::string>> environment() const;

  // The credentials the services accept (both are secrets).
  std::string opensubtitles_key() const;
  std::string assrt_token() const;

  // --- the catalogue ---
  void add_opensubtitles_item(OpenSubtitlesItem item);
  void add_assrt_entry(AssrtEntry entry);
  // Serves a file on the file host of `port`; returns its address.
  std::string host_file(HostedFile file, Port port = Port::main);

  // Forgets requests, the catalogue, hosted files and scripted answers.
  void reset();

  // Routes of the services.
  static constexpr const char* kOpenSubtitlesSearch = "/opensubtitles/api/v1/subtitles";
  static constexpr const char* kOpenSubtitlesDownload = "/opensubtitles/api/v1/download";
  static constexpr const char* kAssrtSearch = "/assrt/v1/sub/search";
  static constexpr const char* kAssrtDetail = "/assrt/v1/sub/detail";

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zoz::doubles::subtitles
