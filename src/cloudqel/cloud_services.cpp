#include "cloudqel/cloud_services.h"

#include <cstdlib>
#include <string_view>

#include "support/text.h"
#include "support/url.h"

namespace zoz::cloudqel {
namespace {

std::string from_environment(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  std::string text(value != nullptr ? support::trim(value) : std::string_view());
  if (text.empty() || !support::is_http_url(text)) text = fallback;
  return text;
}

std::string base(const char* name, std::string_view fallback) {
  std::string text = from_environment(name, fallback);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

CloudServices cloud_services_from_environment() {
  CloudServices services;
  services.passport_base = base("ZOZIVEDED_QEL_PASSPORT_BASE", "https://passportapi.qel.invalid");
  services.qr_status_base = base("ZOZIVEDED_QEL_QR_STATUS_BASE", "https://qrcodeapi.qel.invalid");
  services.open_base = base("ZOZIVEDED_QEL_OPEN_BASE", "https://proapi.qel.invalid");
  services.web_api_base = base("ZOZIVEDED_QEL_WEB_API_BASE", "https://webapi.qel.invalid");
  services.web_origin = from_environment("ZOZIVEDED_QEL_WEB_BASE", "https://qel.invalid/");
  if (services.web_origin.back() != '/') services.web_origin.push_back('/');
  return services;
}

}  // namespace zoz::cloudqel
