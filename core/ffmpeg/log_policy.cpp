/*
 * Routes FFmpeg's log through a filter that is silent unless an environment variable names a
 * level. The callback drops messages above that level, then whole lines containing certain words,
 * then cuts address queries, and writes the rest to stderr. The level is read once per install, so
 * a later change of the variable needs another install.
 */
#include "log_policy.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace pqel_core {
namespace {

// Guards g_level, since FFmpeg may log from several threads at once.
std::mutex g_mutex;
int g_level = AV_LOG_QUIET;

// Names must match exactly and in lower case; an unset or unknown value means silence.
int level_from_env() {
  const char* v = std::getenv("ZOZIVEDED_CORE_LOG");
  if (!v) return AV_LOG_QUIET;
  struct Name {
    const char* name;
    int level;
  };
  static const Name names[] = {{"error", AV_LOG_ERROR},
                               {"warning", AV_LOG_WARNING},
                               {"info", AV_LOG_INFO},
                               {"verbose", AV_LOG_VERBOSE},
                               {"debug", AV_LOG_DEBUG}};
  for (const auto& n : names) {
    if (std::strcmp(v, n.name) == 0) return n.level;
  }
  return AV_LOG_QUIET;
}

// Lowercases ASCII letters only and matches parts of words, so a harmless "Invalid header" line is
// dropped too.
bool mentions_secret(const std::string& line) {
  std::string lower;
  lower.reserve(line.size());
  for (char c : line) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const char* word : {"cookie", "authorization", "header", "referer", "token"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Cuts "?query" and "#fragment" off every http(s) address in the line.
std::string without_queries(const std::string& line) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    const size_t at = line.find("http", i);
    if (at == std::string::npos) {
      out.append(line, i, std::string::npos);
      break;
    }
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\'' && line[end] != '"' &&
           line[end] != '\n') {
      ++end;
    }
    out.append(line, i, at - i);
    std::string url = line.substr(at, end - at);
    const size_t q = url.find_first_of("?#");
    if (q != std::string::npos) url = url.substr(0, q) + "?...";
    out += url;
    // Continues after the address. It spans at least the four letters of "http", so the loop
    // always moves forward.
    i = end;
  }
  return out;
}

void log_callback(void* avcl, int level, const char* fmt, va_list vl) {
  int wanted;
  {
    std::lock_guard lock(g_mutex);
    wanted = g_level;
  }
  // Higher numbers are more detailed: at warning (24), info (32) is dropped and error (16) passes.
  // Quiet is -8, which drops even panic at 0.
  if (level > wanted) return;
  char line[1024];
  int print_prefix = 1;
  // Cuts messages to 1023 characters plus the terminator.
  av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &print_prefix);
  const std::string text(line);
  if (mentions_secret(text)) return;
  const std::string safe = without_queries(text);
  std::fputs(safe.c_str(), stderr);
}

}  // namespace

void install_log_policy() {
  {
    std::lock_guard lock(g_mutex);
    // Set before the callback is installed, so its first message already sees the right level.
    g_level = level_from_env();
  }
  av_log_set_callback(log_callback);
}

void remove_log_policy() {
  // Restores FFmpeg's default callback, not one the host may have set earlier.
  av_log_set_callback(av_log_default_callback);
}

}  // namespace pqel_core
