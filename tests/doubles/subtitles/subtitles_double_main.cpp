// The subtitles double as a program, for tests that drive the product from
// outside (browser tests). It prints one JSON line with its addresses, the
// credentials it accepts and the ZOZIVEDED_* variables to give the program
// under test, then serves until its standard input closes. Tests script it
// over HTTP under /__control/ (see tests/doubles/README.md).
#include <string>

#include "doubles/common/double_program.h"
#include "doubles/subtitles/subtitles_double.h"

using namespace zoz::doubles::subtitles;
using zoz::doubles::json_object_of;

namespace {

// Builds on the defaults of Delivery: a value that is not an object returns them untouched, and an
// absent key keeps or supplies a default. A key that is present with a type that cannot be
// converted makes `value` throw instead.
Delivery delivery_of(const DoubleJson& value) {
  Delivery delivery;
  if (!value.is_object()) return delivery;
  delivery.content_length = value.value("contentLength", true);
  delivery.chunk_bytes = value.value("chunkBytes", delivery.chunk_bytes);
  delivery.chunk_delay = std::chrono::milliseconds(value.value("chunkDelayMs", 0));
  // Only a non-negative integer sets the stall point, so 0 counts as given, while null, a string
  // or -1 leaves the field as Delivery starts it.
  if (value.contains("stallAfter") && value["stallAfter"].is_number_unsigned()) {
    delivery.stall_after = value["stallAfter"].get<std::uint64_t>();
  }
  delivery.endless = value.value("endless", false);
  return delivery;
}

// {"text": ...} or {"size": n, "fill": ...} (a short SRT cue by default).
std::string content_of(const DoubleJson& value) {
  // A string "text" wins over "size" and is served byte for byte, even when it is empty. With
  // neither key the size is 0 and the content is empty.
  if (value.contains("text") && value["text"].is_string()) return value["text"].get<std::string>();
  std::size_t size = value.value("size", std::size_t{0});
  std::string fill = value.value("fill", std::string("1\n00:00:01,000 --> 00:00:02,000\nline\n\n"));
  std::string out;
  out.reserve(size);
  while (out.size() < size) out += fill;
  // The loop appends whole copies of the fill and overshoots, so the end is cut off here. With the
  // default cue of 38 bytes and a size of 100, three copies make 114 bytes and the last one is cut
  // short.
  out.resize(size);
  return out;
}

// The content keys and "delivery" sit side by side in the same object. `name` is the caller's
// fallback, used when that object has no "name" of its own.
HostedFile hosted_of(const DoubleJson& value, const std::string& name) {
  HostedFile file;
  file.name = value.value("name", name);
  file.bytes = content_of(value);
  file.delivery = delivery_of(value.value("delivery", DoubleJson::object()));
  file.content_type = value.value("contentType", file.content_type);
  return file;
}

// Just the exact string "elsewhere" picks the second port. Null, which the "file" call passes when
// the key is absent, and other values mean the main port.
Port port_of(const DoubleJson& value) {
  return value.is_string() && value.get<std::string>() == "elsewhere" ? Port::elsewhere
                                                                      : Port::main;
}

// The handlers capture `subs` by reference and not the local `control`, so the double must outlive
// them. Each adding call fills a complete value from its JSON first and hands it over in one call
// at the end.
void add_control_api(SubtitlesDouble& subs) {
  zoz::doubles::ControlApi<Answer> control(subs);
  control.post("opensubtitles-item", [&subs](const DoubleJson& body) {
    OpenSubtitlesItem item;
    item.id = body.value("id", std::string("1"));
    item.language = body.value("language", std::string());
    item.release = body.value("release", std::string());
    item.download_count = body.value("downloadCount", std::uint64_t{0});
    item.ratings = body.value("ratings", 0.0);
    // `value` returns a copy, which the range-for keeps alive until the loop ends. Without "files"
    // the array is empty and the item is still added, with no files.
    for (const auto& file : body.value("files", DoubleJson::array())) {
      OpenSubtitlesFile entry;
      entry.file_id = file.value("fileId", std::int64_t{0});
      if (file.contains("fileName") && file["fileName"].is_string()) {
        entry.file_name = file["fileName"].get<std::string>();
      }
      // The entry's own name stays unset when "fileName" is missing, so a test can offer a
      // nameless file, while the hosted file still gets a usable name.
      entry.hosted = hosted_of(file, entry.file_name.value_or("file.srt"));
      item.files.push_back(std::move(entry));
    }
    subs.add_opensubtitles_item(std::move(item));
  });
  control.post("assrt-entry", [&subs](const DoubleJson& body) {
    AssrtEntry entry;
    entry.id = body.value("id", std::int64_t{1});
    entry.native_name = body.value("nativeName", std::string());
    entry.videoname = body.value("videoname", std::string());
    entry.subtype = body.value("subtype", std::string());
    entry.upload_time = body.value("uploadTime", std::string());
    entry.vote_score = body.value("voteScore", 0.0);
    entry.release_site = body.value("releaseSite", std::string());
    if (body.contains("lang") && body["lang"].is_string()) {
      entry.lang_desc = body["lang"].get<std::string>();
    }
    // Read before "ownFile", because it is the fallback name of that hosted file.
    entry.filename = body.value("filename", std::string());
    // An empty object is enough to give the entry a file of its own, with no bytes.
    if (body.contains("ownFile") && body["ownFile"].is_object()) {
      entry.own_file = hosted_of(body["ownFile"], entry.filename);
    }
    for (const auto& file : body.value("files", DoubleJson::array())) {
      AssrtFile item;
      item.f = file.value("f", std::string());
      item.hosted = hosted_of(file, item.f);
      if (file.contains("url") && file["url"].is_string())
        item.url = file["url"].get<std::string>();
      entry.files.push_back(std::move(item));
    }
    subs.add_assrt_entry(std::move(entry));
  });
  control.post("file", [&subs](const DoubleJson& body) {
    std::string url =
        subs.host_file(hosted_of(body, "file.srt"), port_of(body.value("port", DoubleJson())));
    return DoubleJson{{"url", url}};
  });
  control.post("answer", [&subs](const DoubleJson& body) {
    // An empty request body scripts a failure: status 500 with "{}", given once.
    ScriptedAnswer scripted;
    scripted.answer.status = body.value("status", 500);
    scripted.answer.body = body.value("body", std::string("{}"));
    scripted.answer.content_type = body.value("contentType", scripted.answer.content_type);
    if (body.contains("headers") && body["headers"].is_object()) {
      for (auto it = body["headers"].begin(); it != body["headers"].end(); ++it) {
        if (it->is_string()) scripted.answer.headers.emplace_back(it.key(), it->get<std::string>());
      }
    }
    scripted.answer.delay = std::chrono::milliseconds(body.value("delayMs", 0));
    scripted.answer.stall = body.value("stall", false);
    scripted.answer.delivery = delivery_of(body.value("delivery", DoubleJson::object()));
    scripted.times = body.value("times", 1);
    // Without the key the port stays as ScriptedAnswer starts it, which is not the same as asking
    // for the main port by name.
    if (body.contains("port")) scripted.port = port_of(body["port"]);
    subs.push_answer(body.value("route", std::string()), scripted);
  });
  control.post("release-stalls", [&subs] { subs.release_stalls(); });
  control.post("remember-secret", [&subs](const DoubleJson& body) {
    subs.remember_secret(body.value("secret", std::string()));
  });
  control.post("reset", [&subs] { subs.reset(); });
  control.get("requests", [&subs] {
    // Starting from an array makes the reply [] and not null when nothing was recorded.
    DoubleJson list = DoubleJson::array();
    for (const auto& request : subs.requests()) {
      list.push_back({{"port", request.port == Port::main ? "main" : "elsewhere"},
                      {"method", request.method},
                      {"route", request.route},
                      {"query", request.query},
                      {"params", json_object_of(request.params)},
                      {"headers", json_object_of(request.headers)},
                      {"body", request.body},
                      {"arrivedMs", request.arrived_ms}});
    }
    return list;
  });
  control.get("secrets", [&subs] { return subs.secrets(); });
}

}  // namespace

// The control routes are registered before `start`, so they are there for the first request. The
// addresses are read after it, and `stop` runs once serving has ended.
int main() {
  SubtitlesDouble subs;
  add_control_api(subs);
  subs.start();
  zoz::doubles::announce_and_serve({{"base", subs.base_url()},
                                    {"elsewhere", subs.base_url(Port::elsewhere)},
                                    {"control", subs.base_url() + "/__control/"},
                                    {"openSubtitlesKey", subs.opensubtitles_key()},
                                    {"assrtToken", subs.assrt_token()},
                                    {"environment", json_object_of(subs.environment())}});
  subs.stop();
  return 0;
}
