// Feeds arbitrary bytes to the readers of the library's own log files: the developer
// configuration "Logger.txt" and the trouble-shooting index "data.json".
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "LogConfigReader.h"
#include "TroubleShootingIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream config(text);
  (void)Logger::ReadLogSeverity(config, 5);
  std::string updated;
  if (Logger::AddToTroubleShootingIndex(text, false, "/usr/bin/program", "/logs/a.log", &updated)) {
    // What was written must read back as an index.
    std::string again;
    if (!Logger::AddToTroubleShootingIndex(updated, false, "/usr/bin/program", "/logs/a.log",
                                           &again)) {
      __builtin_trap();
    }
  }
  return 0;
}
