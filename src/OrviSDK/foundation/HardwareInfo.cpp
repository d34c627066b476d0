/*
 * Gathers facts about the host from the cpuinfo text, from the sysinfo and uname calls, and from
 * the CUDA driver library. The readers of cpuinfo share one global path, which has to be set
 * before other threads read it. The GPU text is built while the driver library is loaded, since
 * the functions looked up in it are called for each device.
 */
#include "HardwareInfo.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "CudaDriverApi.h"
#include "NVCUDALib.h"

#ifndef ORVI_SDK_VERSION
#define ORVI_SDK_VERSION ""
#endif

namespace {

const char* g_hardware_cpuinfo_path = "/proc/cpuinfo";

using HardwareFile = std::unique_ptr<FILE, int (*)(FILE*)>;

// The owner closes the file on every return path, and skips the close when fopen gave null.
HardwareFile OpenCpuInfo() {
  return HardwareFile(std::fopen(g_hardware_cpuinfo_path, "r"), &std::fclose);
}

// "Device i : <name>" for each device whose name can be read, joined by ", " as the index
// says (a failed device 0 leaves the text starting with the separator).
std::string DescribeCudaDevices(void* library) {
  auto init = cuda_driver::Symbol<cuda_driver::cuInit_t>(library, "cuInit");
  auto get_count =
      cuda_driver::Symbol<cuda_driver::cuDeviceGetCount_t>(library, "cuDeviceGetCount");
  auto get_device = cuda_driver::Symbol<cuda_driver::cuDeviceGet_t>(library, "cuDeviceGet");
  auto get_name = cuda_driver::Symbol<cuda_driver::cuDeviceGetName_t>(library, "cuDeviceGetName");
  int count = 0;
  // The checks run left to right, so the count is asked for only after a successful cuInit; a
  // failure forces 0, which skips the loop and gives an empty text.
  if (init == nullptr || init(0) != 0 || get_count == nullptr || get_count(&count) != 0) count = 0;
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (init(0) != 0) continue;
    cuda_driver::CUdevice device = 0;
    if (get_device == nullptr || get_device(&device, i) != 0) continue;
    char name[1024] = {};
    if (get_name == nullptr || get_name(name, sizeof(name), device) != 0) continue;
    // Ends the name inside the buffer even if all 1024 bytes were filled.
    name[sizeof(name) - 1] = '\0';
    if (i > 0) text += ", ";
    text += "Device " + std::to_string(i) + " : " + name;
  }
  return text;
}

}  // namespace

void HardwareInfo::SetCpuInfoPathForTesting(const char* path) {
  g_hardware_cpuinfo_path = path != nullptr ? path : "/proc/cpuinfo";
}

uint64_t HardwareInfo::GetRamSize() {
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return 0;
  // Widened before multiplying, as totalram counts units of mem_unit bytes: 1048576 units of 4096
  // bytes make 4294967296, too large for 32 bits.
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

uint32_t HardwareInfo::NumberOfProcessors() {
  HardwareFile file = OpenCpuInfo();
  if (!file) return 0;
  uint32_t count = 0;
  char piece[128];
  while (std::fgets(piece, sizeof(piece), file.get()) != nullptr) {
    if (std::strncmp(piece, "processor", 9) == 0) ++count;
  }
  return count;
}

int32_t HardwareInfo::NumberOfPhysicalCores() {
  HardwareFile file = OpenCpuInfo();
  if (!file) return 0;
  char buffer[2049] = {};
  const size_t read = std::fread(buffer, 1, 2048, file.get());
  // A full read may mean that more text follows, so even a list of exactly 2048 bytes gives 0. The
  // buffer's extra byte stays zero and ends the text for strstr.
  if (read == 0 || read == 2048) return 0;
  const char* found = std::strstr(buffer, "cpu cores");
  int cores = 0;
  // A blank in the format matches any run of white space, tabs included, so "cpu cores", a tab and
  // ": 8" give 8.
  if (found == nullptr || std::sscanf(found, "cpu cores : %d", &cores) != 1) return 0;
  return cores;
}

std::string HardwareInfo::getCPUType() {
  HardwareFile file = OpenCpuInfo();
  if (!file) return std::string();
  char line[1000];
  while (std::fgets(line, sizeof(line), file.get()) != nullptr) {
    if (std::strstr(line, "model name") != nullptr) return line;
  }
  return std::string();
}

std::string HardwareInfo::getOSVersion() {
  struct utsname name;
  if (::uname(&name) != 0) return std::string();
  return std::string("sysname=") + name.sysname + ", release=" + name.release +
         ", version=" + name.version + ", machine=" + name.machine;
}

std::string HardwareInfo::getProductVersion(bool /*full*/) { return ORVI_SDK_VERSION; }

std::string HardwareInfo::getGPUVersion() {
  NVCUDALib cuda;
  void* library = cuda.Load();
  if (library == nullptr) return std::string();
  std::string text;
  if (cuda.IsCudaSupported(11, 1)) text = DescribeCudaDevices(library);
  cuda.Close();
  return text;
}
