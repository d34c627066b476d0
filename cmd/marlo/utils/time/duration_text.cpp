/*
 * Splits a nanosecond count into units with integer arithmetic only, so that no digit is lost to
 * rounding.
 */
#include "utils/time/duration_text.h"

#include <cstdint>

namespace marlo {
namespace {

// `value` with `digits` decimals taken from its low end, trailing zeros and a
// bare point dropped.
std::string WithFraction(uint64_t value, int digits) {
  // With value 1500 and 3 digits, the loop takes 0, 0 and 5, leaving 1 and "500", which becomes
  // "1.5".
  std::string fraction;
  for (int i = 0; i < digits; ++i) {
    fraction.insert(fraction.begin(), static_cast<char>('0' + value % 10));
    value /= 10;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return std::to_string(value) + (fraction.empty() ? "" : "." + fraction);
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds duration) {
  int64_t count = duration.count();
  bool negative = count < 0;
  // Negated as unsigned, because the lowest int64_t has no positive counterpart and negating it
  // would overflow.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  std::string sign = negative ? "-" : "";
  if (magnitude == 0) return "0s";
  if (magnitude < 1000) return sign + std::to_string(magnitude) + "ns";
  if (magnitude < 1000000) return sign + WithFraction(magnitude, 3) + "\xC2\xB5s";
  if (magnitude < 1000000000) return sign + WithFraction(magnitude, 6) + "ms";
  uint64_t seconds = magnitude / 1000000000;
  // Seconds within the minute and the leftover nanoseconds go in as one number: 3723.5 seconds
  // give "3.5s" here, then "2m" and "1h" are put in front.
  std::string text = WithFraction(seconds % 60 * 1000000000 + magnitude % 1000000000, 9) + "s";
  uint64_t minutes = seconds / 60;
  if (minutes == 0) return sign + text;
  text = std::to_string(minutes % 60) + "m" + text;
  uint64_t hours = minutes / 60;
  if (hours == 0) return sign + text;
  return sign + std::to_string(hours) + "h" + text;
}

}  // namespace marlo
