// The C interface of the in-house face library: five functions over one
// opaque handle. No exception ever crosses it; failures are logged and
// answered with null, nothing or -1.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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
// Writes the 2048-byte feature template of the largest face; 0 or -1.
int FetchFaceFeature(void* handle, const char* image_path, const char* template_path);
// 0 when every check ran (the flags say how they ended), -1 otherwise.
int ImageQualityDetection(void* handle, const char* image_path, QualityCheckResp* resp);

#ifdef __cplusplus
}
#endif
