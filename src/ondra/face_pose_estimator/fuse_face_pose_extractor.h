// Head pose from both the landmark regression and FSA-Net: the mean of the two angles while both
// are moderate, else the larger one.
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/attribute_engine/face_attr_extractor.h"
#include "ondra/face_pose_estimator/fsa_net/fsa_face_pose_extractor.h"
#include "ondra/face_pose_estimator/svr/svr_face_pose_extractor.h"

namespace HVF {

class FuseFacePoseExtractor : public FaceAttrExtractor {
 public:
  FuseFacePoseExtractor();
  ~FuseFacePoseExtractor() override;

  bool Initialize(const HVFFaceAttrConfig* config, ModelDescHelper* desc_helper,
                  FaceAttrParameter* parameter) override;
  bool Finalize() override;
  bool ExtractFaceAttr(const std::vector<Frame*>& frames,
                       const std::vector<std::vector<FaceBox>>& boxes,
                       std::vector<std::vector<HVFFaceAttr>>* results) override;
  uint32_t GetBatchSize() override;

  // One angle from FSA-Net's `fsa` and the regression's `svr`; a tie in size goes to `svr`.
  static float FuseAngle(float fsa, float svr);

 private:
  bool initialized_ = false;
  SvrFacePoseExtractor svr_extractor_;
  FsaFacePoseExtractor fsa_extractor_;
  std::vector<std::vector<HVFFaceAttr>> svr_results_;
  std::vector<std::vector<bool>> svr_solved_;  // whether the landmarks gave the face a pose
};

}  // namespace HVF
