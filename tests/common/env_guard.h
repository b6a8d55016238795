// Sets environment variables for one test and puts the old values back.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace zoz::testing {

// Every address of an outside service the program reads from its
// environment.
inline constexpr const char* kServiceBases[] = {
    "ZOZIVEDED_QEL_PASSPORT_BASE",
    "ZOZIVEDED_QEL_QR_STATUS_BASE",
    "ZOZIVEDED_QEL_OPEN_BASE",
    "ZOZIVEDED_QEL_WEB_API_BASE",
    "ZOZIVEDED_QEL_WEB_BASE",
    "ZOZIVEDED_TRANSLATION_API_BASE",
    "ZOZIVEDED_WHISPER_API_BASE",
    "OPENAI_BASE_URL",
    "ZOZIVEDED_OPENSUBTITLES_BASE",
    "ZOZIVEDED_ASSRT_BASE",
    "ZOZIVEDED_LRCLIB_BASE",
    "ZOZIVEDED_QQMUSIC_BASE",
    "ZOZIVEDED_QQMUSIC_WEB_BASE",
    "ZOZIVEDED_QQMUSIC_IMAGE_BASE",
    "ZOZIVEDED_KUWO_BASE",
    "ZOZIVEDED_KUWO_MOBILE_BASE",
    "ZOZIVEDED_MIGU_BASE",
    "ZOZIVEDED_MIGU_APP_BASE",
    "ZOZIVEDED_MIGU_WEB_BASE",
    "ZOZIVEDED_KUGOU_SEARCH_BASE",
    "ZOZIVEDED_KUGOU_LYRICS_BASE",
    "ZOZIVEDED_NETEASE_BASE",
    "ZOZIVEDED_NETEASE_INTERFACE_BASE",
    "ZOZIVEDED_ITUNES_BASE",
    "ZOZIVEDED_DEEZER_BASE",
    "ZOZIVEDED_TMDB_BASE",
    "ZOZIVEDED_TMDB_IMAGE_BASE",
};

class EnvGuard {
 public:
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Points every service address at a closed port while `guard` lives, so
// that nothing leaves the machine and every request is refused at once.
inline void close_services(EnvGuard& guard) {
  for (const char* base : kServiceBases) guard.set(base, "http://127.0.0.1:9");
}

}  // namespace zoz::testing
