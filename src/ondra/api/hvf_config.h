// Configuration records handed to the workers' Initialize. The vendor SDK is compiled against
// these same declarations: field order and widths are a binary contract, checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ondra/api/hvf_types.h"

namespace HVF {

// The common prefix of every configuration record.
struct HVFConfig {
  HVF_INFERENCE_ENGINE inferenceEngine;
  uint32_t threadCount;  // threads per network run; 0: as many as the hardware has
  uint8_t gpuId;
  TargetDevice targetDevice;
  uint64_t reserved;
  uint32_t batchSize;
  uint32_t precisionMode;
};

struct HVFDetectorConfig : HVFConfig {
  HVF_FACE_DETECTION_MODEL faceDetectionModel;
  int32_t landmarkModel;  // key of "face_landmark_model_list"
  uint32_t frameWidth;    // largest frame the detector is prepared for
  uint32_t frameHeight;
  uint32_t minFaceSize;  // pixels; smaller boxes are dropped
  uint32_t maxFaceSize;  // pixels; larger boxes are dropped
  HVF_DETECT_OUTPUT_ORDER detectOutputOrder;
};

// Each extractor reads only its own fields.
struct HVFFaceAttrConfig : HVFConfig {
  int32_t feature_model_id;
  bool normalize_feature;
  bool enable_emotion;
  bool enable_age;
  bool enable_gender;
  bool enable_three_class;
  bool use_masked_models;
  bool use_masked_pose;
  int32_t landmark_model_id;
  bool use_masked_quality;
  int32_t nir_antispoofing_model_id;
};

struct HVFTrackerConfig {
  HVFDetectorConfig detector;
  HVFFaceAttrConfig matcher;
  bool feature_threshold;      // read by the vendor SDK only
  int64_t detection_interval;  // between two full detections, in the unit of the frame times
};

struct HVFFaceQualityConfig : HVFConfig {
  uint32_t frame_width;
  uint32_t frame_height;
  bool fast_blur_mode;
  bool enable_occlusion;
  bool enable_eye;
  bool enable_angle;
  bool enable_quality_level;
  bool enable_blur;
  bool enable_gray;
  bool enable_face_size;
  bool enable_exposure;
};

// One per quality request; a check runs when both its switch and its request flag are set.
struct HVFFaceQualityCheckingConfig {
  bool check_occlusion;
  bool check_eye;
  bool check_angle;
  bool check_quality_level;
  bool check_blur;
  bool check_gray;
  bool check_face_size;
  bool check_exposure;
};

struct HVFPersonDetectorConfig : HVFConfig {
  uint32_t frameWidth;
  uint32_t frameHeight;
  uint32_t minPersonSize;
  HVF_PERSON_DETECTION_MODEL personDetectionModel;
  int32_t outputOrder;
};

struct HVFPersonTrackerConfig {
  HVFPersonDetectorConfig detector;
  int32_t track_buffer_time_ms;
};

struct HVFPersonAttrConfig : HVFConfig {
  int32_t reid_model;  // key of "person_reid_model_list"
};

struct HVFObjectDetectorConfig : HVFConfig {
  uint32_t frameWidth;
  uint32_t frameHeight;
  uint32_t minObjectSize;
  int32_t objectDetectionModel;
};

struct HVFObjectTrackerConfig : HVFConfig {
  int32_t max_time_lost;  // frames
  float match_threshold;
};

struct HVFObjectAttrConfig : HVFConfig {};

// offsetof on records with a base is well defined for these plain layouts; GCC still warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

static_assert(sizeof(HVFConfig) == 32 && alignof(HVFConfig) == 8, "HVFConfig layout");
static_assert(offsetof(HVFConfig, threadCount) == 4 && offsetof(HVFConfig, gpuId) == 8 &&
                  offsetof(HVFConfig, targetDevice) == 9 && offsetof(HVFConfig, reserved) == 16 &&
                  offsetof(HVFConfig, batchSize) == 24 && offsetof(HVFConfig, precisionMode) == 28,
              "HVFConfig layout");

static_assert(sizeof(HVFDetectorConfig) == 64, "HVFDetectorConfig layout");
static_assert(offsetof(HVFDetectorConfig, faceDetectionModel) == 32 &&
                  offsetof(HVFDetectorConfig, landmarkModel) == 36 &&
                  offsetof(HVFDetectorConfig, frameWidth) == 40 &&
                  offsetof(HVFDetectorConfig, frameHeight) == 44 &&
                  offsetof(HVFDetectorConfig, minFaceSize) == 48 &&
                  offsetof(HVFDetectorConfig, maxFaceSize) == 52 &&
                  offsetof(HVFDetectorConfig, detectOutputOrder) == 56,
              "HVFDetectorConfig layout");

static_assert(sizeof(HVFFaceAttrConfig) == 56, "HVFFaceAttrConfig layout");
static_assert(offsetof(HVFFaceAttrConfig, feature_model_id) == 32 &&
                  offsetof(HVFFaceAttrConfig, normalize_feature) == 36 &&
                  offsetof(HVFFaceAttrConfig, enable_three_class) == 40 &&
                  offsetof(HVFFaceAttrConfig, use_masked_pose) == 42 &&
                  offsetof(HVFFaceAttrConfig, landmark_model_id) == 44 &&
                  offsetof(HVFFaceAttrConfig, use_masked_quality) == 48 &&
                  offsetof(HVFFaceAttrConfig, nir_antispoofing_model_id) == 52,
              "HVFFaceAttrConfig layout");

static_assert(sizeof(HVFTrackerConfig) == 136, "HVFTrackerConfig layout");
static_assert(offsetof(HVFTrackerConfig, matcher) == 64 &&
                  offsetof(HVFTrackerConfig, feature_threshold) == 120 &&
                  offsetof(HVFTrackerConfig, detection_interval) == 128,
              "HVFTrackerConfig layout");

static_assert(sizeof(HVFFaceQualityConfig) == 56, "HVFFaceQualityConfig layout");
static_assert(offsetof(HVFFaceQualityConfig, frame_width) == 32 &&
                  offsetof(HVFFaceQualityConfig, fast_blur_mode) == 40 &&
                  offsetof(HVFFaceQualityConfig, enable_exposure) == 48,
              "HVFFaceQualityConfig layout");

static_assert(sizeof(HVFFaceQualityCheckingConfig) == 8, "HVFFaceQualityCheckingConfig layout");

static_assert(sizeof(HVFPersonDetectorConfig) == 56, "HVFPersonDetectorConfig layout");
static_assert(offsetof(HVFPersonDetectorConfig, personDetectionModel) == 44 &&
                  offsetof(HVFPersonDetectorConfig, outputOrder) == 48,
              "HVFPersonDetectorConfig layout");
static_assert(sizeof(HVFPersonTrackerConfig) == 64 &&
                  offsetof(HVFPersonTrackerConfig, track_buffer_time_ms) == 56,
              "HVFPersonTrackerConfig layout");
static_assert(sizeof(HVFPersonAttrConfig) == 40 && offsetof(HVFPersonAttrConfig, reid_model) == 32,
              "HVFPersonAttrConfig layout");
static_assert(sizeof(HVFObjectDetectorConfig) == 48 &&
                  offsetof(HVFObjectDetectorConfig, objectDetectionModel) == 44,
              "HVFObjectDetectorConfig layout");
static_assert(sizeof(HVFObjectTrackerConfig) == 40 &&
                  offsetof(HVFObjectTrackerConfig, match_threshold) == 36,
              "HVFObjectTrackerConfig layout");
static_assert(sizeof(HVFObjectAttrConfig) == 32, "HVFObjectAttrConfig layout");

#pragma GCC diagnostic pop

}  // namespace HVF
