// The service's C binding of the in-house face library. The service does not
// link against the library: it loads it at run time and reaches it only
// through the five functions bound here.
#pragma once

#include <cstdint>

extern "C" {

// Handed by value to the library's InitializeSerializer.
typedef struct QoralParseArg {
  const char* modelPath;
  int32_t maxFrameWidth;
  int32_t maxFrameHeight;
  double minFace;  // smallest accepted face side as a fraction of the frame width
} QoralParseArg;

// Filled by the library's ImageQualityDetection; the caller zeroes it first.
typedef struct QoralQualityCheckResp {
  uint32_t faceCount;
  bool quality;
  bool size;
  bool degrees;
  bool mask;
  bool blurness;
} QoralQualityCheckResp;

// 0 when a library is loaded already or the file was loaded and all five
// functions were found; -1 when the file cannot be loaded; -2 when a function
// is missing (the library is closed again and nothing stays bound).
int load_qoral_face_library(const char* path);
// Closes the library and clears the binding; 0 when nothing is loaded.
int unload_qoral_face_library(void);

// Each wrapper calls the bound function; while nothing is bound they answer
// null, nothing or -1.
void* NewSerializer_wrapper(const char* log_path);
void DropSerializer_wrapper(void* handle);
void InitializeSerializer_wrapper(void* handle, const QoralParseArg* arg);
int FetchFaceFeature_wrapper(void* handle, const char* image_path, const char* template_path);
int ImageQualityDetection_wrapper(void* handle, const char* image_path,
                                  QoralQualityCheckResp* resp);

}  // extern "C"
