/*
 * Writes one prefixed line per call to the logger's stream, holding its own mutex only for the
 * write and flush.
 */
#include "utils/log/stream_logger.h"

#include <ctime>

#include "utils/log/logger.h"

namespace marlo {

void StreamLogger::Log(const std::string& text) {
  std::string line = prefix_ + LogPrefix(std::time(nullptr)) + text;
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

}  // namespace marlo
