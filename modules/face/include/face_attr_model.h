// Per-face models: small networks that each look at one face (landmarks,
// identity feature, age and gender, head pose, anti-spoofing, crop quality)
// and write what they find into the face's information record. They share one
// interface and one base class that binds each model to its inference engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine_backend.h"
#include "engine_types.h"
#include "object_ids.h"
#include "zel_object.h"

namespace qoral {
namespace kovis {

struct FeatureExtractorConfig {
  uint32_t inputHeight;
  uint32_t inputWidth;
  uint32_t featureDim;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
};

struct LandmarkConfig {
  uint32_t inputHeight;
  uint32_t inputWidth;
  uint32_t numPoints;
  uint32_t numOutputs;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
};

struct AgeGenderConfig {
  uint32_t inputHeight;
  uint32_t inputWidth;
  uint32_t numOutputs;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
};

struct PoseEstimatorConfig {
  uint32_t inputHeight;
  uint32_t inputWidth;
  uint32_t numOutputs;
  uint32_t numBins;
  uint32_t binWidth;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
};

struct FaceAntiSpoofClassifier2DConfig {
  uint32_t inputHeight;
  uint32_t inputWidth;
  uint32_t numOutputs;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
};

struct FaceCropQualityVerifierConfig {
  uint32_t inputHeight;
  uint32_t inputWidth;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
};

// The shipped networks' shapes and blob names.
extern const FeatureExtractorConfig mobilenet_feature_extractor_config;
extern const LandmarkConfig onet_landmark_config;
extern const AgeGenderConfig age_config;
extern const PoseEstimatorConfig mobilefacePoseConfig;
extern const FaceAntiSpoofClassifier2DConfig mobilefaceAntiSpoof2DConfig;
extern const FaceCropQualityVerifierConfig base_model_config;
extern const FaceCropQualityVerifierConfig non_face_model_config;

class AttrModel {
 public:
  virtual ~AttrModel() = default;
  // Loads the network at `modelPath` (an ncnn pair, by base name or either
  // file); returns 0. `option` is accepted for callers that pass one.
  virtual int Init(const std::string& modelPath, int option) = 0;
  virtual int Finalize() = 0;
  // Runs the network once on `height` rows of `width` pixels laid out as
  // `format` and writes the result into `object.faceInfo`, creating the record
  // when it is missing. Returns 0; failures throw.
  virtual int Process(const uint8_t* pixels, int width, int height, ColorFormat format,
                      ZelObject& object) = 0;
  virtual cv::Size GetModelInputSize() const = 0;
};

class FaceAttrModel : public AttrModel, public EngineBackend {
 public:
  int Finalize() override;
  // The engine's input size; 0 x 0 while no engine exists.
  cv::Size GetModelInputSize() const override;
  // Five reference points x1, y1 ... x5, y5 in model-input pixels onto which a
  // face is aligned before it is fed to this model. Only models that take an
  // aligned face have them; the others throw "Not implemented yet.".
  virtual const float* GetRefAnchor() const;

 protected:
  FaceAttrModel() = default;

  // Creates the engine for a single-input, 3-channel model with pad value 0.
  void CreateModelEngine(const std::string& engineName, const std::string& modelPath,
                         const std::vector<std::string>& inputNames,
                         const std::vector<std::string>& outputNames, uint32_t width,
                         uint32_t height, InputChannelOrder order);

  // Letter-boxes the picture into the model input, applying (v - mean) * norm
  // when both are given, and runs the network. Returns the size the picture
  // took in the input. A failed run logs and throws `className` +
  // "::Process RunEngine failed".
  cv::Size RunOnPicture(const uint8_t* pixels, int width, int height, ColorFormat format,
                        const float* mean, const float* norm, const char* className);

  // The face record of `object`, created when missing.
  static ObjectIDs& FaceInfoOf(ZelObject& object);

  // Refuses, when the model is loaded, outputs that hold fewer than `count`
  // values: a model of the wrong shape fails to load instead of failing (or
  // reading past its end) at every call.
  void RequireOutputValues(size_t count, const std::string& modelLabel) const;

  // The first `count` values of output `blobName`. A missing buffer logs
  // "Invalid pointer for <modelLabel> model output buffer <blob>" and throws; an
  // output holding fewer than `count` values is refused rather than over-read.
  const float* ModelOutput(const std::string& blobName, size_t count,
                           const std::string& modelLabel);
};

}  // namespace kovis
}  // namespace qoral
