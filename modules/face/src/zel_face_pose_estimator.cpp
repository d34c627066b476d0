/*
 * Estimates three head pose angles from a face picture. Each output holds one score per angle bin,
 * and DecodeAngle turns them into the softmax-weighted mean bin and then into an angle. Init must
 * run first, as it sets the bin count, width and offset used for this.
 */
#include "zel_face_pose_estimator.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace qoral {
namespace kovis {

ZelFacePoseEstimator::ZelFacePoseEstimator() : config(mobilefacePoseConfig) {
  mean = {127.5f, 127.5f, 127.5f};
  norm = {1.f / 128.f, 1.f / 128.f, 1.f / 128.f};
}

int ZelFacePoseEstimator::Init(const std::string& modelPath, int /*option*/) {
  Finalize();
  config = mobilefacePoseConfig;
  numBins = config.numBins;
  binWidth = config.binWidth;
  // Puts bin numBins / 2 at angle 0: 66 bins of width 3 give an offset of 99, so bin 0 means -99.
  angleOffset = binWidth * (numBins / 2);
  CreateModelEngine("HeadPose", modelPath, config.inputNames, config.outputNames, config.inputWidth,
                    config.inputHeight, InputChannelOrder::kBgr);
  return 0;
}

int ZelFacePoseEstimator::Process(const uint8_t* pixels, int width, int height, ColorFormat format,
                                  ZelObject& object) {
  RunOnPicture(pixels, width, height, format, mean.data(), norm.data(), "ZelFacePoseEstimator");
  ObjectIDs& face = FaceInfoOf(object);
  std::map<std::string, float> angles;
  for (const std::string& blob : GetOutputNames()) {
    angles[blob] = DecodeAngle(ModelOutput(blob, numBins, "face pose"));
  }
  // Angles are looked up by configured name, so the order of config.outputNames, not the engine's,
  // decides which argument each one becomes.
  face.pose = FacePose(angles.at(config.outputNames.at(0)), angles.at(config.outputNames.at(1)),
                       angles.at(config.outputNames.at(2)));
  return 0;
}

float ZelFacePoseEstimator::DecodeAngle(const float* scores) const {
  // Shifting by the largest score keeps every exponent at or below 0.
  const float largest = *std::max_element(scores, scores + numBins);
  std::vector<float> weights(numBins);
  float total = 0.f;
  for (uint32_t j = 0; j < numBins; ++j) {
    // The top finite score gets weight exp(0) = 1, which keeps total from being 0 in the division
    // below.
    weights[j] = std::exp(scores[j] - largest);
    total += weights[j];
  }
  float expectedBin = 0.f;
  for (uint32_t j = 0; j < numBins; ++j) {
    expectedBin = std::fma(weights[j] / total, static_cast<float>(j), expectedBin);
  }
  return std::fma(static_cast<float>(binWidth), expectedBin, -static_cast<float>(angleOffset));
}

}  // namespace kovis
}  // namespace qoral
