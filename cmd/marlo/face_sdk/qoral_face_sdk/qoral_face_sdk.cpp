/*
 * Opens the in-house library with dlopen and forwards calls to the functions found in it. One
 * binding serves the whole process: load_qoral_face_library fills it and unload_qoral_face_library
 * clears it, both under the exclusive lock, while the wrappers read it under the shared lock and
 * so may run side by side. A library has to be loaded before NewSerializer_wrapper can give a
 * handle, which the other wrappers pass on unchecked.
 */
#include "face_sdk/qoral_face_sdk/qoral_face_sdk.h"

#include <dlfcn.h>

#include <mutex>
#include <shared_mutex>

#include "face_sdk/sdk/bind_symbol.h"

namespace {

using marlo::BindSymbol;

using NewSerializerFn = void* (*)(const char*);
using DropSerializerFn = void (*)(void*);
using InitializeSerializerFn = void (*)(void*, QoralParseArg);
using FetchFaceFeatureFn = int (*)(void*, const char*, const char*);
using ImageQualityDetectionFn = int (*)(void*, const char*, QoralQualityCheckResp*);

// Either wholly filled or wholly null in the shared binding, because loading collects the symbols
// in a local copy and assigns it only once all five are found.
struct QoralFaceBinding {
  void* qoral_face_lib = nullptr;
  NewSerializerFn new_serializer = nullptr;
  DropSerializerFn drop_serializer = nullptr;
  InitializeSerializerFn initialize_serializer = nullptr;
  FetchFaceFeatureFn fetch_face_feature = nullptr;
  ImageQualityDetectionFn image_quality_detection = nullptr;
};

// Calls hold the lock shared, so the library cannot be closed under a call
// that is still running in it.
std::shared_mutex binding_mutex;
QoralFaceBinding binding;

}  // namespace

extern "C" {

int load_qoral_face_library(const char* path) {
  std::unique_lock<std::shared_mutex> lock(binding_mutex);
  // The path is not compared: with a library already bound, a different path also gives 0 and is
  // not opened.
  if (binding.qoral_face_lib != nullptr) return 0;
  void* library = ::dlopen(path, RTLD_LAZY);
  if (library == nullptr) return -1;
  QoralFaceBinding bound;
  bound.qoral_face_lib = library;
  if (!BindSymbol(library, "NewSerializer", &bound.new_serializer) ||
      !BindSymbol(library, "DropSerializer", &bound.drop_serializer) ||
      !BindSymbol(library, "InitializeSerializer", &bound.initialize_serializer) ||
      !BindSymbol(library, "FetchFaceFeature", &bound.fetch_face_feature) ||
      !BindSymbol(library, "ImageQualityDetection", &bound.image_quality_detection)) {
    ::dlclose(library);
    return -2;
  }
  binding = bound;
  return 0;
}

int unload_qoral_face_library(void) {
  std::unique_lock<std::shared_mutex> lock(binding_mutex);
  if (binding.qoral_face_lib == nullptr) return 0;
  ::dlclose(binding.qoral_face_lib);
  // Clearing the pointers makes later wrapper calls take their null branch instead of jumping into
  // the closed library.
  binding = QoralFaceBinding{};
  return 0;
}

void* NewSerializer_wrapper(const char* log_path) {
  std::shared_lock<std::shared_mutex> lock(binding_mutex);
  if (binding.new_serializer == nullptr) return nullptr;
  return binding.new_serializer(log_path);
}

void DropSerializer_wrapper(void* handle) {
  std::shared_lock<std::shared_mutex> lock(binding_mutex);
  if (binding.drop_serializer != nullptr) binding.drop_serializer(handle);
}

void InitializeSerializer_wrapper(void* handle, const QoralParseArg* arg) {
  std::shared_lock<std::shared_mutex> lock(binding_mutex);
  // A null record or an empty binding skips the call, and the void result gives the caller no sign
  // of it.
  if (binding.initialize_serializer != nullptr && arg != nullptr) {
    binding.initialize_serializer(handle, *arg);
  }
}

int FetchFaceFeature_wrapper(void* handle, const char* image_path, const char* template_path) {
  std::shared_lock<std::shared_mutex> lock(binding_mutex);
  // The caller cannot tell this -1 from a -1 of the library itself; FaceInhouseImpl treats every
  // non-zero result as failure.
  if (binding.fetch_face_feature == nullptr) return -1;
  return binding.fetch_face_feature(handle, image_path, template_path);
}

int ImageQualityDetection_wrapper(void* handle, const char* image_path,
                                  QoralQualityCheckResp* resp) {
  std::shared_lock<std::shared_mutex> lock(binding_mutex);
  if (binding.image_quality_detection == nullptr) return -1;
  return binding.image_quality_detection(handle, image_path, resp);
}

}  // extern "C"
