/*
 * Runs the landmark regression and the network on the same faces and merges their angles. The
 * regression writes to buffers of this class, the network writes to the caller's results, and the
 * merged angles then replace the network's there. Both members must be initialised before any
 * extraction.
 */
#include "ondra/face_pose_estimator/fuse_face_pose_extractor.h"

#include <cmath>

#include "hv_utility/logging/log_message.h"
#include "ondra/attribute_engine/face_attr_results.h"

namespace HVF {

namespace {

constexpr char kFusedPoseName[] = "FusedPose";
// Below this size on both sides the two estimates are averaged.
constexpr float kFusedPoseModerate = 45.0f;

}  // namespace

FuseFacePoseExtractor::FuseFacePoseExtractor() = default;

// The qualified name states that this class's own version runs, as virtual calls in a destructor
// do not reach derived classes.
FuseFacePoseExtractor::~FuseFacePoseExtractor() { FuseFacePoseExtractor::Finalize(); }

float FuseFacePoseExtractor::FuseAngle(float fsa, float svr) {
  // Both must be strictly below 45: 40 and 20 give 30, but 46 and 20 give 46.
  if (std::fabs(fsa) < kFusedPoseModerate && std::fabs(svr) < kFusedPoseModerate) {
    return (fsa + svr) * 0.5f;
  }
  return std::fabs(fsa) > std::fabs(svr) ? fsa : svr;
}

bool FuseFacePoseExtractor::Initialize(const HVFFaceAttrConfig* config,
                                       ModelDescHelper* desc_helper, FaceAttrParameter* parameter) {
  Finalize();
  if (!svr_extractor_.Initialize(config, desc_helper, parameter)) {
    HV_LOG(ERROR) << "failed in svr_extractor_.Initialize";
    return false;
  }
  if (!fsa_extractor_.Initialize(config, desc_helper, parameter)) {
    HV_LOG(ERROR) << "failed in fsa_extractor_.Initialize";
    return false;
  }
  // Must come last, since the network's Initialize writes its own model name to the same record.
  if (!WriteTerminatedModelName(kFusedPoseName, parameter)) return false;
  initialized_ = true;
  return true;
}

bool FuseFacePoseExtractor::Finalize() {
  initialized_ = false;
  svr_extractor_.Finalize();
  fsa_extractor_.Finalize();
  svr_results_.clear();
  svr_solved_.clear();
  return true;
}

bool FuseFacePoseExtractor::ExtractFaceAttr(const std::vector<Frame*>& frames,
                                            const std::vector<std::vector<FaceBox>>& boxes,
                                            std::vector<std::vector<HVFFaceAttr>>* results) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // Runs first, so a failure here leaves the caller's results untouched.
  if (!svr_extractor_.ExtractFacePoses(frames, boxes, &svr_results_, &svr_solved_)) {
    HV_LOG(ERROR) << "failed in svr_extractor_.ExtractFaceAttr";
    return false;
  }
  if (!fsa_extractor_.ExtractFaceAttr(frames, boxes, results)) {
    HV_LOG(ERROR) << "failed in fsa_extractor_.ExtractFaceAttr";
    return false;
  }
  // Faces whose landmarks gave no regression keep the FSA-Net angles alone.
  for (size_t f = 0; f < svr_results_.size(); ++f) {
    for (size_t b = 0; b < svr_results_[f].size(); ++b) {
      if (!svr_solved_[f][b]) continue;
      const HVFPose& svr = svr_results_[f][b].pose;
      // Both result sets are built from the same box lists, so the same indices mean the same
      // face.
      HVFPose& pose = (*results)[f][b].pose;
      pose.pitch = FuseAngle(pose.pitch, svr.pitch);
      pose.roll = FuseAngle(pose.roll, svr.roll);
      pose.yaw = FuseAngle(pose.yaw, svr.yaw);
    }
  }
  return true;
}

// The regression handles faces singly, so the network's batch size is the one that counts.
uint32_t FuseFacePoseExtractor::GetBatchSize() { return fsa_extractor_.GetBatchSize(); }

}  // namespace HVF
