/*
 * Forwards calls to an adapter library opened at run time, through one process-wide table of
 * function pointers. Loading fills the table, the wrappers look up their pointer in it on each
 * call, and unloading empties it, after which they return their fallback results. Nothing here
 * takes a lock, so callers must keep loading and unloading from overlapping with other calls.
 */
#include "face_sdk/SerializerHandlerWrapperC.h"

#include <dlfcn.h>

#include "face_sdk/sdk/bind_symbol.h"

namespace {

using marlo::BindSymbol;

using NewSerializerFn = void* (*)();
using DropSerializerFn = void (*)(void*);
using InitializeSerializerFn = int (*)(void*, OrviParseArg);
using FetchFaceFeatureFn = int (*)(void*, const char*, const char*, bool);
using ImageQualityDetectionFn = int (*)(void*, const char*, OrviQualityCheckResp*);
using GetSerializerErrorMsgFn = int (*)(int, char*);

// Written only while the engine registry's lock is held; read afterwards.
struct OrviBindingTable {
  // Non-null marks the table as bound; the load and unload functions decide by this field alone.
  void* orvi_lib = nullptr;
  NewSerializerFn new_serializer = nullptr;
  DropSerializerFn drop_serializer = nullptr;
  InitializeSerializerFn initialize_serializer = nullptr;
  FetchFaceFeatureFn fetch_face_feature = nullptr;
  ImageQualityDetectionFn image_quality_detection = nullptr;
  GetSerializerErrorMsgFn get_serializer_error_msg = nullptr;
};

OrviBindingTable table;

}  // namespace

extern "C" {

int load_orvi_library(const char* path) {
  // Once a library is bound, `path` is not looked at, so switching to another one needs an unload
  // first.
  if (table.orvi_lib != nullptr) return 0;
  void* library = ::dlopen(path, RTLD_LAZY);
  if (library == nullptr) return -1;
  // Filled on the side and copied into `table` only when complete, so a failed load leaves no
  // pointers into a closed library.
  OrviBindingTable bound;
  bound.orvi_lib = library;
  bool complete = BindSymbol(library, "NewSerializer", &bound.new_serializer) &&
                  BindSymbol(library, "DropSerializer", &bound.drop_serializer) &&
                  BindSymbol(library, "InitializeSerializer", &bound.initialize_serializer) &&
                  BindSymbol(library, "FetchFaceFeature", &bound.fetch_face_feature) &&
                  BindSymbol(library, "ImageQualityDetection", &bound.image_quality_detection) &&
                  BindSymbol(library, "GetSerializerErrorMsg", &bound.get_serializer_error_msg);
  if (!complete) {
    ::dlclose(library);
    return -2;
  }
  table = bound;
  return 0;
}

int unload_orvi_library(void) {
  if (table.orvi_lib == nullptr) return 0;
  int result = ::dlclose(table.orvi_lib);
  // Cleared even if dlclose reports an error, so the wrappers stop using the old pointers either
  // way.
  table = OrviBindingTable{};
  return result;
}

void* NewSerializer_orvi_wrapper(void) {
  return table.new_serializer ? table.new_serializer() : nullptr;
}

void DropSerializer_orvi_wrapper(void* handle) {
  if (table.drop_serializer) table.drop_serializer(handle);
}

int InitializeSerializer_orvi_wrapper(void* handle, const OrviParseArg* arg) {
  // The record is copied here to be passed by value, so `arg` must not be null once the library is
  // bound; the texts it points to are not copied.
  return table.initialize_serializer ? table.initialize_serializer(handle, *arg) : -1;
}

int FetchFaceFeature_orvi_wrapper(void* handle, const char* image_path, const char* template_path,
                                  bool show_output) {
  return table.fetch_face_feature
             ? table.fetch_face_feature(handle, image_path, template_path, show_output)
             : -1;
}

int ImageQualityDetection_orvi_wrapper(void* handle, const char* image_path,
                                       OrviQualityCheckResp* resp) {
  return table.image_quality_detection ? table.image_quality_detection(handle, image_path, resp)
                                       : -1;
}

int GetSerializerErrorMsg_orvi_wrapper(int code, char* buffer) {
  return table.get_serializer_error_msg ? table.get_serializer_error_msg(code, buffer) : code;
}

}  // extern "C"
