// Device memory blocks on an NVIDIA GPU, handed out as shared objects that free themselves.
#pragma once

#include <cstdint>
#include <memory>

#include "CudaDriverApi.h"

// The driver library handle and the memory entry points, each looked up once.
class NVCUDAMemLib {
 public:
  NVCUDAMemLib() = default;
  ~NVCUDAMemLib();
  NVCUDAMemLib(const NVCUDAMemLib&) = delete;
  NVCUDAMemLib& operator=(const NVCUDAMemLib&) = delete;

  // Opens the library when needed (without touching the environment); null when missing.
  void* Library();
  cuda_driver::cuMemAlloc_t MemAlloc();
  cuda_driver::cuMemsetD8_t MemsetD8();
  cuda_driver::cuMemFree_t MemFree();

 private:
  void* library_ = nullptr;
  cuda_driver::cuMemAlloc_t mem_alloc_ = nullptr;
  cuda_driver::cuMemsetD8_t memset_d8_ = nullptr;
  cuda_driver::cuMemFree_t mem_free_ = nullptr;
};

class HVCudaContext {
 public:
  // Initialised when the driver's cuInit succeeds.
  explicit HVCudaContext(std::shared_ptr<NVCUDAMemLib> library);
  ~HVCudaContext();
  HVCudaContext(const HVCudaContext&) = delete;
  HVCudaContext& operator=(const HVCudaContext&) = delete;

  bool initialised() const { return initialised_; }

 private:
  std::shared_ptr<NVCUDAMemLib> library_;
  bool initialised_ = false;
  cuda_driver::CUcontext context_ = nullptr;
};

class HVCudaMem {
 public:
  explicit HVCudaMem(std::shared_ptr<NVCUDAMemLib> library) : library_(std::move(library)) {}
  ~HVCudaMem();
  HVCudaMem(const HVCudaMem&) = delete;
  HVCudaMem& operator=(const HVCudaMem&) = delete;

  // Allocates and zero-fills `size` bytes; false (with nothing left allocated) on failure.
  bool Allocate(uint64_t size);
  uint64_t device_pointer() const { return device_pointer_; }
  uint64_t size() const { return size_; }

 private:
  void FreeBlock();

  std::shared_ptr<NVCUDAMemLib> library_;
  uint64_t device_pointer_ = 0;
  uint64_t size_ = 0;
};

class NVMemoryManager {
 public:
  // A zero-filled block of `size` bytes; empty for size 0 or any failure.
  std::shared_ptr<HVCudaMem> Allocate(uint64_t size);

 private:
  // Declared in reverse so that the library reference is dropped before the context's.
  std::shared_ptr<HVCudaContext> context_;
  std::shared_ptr<NVCUDAMemLib> library_;
};
