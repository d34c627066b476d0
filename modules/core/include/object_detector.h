// Base of everything in the library that turns a picture into a list of
// detections: the face detectors and the face pipeline. It fixes the virtual
// interface callers use and keeps the per-class confidence records and the
// suppression switch. Operations a detector does not provide do nothing,
// return a stored value, or throw "Not implemented yet.".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detect_model_config.h"
#include "engine_types.h"
#include "zel_object.h"

namespace qoral {
namespace kovis {

// Aspect-ratio hint handed to Init; no detector of this library reads it.
enum class AspectRatio : int32_t {
  kNone = 0,
};

// Banner texts every detector logs when it is created.
inline constexpr const char* kDetectorVersionBanner = "plexa version: v2.25.4";
inline constexpr const char* kDetectorRevisionBanner =
    "plexa commit sha1: 5f0c2a9e41b7d3e8a6c1f09b2d4e7a3c8b6f1e02";

class ObjectDetector {
 public:
  // Registers the "CV" logger and logs the version and revision banners.
  ObjectDetector();
  virtual ~ObjectDetector();
  ObjectDetector(const ObjectDetector&) = delete;
  ObjectDetector& operator=(const ObjectDetector&) = delete;

  virtual int Init(const std::string& modelPath, float confidence, int count,
                   AspectRatio ratio) = 0;
  virtual int Init(const std::string& modelPath, int value1, int value2, float confidence,
                   int count);
  virtual int Init(const std::string& modelPath, const std::string& secondModelPath,
                   float confidence, int count, AspectRatio ratio);
  virtual int Process(const uint8_t* pixels, int width, int height, ColorFormat format,
                      std::vector<ZelObject>& objects);
  virtual int Process(const uint8_t* pixels, int width, int height, ColorFormat format,
                      uint64_t timestamp, std::vector<ZelObject>& objects);
  virtual int Process(const uint8_t* pixels, int width, int height, const cv::Rect& region,
                      ColorFormat format, uint64_t timestamp, std::vector<ZelObject>& objects);
  virtual int Process(const uint8_t* pixels, int width, int height, const cv::Mat& mask,
                      ColorFormat format, uint64_t timestamp, std::vector<ZelObject>& objects);
  // Only warns: the inference size is fixed by each detector's model.
  virtual void SetInferSize(const cv::Size& size);
  virtual void SetConfidence(float confidence);
  virtual void SetMask(const cv::Mat& mask);
  virtual void SetNMS(bool enabled);
  virtual void SetIRMode(bool enabled);
  virtual void SetSecondaryModel(bool enabled);
  virtual void SetFisheye(bool enabled);
  virtual void SetImageChange();
  virtual void SetIndex(int index);
  virtual cv::Mat GetObjectsMask();
  virtual cv::Size GetInferSize();
  virtual float GetConfThreshold();
  // The per-class records with each threshold taken from `sensitivity`;
  // 0 leaves the configured thresholds.
  virtual ZelObjectConfMap GetMultiLabelConf(uint8_t sensitivity) = 0;
  virtual std::map<ZelObjectType, int32_t> GetDetectorIndices();

 protected:
  bool nmsEnabled = true;
  float confThreshold = 0.0f;
  ZelObjectConfMap multiLabelConfs;
  std::string name = "ObjectDetectorBase";
};

}  // namespace kovis
}  // namespace qoral
