// The base addresses of the cloud drive service. Each comes from an
// environment variable; the defaults are placeholders under the reserved
// domain qel.invalid, so nothing leaves the machine until a user configures
// them.
#pragma once

#include <string>

namespace zoz::cloudqel {

struct CloudServices {
  std::string passport_base;   // ZOZIVEDED_QEL_PASSPORT_BASE: device code, token exchange, refresh
  std::string qr_status_base;  // ZOZIVEDED_QEL_QR_STATUS_BASE: QR-code status
  std::string open_base;       // ZOZIVEDED_QEL_OPEN_BASE: open-platform API (Bearer token)
  std::string web_api_base;    // ZOZIVEDED_QEL_WEB_API_BASE: web API (account cookie)
  std::string web_origin;      // ZOZIVEDED_QEL_WEB_BASE: the web site, used as Referer; ends in "/"
  // ZOZIVEDED_QEL_DOMAIN: the registered domain the service's hosts share
  // (lower case); only addresses on it are moved to https and get the cookie.
  std::string domain = "qel.invalid";
};

// The addresses from the environment. A value that is no http(s) address is
// ignored; bases lose a trailing "/", the web origin gains one.
CloudServices cloud_services_from_environment();

// ZOZIVEDED_QEL_CA_FILE: a certificate file the cloud client trusts for its
// https addresses (a test double's own authority), or "".
std::string cloud_ca_file_from_environment();

}  // namespace zoz::cloudqel
