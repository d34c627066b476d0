/*
 * Holds the input sizes and blob names of several face networks, and the steps that models share
 * around an inference engine. The engine is created first, RunOnPicture then fills its input and
 * runs it, and ModelOutput reads the results afterwards. RequireOutputValues can check the
 * declared output shapes without a run. Failures found here are logged and then thrown as
 * std::runtime_error.
 */
#include "face_attr_model.h"

#include <memory>
#include <stdexcept>

#include "log_utils.h"
#include "tensor_desc.h"

namespace qoral {
namespace kovis {

const FeatureExtractorConfig mobilenet_feature_extractor_config{
    112, 112, 512, {"input"}, {"embedding"}};

const LandmarkConfig onet_landmark_config{96, 96, 5, 1, {"input.1"}, {"81"}};

const AgeGenderConfig age_config{96, 96, 1, {"data"}, {"fc1"}};

const PoseEstimatorConfig mobilefacePoseConfig{
    64, 64, 3, 66, 3, {"input"}, {"fc_yaw", "fc_pitch", "fc_roll"}};

const FaceAntiSpoofClassifier2DConfig mobilefaceAntiSpoof2DConfig{
    224, 224, 1, {"actual_input_1"}, {"output1"}};

const FaceCropQualityVerifierConfig base_model_config{
    64, 64, {"input"}, {"is_invalid_cropped", "occluded", "blur_motion", "blur_focus", "bad_pose"}};

const FaceCropQualityVerifierConfig non_face_model_config{64, 64, {"input"}, {"non_face"}};

int FaceAttrModel::Finalize() { return 0; }

cv::Size FaceAttrModel::GetModelInputSize() const {
  return cv::Size(static_cast<int>(GetModelInputW()), static_cast<int>(GetModelInputH()));
}

// Throws instead of returning null, so a caller that reaches this version cannot carry on without
// reference points.
const float* FaceAttrModel::GetRefAnchor() const {
  QORAL_LOG_CV(info, "{}: Not implemented yet.", "GetRefAnchor");
  throw std::runtime_error("Not implemented yet.");
}

void FaceAttrModel::CreateModelEngine(const std::string& engineName, const std::string& modelPath,
                                      const std::vector<std::string>& inputNames,
                                      const std::vector<std::string>& outputNames, uint32_t width,
                                      uint32_t height, InputChannelOrder order) {
  // Must agree with the three channels that RunOnPicture puts in its tensor description.
  constexpr uint32_t kChannels = 3;
  constexpr uint8_t kPadValue = 0;
  CreateEngine(NeuralEngineType::kAuto, engineName, modelPath, inputNames, outputNames, width,
               height, kChannels, order, kPadValue);
}

// Applies one minimum to every output of the model, so it suits models whose outputs all need at
// least the same number of values. The first output that falls short ends the check with an
// exception.
void FaceAttrModel::RequireOutputValues(size_t count, const std::string& modelLabel) const {
  for (const std::string& blob : GetOutputNames()) {
    // The extents after the first are the tensor's own (the first counts
    // dimensions or the batch, depending on the engine).
    const std::vector<uint32_t> shape = GetModelOutputSize(blob);
    // A shape of {1, 3, 22} holds 3 * 22 = 66 values. A shape with one extent or none counts as 0
    // and fails for any count above zero.
    size_t held = shape.size() > 1 ? 1 : 0;
    for (size_t i = 1; i < shape.size(); ++i) held *= shape[i];
    if (held < count) {
      QORAL_LOG_CV(err, "Output {} of the {} model holds {} values, {} are needed", blob,
                   modelLabel, held, count);
      throw std::runtime_error("Model output is too small");
    }
  }
}

// Feeds one picture to the engine and runs it, throwing if the run fails. The size returned is
// whatever SetEngineInput leaves in the two variables, which start at zero, and not necessarily
// the width and height passed in.
cv::Size FaceAttrModel::RunOnPicture(const uint8_t* pixels, int width, int height,
                                     ColorFormat format, const float* mean, const float* norm,
                                     const char* className) {
  const std::vector<std::string> inputNames =
      engine ? engine->GetInputNames() : std::vector<std::string>{};
  // The extents go channels, height, width, so height comes before width here, unlike in the
  // parameter list.
  const TensorDesc pictureDesc(inputNames.empty() ? std::string() : inputNames.front(),
                               {3, static_cast<uint32_t>(height), static_cast<uint32_t>(width)});
  int usedWidth = 0;
  int usedHeight = 0;
  SetEngineInput(pixels, pictureDesc, format, mean, norm, usedWidth, usedHeight);
  if (!RunEngine()) {
    QORAL_LOG_CV(err, "{}::Process RunEngine failed", className);
    throw std::runtime_error(std::string(className) + "::Process RunEngine failed");
  }
  return cv::Size(usedWidth, usedHeight);
}

// Creates the record on first use, so callers can write results without testing for null. Later
// calls return the same record, which lets several models add to it. The reference is valid only
// while a shared pointer keeps the record alive.
ObjectIDs& FaceAttrModel::FaceInfoOf(ZelObject& object) {
  if (!object.faceInfo) object.faceInfo = std::make_shared<ObjectIDs>();
  return *object.faceInfo;
}

const float* FaceAttrModel::ModelOutput(const std::string& blobName, size_t count,
                                        const std::string& modelLabel) {
  // This call, with a count of 0, only tests whether the buffer exists. The pointer handed out
  // comes from the second call, which passes the real count.
  if (GetEngineOutput(blobName, 0) == nullptr) {
    QORAL_LOG_CV(err, "Invalid pointer for {} model output buffer {}", modelLabel, blobName);
    throw std::runtime_error("Invalid pointer for model output buffer");
  }
  return GetEngineOutput(blobName, 0, count);
}

}  // namespace kovis
}  // namespace qoral
