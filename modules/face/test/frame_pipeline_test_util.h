// Shared by the frame pipeline tests: a recognizer over synthetic models, a
// full-resolution frame (RGB or NV12) with a detection picture half its size,
// and helpers for databases and pose models with chosen angles.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "enroll_db.h"
#include "recognizer_test_models.h"
#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {
namespace test {

// A pose network whose angles are the given whole multiples of 3 degrees.
inline void SavePoseModel(const std::string& base, int yaw, int pitch, int roll) {
  auto bins = [](int angle) {
    std::vector<float> scores(66, 0.0f);
    scores.at(static_cast<size_t>((angle + 99) / 3)) = 60.0f;
    return scores;
  };
  SaveFlatModel(base, "input",
                {{"fc_yaw", bins(yaw)}, {"fc_pitch", bins(pitch)}, {"fc_roll", bins(roll)}});
}

// The embedding the constant extractor of RecognizerModelDir gives, normalised.
inline std::vector<float> ConstantEmbedding() {
  return std::vector<float>(512, 1.0f / std::sqrt(512.0f));
}

// A consolidated database holding one subject with the given embedding.
inline std::unique_ptr<EnrollDB> OneSubjectDB(const std::string& subject,
                                              const std::vector<float>& embedding) {
  auto db = std::make_unique<EnrollDB>();
  db->Insert(1, embedding.data(), subject, subject + ".jpg", true);
  db->Consolidate();
  return db;
}

// A frame whose left half has one colour and right half another (RGB order).
inline cv::Mat TwoToneFrame(int width, int height, const cv::Vec3b& left, const cv::Vec3b& right) {
  cv::Mat frame(height, width, CV_8UC3, cv::Scalar(left[0], left[1], left[2]));
  frame(cv::Rect(width / 2, 0, width - width / 2, height))
      .setTo(cv::Scalar(right[0], right[1], right[2]));
  return frame;
}

// NV12 bytes of an RGB frame in rows of `stride` bytes; padding bytes are 0xEE.
inline std::vector<uint8_t> ToNV12(const cv::Mat& rgb, int stride) {
  cv::Mat yuv;
  cv::cvtColor(rgb, yuv, cv::COLOR_RGB2YUV_I420);
  const int width = rgb.cols;
  const int height = rgb.rows;
  std::vector<uint8_t> buffer(static_cast<size_t>(stride) * height * 3 / 2, 0xEE);
  for (int y = 0; y < height; ++y) {
    std::copy_n(yuv.ptr<uint8_t>(y), width, buffer.data() + static_cast<size_t>(y) * stride);
  }
  const uint8_t* u = yuv.ptr<uint8_t>(height);
  const uint8_t* v = u + width * height / 4;
  for (int y = 0; y < height / 2; ++y) {
    uint8_t* row = buffer.data() + static_cast<size_t>(height + y) * stride;
    for (int x = 0; x < width / 2; ++x) {
      row[2 * x] = u[y * width / 2 + x];
      row[2 * x + 1] = v[y * width / 2 + x];
    }
  }
  return buffer;
}

// The colour (RGB) at the centre of a 360 x 360 NV12 picture.
inline cv::Vec3b Nv12CentreColour(const uint8_t* nv12) {
  const cv::Mat picture(540, 360, CV_8UC1, const_cast<uint8_t*>(nv12));
  cv::Mat rgb;
  cv::cvtColor(picture, rgb, cv::COLOR_YUV2RGB_NV12);
  return rgb.at<cv::Vec3b>(180, 180);
}

inline ZelObject DetectedFace(const cv::Rect2f& box, float conf = 0.9f) {
  return ZelObject(box.tl(), box.width, box.height, ZelObjectType::kFace, conf);
}

}  // namespace test
}  // namespace kovis
}  // namespace qoral
