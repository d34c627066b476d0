// Fixed configuration records of the in-house detectors: per-class confidence
// records, model input size, class list, anchors and blob names, the built-in
// configurations of the face detectors and their JSON forms.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zel_types.h"

namespace qoral {
namespace kovis {

// Times named for a monotonic clock; this library only carries them.
struct TimeParams {
  uint64_t onMonoTime = 0;
  uint64_t offMonoTime = 0;
};

// Confidence record of one class.
struct ZelObjectConf {
  // Throws std::invalid_argument when conf is below minConf.
  ZelObjectConf(float conf, float minConf, const TimeParams& times);

  float conf;         // default score threshold
  float minConf;      // lowest threshold the class may be given
  float softMinConf;  // 0.8 x minConf
  uint64_t onMonoTime;
  uint64_t offMonoTime;
};

using ZelObjectConfMap = std::map<ZelObjectType, ZelObjectConf>;

// Threshold for `type` at a user sensitivity: above 100 the default, 51..100
// falls from the default to minConf, 0..50 rises from the default to 1.
// A class without a record throws std::out_of_range.
float sensitivityToConfidence(uint8_t sensitivity, ZelObjectType type,
                              const ZelObjectConfMap& confs);

// A copy of `confs` whose thresholds follow `sensitivity`; 0 keeps them.
ZelObjectConfMap ConfsForSensitivity(const ZelObjectConfMap& confs, uint8_t sensitivity);

struct DetectConfigBase {
  ZelObjectConfMap multiLabelConfs;
  std::vector<ZelObjectType> names;  // class index i of the network is names[i]
  std::map<ZelObjectType, int32_t> indices;
  uint64_t reservedWords[2] = {0, 0};
  uint32_t modelInputW = 0;
  uint32_t modelInputH = 0;
  uint8_t reservedFlag = 0;

 protected:
  DetectConfigBase(uint32_t width, uint32_t height) : modelInputW(width), modelInputH(height) {}
};

struct SSDLiteConfig : DetectConfigBase {
  // Every class of `names` and every key of `indices` needs a confidence record;
  // a missing one is an assertion error.
  SSDLiteConfig(uint32_t modelInputW, uint32_t modelInputH, const ZelObjectConfMap& multiLabelConfs,
                const std::vector<ZelObjectType>& names,
                const std::map<ZelObjectType, int32_t>& indices,
                const std::vector<uint32_t>& anchorNum, const std::vector<uint32_t>& anchorStride,
                const std::vector<std::vector<uint32_t>>& anchorSize,
                const std::vector<std::string>& inPortNames,
                const std::vector<std::string>& regNames, const std::vector<std::string>& clsNames);

  std::vector<uint32_t> anchorNum;                // anchors per cell, one entry per stride
  std::vector<uint32_t> anchorStride;             // model pixels per feature-map cell
  std::vector<std::vector<uint32_t>> anchorSize;  // square prior sides per stride
  std::vector<std::string> inPortNames;
  std::vector<std::string> outPortNames;  // regNames, then clsNames
  std::vector<std::string> clsNames;
  std::vector<std::string> regNames;
};

struct YoloV5Config : DetectConfigBase {
  // Same check as SSDLiteConfig.
  YoloV5Config(uint32_t modelInputW, uint32_t modelInputH, const ZelObjectConfMap& multiLabelConfs,
               const std::vector<ZelObjectType>& names,
               const std::map<ZelObjectType, int32_t>& indices, const std::vector<float>& anchors,
               const std::vector<std::string>& inPortNames,
               const std::vector<std::string>& outPortNames);

  // (width, height) pairs in model pixels, three per layer, strides 8, 16, 32.
  std::vector<float> anchors;
  std::vector<std::string> inPortNames;
  std::vector<std::string> outPortNames;
};

extern const SSDLiteConfig ssdlite_face_detector;
extern const YoloV5Config face_yolov5_blaze_detector;
extern const YoloV5Config face_yolov5_blaze_mask_detector;

void to_json(nlohmann::json& j, const ZelObjectConf& conf);
// Classes without a text of their own are written as "none".
void to_json(nlohmann::json& j, const ZelObjectType& type);
void to_json(nlohmann::json& j, const SSDLiteConfig& config);
void to_json(nlohmann::json& j, const YoloV5Config& config);

}  // namespace kovis
}  // namespace qoral
