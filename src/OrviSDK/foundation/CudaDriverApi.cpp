/*
 * Opens the CUDA driver library at run time and sets the environment variable that asks for lazy
 * module loading.
 */
#include "CudaDriverApi.h"

#include <cstdlib>
#include <cstring>

namespace cuda_driver {

void* OpenDriverLibrary() {
  void* library = ::dlopen("libcuda.so", RTLD_NOW);
  if (library == nullptr) library = ::dlopen("libcuda.so.1", RTLD_NOW);
  return library;
}

void RequestLazyModuleLoading() {
  const char* current = std::getenv("CUDA_MODULE_LOADING");
  // Another value, such as "EAGER", is overwritten.
  if (current == nullptr || std::strcmp(current, "LAZY") != 0) {
    ::setenv("CUDA_MODULE_LOADING", "LAZY", 1);
  }
}

}  // namespace cuda_driver
