// The processes below a benchmark, read from /proc: each one's parent,
// name and CPU time from its stat line, for the benchmarks that measure
// the web view's processes beside their own.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zoz::bench {

// What /proc/<pid>/stat says of a process.
struct ProcessStat {
  bool read = false;
  std::string name;  // as the kernel keeps it (at most 15 characters)
  std::string parent;
  double cpu_seconds = 0;  // user and system time so far
};

inline ProcessStat process_stat(const std::filesystem::path& stat_path) {
  std::ifstream in(stat_path);
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name may hold spaces and parentheses: it runs to the last ')'.
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  ProcessStat out;
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  out.read = true;
  out.name = stat.substr(open + 1, close - open - 1);
  // Fields from the third on: state, parent, ..., utime (14th), stime (15th).
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 4) out.parent = field;
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  out.cpu_seconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  return out;
}

// Every process of the machine, by its parent's pid.
inline std::map<std::string, std::vector<std::string>> children_by_parent() {
  std::map<std::string, std::vector<std::string>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessStat stat = process_stat(entry.path() / "stat");
    if (stat.read) children[stat.parent].push_back(pid);
  }
  return children;
}

}  // namespace zoz::bench
