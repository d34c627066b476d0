/*
 * Estimates the head pose by placing the five landmarks in a box derived from them and feeding the
 * ten resulting coordinates to three regression models. Initialize loads the models and must
 * succeed first. ExtractFaceAttr and ExtractFacePoses share one path, the latter also reporting
 * which faces were solved. A face that cannot be solved gets pose 0 and does not fail the call.
 */
#include "ondra/face_pose_estimator/svr/svr_face_pose_extractor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "hv_utility/file/path.h"
#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/last_error.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/attribute_engine/face_attr_results.h"
#include "ondra/common/model_desc_helper.h"

namespace HVF {

namespace {

// Standardisation of the ten features, per angle: (feature - mean) / scale.
struct SvrPoseFeatureScaling {
  // Even entries belong to x and odd ones to y, in landmark order. The scale stands first here,
  // while predict takes the mean first.
  float scale[SvrFacePoseExtractor::kFeatureCount];
  float mean[SvrFacePoseExtractor::kFeatureCount];
};

// For example, a left eye at x feature 0.3375 is standardised to (0.3375 - 0.2478) / 0.0896 = 1.
constexpr SvrPoseFeatureScaling kSvrYawScaling{
    {0.0896375f, 0.041539557f, 0.08956614f, 0.042207282f, 0.2360692f, 0.033073835f, 0.08957702f,
     0.034954924f, 0.08227839f, 0.035677776f},
    {0.24781634f, 0.25375786f, 0.7503006f, 0.24008603f, 0.50771993f, 0.5092211f, 0.28157333f,
     0.7563724f, 0.7125898f, 0.7405626f}};
constexpr SvrPoseFeatureScaling kSvrPitchScaling{
    {0.08412978f, 0.04520874f, 0.084031105f, 0.044181146f, 0.16712926f, 0.05620236f, 0.087693535f,
     0.039704066f, 0.085589f, 0.03859264f},
    {0.24650492f, 0.2560662f, 0.74962586f, 0.24346627f, 0.49819288f, 0.4965663f, 0.29461312f,
     0.7577423f, 0.7110632f, 0.746159f}};
constexpr SvrPoseFeatureScaling kSvrRollScaling{
    {0.08544895f, 0.04428454f, 0.08538569f, 0.04448052f, 0.21249498f, 0.04292863f, 0.08663545f,
     0.03801825f, 0.08165568f, 0.03824611f},
    {0.24864545f, 0.25255433f, 0.7511457f, 0.24096559f, 0.49982393f, 0.50950646f, 0.28618178f,
     0.7545673f, 0.7142031f, 0.74240625f}};

constexpr float kSvrPoseLimit = 90.0f;

float SvrPoseClamp(float angle) { return std::clamp(angle, -kSvrPoseLimit, kSvrPoseLimit); }

}  // namespace

SvrFacePoseExtractor::SvrFacePoseExtractor() = default;

SvrFacePoseExtractor::~SvrFacePoseExtractor() { SvrFacePoseExtractor::Finalize(); }

bool SvrFacePoseExtractor::Initialize(const HVFFaceAttrConfig* /*config*/,
                                      ModelDescHelper* desc_helper,
                                      FaceAttrParameter* /*parameter*/) {
  // Drops models from an earlier call, so a failure below leaves the extractor unusable rather
  // than half renewed.
  Finalize();
  std::string folder;
  if (desc_helper == nullptr || !desc_helper->GetPoseEstimatorModelPath(&folder)) {
    HV_LOG(ERROR) << "failed to get pose path";
    return false;
  }
  struct Model {
    const char* file;
    SvrRegressor* regressor;
    const char* failure;
  };
  const Model models[] = {
      {"yaw_model", &yaw_svr_regressor, "failed in yaw_svr_regressor.Initialize"},
      {"pitch_model", &pitch_svr_regressor, "failed in pitch_svr_regressor.Initialize"},
      {"roll_model", &roll_svr_regressor, "failed in roll_svr_regressor.Initialize"}};
  for (const Model& model : models) {
    // Plain concatenation: the folder has to end with its separator.
    const std::string path = folder + model.file;
    if (!hv_utility::fileutils::Path::exists(path)) {
      HV_LOGF(ERROR, "network weight doesn't exist, path = %s", path.c_str());
      // Only a missing file sets this error code here; a model that fails to load is just logged.
      hv_utility::LastError::Set(hv_utility::LastError::kNetworkFileMissing);
      return false;
    }
    if (!model.regressor->Initialize(path)) {
      HV_LOG(ERROR) << model.failure;
      return false;
    }
  }
  // Set only after all three models are loaded, as every extraction uses all of them.
  initialized_ = true;
  return true;
}

bool SvrFacePoseExtractor::Finalize() {
  initialized_ = false;
  yaw_svr_regressor.Finalize();
  pitch_svr_regressor.Finalize();
  roll_svr_regressor.Finalize();
  return true;
}

bool SvrFacePoseExtractor::ExtractFaceAttr(const std::vector<Frame*>& frames,
                                           const std::vector<std::vector<FaceBox>>& boxes,
                                           std::vector<std::vector<HVFFaceAttr>>* results) {
  return ExtractFacePoses(frames, boxes, results, nullptr);
}

bool SvrFacePoseExtractor::ExtractFacePoses(const std::vector<Frame*>& frames,
                                            const std::vector<std::vector<FaceBox>>& boxes,
                                            std::vector<std::vector<HVFFaceAttr>>* results,
                                            std::vector<std::vector<bool>>* solved) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (results == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  // The frames are not looked at, but each box list belongs to one.
  if (frames.size() != boxes.size()) {
    HV_LOGF(ERROR, "frame count = %zu and box list count = %zu differ", frames.size(),
            boxes.size());
    return false;
  }
  // Gives the results the shape of the box lists, which the indexing below relies on.
  RebuildFaceAttrResults(boxes, results);
  if (solved != nullptr) solved->clear();
  for (size_t f = 0; f < boxes.size(); ++f) {
    // Every face starts as unsolved, and the old content was cleared above, so the flags match
    // this call's boxes.
    if (solved != nullptr) solved->emplace_back(boxes[f].size(), false);
    for (size_t b = 0; b < boxes[f].size(); ++b) {
      const bool ok = SolveFacePosebySVR(boxes[f][b], &(*results)[f][b].pose);
      if (solved != nullptr) (*solved)[f][b] = ok;
    }
  }
  return true;
}

// For landmarks (30, 40), (70, 42), (50, 60), (35, 80) and (65, 82), width is 2 * 40 = 80 and
// height 2 * (81 - 41) = 80. The mean is (50, 60.8), so the box starts at (10, 20.8) and the left
// eye becomes (0.25, 0.24).
bool SvrFacePoseExtractor::PoseFeatures(const FaceBox& box, float features[kFeatureCount]) {
  const FaceLandmarks& l = box.landmarks;
  // Reads the landmarks as ten consecutive floats, x before y, so their layout must stay like that
  // and in the order of the scaling tables.
  const float* points = &l.eyeLeft.x;
  // Truncated to whole pixels, as the models were trained.
  const float width = std::trunc(2.0f * std::fabs(l.eyeRight.x - l.eyeLeft.x));
  // The absolute value keeps the height positive for a face that is upside down.
  const float height = std::trunc(2.0f * std::fabs((l.mouthLeft.y + l.mouthRight.y) * 0.5f -
                                                   (l.eyeLeft.y + l.eyeRight.y) * 0.5f));
  const float mx =
      ((((l.eyeRight.x + l.eyeLeft.x) + l.nose.x) + l.mouthLeft.x) + l.mouthRight.x) / 5;
  const float my =
      ((((l.eyeLeft.y + l.eyeRight.y) + l.nose.y) + l.mouthLeft.y) + l.mouthRight.y) / 5;
  const float cx = mx - width * 0.5f;
  const float cy = my - height * 0.5f;
  // Written as negations so that NaN is refused too. Truncation also empties the box for close
  // points: eyes 0.4 pixels apart give 0.8, which becomes 0.
  if (!(width > 0.0f) || !(height > 0.0f)) return false;
  for (uint32_t k = 0; k < kFeatureCount / 2; ++k) {
    features[2 * k] = (points[2 * k] - cx) / width;
    features[2 * k + 1] = (points[2 * k + 1] - cy) / height;
  }
  // Catches what the size test misses, such as an infinite nose coordinate, which enters through
  // the mean.
  return std::all_of(features, features + kFeatureCount, [](float v) { return std::isfinite(v); });
}

bool SvrFacePoseExtractor::SolveFacePosebySVR(const FaceBox& box, HVFPose* pose) {
  *pose = HVFPose{};
  float features[kFeatureCount];
  if (!PoseFeatures(box, features)) {
    HV_LOG(WARNING) << "landmarks give no pose features, pose 0";
    return false;
  }
  float yaw = 0, pitch = 0, roll = 0;
  yaw_svr_regressor.predict(features, kFeatureCount, &yaw, kSvrYawScaling.mean,
                            kSvrYawScaling.scale);
  pitch_svr_regressor.predict(features, kFeatureCount, &pitch, kSvrPitchScaling.mean,
                              kSvrPitchScaling.scale);
  roll_svr_regressor.predict(features, kFeatureCount, &roll, kSvrRollScaling.mean,
                             kSvrRollScaling.scale);
  // Must precede the clamping, which would turn an infinite angle into a plausible 90. One bad
  // angle discards all three.
  if (!std::isfinite(yaw) || !std::isfinite(pitch) || !std::isfinite(roll)) {
    HV_LOG(WARNING) << "the pose models give a non-finite angle, pose 0";
    return false;
  }
  pose->yaw = yaw;
  pose->pitch = SvrPoseClamp(pitch);
  // The sign is turned as for the network's roll, so the two can be merged. A model value of 30 is
  // stored as -30.
  pose->roll = SvrPoseClamp(-roll);
  return true;
}

}  // namespace HVF
