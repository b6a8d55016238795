// The cloud double as a program, for tests that drive the product from
// outside (browser tests). It prints one JSON line with its addresses and
// the ZOZIVEDED_* variables to give the program under test, then serves
// until its standard input closes. Tests script it over HTTP under
// /__control/ (see tests/doubles/README.md).
#include <iostream>
#include <string>

#include "doubles/cloud/cloud_double.h"
#include "doubles/cloud/cloud_drive.h"

using zoz::doubles::CloudDouble;
using zoz::doubles::CloudDrive;
using zoz::doubles::DoubleAnswer;
using zoz::doubles::DoubleJson;
using zoz::doubles::RecordedRequest;
using zoz::doubles::ScriptedFault;

namespace {

DoubleJson body_of(const RecordedRequest& request) {
  DoubleJson value = DoubleJson::parse(request.body, nullptr, false);
  return value.is_discarded() ? DoubleJson::object() : value;
}

DoubleAnswer done() {
  return DoubleAnswer::json({{"ok", true}});
}

void add_control_api(CloudDouble& cloud) {
  const std::string c = "/__control/";
  cloud.route("POST", c + "qr-status", [&cloud](const RecordedRequest& request) {
    cloud.set_qr_status(body_of(request).value("status", 0));
    return done();
  });
  cloud.route("POST", c + "expire-access-tokens", [&cloud](const RecordedRequest&) {
    cloud.expire_access_tokens();
    return done();
  });
  cloud.route("POST", c + "refuse-refresh-tokens", [&cloud](const RecordedRequest&) {
    cloud.refuse_refresh_tokens();
    return done();
  });
  cloud.route("POST", c + "fault", [&cloud](const RecordedRequest& request) {
    DoubleJson body = body_of(request);
    ScriptedFault fault;
    fault.answer.status = body.value("status", 500);
    fault.answer.body = body.value("body", std::string("{}"));
    const DoubleJson* headers = body.contains("headers") ? &body["headers"] : nullptr;
    if (headers != nullptr && headers->is_object()) {
      for (auto it = headers->begin(); it != headers->end(); ++it) {
        if (it->is_string()) fault.answer.headers.emplace_back(it.key(), it->get<std::string>());
      }
    }
    fault.delay = std::chrono::milliseconds(body.value("delayMs", 0));
    fault.times = body.value("times", 1);
    cloud.push_fault(body.value("route", std::string()), fault);
    return done();
  });
  cloud.route("POST", c + "delay", [&cloud](const RecordedRequest& request) {
    DoubleJson body = body_of(request);
    cloud.set_delay(body.value("route", std::string()),
                    std::chrono::milliseconds(body.value("delayMs", 0)));
    return done();
  });
  cloud.route("POST", c + "profile", [&cloud](const RecordedRequest& request) {
    cloud.set_profile(body_of(request));
    return done();
  });
  cloud.route("POST", c + "token-lifetime", [&cloud](const RecordedRequest& request) {
    cloud.set_token_lifetime(body_of(request).value("expiresIn", DoubleJson()));
    return done();
  });
  cloud.route("POST", c + "issue-tokens", [&cloud](const RecordedRequest&) {
    auto tokens = cloud.issue_tokens();
    return DoubleAnswer::json(
        {{"accessToken", tokens.access_token}, {"refreshToken", tokens.refresh_token}});
  });
  cloud.route("POST", c + "remember-secret", [&cloud](const RecordedRequest& request) {
    cloud.remember_secret(body_of(request).value("secret", std::string()));
    return done();
  });
  cloud.route("POST", c + "reset", [&cloud](const RecordedRequest&) {
    cloud.reset();
    return done();
  });
  cloud.route("GET", c + "requests", [&cloud](const RecordedRequest&) {
    DoubleJson list = DoubleJson::array();
    for (const auto& request : cloud.requests()) {
      DoubleJson headers = DoubleJson::object();
      for (const auto& [name, value] : request.headers) headers[name] = value;
      DoubleJson params = DoubleJson::object();
      for (const auto& [name, value] : request.params) params[name] = value;
      list.push_back({{"method", request.method},
                      {"route", request.route},
                      {"query", request.query},
                      {"params", params},
                      {"headers", headers},
                      {"arrivedMs", request.arrived_ms}});
    }
    return DoubleAnswer::json(list);
  });
  cloud.route("GET", c + "secrets",
              [&cloud](const RecordedRequest&) { return DoubleAnswer::json(cloud.secrets()); });
}

}  // namespace

int main() {
  CloudDouble cloud;
  add_control_api(cloud);
  CloudDrive drive(cloud);
  drive.add_control_api();
  cloud.start();
  DoubleJson environment = DoubleJson::object();
  for (const auto& [name, value] : cloud.environment()) environment[name] = value;
  DoubleJson ready = {{"base", cloud.base_url()},
                      {"control", cloud.base_url() + "/__control/"},
                      {"environment", environment}};
  std::cout << ready.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  cloud.stop();
  return 0;
}
