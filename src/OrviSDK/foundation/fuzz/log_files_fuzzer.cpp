// Feeds arbitrary bytes to the readers of the library's own log files: the developer
// configuration "Logger.txt", the trouble-shooting index "data.json" and the entries that programs
// leave beside it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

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
  // The bytes as another program's entry, merged into an index, and as the index itself.
  const std::string index = Logger::TroubleShootingEntry("/usr/bin/program", "/logs/a.log");
  std::vector<bool> listed;
  if (Logger::MergeTroubleShootingEntries(index, false, {text, index}, &updated, &listed)) {
    if (listed.size() != 2 || !listed[1]) __builtin_trap();
    std::string again;
    if (!updated.empty() &&
        !Logger::AddToTroubleShootingIndex(updated, false, "/usr/bin/program", "/logs/a.log",
                                           &again)) {
      __builtin_trap();
    }
  }
  (void)Logger::MergeTroubleShootingEntries(text, false, {index}, &updated, &listed);
  return 0;
}
