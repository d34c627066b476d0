// A stand-in for the CUDA driver library, loaded by the tests under the driver's own name. Each
// call reads its answers from the environment, so one loaded copy serves every case:
//   FAKE_CUDA_VERSION         driver version (1000 * major + 10 * minor), default 12000
//   FAKE_CUDA_CAPABILITIES    compute capability per device, "major.minor,major.minor"
//   FAKE_CUDA_NAMES           device names, "A,B"; a name "!" makes that name query fail
//   FAKE_CUDA_FAIL_MEMSET     when set, cuMemsetD8_v2 fails
// Allocations and frees are counted for the tests to read.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> FakeCudaList(const char* variable) {
  std::vector<std::string> items;
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return items;
  std::string text = value;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

int g_fake_cuda_live_blocks = 0;

}  // namespace

extern "C" {

int cuInit(unsigned int) { return 0; }

int cuDriverGetVersion(int* version) {
  const char* value = std::getenv("FAKE_CUDA_VERSION");
  *version = value != nullptr ? std::atoi(value) : 12000;
  return 0;
}

int cuDeviceGetCount(int* count) {
  *count = static_cast<int>(FakeCudaList("FAKE_CUDA_CAPABILITIES").size());
  return 0;
}

int cuDeviceGetAttribute(int* value, int attribute, int device) {
  const std::vector<std::string> capabilities = FakeCudaList("FAKE_CUDA_CAPABILITIES");
  if (device < 0 || static_cast<size_t>(device) >= capabilities.size()) return 101;
  const std::string& capability = capabilities[static_cast<size_t>(device)];
  const size_t dot = capability.find('.');
  if (attribute == 75)
    *value = std::atoi(capability.substr(0, dot).c_str());
  else if (attribute == 76)
    *value = std::atoi(capability.substr(dot + 1).c_str());
  else
    return 1;
  return 0;
}

int cuDeviceGet(int* device, int ordinal) {
  *device = ordinal;
  return 0;
}

int cuDeviceGetName(char* name, int length, int device) {
  const std::vector<std::string> names = FakeCudaList("FAKE_CUDA_NAMES");
  if (device < 0 || static_cast<size_t>(device) >= names.size()) return 101;
  const std::string& text = names[static_cast<size_t>(device)];
  if (text == "!" || static_cast<int>(text.size()) >= length) return 1;
  std::memcpy(name, text.c_str(), text.size() + 1);
  return 0;
}

int cuMemAlloc_v2(unsigned long long* pointer, size_t size) {  // NOLINT(runtime/int)
  void* block = std::malloc(size);
  if (block == nullptr) return 2;
  ++g_fake_cuda_live_blocks;
  *pointer = reinterpret_cast<unsigned long long>(block);  // NOLINT(runtime/int)
  return 0;
}

int cuMemsetD8_v2(unsigned long long pointer, unsigned char value,  // NOLINT(runtime/int)
                  size_t count) {
  if (std::getenv("FAKE_CUDA_FAIL_MEMSET") != nullptr) return 1;
  std::memset(reinterpret_cast<void*>(pointer), value, count);
  return 0;
}

int cuMemFree_v2(unsigned long long pointer) {  // NOLINT(runtime/int)
  std::free(reinterpret_cast<void*>(pointer));
  --g_fake_cuda_live_blocks;
  return 0;
}

int FakeCudaLiveBlocks() { return g_fake_cuda_live_blocks; }

}  // extern "C"
