// Shared by the per-face model tests: networks with constant outputs, pictures
// and the checks for the ways a model gives up.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "face_test/expect_throw_text.h"
#include "face_test/model_writer.h"
#include "zel_object.h"

namespace face_model_test {

using qoral::kovis::ZelObject;
using qoral::kovis::ZelObjectType;

// A network over a three-channel input `input` whose outputs are the given
// constant blobs, each a flat vector.
inline void WriteConstantModel(
    const std::string& base, const std::string& input,
    const std::vector<std::pair<std::string, std::vector<float>>>& outputs) {
  face_test::ModelWriter writer;
  writer.Input(input);
  for (const auto& [blob, values] : outputs) {
    writer.MemoryData(blob, static_cast<int>(values.size()), 0, 0, values);
  }
  writer.Save(base);
}

// A network that averages each channel of its input, as the model prepared it
// (channel order, mean and scale applied), and projects the three means onto
// each output: `weights` holds three values per output value.
inline void WriteChannelMeanModel(
    const std::string& base, const std::string& input,
    const std::vector<std::pair<std::string, std::vector<float>>>& outputs) {
  face_test::ModelWriter writer;
  writer.Input(input).GlobalPooling(input, "means", /*average=*/true);
  std::vector<std::string> copies;
  for (size_t i = 0; i < outputs.size(); ++i) copies.push_back("means_" + std::to_string(i));
  writer.Split("means", copies);
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::vector<float>& weights = outputs[i].second;
    writer.InnerProduct(copies[i], outputs[i].first, static_cast<int>(weights.size() / 3), weights);
  }
  writer.Save(base);
}

// A face detection with the given box and no face record.
inline ZelObject FaceAt(const cv::Rect2f& box) {
  return ZelObject(box.tl(), box.width, box.height, ZelObjectType::kFace, 0.9f);
}

// A uniform 8-bit three-channel picture.
inline cv::Mat Plain(int width, int height, const cv::Scalar& colour = cv::Scalar(90, 120, 150)) {
  return cv::Mat(height, width, CV_8UC3, colour);
}

using face_test::ExpectThrowText;

}  // namespace face_model_test
