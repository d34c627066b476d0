// Depth anti-spoofing: for every face of a 16-bit depth frame, whether its depth relief is that
// of a live face. Pose limits, alignment onto the face template, depth plausibility, then LBP
// texture histograms of the whole and the inner face judged by two one-class SVMs.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ImageUtils.h"
#include "LBPGenerator.h"
#include "OcSVMClassifier.h"
#include "ondra/api/hvf_records.h"

// The engine's verdict per face.
enum DasLivenessStatus : int32_t {
  DAS_LIVE = 0,
  DAS_SPOOF = 1,
  DAS_UNDETERMINED = 2,  // inner face too noisy; also the value before any decision
  DAS_POSE = 3,
  DAS_TOO_FAR = 4,
  DAS_TOO_NEAR = 5,
};

namespace HVF {

// One face as the colour detection found it.
struct HVFFace {
  uint32_t reserved;
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
  HVFShortPoint points[5];  // the first five points of an FR_FaceLandmark
};

}  // namespace HVF

struct FR_DasEngineConfig {
  uint32_t size;  // 40
  const char* appBundlePath;
  const char* cacheDataPath;
  const char* appCachePath;
  const char* depthCamId;
};

class DasEngine {
 public:
  virtual ~DasEngine() = default;
  virtual bool Initialize(const FR_DasEngineConfig* config) = 0;
  virtual bool Finalize() = 0;
  // The depth map is rows x cols values, rows cols x 2 bytes apart. One verdict per face.
  virtual bool Predict(const uint16_t* depth, unsigned rows, unsigned cols,
                       const HVF::HVFFace* faces, const HVF::HVFPose* poses, unsigned count,
                       DasLivenessStatus* out) = 0;
  virtual bool CalibrateAndSetDepthOffset(const uint16_t* depth, unsigned rows, unsigned cols,
                                          const HVF::HVFFace* faces, const HVF::HVFPose* poses,
                                          unsigned count) = 0;
  virtual bool GetDepthOffset(int16_t* x, int16_t* y) = 0;
  virtual bool SetDepthOffset(int16_t x, int16_t y) = 0;
};

// Not thread-safe: its owner serialises every call.
class DasEngineImp : public DasEngine {
 public:
  static constexpr unsigned kInnerRows = 52;
  static constexpr unsigned kInnerCols = 43;

  DasEngineImp();
  ~DasEngineImp() override;

  bool Initialize(const FR_DasEngineConfig* config) override;
  bool Finalize() override;
  bool Predict(const uint16_t* depth, unsigned rows, unsigned cols, const HVF::HVFFace* faces,
               const HVF::HVFPose* poses, unsigned count, DasLivenessStatus* out) override;
  bool CalibrateAndSetDepthOffset(const uint16_t* depth, unsigned rows, unsigned cols,
                                  const HVF::HVFFace* faces, const HVF::HVFPose* poses,
                                  unsigned count) override;
  bool GetDepthOffset(int16_t* x, int16_t* y) override;
  bool SetDepthOffset(int16_t x, int16_t y) override;

  // Cameras that are judged by pose and distance only, without classifier files.
  static bool UsesClassifiers(const std::string& cameraId);

 private:
  bool LoadSettings();
  bool LoadClassifiers();
  bool WithinAngleLimits(const HVF::HVFPose& pose) const;
  void AlignFace(const cv::Mat& depth, const HVF::HVFFace& face, cv::Mat* aligned) const;
  DasLivenessStatus RangeVerdict(const cv::Mat& aligned) const;
  bool ClassifierVerdict(const cv::Mat& aligned, cv::Mat* lbp, std::vector<float>* hist,
                         DasLivenessStatus* out);
  void ResetSettings();

  bool initialized_ = false;
  bool nearFarSwapped_ = false;
  std::string cameraId_;
  LBPGenerator lbp_;
  OcSVMClassifier wholeModel_;
  OcSVMClassifier innerModel_;
  std::vector<double> offsetHistoryX_;
  std::vector<double> offsetHistoryY_;
  int16_t offsetX_ = 0;
  int16_t offsetY_ = 0;
  unsigned histLength_ = 0;
  bool hasValidRange_ = false;
  double validMin_ = 0;
  double validMax_ = 0;
  float angleLimits_[3] = {30, 30, 30};
  bool usesClassifiers_ = false;
  std::string parseErrors_;
  std::string bundlePath_;
  std::string cacheDataPath_;
  std::string cachePath_;
};
