// Result records and out-records exchanged with the vendor SDK. Plain structures in fixed field
// order with natural alignment (a binary contract, checked below); value-initialised ({}) records
// are all zero, which is how every extractor starts its results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ondra/api/hvf_types.h"

namespace HVF {

struct HVFPoint {
  float x;
  float y;
};

// Five points, interleaved (x, y), in frame pixels.
struct FaceLandmarks {
  HVFPoint eyeLeft;
  HVFPoint eyeRight;
  HVFPoint nose;
  HVFPoint mouthLeft;
  HVFPoint mouthRight;
};

// Corner box in frame pixels: width is xe - x, with no +1.
struct FaceBox {
  float x;
  float y;
  float xe;
  float ye;
  float score;
  FaceLandmarks landmarks;  // 0 until the landmark extractor fills them
};

struct PersonBox {
  float x;
  float y;
  float xe;
  float ye;
  float score;
  int32_t type;  // HVF_PERSON_BOX_TYPE; 0 from the engine's own detectors and trackers
};

struct ObjectBox {
  float x;
  float y;
  float xe;
  float ye;
  float score;
  int32_t label;  // class index 0..79; -1 from the object tracker
};

// A rectangle in frame pixels; x and y may be negative.
struct CropRect {
  int32_t x;
  int32_t y;
  int32_t w;
  int32_t h;
};

// The 2 x 3 affine matrix, row by row.
struct WarpParameters {
  float values[6];
};

constexpr uint32_t kMaxFaceFeatureLength = 1024;

struct HVFFeatureVector {
  uint32_t length;  // valid values, at most kMaxFaceFeatureLength
  float values[kMaxFaceFeatureLength];
};

// Score arrays keep entry 0 at 0; entry i belongs to value i.
struct FaceAgeGenderEmotion {
  int32_t emotion;      // HVF_EMOTION
  int32_t three_class;  // 1..3
  int32_t gender;       // HVF_GENDER
  float age;            // 0..100
  float emotion_scores[6];
  float gender_scores[3];
  float three_class_scores[4];
};

constexpr uint32_t kOcclusionEntryCount = 5;
constexpr uint32_t kFaceMaskEntry = 4;

struct FaceMaskOcclusion {
  bool occluded[kOcclusionEntryCount];  // entry kFaceMaskEntry is the face-mask decision
  float occlusion_scores[kOcclusionEntryCount];
};

struct HVFPose {
  float yaw;  // degrees
  float pitch;
  float roll;
};

struct FaceEyeRegionFeatures {
  bool eyes_open;
  bool eyebrows_visible;
  bool glasses;
  float first_patch_scores[3];
  float second_patch_scores[3];
};

// All attributes of one face; each extractor fills its own block and leaves the rest 0.
struct HVFFaceAttr {
  HVFFeatureVector feature;
  FaceAgeGenderEmotion age_gender_emotion;
  FaceMaskOcclusion mask_occlusion;
  HVFPose pose;
  FaceLandmarks landmarks;
  FaceEyeRegionFeatures eye_region;
  int32_t quality_level;  // FaceQualityScoreLevel
  float quality_score;
  int32_t nir_decision;  // 0 or 1
  float nir_score;
};

constexpr uint32_t kMaxPersonFeatureLength = 2048;
constexpr uint32_t kPersonAttributeCount = 64;

// Either the re-identification feature or the attribute block is filled, never both.
struct HVFPersonAttr {
  uint32_t length;
  float values[kMaxPersonFeatureLength];
  float attributes[kPersonAttributeCount];
};

struct HVFObjectAttr {
  float values[9];
};

constexpr uint32_t kModelNameSize = 256;

// Written by the extractors' Initialize.
struct FaceAttrParameter {
  uint32_t value;  // feature length, or the first output size of the quality score model
  char model_name[kModelNameSize];  // zero-terminated
};

struct PersonAttrParameter {
  uint32_t value;
  char model_name[kModelNameSize];
};

// The quality verdict of one face. A new record reads 0 everywhere but blur_level.
struct FR_QualityDetectResult {
  int32_t issue_flags = 0;  // QualityIssueFlag bits
  float yaw = 0;
  float pitch = 0;
  float roll = 0;
  int32_t occlusion_reasons = 0;  // OcclusionReasonFlag bits
  int32_t quality_level = 0;      // FaceQualityScoreLevel
  float quality_score = 0;
  int32_t blur_level = FACE_BLUR_LEVEL_2;  // FaceBlurLevel
};

static_assert(sizeof(FaceLandmarks) == 40, "FaceLandmarks layout");
static_assert(sizeof(FaceBox) == 60 && offsetof(FaceBox, landmarks) == 20, "FaceBox layout");
static_assert(sizeof(PersonBox) == 24 && offsetof(PersonBox, type) == 20, "PersonBox layout");
static_assert(sizeof(ObjectBox) == 24 && offsetof(ObjectBox, label) == 20, "ObjectBox layout");
static_assert(sizeof(CropRect) == 16, "CropRect layout");
static_assert(sizeof(WarpParameters) == 24, "WarpParameters layout");
static_assert(sizeof(HVFFeatureVector) == 4100, "HVFFeatureVector layout");
static_assert(sizeof(FaceAgeGenderEmotion) == 68 &&
                  offsetof(FaceAgeGenderEmotion, emotion_scores) == 16 &&
                  offsetof(FaceAgeGenderEmotion, gender_scores) == 40 &&
                  offsetof(FaceAgeGenderEmotion, three_class_scores) == 52,
              "FaceAgeGenderEmotion layout");
static_assert(sizeof(FaceMaskOcclusion) == 28 && offsetof(FaceMaskOcclusion, occlusion_scores) == 8,
              "FaceMaskOcclusion layout");
static_assert(sizeof(HVFPose) == 12, "HVFPose layout");
static_assert(sizeof(FaceEyeRegionFeatures) == 28 &&
                  offsetof(FaceEyeRegionFeatures, first_patch_scores) == 4,
              "FaceEyeRegionFeatures layout");
static_assert(sizeof(HVFFaceAttr) == 4292 && offsetof(HVFFaceAttr, age_gender_emotion) == 4100 &&
                  offsetof(HVFFaceAttr, mask_occlusion) == 4168 &&
                  offsetof(HVFFaceAttr, pose) == 4196 && offsetof(HVFFaceAttr, landmarks) == 4208 &&
                  offsetof(HVFFaceAttr, eye_region) == 4248 &&
                  offsetof(HVFFaceAttr, quality_level) == 4276 &&
                  offsetof(HVFFaceAttr, nir_decision) == 4284,
              "HVFFaceAttr layout");
static_assert(sizeof(HVFPersonAttr) == 8452 && offsetof(HVFPersonAttr, attributes) == 8196,
              "HVFPersonAttr layout");
static_assert(sizeof(HVFObjectAttr) == 36, "HVFObjectAttr layout");
static_assert(sizeof(FaceAttrParameter) == 260 && sizeof(PersonAttrParameter) == 260,
              "attribute parameter layout");
static_assert(sizeof(FR_QualityDetectResult) == 32 &&
                  offsetof(FR_QualityDetectResult, occlusion_reasons) == 16 &&
                  offsetof(FR_QualityDetectResult, blur_level) == 28,
              "FR_QualityDetectResult layout");

}  // namespace HVF
