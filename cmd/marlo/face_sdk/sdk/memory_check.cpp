#include "face_sdk/sdk/memory_check.h"

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

#include "face_sdk/error/process_error.h"

namespace marlo {
namespace {

std::atomic<int64_t> memory_limit{kDefaultMemoryLimit};

}  // namespace

void SetMemoryLimit(int64_t bytes) { memory_limit.store(bytes); }
int64_t GetMemoryLimit() { return memory_limit.load(); }

Error ReadAvailableMemory(const std::string& meminfo_path, uint64_t* bytes) {
  std::ifstream file(meminfo_path);
  if (!file) return NewError("open " + meminfo_path + ": cannot read memory figures");
  std::map<std::string, uint64_t> kilobytes;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string key;
    uint64_t value;
    if (fields >> key >> value && !key.empty() && key.back() == ':') {
      key.pop_back();
      kilobytes[key] = value;
    }
  }
  auto available = kilobytes.find("MemAvailable");
  if (available != kilobytes.end()) {
    *bytes = available->second * 1024;
    return nullptr;
  }
  if (kilobytes.count("MemFree") == 0) return NewError(meminfo_path + ": no memory figures found");
  *bytes = (kilobytes["MemFree"] + kilobytes["Buffers"] + kilobytes["Cached"]) * 1024;
  return nullptr;
}

Error CheckMemoryAvailable(const std::string& meminfo_path) {
  uint64_t available = 0;
  if (Error error = ReadAvailableMemory(meminfo_path, &available)) return error;
  if (static_cast<int64_t>(available) >= GetMemoryLimit()) return nullptr;
  return NewProcessError(CODE_MEMORY_INSUFFICIENT, "memory insufficient");
}

}  // namespace marlo
