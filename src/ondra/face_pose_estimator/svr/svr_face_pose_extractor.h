// Head pose from the five landmarks alone, one libsvm regression model per angle. Runs no network.
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/attribute_engine/face_attr_extractor.h"
#include "ondra/libsvm/svr_regressor.h"

namespace HVF {

class SvrFacePoseExtractor : public FaceAttrExtractor {
 public:
  static constexpr uint32_t kFeatureCount = 10;

  SvrFacePoseExtractor();
  ~SvrFacePoseExtractor() override;

  // Loads "yaw_model", "pitch_model" and "roll_model" of the catalogue's pose folder; the
  // configuration and the parameter record are not used.
  bool Initialize(const HVFFaceAttrConfig* config, ModelDescHelper* desc_helper,
                  FaceAttrParameter* parameter) override;
  bool Finalize() override;
  bool ExtractFaceAttr(const std::vector<Frame*>& frames,
                       const std::vector<std::vector<FaceBox>>& boxes,
                       std::vector<std::vector<HVFFaceAttr>>* results) override;
  uint32_t GetBatchSize() override { return 1; }

  // As ExtractFaceAttr; `solved` (when given) tells per face whether its landmarks gave a pose.
  bool ExtractFacePoses(const std::vector<Frame*>& frames,
                        const std::vector<std::vector<FaceBox>>& boxes,
                        std::vector<std::vector<HVFFaceAttr>>* results,
                        std::vector<std::vector<bool>>* solved);

  // The landmarks placed in a box of twice the eye distance by twice the eye-to-mouth distance,
  // centred on their mean. False when that box is empty or a feature is not finite.
  static bool PoseFeatures(const FaceBox& box, float features[kFeatureCount]);

 private:
  // False, with the pose 0, when the landmarks or the models give no finite angles.
  bool SolveFacePosebySVR(const FaceBox& box, HVFPose* pose);

  bool initialized_ = false;
  SvrRegressor yaw_svr_regressor;
  SvrRegressor pitch_svr_regressor;
  SvrRegressor roll_svr_regressor;
};

}  // namespace HVF
