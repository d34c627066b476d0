/*
 * Hands out zero-filled GPU blocks through the CUDA driver, which is opened at run time. The
 * manager creates the library wrapper and then the context on its first Allocate, because the
 * context's constructor runs cuInit and the driver requires that before other calls. Each block
 * shares ownership of the library, so it can outlive the manager and still reach the free
 * function.
 */
#include "NVMemoryManager.h"

#include <utility>

NVCUDAMemLib::~NVCUDAMemLib() {
  if (library_ != nullptr) ::dlclose(library_);
}

void* NVCUDAMemLib::Library() {
  // A failed open leaves the handle null, so the next call tries again.
  if (library_ == nullptr) library_ = cuda_driver::OpenDriverLibrary();
  return library_;
}

cuda_driver::cuMemAlloc_t NVCUDAMemLib::MemAlloc() {
  if (mem_alloc_ == nullptr) {
    mem_alloc_ = cuda_driver::Symbol<cuda_driver::cuMemAlloc_t>(Library(), "cuMemAlloc_v2");
  }
  return mem_alloc_;
}

cuda_driver::cuMemsetD8_t NVCUDAMemLib::MemsetD8() {
  if (memset_d8_ == nullptr) {
    memset_d8_ = cuda_driver::Symbol<cuda_driver::cuMemsetD8_t>(Library(), "cuMemsetD8_v2");
  }
  return memset_d8_;
}

cuda_driver::cuMemFree_t NVCUDAMemLib::MemFree() {
  if (mem_free_ == nullptr) {
    mem_free_ = cuda_driver::Symbol<cuda_driver::cuMemFree_t>(Library(), "cuMemFree_v2");
  }
  return mem_free_;
}

HVCudaContext::HVCudaContext(std::shared_ptr<NVCUDAMemLib> library) : library_(std::move(library)) {
  auto init = cuda_driver::Symbol<cuda_driver::cuInit_t>(library_->Library(), "cuInit");
  // The flags argument of cuInit must be 0, and 0 is also its success code.
  initialised_ = init != nullptr && init(0) == 0;
}

HVCudaContext::~HVCudaContext() {
  if (initialised_) {
    auto destroy =
        cuda_driver::Symbol<cuda_driver::cuCtxDestroy_t>(library_->Library(), "cuCtxDestroy_v2");
    if (destroy != nullptr) destroy(context_);
    initialised_ = false;
  }
}

HVCudaMem::~HVCudaMem() { FreeBlock(); }

bool HVCudaMem::Allocate(uint64_t size) {
  if (size == 0) return false;
  cuda_driver::cuMemAlloc_t alloc = library_->MemAlloc();
  cuda_driver::CUdeviceptr pointer = 0;
  if (alloc == nullptr || alloc(&pointer, size) != 0) return false;
  // Stored before the fill, so that FreeBlock can find the block if the fill fails.
  device_pointer_ = pointer;
  cuda_driver::cuMemsetD8_t fill = library_->MemsetD8();
  if (fill == nullptr || fill(pointer, 0, size) != 0) {
    FreeBlock();
    return false;
  }
  size_ = size;
  return true;
}

void HVCudaMem::FreeBlock() {
  if (device_pointer_ == 0) return;
  if (cuda_driver::cuMemFree_t free_block = library_->MemFree()) free_block(device_pointer_);
  // Reset so that a second call does nothing: after a failed fill, the destructor calls this
  // again.
  device_pointer_ = 0;
}

std::shared_ptr<HVCudaMem> NVMemoryManager::Allocate(uint64_t size) {
  if (!library_) library_ = std::make_shared<NVCUDAMemLib>();
  if (!context_) context_ = std::make_shared<HVCudaContext>(library_);
  auto block = std::make_shared<HVCudaMem>(library_);
  if (!block->Allocate(size)) return nullptr;
  return block;
}
