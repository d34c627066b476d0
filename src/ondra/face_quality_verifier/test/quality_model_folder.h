// A model directory with every model the face quality verifier loads: "FMD", "FSA" with the pose
// regressions, "MFSA", "ERF", "FQE" and "FQE_M", each a small network of constant outputs, and
// the pictures and faces its tests judge.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "face_test/model_writer.h"
#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/face_attribute_extractor/test/attr_member_models.h"
#include "ondra/face_pose_estimator/test/pose_model_folder.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"

namespace ondra_test {

// The two class values of each eye-region output: (open, closed), (visible, invisible),
// (glasses, none).
struct EyeRegionOutputs {
  std::vector<float> eye{0.9f, 0.1f};
  std::vector<float> eyebrow{0.9f, 0.1f};
  std::vector<float> glasses{0.1f, 0.9f};
};

class QualityModelFolder {
 public:
  // The anchors of the 96 x 48 eye-region warp.
  static constexpr float kEyeAnchors[10] = {30, 16, 66, 16, 48, 26, 34, 36, 62, 36};

  QualityModelFolder() {
    WriteMask(false);
    pose_.WriteFsa("FSA", FsaSample());
    pose_.WriteFsa("MFSA", {std::vector<float>(9, 0.0f), {0, 0, 0}, {1, 1, 1}});
    pose_.WriteConstantSvrs(10, 20, 30);
    WriteEyeRegion(EyeRegionOutputs());
    WriteQualityScore("FQE", 0.95f);
    WriteQualityScore("FQE_M", 0.5f);
  }

  // Entries 0 to 3 never set; the mask entry (class 1 wins) as asked.
  void WriteMask(bool masked) {
    std::vector<std::vector<float>> outputs(4, {0.0f, 1.0f});
    outputs.push_back(masked ? std::vector<float>{0.0f, 1.0f} : std::vector<float>{1.0f, 0.0f});
    AddAttrModel(&pose_.folder(), "FMD", ConstantOutputsModel(outputs), {1, 2, 3, 4, 5},
                 {2, 2, 2, 2, 2});
  }

  void WriteEyeRegion(const EyeRegionOutputs& values) {
    AttrModelFolder& folder = pose_.folder();
    folder.WriteNetwork("ERF", ConstantOutputsModel({values.eye, values.eyebrow, values.glasses}));
    Json::Value& ie = folder.ie_desc()["ERF"];
    ie = Json::objectValue;
    ie["input_name"] = "0";
    Json::Value& general = folder.general_desc()["ERF"];
    general = Json::objectValue;
    for (int o = 0; o < 3; ++o) {
      ie["output_name_list"].append(std::to_string(1 + o));
      general["output_size_list"].append(2);
    }
    general["face_size"].append(24);
    general["face_size"].append(24);
    general["use_warp"] = false;
    general["use_warp_and_crop"] = true;
    for (float v : kEyeAnchors) general["ref_anchors"].append(v);
    folder.WriteDescriptions();
  }

  void WriteQualityScore(const std::string& name, float score) {
    AddAttrModel(&pose_.folder(), name, ConstantOutputsModel({{score}}), {1}, {1});
  }

  AttrModelFolder& folder() { return pose_.folder(); }
  std::string model_dir() { return pose_.folder().model_dir(); }
  HVF::ModelDescHelper* catalogue() { return pose_.catalogue(); }

 private:
  PoseModelFolder pose_;
};

// Every switch on, sized for `width` x `height` frames.
inline HVF::HVFFaceQualityConfig AllQualitySwitches(uint32_t width, uint32_t height) {
  HVF::HVFFaceQualityConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;
  config.threadCount = 1;
  config.targetDevice = HVF::TARGET_DEVICE_CPU;
  config.frame_width = width;
  config.frame_height = height;
  config.enable_occlusion = config.enable_eye = config.enable_angle = true;
  config.enable_quality_level = config.enable_blur = config.enable_gray = true;
  config.enable_face_size = config.enable_exposure = true;
  return config;
}

inline HVF::HVFFaceQualityCheckingConfig NoQualityChecks() { return {}; }

inline HVF::HVFFaceQualityCheckingConfig AllQualityChecks() {
  return {true, true, true, true, true, true, true, true};
}

// A face box at (x, y) of the given side, with its eyes `eye_distance` apart at 0.4 of the
// height, the nose in the middle and the mouth corners at 0.8.
inline HVF::FaceBox QualityFace(float x, float y, float side, float eye_distance) {
  HVF::FaceBox face = SquareBox(x, y, side);
  const float middle = x + side / 2;
  face.landmarks.eyeLeft = {middle - eye_distance / 2, y + side * 0.4f};
  face.landmarks.eyeRight = {middle + eye_distance / 2, y + side * 0.4f};
  face.landmarks.nose = {middle, y + side * 0.6f};
  face.landmarks.mouthLeft = {middle - eye_distance / 2, y + side * 0.8f};
  face.landmarks.mouthRight = {middle + eye_distance / 2, y + side * 0.8f};
  return face;
}

// A black and white checkerboard of 1-pixel squares with a colour tint: sharp and not gray.
inline cv::Mat FineCheckerboard(int width, int height) {
  cv::Mat picture(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture.at<cv::Vec3b>(y, x) =
          (x + y) % 2 == 0 ? cv::Vec3b(255, 0, 0) : cv::Vec3b(0, 255, 255);
    }
  }
  return picture;
}

}  // namespace ondra_test
