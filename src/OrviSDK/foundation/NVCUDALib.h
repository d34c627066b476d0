// Questions about NVIDIA devices, through the CUDA driver library when it is present.
#pragma once

#include <cstdint>

class NVCUDALib {
 public:
  NVCUDALib() = default;
  // The owner closes the handle with Close; the object does not.
  NVCUDALib(const NVCUDALib&) = delete;
  NVCUDALib& operator=(const NVCUDALib&) = delete;

  // The held handle, or a newly opened one (after asking for lazy module loading); null when
  // the driver library is missing.
  void* Load();
  void Close();

  // 0 on any failure.
  int GetCudaDeviceCount();
  // The driver is at least major.minor and a device has compute capability 5 or more.
  bool IsCudaSupported(int major, int minor);
  bool GetDeviceMemInfo(int ordinal, uint64_t* free_bytes, uint64_t* total_bytes);

 private:
  void* library_ = nullptr;
};
