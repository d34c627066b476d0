// Engine 1's road written straight on ncnn and OpenCV, as small as it can be:
// the three networks of the in-house library with the library's runtime
// options, and only the steps the template needs. It is the yardstick the
// library's FetchFaceFeature is measured against.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <net.h>
#include <opencv2/core.hpp>

namespace bench {

class BareFaceRoad {
 public:
  enum Stage {
    kDecode,
    kLetterBox,
    kDetect,
    kDecodeBoxes,
    kLargestFace,
    kLandmarks,
    kWarp,
    kEmbed,
    kNormalise,
    kStageCount
  };
  using StageTimes = std::array<double, kStageCount>;  // milliseconds
  static const char* StageName(int stage);

  // Loads Pexaro_enroll, Pexaro_lmk and Pexaro_extract (".param" and ".bin")
  // from the folder; exits the program when one is missing.
  explicit BareFaceRoad(const std::string& model_dir);

  // The normalised feature of the largest face, empty without a face; the
  // stages run are timed into `times`, the others left at 0.
  std::vector<float> Run(const std::string& photo, StageTimes& times);

 private:
  struct Prior {
    float cx, cy, w, h;
  };
  struct Face {
    cv::Rect2f box;
    float score;
  };

  // Scores and box offsets per stride: classification, then regression.
  using DetectorOutputs = std::array<std::array<ncnn::Mat, 2>, 3>;
  std::vector<Face> DecodeBoxes(const DetectorOutputs& outputs, float scale_x,
                                float scale_y) const;
  void LoadNet(ncnn::Net& net, const std::string& base) const;

  ncnn::Net detector_;
  ncnn::Net landmarks_;
  ncnn::Net extractor_;
  std::array<std::vector<Prior>, 3> priors_;
};

}  // namespace bench
