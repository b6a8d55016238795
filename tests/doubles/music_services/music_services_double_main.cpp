// The music services double as a program, for tests that drive the product
// from outside (browser tests). It prints one JSON line with its address
// and the ZOZIVEDED_*_BASE variables to give the program under test, then
// serves until its standard input closes. Tests script it over HTTP under
// /__control/ (see tests/doubles/README.md).
#include <string>

#include "doubles/common/double_program.h"
#include "doubles/music_services/music_services_double.h"

using namespace zoz::doubles::music_services;
using zoz::doubles::json_object_of;

namespace {

// Turns base64 text into bytes, six bits per character. Characters outside the alphabet are
// skipped, padding and line breaks among them, and leftover bits too few for a byte are dropped.
// "TWE=" gives "Ma": after "W" 12 bits are held, 8 go out and 4 stay; "E" makes 10, 8 go out and
// the last 2 are dropped.
std::string decode_base64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    std::size_t v = alphabet.find(c);
    if (v == std::string::npos) continue;
    // Old bits may shift out at the top of the unsigned buffer: at most the 12 lowest are still
    // needed.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// {"status","body" (text) or "json" (a value),"contentType","headers":{},
//  "delayMs","chunked","chunkBytes","chunkDelayMs","endless"}
Answer answer_of(const DoubleJson& value) {
  Answer answer;
  answer.status = value.value("status", 200);
  // "json" wins when both are given and keeps the content type that Answer starts with. A text
  // body, empty when "body" is missing, becomes plain text.
  if (value.contains("json")) {
    answer.body = value["json"].dump();
  } else {
    answer.body = value.value("body", std::string());
    answer.content_type = "text/plain; charset=utf-8";
  }
  // Comes after the branch above so that "contentType" overrides either default.
  answer.content_type = value.value("contentType", answer.content_type);
  for (const auto& [name, header] : value.value("headers", DoubleJson::object()).items()) {
    if (header.is_string()) answer.headers.emplace_back(name, header.get<std::string>());
  }
  answer.delay = std::chrono::milliseconds(value.value("delayMs", 0));
  answer.chunked = value.value("chunked", false);
  answer.chunk_bytes = value.value("chunkBytes", answer.chunk_bytes);
  answer.chunk_delay = std::chrono::milliseconds(value.value("chunkDelayMs", 0));
  answer.endless = value.value("endless", false);
  return answer;
}

// Name-value pairs in order: [[name, value], ...].
DoubleJson json_pairs_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Starts as an array so that no pairs give [] and not null. Pairs, unlike an object, keep
  // repeated names and their order.
  DoubleJson out = DoubleJson::array();
  for (const auto& [name, value] : pairs) out.push_back({name, value});
  return out;
}

// The handlers hold a reference to the services, which must therefore outlive them.
void add_control_api(MusicServicesDouble& services) {
  zoz::doubles::ControlApi<Answer> control(services);
  control.post("answer", [&services](const DoubleJson& body) {
    std::string route = body.value("route", std::string());
    // A standing answer goes to set_answer and ignores "times"; any other is pushed with "times",
    // 1 when not given.
    if (body.value("standing", false)) {
      services.set_answer(route, answer_of(body));
    } else {
      services.push_answer(route, answer_of(body), body.value("times", 1));
    }
  });
  // The image comes as base64 because a JSON string cannot carry arbitrary bytes.
  control.post("image", [&services](const DoubleJson& body) {
    std::string url =
        services.host_image(body.value("name", std::string("cover.png")),
                            decode_base64(body.value("base64", std::string())),
                            body.value("contentType", std::string("image/png")));
    return DoubleJson{{"url", url}};
  });
  control.post("reset", [&services] { services.reset(); });
  control.get("requests", [&services] {
    DoubleJson out = DoubleJson::array();
    for (const auto& request : services.requests()) {
      out.push_back({{"method", request.method},
                     {"route", request.route},
                     {"query", request.query},
                     {"params", json_pairs_of(request.params)},
                     {"form", json_pairs_of(request.form)},
                     {"headers", json_object_of(request.headers)},
                     {"arrivedMs", request.arrived_ms}});
    }
    return out;
  });
}

}  // namespace

// The control routes are registered before start(), and the address is read after it. Once
// standard input closes, announce_and_serve returns and the services are stopped.
int main() {
  MusicServicesDouble services;
  add_control_api(services);
  services.start();
  zoz::doubles::announce_and_serve({{"base", services.base_url()},
                                    {"control", services.base_url() + "/__control/"},
                                    {"environment", json_object_of(services.environment())}});
  services.stop();
  return 0;
}
