// Bundles, depth maps and face geometry for the depth liveness tests: a "model" folder with
// das_model_desc.json and hand-written linear one-class models that call a flat depth plane
// spoof and a bumpy relief live.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "OrviSDK/IOrviLivenessDetector.h"
#include "ThreedasUtils.h"
#include "face_test/temp_dir.h"

namespace depth_fixture {

inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One support vector of ones on every LBP code but 57 (all neighbours at least as high): the
// decision is (1 - share of code 57) - rho.
inline std::string FlatIsSpoofModel(double rho = 0.5) {
  std::string text = "svm_type one_class\nkernel_type linear\nnr_class 2\ntotal_sv 1\nrho " +
                     std::to_string(rho) + "\nSV\n1";
  for (int code = 0; code < 59; ++code) {
    if (code != 57) text += " " + std::to_string(code + 1) + ":1";
  }
  return text + "\n";
}

inline const char* kDescJson = R"({
  "d415": {"valid_range": [300, 900], "angle_limit": [20, 25, 30]},
  "eys3d": {"valid_range": [300, 900]},
  "himax": {"valid_range": [300, 900]},
  "arima": {"valid_range": [300, 900], "angle_limit": [20, 20, 20]},
  "ios_two": {"angle_limit": [10, 10]},
  "my_ios_cam": {},
  "plain": {}
})";

// A bundle folder with the settings file and the d415 and "plain" models.
class Bundle {
 public:
  Bundle() {
    WriteText(dir_ / "model/das_model_desc.json", kDescJson);
    for (const char* camera : {"d415", "plain"}) {
      WriteText(dir_ / (std::string("model/das/") + camera + "/whole_model"), FlatIsSpoofModel());
      WriteText(dir_ / (std::string("model/das/") + camera + "/inner_model"), FlatIsSpoofModel());
    }
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "cache");
  }
  std::string path() const { return dir_.path().string(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  face_test::TempDir dir_;
};

constexpr int kMapWidth = 640;
constexpr int kMapHeight = 480;

// The template's points scaled by 2 and moved to (ox, oy): the face covers about 224 x 224.
inline FR_FaceLandmark Landmark(int ox = 200, int oy = 100) {
  FR_FaceLandmark landmark{};
  landmark.size = sizeof(FR_FaceLandmark);
  landmark.pointCount = 5;
  for (int k = 0; k < 5; ++k) {
    landmark.points[k].x = static_cast<int16_t>(ThreedasUtils::kRefArchor[2 * k] * 2 + ox);
    landmark.points[k].y = static_cast<int16_t>(ThreedasUtils::kRefArchor[2 * k + 1] * 2 + oy);
  }
  return landmark;
}

inline FR_Rectangle Box(int ox = 200, int oy = 100) {
  return {static_cast<int16_t>(ox), static_cast<int16_t>(oy), static_cast<int16_t>(ox + 224),
          static_cast<int16_t>(oy + 224)};
}

inline cv::Mat FlatMap(uint16_t value) {
  return cv::Mat(kMapHeight, kMapWidth, CV_16U, cv::Scalar(value));
}

// Depth around `base` with independent bumps of up to +-`amplitude` on every pixel.
inline cv::Mat BumpyMap(uint16_t base, int amplitude = 30) {
  cv::Mat noise(kMapHeight, kMapWidth, CV_32S);
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::UNIFORM, -amplitude, amplitude + 1);
  cv::Mat map;
  noise += base;
  noise.convertTo(map, CV_16U);
  return map;
}

inline FR_DepthMap DepthMap(cv::Mat& map) {
  FR_DepthMap record{};
  record.size = sizeof(FR_DepthMap);
  record.data = map.data;
  record.width = static_cast<uint32_t>(map.cols);
  record.height = static_cast<uint32_t>(map.rows);
  record.stride = static_cast<uint32_t>(map.step);
  record.depthFormat = FR_DEPTH_FORMAT_U16;
  return record;
}

}  // namespace depth_fixture
