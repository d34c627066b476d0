/*
 * Scans the configuration line by line and lets each severity that parses replace the one before.
 * A later malformed value therefore leaves the earlier result standing.
 */
#include "LogConfigReader.h"

#include <string>

#include "hv_utility/text/text_utils.h"

namespace Logger {
namespace {

bool ParseLogSeverityValue(const std::string& value, int32_t* severity) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  if (i == value.size() || value[i] < '0' || value[i] > '9') return false;
  uint64_t number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    number = number * 10 + static_cast<uint64_t>(value[i] - '0');
    // Checking after each digit keeps the 64-bit number from overflowing however long the value
    // is. 4294967295 passes and 4294967296 is refused.
    if (number > UINT32_MAX) return false;
  }
  *severity = static_cast<int32_t>(static_cast<uint32_t>(number));
  return true;
}

}  // namespace

int32_t ReadLogSeverity(std::istream& config, int32_t fallback) {
  int32_t severity = fallback;
  std::string line;
  while (std::getline(config, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (!iequals(line.substr(0, equals), "severity")) continue;
    const size_t value_end = line.find('=', equals + 1);
    // For "severity=3=x" the signs stand at 8 and 10, so one character, "3", is taken.
    const std::string value = line.substr(
        equals + 1, value_end == std::string::npos ? std::string::npos : value_end - equals - 1);
    int32_t parsed = 0;
    if (ParseLogSeverityValue(value, &parsed)) severity = parsed;
  }
  return severity;
}

}  // namespace Logger
