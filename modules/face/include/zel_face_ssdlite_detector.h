// Single-shot face detector over three feature maps (strides 16, 32, 64): the
// enrollment detector of the face pipeline. It reports one face record per
// face, with box and confidence in frame pixels and no key points.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detect_model_config.h"
#include "engine_backend.h"
#include "object_detector.h"

namespace qoral {
namespace kovis {

// Centre and size of a prior box as fractions of the network input size.
struct BoxFloat {
  float cx;
  float cy;
  float w;
  float h;
};

class ZelFaceSSDLiteDetector : public ObjectDetector, public EngineBackend {
 public:
  ZelFaceSSDLiteDetector();
  ~ZelFaceSSDLiteDetector() override;

  using ObjectDetector::Init;
  using ObjectDetector::Process;

  // Only the model path is read; the threshold stays the detector's own.
  int Init(const std::string& modelPath, float confidence, int count, AspectRatio ratio) override;
  // Always throws "Not implemented yet.".
  int Process(const uint8_t* pixels, int width, int height, ColorFormat format,
              std::vector<ZelObject>& objects) override;
  int Process(const uint8_t* pixels, int width, int height, ColorFormat format, uint64_t timestamp,
              std::vector<ZelObject>& objects) override;
  // With suppression on the faces are appended to `objects`, otherwise they
  // replace its content. The mask and the time stamp are not read.
  int Process(const uint8_t* pixels, int width, int height, const cv::Mat& mask, ColorFormat format,
              uint64_t timestamp, std::vector<ZelObject>& objects) override;
  void SetConfidence(float value) override;
  ZelObjectConfMap GetMultiLabelConf(uint8_t sensitivity) override;
  std::map<ZelObjectType, int32_t> GetDetectorIndices() override;

 private:
  static constexpr size_t kStrideCount = 3;

  void CalculateFeatureMapSize(uint32_t height, uint32_t width);
  void GeneratePriorBoxes(uint32_t height, uint32_t width);
  void RunPerStride(size_t stride, std::vector<ZelObject>& candidates);
  size_t GetAllPositiveClsResult(size_t stride, float threshold);
  std::array<float, 4> GetRegResult(size_t stride, uint32_t anchor, const cv::Point& cell);
  std::array<float, 4> DecodeBoxByPosition(const std::array<float, 4>& reg,
                                           const std::vector<BoxFloat>& stridePriors,
                                           const cv::Point& cell, uint32_t anchor,
                                           uint32_t mapWidth, uint32_t anchorCount) const;

  SSDLiteConfig config;
  std::vector<std::string> regNames;
  std::vector<std::string> clsNames;
  float confidence = 0.9f;
  float nmsThreshold = 0.4f;
  std::vector<uint32_t> anchorNum;
  std::vector<uint32_t> anchorStride;
  std::vector<std::vector<uint32_t>> anchorSize;
  std::vector<std::vector<BoxFloat>> priors;
  std::vector<uint32_t> posAnchor;
  std::vector<cv::Point> posCell;
  std::vector<float> posScore;
  uint32_t featW[kStrideCount] = {0, 0, 0};
  uint32_t featH[kStrideCount] = {0, 0, 0};
  uint32_t rowPitch[kStrideCount] = {0, 0, 0};
  uint32_t clsPitch = 0;
};

}  // namespace kovis
}  // namespace qoral
