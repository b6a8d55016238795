// The TMDB connection status the library snapshot carries.
#pragma once

#include <string>

#include "library/record_json.h"

namespace zoz::library {

struct TmdbStatus {
  bool configured = false;  // a key is stored
  bool verified = false;    // the key passed the test
  std::string message;

  friend bool operator==(const TmdbStatus&, const TmdbStatus&) = default;
};

// The current status, read afresh from the settings (tmdb_settings.h);
// never fails: unreadable settings are "未配置".
TmdbStatus tmdb_status();

// Written as {configured, verified, message}.
const support::RecordTable<TmdbStatus>& record_table(support::RecordTag<TmdbStatus>);

}  // namespace zoz::library
