/*
 * Writes whole lines to standard error, one at a time across threads, and shortens long paths for
 * them.
 */
#include "utils/log/logger.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace marlo {

std::string LogPrefix(long long epoch_seconds) {
  std::time_t seconds = static_cast<std::time_t>(epoch_seconds);
  std::tm local{};
  localtime_r(&seconds, &local);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  return prefix;
}

// A path of 256 bytes is shown whole; one of 300 is cut and ends in "... (a path of 300 bytes)".
std::string LoggedPath(const std::string& path) {
  if (path.size() <= kLoggedPathBytes) return path;
  return path.substr(0, kLoggedPathBytes) + "... (a path of " + std::to_string(path.size()) +
         " bytes)";
}

void LogLine(const std::string& text) {
  static std::mutex mutex;
  std::string line = LogPrefix(std::time(nullptr)) + text;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace marlo
