// The cloud double as a program, for tests that drive the product from
// outside (browser tests). It prints one JSON line with its addresses and
// the ZOZIVEDED_* variables to give the program under test, then serves
// until its standard input closes. Tests script it over HTTP under
// /__control/ (see tests/doubles/README.md).
#include <string>

#include "doubles/cloud/cloud_double.h"
#include "doubles/cloud/cloud_drive.h"
#include "doubles/cloud/media_double.h"
#include "doubles/common/double_program.h"

using zoz::doubles::CloudDouble;
using zoz::doubles::CloudDrive;
using zoz::doubles::DoubleAnswer;
using zoz::doubles::DoubleJson;
using zoz::doubles::json_object_of;
using zoz::doubles::ScriptedFault;

namespace {

// Each control call maps to a method of the double. The handlers keep a reference to `cloud`, so
// it must outlive them. Members missing from a body take the defaults given here.
void add_control_api(CloudDouble& cloud) {
  zoz::doubles::ControlApi<DoubleAnswer> control(cloud);
  control.post("qr-status",
               [&cloud](const DoubleJson& body) { cloud.set_qr_status(body.value("status", 0)); });
  control.post("expire-access-tokens", [&cloud] { cloud.expire_access_tokens(); });
  control.post("refuse-refresh-tokens", [&cloud] { cloud.refuse_refresh_tokens(); });
  // An empty body scripts one 500 answer with "{}" and no delay, for the empty route name.
  control.post("fault", [&cloud](const DoubleJson& body) {
    ScriptedFault fault;
    fault.answer.status = body.value("status", 500);
    fault.answer.body = body.value("body", std::string("{}"));
    const DoubleJson* headers = body.contains("headers") ? &body["headers"] : nullptr;
    if (headers != nullptr && headers->is_object()) {
      for (auto it = headers->begin(); it != headers->end(); ++it) {
        // Values that are not strings are skipped: {"Retry-After": "5"} is sent, {"Retry-After":
        // 5} is not.
        if (it->is_string()) fault.answer.headers.emplace_back(it.key(), it->get<std::string>());
      }
    }
    fault.delay = std::chrono::milliseconds(body.value("delayMs", 0));
    fault.times = body.value("times", 1);
    cloud.push_fault(body.value("route", std::string()), fault);
  });
  control.post("delay", [&cloud](const DoubleJson& body) {
    cloud.set_delay(body.value("route", std::string()),
                    std::chrono::milliseconds(body.value("delayMs", 0)));
  });
  control.post("hold", [&cloud](const DoubleJson& body) {
    const std::string route = body.value("route", std::string());
    // `held` defaults to true and `passing` to 0, so a body with just a route blocks its next
    // request.
    if (body.value("held", true)) {
      cloud.hold(route, body.value("passing", 0));
    } else {
      cloud.lift_hold(route);
    }
  });
  control.post("profile", [&cloud](const DoubleJson& body) { cloud.set_profile(body); });
  control.post("token-lifetime", [&cloud](const DoubleJson& body) {
    // A missing or null expiresIn both give null, which leaves expires_in out of token answers.
    cloud.set_token_lifetime(body.value("expiresIn", DoubleJson()));
  });
  control.post("issue-tokens", [&cloud] {
    auto tokens = cloud.issue_tokens();
    return DoubleJson{{"accessToken", tokens.access_token}, {"refreshToken", tokens.refresh_token}};
  });
  control.post("remember-secret", [&cloud](const DoubleJson& body) {
    cloud.remember_secret(body.value("secret", std::string()));
  });
  control.post("reset", [&cloud] { cloud.reset(); });
  // Reports the decoded parameters but neither the raw body nor the list of parts, so the order of
  // multipart parts is not visible here.
  control.get("requests", [&cloud] {
    DoubleJson list = DoubleJson::array();
    for (const auto& request : cloud.requests()) {
      list.push_back({{"method", request.method},
                      {"route", request.route},
                      {"query", request.query},
                      {"params", json_object_of(request.params)},
                      {"headers", json_object_of(request.headers)},
                      {"arrivedMs", request.arrived_ms}});
    }
    return list;
  });
  control.get("secrets", [&cloud] { return cloud.secrets(); });
}

}  // namespace

// The order of the declarations matters: the drive and the media double refer to `cloud`, so it is
// created first and destroyed last.
int main() {
  CloudDouble cloud;
  add_control_api(cloud);
  CloudDrive drive(cloud);
  drive.add_control_api();
  // Must come before the environment is read, because the base URLs contain the port chosen here.
  cloud.start();
  zoz::doubles::CloudMediaDouble media(cloud);
  media.add_control_api();
  DoubleJson environment = json_object_of(cloud.environment());
  // A variable that both doubles define takes the media double's value.
  for (const auto& [name, value] : media.environment()) environment[name] = value;
  // Blocks until standard input closes. tlsPort is 0 here, as this program does not call
  // start_tls().
  zoz::doubles::announce_and_serve({{"base", cloud.base_url()},
                                    {"tlsPort", cloud.tls_port()},
                                    {"control", cloud.base_url() + "/__control/"},
                                    {"environment", environment}});
  // Stops serving while `drive` and `media` still exist, since requests in progress may be using
  // them.
  cloud.stop();
  return 0;
}
