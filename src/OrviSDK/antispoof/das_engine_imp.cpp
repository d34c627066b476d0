/*
 * Decides for each face in a depth frame whether it is live, a spoof, badly posed, out of range or
 * undecided. Initialize reads the camera's settings and, for cameras that use them, two
 * classifiers; Finalize returns everything to the defaults. Predict passes each face through the
 * pose limits, alignment, the distance check and the classifiers, and stops at the first step that
 * settles the verdict. CalibrateAndSetDepthOffset and SetDepthOffset change the shift that
 * alignment adds to the landmarks, so they affect later Predict calls.
 */
#include "das_engine_imp.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "DasModelDesc.h"
#include "ThreedasUtils.h"

namespace {

std::string DasEngineJoin(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The null test is needed because a std::string must not be assigned from a null pointer.
bool DasEngineCopy(const char* text, std::string* out) {
  if (text == nullptr) return false;
  *out = text;
  return true;
}

// Stricter than the default limit of 30 for Predict, as calibration compares positions and needs a
// nearly frontal face.
constexpr float kDasCalibrationPoseLimit = 7.0f;
constexpr double kDasMaxInnerDeviation = 100.0;

}  // namespace

DasEngineImp::DasEngineImp() = default;

// Names the class because virtual dispatch in a destructor does not reach further derived classes
// anyway.
DasEngineImp::~DasEngineImp() { DasEngineImp::Finalize(); }

// Three ids must match exactly, while "ios" counts anywhere in the id: "himax" is excluded,
// "himax2" is not, and "my-ios-cam" is.
bool DasEngineImp::UsesClassifiers(const std::string& cameraId) {
  return cameraId != "himax" && cameraId != "arima" && cameraId != "eys3d" &&
         cameraId.find("ios") == std::string::npos;
}

bool DasEngineImp::Initialize(const FR_DasEngineConfig* config) {
  // Clears the previous camera's settings first, so that values absent from the new settings file
  // fall back to defaults.
  Finalize();
  if (config == nullptr || !DasEngineCopy(config->appBundlePath, &bundlePath_) ||
      !DasEngineCopy(config->cacheDataPath, &cacheDataPath_) ||
      !DasEngineCopy(config->appCachePath, &cachePath_) ||
      !DasEngineCopy(config->depthCamId, &cameraId_)) {
    return false;
  }
  // The id becomes a folder name in LoadClassifiers, so it has to pass before any path is built
  // from it.
  if (!DasModelDesc::IsSafeCameraId(cameraId_)) return false;
  usesClassifiers_ = UsesClassifiers(cameraId_);
  // For this camera a larger depth value counts as nearer, so RangeVerdict swaps its two distance
  // answers.
  nearFarSwapped_ = cameraId_ == "eys3d";
  if (!LoadSettings()) return false;
  if (usesClassifiers_ && !LoadClassifiers()) {
    // The whole-face model may already be loaded when the inner one fails; this clears it and the
    // settings.
    Finalize();
    return false;
  }
  initialized_ = true;
  return true;
}

bool DasEngineImp::LoadSettings() {
  DasCameraDesc desc;
  if (!DasModelDesc::Read(bundlePath_, cameraId_, &desc, &parseErrors_)) return false;
  hasValidRange_ = desc.hasValidRange;
  validMin_ = desc.validRange[0];
  validMax_ = desc.validRange[1];
  // Without limits in the file, the 30s set by ResetSettings stay. The order is yaw, roll, pitch,
  // as WithinAngleLimits reads them.
  if (desc.hasAngleLimits) std::copy(desc.angleLimits, desc.angleLimits + 3, angleLimits_);
  return true;
}

bool DasEngineImp::LoadClassifiers() {
  lbp_.Initialize(1, 8, LBPGenerator::kNonRotationInvariantUniform);
  // Predict sizes its histogram buffer by this length, and both classifiers receive it as their
  // feature count.
  lbp_.GetLBPHistVectorSize(&histLength_);
  const std::string folder =
      DasEngineJoin(DasEngineJoin(DasEngineJoin(bundlePath_, "model"), "das"), cameraId_);
  return wholeModel_.Initialize(DasEngineJoin(folder, "whole_model")) &&
         innerModel_.Initialize(DasEngineJoin(folder, "inner_model"));
}

// Also drops the depth offset and its history, so a calibration or SetDepthOffset has to be
// repeated after each Initialize.
void DasEngineImp::ResetSettings() {
  cameraId_.clear();
  offsetHistoryX_.clear();
  offsetHistoryY_.clear();
  offsetX_ = offsetY_ = 0;
  histLength_ = 0;
  hasValidRange_ = false;
  validMin_ = validMax_ = 0;
  nearFarSwapped_ = false;
  initialized_ = false;
  std::fill(angleLimits_, angleLimits_ + 3, 30.0f);
}

bool DasEngineImp::Finalize() {
  wholeModel_.Finalize();
  innerModel_.Finalize();
  lbp_.Finalize();
  ResetSettings();
  return true;
}

// The limits are inclusive: with the defaults a yaw of 30 passes and 30.5 does not. A NaN angle
// fails the comparison and is rejected.
bool DasEngineImp::WithinAngleLimits(const HVF::HVFPose& pose) const {
  return std::fabs(pose.yaw) <= angleLimits_[0] && std::fabs(pose.roll) <= angleLimits_[1] &&
         std::fabs(pose.pitch) <= angleLimits_[2];
}

// The offset moves the landmarks, not the image: with offsetX_ = -3, a point at x = 100 is looked
// up at x = 97 of the depth map.
void DasEngineImp::AlignFace(const cv::Mat& depth, const HVF::HVFFace& face,
                             cv::Mat* aligned) const {
  float points[10];
  for (int k = 0; k < 5; ++k) {
    points[2 * k] = static_cast<float>(face.points[k].x) + static_cast<float>(offsetX_);
    points[2 * k + 1] = static_cast<float>(face.points[k].y) + static_cast<float>(offsetY_);
  }
  ThreedasUtils::AlignPoints(depth, points, aligned);
}

DasLivenessStatus DasEngineImp::RangeVerdict(const cv::Mat& aligned) const {
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(aligned(ThreedasUtils::kInnerFace).clone(), mean, deviation);
  // Comes before the mean tests, since the mean of a widely scattered area says little about
  // distance.
  if (deviation[0] > kDasMaxInnerDeviation) return DAS_UNDETERMINED;
  // Both bounds belong to the valid range. With a maximum of 1000, a mean of 1000 passes and 1200
  // is too far, or too near when the camera's scale is swapped.
  if (mean[0] > validMax_) return nearFarSwapped_ ? DAS_TOO_NEAR : DAS_TOO_FAR;
  if (mean[0] < validMin_) return nearFarSwapped_ ? DAS_TOO_FAR : DAS_TOO_NEAR;
  return DAS_LIVE;  // in range: go on to the classifiers
}

// Judges the whole face first and the inner face only if the whole one passed; both must give
// label 1 for a live verdict. False means that no LBP image could be made, and then *out is
// untouched.
bool DasEngineImp::ClassifierVerdict(const cv::Mat& aligned, cv::Mat* lbp, std::vector<float>* hist,
                                     DasLivenessStatus* out) {
  if (!lbp_.GenerateLBPImg(aligned.ptr<uint16_t>(0), static_cast<unsigned>(aligned.rows),
                           static_cast<unsigned>(aligned.cols), lbp->ptr<uint8_t>(0))) {
    return false;
  }
  int label = 0;
  lbp_.GenerateLBPHistVector(lbp->ptr<uint8_t>(0), static_cast<unsigned>(lbp->rows),
                             static_cast<unsigned>(lbp->cols), hist->data());
  wholeModel_.predict(hist->data(), histLength_, &label);
  if (label != 1) {
    *out = DAS_SPOOF;
    return true;
  }
  // Cropped from the finished LBP image, so pixels at the crop's edge keep codes made with
  // neighbours outside it. The clone is needed because the histogram call takes no row stride and
  // expects the rows to be contiguous.
  const cv::Mat inner = (*lbp)(ThreedasUtils::kInnerFace).clone();
  // Overwrites the whole-face histogram, which has been used by now.
  lbp_.GenerateLBPHistVector(inner.ptr<uint8_t>(0), kInnerRows, kInnerCols, hist->data());
  innerModel_.predict(hist->data(), histLength_, &label);
  *out = label == 1 ? DAS_LIVE : DAS_SPOOF;
  return true;
}

// Returns false for a null argument or when ClassifierVerdict fails. In the second case earlier
// faces keep their verdicts, the current one stays DAS_UNDETERMINED and later entries of `out` are
// not written.
bool DasEngineImp::Predict(const uint16_t* depth, unsigned rows, unsigned cols,
                           const HVF::HVFFace* faces, const HVF::HVFPose* poses, unsigned count,
                           DasLivenessStatus* out) {
  if (depth == nullptr || faces == nullptr || poses == nullptr || out == nullptr) return false;
  const cv::Mat map(static_cast<int>(rows), static_cast<int>(cols), CV_16U,
                    const_cast<uint16_t*>(depth));
  // These buffers serve all faces in turn; each face overwrites them before they are read.
  std::vector<float> hist(histLength_, 0.0f);
  cv::Mat aligned =
      cv::Mat::zeros(ThreedasUtils::kAlignedSize, ThreedasUtils::kAlignedSize, CV_16U);
  cv::Mat lbp = cv::Mat::zeros(ThreedasUtils::kAlignedSize, ThreedasUtils::kAlignedSize, CV_8U);
  for (unsigned i = 0; i < count; ++i) {
    out[i] = DAS_UNDETERMINED;
    if (!WithinAngleLimits(poses[i])) {
      out[i] = DAS_POSE;
      continue;
    }
    AlignFace(map, faces[i], &aligned);
    if (hasValidRange_) {
      const DasLivenessStatus range = RangeVerdict(aligned);
      // DAS_LIVE here means only that the distance is plausible; any other value is final for this
      // face.
      if (range != DAS_LIVE) {
        out[i] = range;
        continue;
      }
    }
    if (!ClassifierVerdict(aligned, &lbp, &hist, &out[i])) return false;
  }
  return true;
}

// Estimates the shift between landmarks and depth map. Around each nearly frontal face's third
// landmark it finds the smallest depth value and averages the distance from the landmark to the
// pixels holding it. Pixels of all accepted faces are pooled, so a face with more such pixels
// weighs more.
bool DasEngineImp::CalibrateAndSetDepthOffset(const uint16_t* depth, unsigned rows, unsigned cols,
                                              const HVF::HVFFace* faces, const HVF::HVFPose* poses,
                                              unsigned count) {
  if (depth == nullptr || faces == nullptr || poses == nullptr) return false;
  uint32_t counter = 0;
  double sumX = 0;
  double sumY = 0;
  for (unsigned i = 0; i < count; ++i) {
    const HVF::HVFPose& pose = poses[i];
    if (std::fabs(pose.yaw) > kDasCalibrationPoseLimit ||
        std::fabs(pose.pitch) > kDasCalibrationPoseLimit ||
        std::fabs(pose.roll) > kDasCalibrationPoseLimit) {
      continue;
    }
    const HVF::HVFFace& face = faces[i];
    // A quarter of the face width to each side: a face 100 wide gives 25, so the window covers px
    // - 25 to px + 24.
    const int half = static_cast<int>(0.25f * static_cast<float>(face.right - face.left));
    const int px = face.points[2].x;
    const int py = face.points[2].y;
    const int top = std::max(py - half, 0);
    const int bottom = std::min(py + half, static_cast<int>(rows));
    const int left = std::max(px - half, 0);
    const int right = std::min(px + half, static_cast<int>(cols));
    // The landmark may lie so far outside the map that clipping leaves no window.
    if (top >= bottom || left >= right) continue;
    uint16_t smallest = UINT16_MAX;
    for (int r = top; r < bottom; ++r) {
      for (int c = left; c < right; ++c) smallest = std::min(smallest, depth[size_t(r) * cols + c]);
    }
    // A second pass, because the minimum is known only after the first. Ties all count: columns 2
    // and 4 to the right of the landmark average to 3.
    for (int r = top; r < bottom; ++r) {
      for (int c = left; c < right; ++c) {
        if (depth[size_t(r) * cols + c] != smallest) continue;
        ++counter;
        sumX += c - px;
        sumY += r - py;
      }
    }
  }
  // With no usable face, the history and the current offset stay as they were.
  if (counter == 0) return false;
  offsetHistoryX_.push_back(sumX / counter);
  offsetHistoryY_.push_back(sumY / counter);
  double meanX = 0;
  double meanY = 0;
  for (double x : offsetHistoryX_) meanX += x;
  for (double y : offsetHistoryY_) meanY += y;
  // The offset is the mean over all successful calibrations since the last reset, and the cast
  // drops the fraction: 4 and 7 give 5.5, stored as 5, and -5.5 becomes -5.
  offsetX_ = static_cast<int16_t>(meanX / static_cast<double>(offsetHistoryX_.size()));
  offsetY_ = static_cast<int16_t>(meanY / static_cast<double>(offsetHistoryY_.size()));
  return true;
}

// Either pointer may be null when the caller wants only one value.
bool DasEngineImp::GetDepthOffset(int16_t* x, int16_t* y) {
  if (x != nullptr) *x = offsetX_;
  if (y != nullptr) *y = offsetY_;
  return true;
}

// Does not enter the history, so the next successful calibration replaces these values with the
// mean of the calibrated ones.
bool DasEngineImp::SetDepthOffset(int16_t x, int16_t y) {
  offsetX_ = x;
  offsetY_ = y;
  return true;
}
