/*
 * Builds, checks and serialises the detector configurations. Each constructor copies its arguments
 * and then verifies that every class it was given has a confidence record. The sensitivity
 * functions derive new thresholds from those records without touching the original map. The
 * built-in detectors are namespace-scope constants built during static initialization, so
 * initializers in other source files cannot count on them being ready, and an exception thrown
 * while building one ends the program.
 */
#include "detect_model_config.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "detector_failures.h"

namespace qoral {
namespace kovis {

namespace {

constexpr float kSoftMinFactor = 0.8f;

// Every class the model reports and every indexed class needs a record, or
// the detectors would meet a class they cannot threshold.
bool HasConfForEveryClass(const DetectConfigBase& config) {
  const auto known = [&](ZelObjectType type) { return config.multiLabelConfs.count(type) != 0; };
  if (!std::all_of(config.names.begin(), config.names.end(), known)) return false;
  // The class list and the index map are separate arguments and may name different classes, so
  // passing the first check says nothing about the second.
  return std::all_of(config.indices.begin(), config.indices.end(),
                     [&](const auto& entry) { return known(entry.first); });
}

// The JSON table of class texts is narrower than the enumeration's own table.
const char* JsonTypeText(ZelObjectType type) {
  // kNone and the classes not listed here share "none", so a text cannot always be turned back
  // into one class.
  switch (type) {
    case ZelObjectType::kNone:
      return "none";
    case ZelObjectType::kPerson:
      return "person";
    case ZelObjectType::kFace:
      return "face";
    case ZelObjectType::kVehicle:
      return "vehicle";
    case ZelObjectType::kPackage:
      return "package";
    case ZelObjectType::kAnimal:
      return "animal";
    case ZelObjectType::kCar:
      return "car";
    case ZelObjectType::kBus:
      return "bus";
    case ZelObjectType::kTruck:
      return "truck";
    case ZelObjectType::kVan:
      return "van";
    case ZelObjectType::kSuv:
      return "suv";
    case ZelObjectType::kBike:
      return "bike";
    case ZelObjectType::kMotorcycle:
      return "motorcycle";
    case ZelObjectType::kGun:
      return "gun";
    default:
      return "none";
  }
}

// Adds the shared keys to `j` and leaves its other keys alone; the to_json overloads of both
// configurations call it on a fresh object and then add their own. Maps are written as arrays of
// [class, value] pairs, which keeps both entries even when two classes share the text "none"; an
// object keyed by that text would hold only one.
void BaseToJson(nlohmann::json& j, const DetectConfigBase& config) {
  j["modelInputW"] = config.modelInputW;
  j["modelInputH"] = config.modelInputH;
  nlohmann::json confs = nlohmann::json::array();
  for (const auto& [type, conf] : config.multiLabelConfs)
    confs.push_back(nlohmann::json::array({type, conf}));
  j["multiLabelConfs"] = confs;
  nlohmann::json names = nlohmann::json::array();
  for (ZelObjectType type : config.names) names.push_back(type);
  j["names"] = names;
  nlohmann::json indices = nlohmann::json::array();
  for (const auto& [type, index] : config.indices)
    indices.push_back(nlohmann::json::array({type, index}));
  j["indices"] = indices;
}

const TimeParams kSsdFaceTimes{300, 2000};
const TimeParams kYoloFaceTimes{250, 2000};
const TimeParams kMaskModelTimes{500, 2000};

}  // namespace

ZelObjectConf::ZelObjectConf(float conf, float minConf, const TimeParams& times)
    : conf(conf),
      minConf(minConf),
      softMinConf(kSoftMinFactor * minConf),
      onMonoTime(times.onMonoTime),
      offMonoTime(times.offMonoTime) {
  // Equal values pass. With a default below the minimum, sensitivityToConfidence would raise the
  // threshold as sensitivity goes from 51 to 100 instead of lowering it.
  if (conf < minConf) {
    throw std::invalid_argument(
        fmt::format("ZelObjectConf: conf ({:.6f}) must be >= minConf ({:.6f})", conf, minConf));
  }
}

float sensitivityToConfidence(uint8_t sensitivity, ZelObjectType type,
                              const ZelObjectConfMap& confs) {
  // The lookup comes before the range tests, so a class without a record throws at any
  // sensitivity, even above 100.
  const ZelObjectConf& record = confs.at(type);
  const float s = static_cast<float>(sensitivity);
  if (sensitivity > 100) return record.conf;
  if (sensitivity > 50) {
    // With conf 0.5 and minConf 0.45, sensitivity 75 gives 0.45 + 0.05 * 25 / 50 = 0.475, and 100
    // gives exactly minConf.
    return record.minConf + (record.conf - record.minConf) * (100.0f - s) / 50.0f;
  }
  // With conf 0.5, sensitivity 25 gives 0.5 + 0.5 * 25 / 50 = 0.75. At 50 the second term vanishes
  // and the result is the default, where the upper branch also ends.
  return record.conf + (1.0f - record.conf) * (50.0f - s) / 50.0f;
}

ZelObjectConfMap ConfsForSensitivity(const ZelObjectConfMap& confs, uint8_t sensitivity) {
  ZelObjectConfMap result = confs;
  // Here 0 means "leave the thresholds alone"; passed on to sensitivityToConfidence it would give
  // a threshold of 1.
  if (sensitivity == 0) return result;
  for (auto& [type, conf] : result) conf.conf = sensitivityToConfidence(sensitivity, type, confs);
  return result;
}

SSDLiteConfig::SSDLiteConfig(
    uint32_t modelInputW, uint32_t modelInputH, const ZelObjectConfMap& multiLabelConfs,
    const std::vector<ZelObjectType>& names, const std::map<ZelObjectType, int32_t>& indices,
    const std::vector<uint32_t>& anchorNum, const std::vector<uint32_t>& anchorStride,
    const std::vector<std::vector<uint32_t>>& anchorSize,
    const std::vector<std::string>& inPortNames, const std::vector<std::string>& regNames,
    const std::vector<std::string>& clsNames)
    : DetectConfigBase(modelInputW, modelInputH),
      anchorNum(anchorNum),
      anchorStride(anchorStride),
      anchorSize(anchorSize),
      inPortNames(inPortNames),
      outPortNames(regNames),
      clsNames(clsNames),
      regNames(regNames) {
  // The list was started from the `regNames` parameter, because outPortNames is declared before
  // the regNames member and is therefore initialised first. Box outputs come first, class outputs
  // after them.
  outPortNames.insert(outPortNames.end(), clsNames.begin(), clsNames.end());
  // Base class members cannot appear in the initializer list above, and `this->` is needed because
  // the parameters have the same names. The check below reads these members, so it must follow the
  // assignments.
  this->multiLabelConfs = multiLabelConfs;
  this->names = names;
  this->indices = indices;
  if (!HasConfForEveryClass(*this)) QORAL_CV_ASSERT_FAIL("");
}

YoloV5Config::YoloV5Config(uint32_t modelInputW, uint32_t modelInputH,
                           const ZelObjectConfMap& multiLabelConfs,
                           const std::vector<ZelObjectType>& names,
                           const std::map<ZelObjectType, int32_t>& indices,
                           const std::vector<float>& anchors,
                           const std::vector<std::string>& inPortNames,
                           const std::vector<std::string>& outPortNames)
    : DetectConfigBase(modelInputW, modelInputH),
      anchors(anchors),
      inPortNames(inPortNames),
      outPortNames(outPortNames) {
  this->multiLabelConfs = multiLabelConfs;
  this->names = names;
  this->indices = indices;
  if (!HasConfForEveryClass(*this)) QORAL_CV_ASSERT_FAIL("");
}

// Entry i of the three anchor lists belongs to the same stride: stride 64 has 6 anchors and 6
// sizes. At 640x640 the cells number 40x40, 20x20 and 10x10, which makes 3200 + 800 + 600 = 4600
// anchors. Default and minimum are equal, so sensitivities 50 to 100 all give 0.5.
const SSDLiteConfig ssdlite_face_detector(
    640, 640, {{ZelObjectType::kFace, ZelObjectConf(0.5f, 0.5f, kSsdFaceTimes)}},
    {ZelObjectType::kFace}, {{ZelObjectType::kFace, 0}}, {2, 2, 6}, {16, 32, 64},
    {{32, 48}, {64, 96}, {128, 192, 256, 320, 384, 448}}, {"input"},
    {"regression_stride_16", "regression_stride_32", "regression_stride_64"},
    {"classification_stride_16", "classification_stride_32", "classification_stride_64"});

// Twelve anchor numbers are six (width, height) pairs, enough for two layers of three.
const YoloV5Config face_yolov5_blaze_detector(
    640, 384, {{ZelObjectType::kFace, ZelObjectConf(0.5f, 0.45f, kYoloFaceTimes)}},
    {ZelObjectType::kFace}, {{ZelObjectType::kFace, 0}},
    {5, 6, 10, 13, 21, 26, 55, 72, 225, 304, 438, 553}, {"input"}, {"output"});

// The positions in the class list and the values in the index map must agree: face 0, masked face
// 1. The anchor list is empty.
const YoloV5Config face_yolov5_blaze_mask_detector(
    96, 96,
    {{ZelObjectType::kFace, ZelObjectConf(0.5f, 0.3f, kMaskModelTimes)},
     {ZelObjectType::kFaceMask, ZelObjectConf(0.5f, 0.4f, kMaskModelTimes)}},
    {ZelObjectType::kFace, ZelObjectType::kFaceMask},
    {{ZelObjectType::kFace, 0}, {ZelObjectType::kFaceMask, 1}}, {}, {"input"}, {"output"});

void to_json(nlohmann::json& j, const ZelObjectConf& conf) {
  j = nlohmann::json{{"conf", conf.conf},
                     {"minConf", conf.minConf},
                     {"softMinConf", conf.softMinConf},
                     {"onMonoTime", conf.onMonoTime},
                     {"offMonoTime", conf.offMonoTime}};
}

// This overload is preferred to the library's own conversion of enumerations, so classes appear as
// text and not as numbers.
void to_json(nlohmann::json& j, const ZelObjectType& type) { j = JsonTypeText(type); }

void to_json(nlohmann::json& j, const SSDLiteConfig& config) {
  j = nlohmann::json::object();
  BaseToJson(j, config);
  // regNames and clsNames get no keys of their own; outPortNames already holds both.
  j["anchorNum"] = config.anchorNum;
  j["anchorStride"] = config.anchorStride;
  j["anchorSize"] = config.anchorSize;
  j["inPortNames"] = config.inPortNames;
  j["outPortNames"] = config.outPortNames;
}

void to_json(nlohmann::json& j, const YoloV5Config& config) {
  j = nlohmann::json::object();
  BaseToJson(j, config);
  j["anchors"] = config.anchors;
  j["inPortNames"] = config.inPortNames;
  j["outPortNames"] = config.outPortNames;
}

}  // namespace kovis
}  // namespace qoral
