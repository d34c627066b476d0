// Translations between the SDK's vocabulary (result codes, model levels, FR_ records in image
// pixels) and the engine's (engine codes, model ids, HVF records in frame pixels). Stateless.
#pragma once

#include <cstdint>

#include "OrviSDK/FR_FaceRecords.h"
#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"
#include "ondra/api/hvf_types.h"

namespace HVF {
// 84 contour points of a face in frame pixels. libondra declares no such record; its layout is
// the one the SDK's callers hand over.
struct HVFFace84pt {
  struct Point {
    int16_t x;
    int16_t y;
  } points[84];
};
}  // namespace HVF

namespace OndraUtils {

// Engine result code to SDK result code.
int32_t ToFRResult(int32_t engine_code);

// Extraction model speed levels.
int32_t ToFeatureType(int32_t level, int32_t* type, int32_t* sub_type);
int32_t ToFeatureType(const char* model_name, uint32_t* size, int32_t* type, int32_t* sub_type,
                      int32_t hint);
int32_t ToHVFExtractionModelSpeedLevel(int32_t level);
int32_t ToHVFMaskExtractionModelSpeedLevel(int32_t level);
int32_t ToExtractModelSpeedLevel(int32_t type, int32_t sub_type);
int32_t IsSupportedExtractModelSpeedLevel(int32_t level, bool* supported);

// Detection and person models.
int32_t ToHVFDetectionModelSpeedLevel(int32_t level);
int32_t ToDetectionModelSpeedLevel(int32_t engine_model, bool flag);
int32_t ToHVFPersonDetectionModel(int32_t level);
int32_t ToPersonDetectionModelSpeedLevel(int32_t engine_model);
int32_t ToHVFPersonExtractionModelSpeedLevel(int32_t level);
int32_t ToPersonReidFeatureType(const char* model_name, uint32_t* size, int32_t* type,
                                int32_t* sub_type);
int32_t ToPersonReidExtractModelSpeedLevel(int32_t type, int32_t sub_type);

// Enumerations: kept inside their range, else the fallback.
int32_t ToHVFPixelFormat(int32_t format);
int32_t ToEmotion(int32_t emotion);
int32_t ToGender(int32_t gender);
int32_t ToDetectOutputOrder(int32_t order);
int32_t ToHVFDetectOutputOrder(int32_t order);
int32_t ToHVFPersonDetectOutputOrder(int32_t order);
int32_t ToHVFFrameType(int32_t frame_type);
int32_t ToPersonBoxType(int32_t box_type);
int32_t ToFaceQualityLevel(int32_t level);
int32_t ToHVFFrameFormat(int32_t format);
// A picture's pixel format to the frame format a frame is allocated in; 0 for an unknown one.
int32_t ToFrameFormat(uint32_t pixel_format);
int32_t ToRecognizerEngineMode(HVF::HVFConfig config);

// One VERBOSE record: `prefix` followed by the sentence of the configuration's engine.
void LogHVFConfig(const char* prefix, const HVF::HVFConfig& config);

// Frame to image (the image was letter-boxed into the frame at its top-left corner).
int32_t ToFaceInfo(const HVF::FaceBox& box, const HVF::FaceMaskOcclusion* occlusion,
                   uint32_t img_width, uint32_t img_height, uint32_t frame_width,
                   uint32_t frame_height, FR_FaceInfo* out);
int32_t ToFaceLandmark(const HVF::FaceBox& box, uint32_t img_width, uint32_t img_height,
                       uint32_t frame_width, uint32_t frame_height, FR_FaceLandmark* out);
int32_t ToFaceLandmark(const HVF::HVFFace84pt& contour, uint32_t img_width, uint32_t img_height,
                       uint32_t frame_width, uint32_t frame_height, FR_FaceLandmark* out);
int32_t ToPersonInfo(const HVF::PersonBox& box, uint32_t img_width, uint32_t img_height,
                     uint32_t frame_width, uint32_t frame_height, FR_PersonInfo* out);
int32_t ToPersonReidInfo(const HVF::PersonBox& box, uint64_t track_id, uint32_t img_width,
                         uint32_t img_height, uint32_t frame_width, uint32_t frame_height,
                         FR_PersonReidInfo* out);

// Image to frame.
int32_t ToHVFFaceBox(const FR_FaceInfo& info, uint32_t img_width, uint32_t img_height,
                     uint32_t frame_width, uint32_t frame_height, HVF::FaceBox* out);
int32_t ToHVFFaceBox(const FR_FaceLandmark& landmark, uint32_t img_width, uint32_t img_height,
                     uint32_t frame_width, uint32_t frame_height, HVF::FaceBox* out);
int32_t ToBoundsHVCropRect(const FR_Rectangle& rect, uint32_t img_width, uint32_t img_height,
                           uint32_t frame_width, uint32_t frame_height, HVF::CropRect* out);
int32_t ToBoundsHVCropRect(const HVF::FaceBox& box, uint32_t img_width, uint32_t img_height,
                           uint32_t frame_width, uint32_t frame_height, HVF::CropRect* out);
int32_t ToBoundsHVCropRect(const HVF::PersonBox& box, uint32_t img_width, uint32_t img_height,
                           uint32_t frame_width, uint32_t frame_height, HVF::CropRect* out);
int32_t ToHVFMaskOcclusion(const FR_FaceInfo& info, HVF::FaceMaskOcclusion* out);

// The letter-box fit of an image into a frame; `scaled` is false when any size is 0.
struct FrameFit {
  bool scaled = false;
  uint32_t fitted_width = 0;
  uint32_t fitted_height = 0;
  float scale_x = 1.0f;
  float scale_y = 1.0f;
};
FrameFit FitImageIntoFrame(uint32_t img_width, uint32_t img_height, uint32_t frame_width,
                           uint32_t frame_height);

}  // namespace OndraUtils
