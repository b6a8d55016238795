// The TMDB double as a program, for tests that drive the product from
// outside (browser tests). It prints one JSON line with its addresses, the
// credentials it accepts and the ZOZIVEDED_* variables to give the program
// under test, then serves until its standard input closes. Tests script it
// over HTTP under /__control/ (see tests/doubles/README.md).
#include <fstream>
#include <iterator>
#include <string>

#include "doubles/common/double_program.h"
#include "doubles/tmdb/tmdb_double.h"

using namespace zoz::doubles::tmdb;
using zoz::doubles::announce_and_serve;
using zoz::doubles::json_object_of;

int main() {
  TmdbDouble tmdb;
  zoz::doubles::ControlApi<Answer> control(tmdb);
  control.post("title", [&tmdb](const DoubleJson& body) {
    TmdbTitle title;
    title.kind = body.value("kind", std::string("movie"));
    title.id = body.value("id", std::int64_t{0});
    title.details = body.value("details", DoubleJson::object());
    tmdb.add_title(std::move(title));
  });
  control.post("season", [&tmdb](const DoubleJson& body) {
    tmdb.add_season(body.value("seriesId", std::int64_t{0}), body.value("season", 1),
                    body.value("episodes", DoubleJson::array()));
  });
  control.post("image", [&tmdb](const DoubleJson& body) {
    // The bytes of a real picture file when "file" names one, else filler.
    std::string bytes(body.value("size", std::size_t{16}), 'i');
    if (const std::string file = body.value("file", std::string()); !file.empty()) {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    tmdb.host_image(body.value("path", std::string("/x.jpg")), std::move(bytes));
  });
  control.post("answer", [&tmdb](const DoubleJson& body) {
    Answer answer;
    answer.status = body.value("status", 200);
    answer.body = body.contains("body") ? (body["body"].is_string() ? body["body"].get<std::string>()
                                                                     : body["body"].dump())
                                        : std::string();
    answer.delay = std::chrono::milliseconds(body.value("delayMs", 0));
    answer.stall = body.value("stall", false);
    answer.trickle = body.value("trickle", false);
    answer.trickle_bytes = body.value("trickleBytes", std::size_t{1});
    answer.content_type = body.value("contentType", answer.content_type);
    if (body.contains("headers") && body["headers"].is_object()) {
      for (const auto& [name, value] : body["headers"].items()) {
        if (value.is_string()) answer.headers.emplace_back(name, value.get<std::string>());
      }
    }
    tmdb.push_answer(body.value("route", std::string()), {answer, body.value("times", 1)});
  });
  control.post("release-stalls", [&tmdb] { tmdb.release_stalls(); });
  control.post("remember-secret", [&tmdb](const DoubleJson& body) {
    tmdb.remember_secret(body.value("secret", std::string()));
  });
  control.post("reset", [&tmdb] { tmdb.reset(); });
  control.get("requests", [&tmdb] {
    DoubleJson out = DoubleJson::array();
    for (const auto& request : tmdb.requests()) {
      out.push_back({{"method", request.method},
                     {"route", request.route},
                     {"params", json_object_of(request.params)},
                     {"arrivedMs", request.arrived_ms}});
    }
    return out;
  });
  control.get("secrets", [&tmdb] { return tmdb.secrets(); });
  tmdb.start();
  announce_and_serve({{"base", tmdb.base_url()},
                      {"control", tmdb.base_url() + "/__control/"},
                      {"v3Key", tmdb.v3_key()},
                      {"v4Token", tmdb.v4_token()},
                      {"environment", json_object_of(tmdb.environment())}});
  tmdb.stop();
  return 0;
}
