/* The C binding of the vendor adapter library "libOrvi_Sample_Serialize":
 * its records, a process-wide table of its six functions bound by name at run
 * time, and one wrapper per function that is safe to call while nothing is
 * bound. The service links against nothing of the vendor's. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Initialisation record, passed by value to InitializeSerializer. Texts are
 * NUL-terminated and belong to the caller for the duration of the call. */
typedef struct OrviParseArg {
  const char* fdm;
  const char* frm;
  bool is_log;
  int32_t maxFrameWidth;
  int32_t maxFrameHeight;
  double min_face;
  const char* far_word;
  const char* chip;
  const char* extract_feature;
  uint32_t thread;
  const char* min_quality_level;
  const char* orvi_data_path;
} OrviParseArg;

/* Photo quality result, filled by ImageQualityDetection. The flags are one
 * byte each; they are held as plain bytes so that whatever non-zero value
 * the adapter writes reads as "passed". */
typedef struct OrviQualityCheckResp {
  uint32_t face_count;
  unsigned char quality;
  unsigned char size;
  unsigned char degrees;
  unsigned char occlusion;
  unsigned char left_eye;
  unsigned char right_eye;
  unsigned char nose;
  unsigned char mouth;
  unsigned char mask;
  unsigned char left_eyebrow;
  unsigned char right_eyebrow;
  unsigned char camera_focus;
  unsigned char lighting;
  unsigned char color;
} OrviQualityCheckResp;

/* The adapter's error texts are at most 256 characters and a terminator. */
enum { ORVI_ERROR_MSG_BUFFER_SIZE = 257 };

/* 0 at once when the adapter is loaded already. Otherwise opens it with lazy
 * binding (-1 on failure) and binds the six functions; when one is missing
 * the library is closed again and nothing is bound (-2). 0 on success. */
int load_orvi_library(const char* path);

/* Closes the adapter and clears the table; 0 when nothing is loaded. */
int unload_orvi_library(void);

/* Each calls the bound function with its arguments unchanged. While nothing
 * is bound: NewSerializer gives null, DropSerializer does nothing, the
 * three calls give -1, and GetSerializerErrorMsg returns the code and leaves
 * the buffer untouched. */
void* NewSerializer_orvi_wrapper(void);
void DropSerializer_orvi_wrapper(void* handle);
int InitializeSerializer_orvi_wrapper(void* handle, const OrviParseArg* arg);
int FetchFaceFeature_orvi_wrapper(void* handle, const char* image_path, const char* template_path,
                                  bool show_output);
int ImageQualityDetection_orvi_wrapper(void* handle, const char* image_path,
                                       OrviQualityCheckResp* resp);
int GetSerializerErrorMsg_orvi_wrapper(int code, char* buffer);

#ifdef __cplusplus
}
#endif
