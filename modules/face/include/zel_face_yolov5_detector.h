// Single-stage face detector in the YOLOv5 style whose networks also predict
// five face points per box. One class serves the general face model and the
// face / face-mask model of the face pipeline, told apart by the model name.
#pragma once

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

float Sigmoid(float x);

class ZelFaceYoloV5Detector : public ObjectDetector, public EngineBackend {
 public:
  ZelFaceYoloV5Detector();
  ~ZelFaceYoloV5Detector() override;

  using ObjectDetector::Init;
  using ObjectDetector::Process;

  // A negative `confidence` takes the smallest class minimum of the model's
  // configuration. A model name without a known marker throws.
  int Init(const std::string& modelPath, float confidence, int count, AspectRatio ratio) override;
  // Always throws "Not implemented yet.".
  int Process(const uint8_t* pixels, int width, int height, ColorFormat format,
              std::vector<ZelObject>& objects) override;
  int Process(const uint8_t* pixels, int width, int height, ColorFormat format, uint64_t timestamp,
              std::vector<ZelObject>& objects) override;
  // Regions are not supported: returns -1 and leaves `objects` alone.
  int Process(const uint8_t* pixels, int width, int height, const cv::Rect& region,
              ColorFormat format, uint64_t timestamp, std::vector<ZelObject>& objects) override;
  // With suppression on the faces are appended to `objects`, otherwise they
  // replace its content. The mask and the time stamp are not read.
  int Process(const uint8_t* pixels, int width, int height, const cv::Mat& mask, ColorFormat format,
              uint64_t timestamp, std::vector<ZelObject>& objects) override;
  void SetConfidence(float value) override;
  cv::Size GetInferSize() override;
  ZelObjectConfMap GetMultiLabelConf(uint8_t sensitivity) override;
  std::map<ZelObjectType, int32_t> GetDetectorIndices() override;

  // Decodes one raw output layer of `gridH` x `gridW` cells with three anchors
  // each, starting at anchor pair `firstAnchor`, into `candidates`.
  virtual void DecodeLayer(const float* data, uint32_t gridH, uint32_t gridW, uint32_t pitch,
                           uint32_t firstAnchor, const std::vector<float>& anchors, uint32_t stride,
                           std::vector<ZelObject>& candidates);

  // The built-in configuration for a model path ("Pexaro_mask" before
  // "Pexaro_detect") and the engine name that goes with it.
  YoloV5Config DetermineConfigByModelName(const std::string& modelPath, std::string& engineName);

 private:
  static constexpr size_t kLayerCount = 3;

  void CalculateFeatureMapSize(uint32_t height, uint32_t width);
  void CalculateCandidateNumber();
  void PostProcess(std::vector<ZelObject>& objects);
  void MultiLabelDecode(const float* data, std::vector<ZelObject>& candidates);
  size_t RowLength() const;

  YoloV5Config config;
  bool anchorDecode = true;
  uint64_t candidateNumber = 0;
  float nmsThreshold = 0.5f;
  uint32_t featW[kLayerCount] = {0, 0, 0};
  uint32_t featH[kLayerCount] = {0, 0, 0};
  uint32_t rowPitch[kLayerCount] = {0, 0, 0};
  uint32_t layerStride[kLayerCount] = {0, 0, 0};
};

}  // namespace kovis
}  // namespace qoral
