// Facts about the machine the library runs on, read afresh on every call. Each function gives
// 0 or the empty text when its source is missing.
#pragma once

#include <cstdint>
#include <string>

class HardwareInfo {
 public:
  // Total physical memory in bytes.
  static uint64_t GetRamSize();
  // Lines (read in pieces of at most 127 characters) that begin with "processor".
  static uint32_t NumberOfProcessors();
  // "cpu cores : N" within the first 2048 bytes; 0 when the list is longer or has none.
  static int32_t NumberOfPhysicalCores();
  // The first "model name" line, unchanged with its line end.
  static std::string getCPUType();
  static std::string getOSVersion();
  // The library's version; the argument has no effect.
  static std::string getProductVersion(bool full);
  // "Device 0 : <name>, Device 1 : <name>" of the NVIDIA devices, when the driver is at least
  // 11.1 and a device has compute capability 5 or more.
  static std::string getGPUVersion();

  // The sources, replaceable so that tests can read fixtures.
  static void SetCpuInfoPathForTesting(const char* path);
};
