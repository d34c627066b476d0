// Durations written the way the service's logs have always shown them:
// "15m0.5s", "1h2m3s", "1.5ms", "0s".
#pragma once

#include <chrono>
#include <string>

namespace marlo {

std::string DurationText(std::chrono::nanoseconds duration);

}  // namespace marlo
