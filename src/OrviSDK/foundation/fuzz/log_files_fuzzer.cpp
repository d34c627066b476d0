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
  std::vector<Logger::EntryMerge> merged;
  if (Logger::MergeTroubleShootingEntries(index, false, {text, index}, &updated, &merged)) {
    if (merged.size() != 2 || merged[1] != Logger::EntryMerge::kListed) __builtin_trap();
    // Only what reads as an entry is merged, and what reads as one is what the writer writes.
    std::string executable;
    std::string log_file;
    const bool entry = Logger::ReadTroubleShootingEntry(text, &executable, &log_file);
    if (entry != (merged[0] != Logger::EntryMerge::kRefused)) __builtin_trap();
    std::string written_executable;
    std::string written_file;
    if (entry && (!Logger::ReadTroubleShootingEntry(Logger::TroubleShootingEntry(executable,
                                                                                 log_file),
                                                    &written_executable, &written_file) ||
                  written_executable != executable || written_file != log_file)) {
      __builtin_trap();
    }
    std::string again;
    if (!updated.empty() &&
        !Logger::AddToTroubleShootingIndex(updated, false, "/usr/bin/program", "/logs/a.log",
                                           &again)) {
      __builtin_trap();
    }
  }
  (void)Logger::MergeTroubleShootingEntries(text, false, {index}, &updated, &merged);
  return 0;
}
