/*
 * Answers device questions through driver functions looked up by name at run time. Each query gets
 * the handle from Load, resolves the symbols it needs and calls cuInit before other driver
 * functions. The handle stays open between queries until Close.
 */
#include "NVCUDALib.h"

#include "CudaDriverApi.h"

void* NVCUDALib::Load() {
  if (library_ != nullptr) return library_;
  // Requested before the library is opened, and so before any cuInit made here.
  cuda_driver::RequestLazyModuleLoading();
  library_ = cuda_driver::OpenDriverLibrary();
  return library_;
}

// Function pointers resolved from the handle must not be used afterwards. Clearing the handle
// makes a second Close do nothing and lets Load open the library again.
void NVCUDALib::Close() {
  if (library_ != nullptr) ::dlclose(library_);
  library_ = nullptr;
}

int NVCUDALib::GetCudaDeviceCount() {
  void* library = Load();
  auto init = cuda_driver::Symbol<cuda_driver::cuInit_t>(library, "cuInit");
  auto get_count =
      cuda_driver::Symbol<cuda_driver::cuDeviceGetCount_t>(library, "cuDeviceGetCount");
  if (init == nullptr || init(0) != 0 || get_count == nullptr) return 0;
  int count = 0;
  return get_count(&count) == 0 ? count : 0;
}

bool NVCUDALib::IsCudaSupported(int major, int minor) {
  void* library = Load();
  auto init = cuda_driver::Symbol<cuda_driver::cuInit_t>(library, "cuInit");
  auto get_version =
      cuda_driver::Symbol<cuda_driver::cuDriverGetVersion_t>(library, "cuDriverGetVersion");
  int version = 0;
  if (init == nullptr || init(0) != 0 || get_version == nullptr || get_version(&version) != 0) {
    return false;
  }
  // The driver reports 1000 * major + 10 * minor, so 12040 becomes 12 and 4. Asked for 11.8, it
  // passes on the major number alone, while 11040 fails on the minor.
  const int version_major = version / 1000;
  const int version_minor = (version % 1000) / 10;
  if (version_major < major || (version_major == major && version_minor < minor)) return false;

  auto get_count =
      cuda_driver::Symbol<cuda_driver::cuDeviceGetCount_t>(library, "cuDeviceGetCount");
  int count = 0;
  if (get_count == nullptr || get_count(&count) != 0) return false;
  auto get_attribute =
      cuda_driver::Symbol<cuda_driver::cuDeviceGetAttribute_t>(library, "cuDeviceGetAttribute");
  if (get_attribute == nullptr) return false;
  for (int device = 0; device < count; ++device) {
    int capability_major = 0;
    int capability_minor = 0;
    if (get_attribute(&capability_major, cuda_driver::kComputeCapabilityMajor, device) != 0 ||
        get_attribute(&capability_minor, cuda_driver::kComputeCapabilityMinor, device) != 0) {
      // A device whose capability cannot be read is skipped, so that a later one can still
      // qualify.
      continue;
    }
    if (capability_major > 4) return true;
  }
  return false;
}

bool NVCUDALib::GetDeviceMemInfo(int ordinal, uint64_t* free_bytes, uint64_t* total_bytes) {
  void* library = Load();
  auto init = cuda_driver::Symbol<cuda_driver::cuInit_t>(library, "cuInit");
  auto get_device = cuda_driver::Symbol<cuda_driver::cuDeviceGet_t>(library, "cuDeviceGet");
  // The suffix belongs to the exported symbol name; a lookup by name does not get the macro
  // mapping of the CUDA header.
  auto create_context = cuda_driver::Symbol<cuda_driver::cuCtxCreate_t>(library, "cuCtxCreate_v2");
  auto destroy_context =
      cuda_driver::Symbol<cuda_driver::cuCtxDestroy_t>(library, "cuCtxDestroy_v2");
  auto get_info = cuda_driver::Symbol<cuda_driver::cuMemGetInfo_t>(library, "cuMemGetInfo_v2");
  cuda_driver::CUdevice device = 0;
  cuda_driver::CUcontext context = nullptr;
  if (init == nullptr || init(0) != 0 || get_device == nullptr ||
      get_device(&device, ordinal) != 0 || create_context == nullptr ||
      create_context(&context, 0, device) != 0) {
    return false;
  }
  size_t free_size = 0;
  size_t total_size = 0;
  bool queried = false;
  auto push = cuda_driver::Symbol<cuda_driver::cuCtxPushCurrent_t>(library, "cuCtxPushCurrent_v2");
  // cuMemGetInfo reports on the device of the current context. When the push is missing or fails,
  // the query relies on cuCtxCreate having made the new context current.
  if (push != nullptr && push(context) == 0) {
    queried = get_info != nullptr && get_info(&free_size, &total_size) == 0;
    auto pop = cuda_driver::Symbol<cuda_driver::cuCtxPopCurrent_t>(library, "cuCtxPopCurrent_v2");
    cuda_driver::CUcontext popped = nullptr;
    if (queried && pop != nullptr) pop(&popped);
  } else {
    queried = get_info != nullptr && get_info(&free_size, &total_size) == 0;
  }
  // Attempted whether or not the query worked, so that the temporary context does not outlive the
  // call. The outputs are written only when both steps succeeded, and either may be null.
  const bool destroyed = destroy_context != nullptr && destroy_context(context) == 0;
  if (!queried || !destroyed) return false;
  if (free_bytes != nullptr) *free_bytes = free_size;
  if (total_bytes != nullptr) *total_bytes = total_size;
  return true;
}
