// The C interface of the in-house face library: five functions over one
// opaque handle. No exception ever crosses it; failures are logged and
// answered with null, nothing or -1.
//
// Calls on one handle may come from any thread, several at once: they take
// turns on the handle (two handles work side by side). Only DropSerializer
// must not overlap another call on the same handle.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// InitializeSerializer refuses the whole record, and leaves the handle as it
// was, when the model folder is null or empty, a frame side lies outside
// 0..65536, or minFace is not a number from 0 to 1.
typedef struct QoralParseArg {
  const char* modelPath;
  int32_t maxFrameWidth;
  int32_t maxFrameHeight;
  double minFace;  // smallest accepted face side as a fraction of the frame width
} QoralParseArg;

typedef struct QualityCheckResp {
  uint32_t faceCount;
  bool quality;
  bool size;
  bool degrees;
  bool mask;
  bool blurness;
} QualityCheckResp;

// A null or empty log directory turns logging off.
void* NewSerializer(const char* log_dir);
void DropSerializer(void* handle);
void InitializeSerializer(void* handle, QoralParseArg arg);
// Writes the 2048-byte feature template of the largest face; 0 or -1. The
// file is created readable by its owner alone and appears whole or not at
// all; a template path naming anything but a regular file fails the call.
int FetchFaceFeature(void* handle, const char* image_path, const char* template_path);
// 0 when every check ran (the flags say how they ended), -1 otherwise.
int ImageQualityDetection(void* handle, const char* image_path, QualityCheckResp* resp);

#ifdef __cplusplus
}
#endif
