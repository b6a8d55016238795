/*
 * Builds the service addresses from environment variables, falling back to a default where a value
 * is missing or unusable. Nothing is kept between calls, so each call reads the environment again,
 * and a rejected value is replaced without a report.
 */
#include "cloudqel/cloud_services.h"

#include <cstdlib>
#include <string_view>

#include "support/environment.h"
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

// A host name of letters, digits, "-" and inner dots.
bool is_domain_name(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    // Capitals are refused, so the caller must lower-case first. A scheme, port or path fails too,
    // because ":" and "/" are not in the set.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return text.find("..") == std::string_view::npos;
}

}  // namespace

CloudServices cloud_services_from_environment() {
  CloudServices services;
  services.passport_base = support::service_base_from_environment("ZOZIVEDED_QEL_PASSPORT_BASE", "https://passportapi.qel.invalid");
  services.qr_status_base = support::service_base_from_environment("ZOZIVEDED_QEL_QR_STATUS_BASE", "https://qrcodeapi.qel.invalid");
  services.open_base = support::service_base_from_environment("ZOZIVEDED_QEL_OPEN_BASE", "https://proapi.qel.invalid");
  services.web_api_base = support::service_base_from_environment("ZOZIVEDED_QEL_WEB_API_BASE", "https://webapi.qel.invalid");
  services.web_origin = from_environment("ZOZIVEDED_QEL_WEB_BASE", "https://qel.invalid/");
  // back() needs a non-empty string, which the non-empty fallback ensures.
  if (services.web_origin.back() != '/') services.web_origin.push_back('/');
  if (const char* domain = std::getenv("ZOZIVEDED_QEL_DOMAIN")) {
    std::string text = support::ascii_lowercase(support::trim(domain));
    // A rejected name leaves the default set in the struct.
    if (is_domain_name(text)) services.domain = std::move(text);
  }
  return services;
}

std::string cloud_ca_file_from_environment() {
  const char* value = std::getenv("ZOZIVEDED_QEL_CA_FILE");
  return value != nullptr ? std::string(support::trim(value)) : std::string();
}

}  // namespace zoz::cloudqel
