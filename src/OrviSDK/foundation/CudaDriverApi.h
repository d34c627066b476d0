// The few CUDA driver entry points the library uses, as this library calls them: looked up by
// name in the driver library at run time, never linked. Every call returns 0 for success.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>

namespace cuda_driver {

using CUresult = int;
using CUdevice = int;
using CUcontext = void*;
using CUdeviceptr = unsigned long long;  // NOLINT(runtime/int): the driver's own width

constexpr int kComputeCapabilityMajor = 75;
constexpr int kComputeCapabilityMinor = 76;

using cuInit_t = CUresult (*)(unsigned int flags);
using cuDriverGetVersion_t = CUresult (*)(int* version);
using cuDeviceGetCount_t = CUresult (*)(int* count);
using cuDeviceGetAttribute_t = CUresult (*)(int* value, int attribute, CUdevice device);
using cuDeviceGet_t = CUresult (*)(CUdevice* device, int ordinal);
using cuDeviceTotalMem_t = CUresult (*)(size_t* bytes, CUdevice device);
using cuDeviceGetName_t = CUresult (*)(char* name, int length, CUdevice device);
using cuCtxCreate_t = CUresult (*)(CUcontext* context, unsigned int flags, CUdevice device);
using cuCtxPushCurrent_t = CUresult (*)(CUcontext context);
using cuCtxPopCurrent_t = CUresult (*)(CUcontext* context);
using cuCtxDestroy_t = CUresult (*)(CUcontext context);
using cuMemGetInfo_t = CUresult (*)(size_t* free_bytes, size_t* total_bytes);
using cuMemAlloc_t = CUresult (*)(CUdeviceptr* pointer, size_t size);
using cuMemsetD8_t = CUresult (*)(CUdeviceptr pointer, unsigned char value, size_t count);
using cuMemFree_t = CUresult (*)(CUdeviceptr pointer);

// Null for a null handle or a missing symbol.
template <class Function>
Function Symbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Function>(::dlsym(library, name));
}

// "libcuda.so", else "libcuda.so.1", with immediate binding; null when neither opens.
void* OpenDriverLibrary();
// Asks the driver to load modules lazily. Writes the variable only when it does not already
// hold "LAZY", so that later calls never change the environment while other threads read it.
void RequestLazyModuleLoading();

}  // namespace cuda_driver
