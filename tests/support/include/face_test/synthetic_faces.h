// Photos with "encoded" faces and a model directory of small networks that
// decode them, so that the in-house face pipeline runs end to end on real
// ncnn and real images with outcomes a test can choose:
// - the enrollment detector finds a face wherever a blue marker lies in a
//   32-pixel cell of a 640 x 640 photo; the marker's level sets the face size;
// - the face's green texture is noise (sharp) or flat (blurred) and decides
//   the blur score and the feature;
// - a red wash over the face turns the head (large yaw); a bright red patch
//   is a mask.
// Header-only: suites that include it link OpenCV and face_test_support.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "face_test/model_writer.h"

namespace face_test {

inline constexpr int kPhotoSide = 640;
inline constexpr int kCellSide = 32;
inline constexpr int kLargeFace = 192;
inline constexpr int kSmallFace = 48;

struct SyntheticFace {
  int cell_x = 4;  // cell of the marker; the face is centred on the cell
  int cell_y = 4;
  int side = kLargeFace;  // kSmallFace to kLargeFace
  bool sharp = true;
  int texture_seed = 1;
  int red = 0;  // 200 turns the head past any pose limit
  bool mask = false;
};

// Face side <-> marker level (blue, 230 to 255): side = 192 * exp(k (B - 255)).
inline double MarkerSlope() { return std::log(4.0) / 25.0; }
inline int MarkerLevelForSide(int side) {
  return static_cast<int>(std::lround(255.0 + std::log(side / 192.0) / MarkerSlope()));
}
inline double SideForMarkerLevel(int level) {
  return 192.0 * std::exp(MarkerSlope() * (level - 255));
}

// The face's box as the detector reports it, in photo pixels.
inline cv::Rect2f SyntheticFaceBox(const SyntheticFace& face) {
  const float side = static_cast<float>(SideForMarkerLevel(MarkerLevelForSide(face.side)));
  const float cx = (face.cell_x + 0.5f) * kCellSide;
  const float cy = (face.cell_y + 0.5f) * kCellSide;
  return {cx - side / 2, cy - side / 2, side, side};
}

// A 640 x 640 BGR photo holding the given faces on a flat background.
inline cv::Mat SyntheticPhoto(const std::vector<SyntheticFace>& faces) {
  cv::Mat photo(kPhotoSide, kPhotoSide, CV_8UC3, cv::Scalar(0, 90, 0));
  const cv::Rect frame(0, 0, kPhotoSide, kPhotoSide);
  for (const SyntheticFace& face : faces) {
    const cv::Rect area = cv::Rect(SyntheticFaceBox(face)) & frame;
    cv::Mat green(area.size(), CV_8UC1);
    if (face.sharp) {
      cv::RNG rng(static_cast<uint64_t>(face.texture_seed));
      rng.fill(green, cv::RNG::UNIFORM, 0, 256);
    } else {
      green.setTo(60 + 20 * face.texture_seed % 120);
    }
    cv::Mat red(area.size(), CV_8UC1, cv::Scalar(face.red));
    cv::Mat blue(area.size(), CV_8UC1, cv::Scalar(0));
    cv::merge(std::vector<cv::Mat>{blue, green, red}, photo(area));
    const cv::Point centre((face.cell_x * kCellSide) + kCellSide / 2,
                           (face.cell_y * kCellSide) + kCellSide / 2);
    if (face.mask) {
      photo(cv::Rect(centre.x - 8, centre.y + 20, 16, 16) & frame).setTo(cv::Scalar(0, 0, 255));
    }
    const cv::Vec3b marker(static_cast<uint8_t>(MarkerLevelForSide(face.side)), 0, 0);
    photo(cv::Rect(centre.x - 4, centre.y - 4, 8, 8) & frame).setTo(marker);
  }
  return photo;
}

namespace synthetic_detail {

// Deterministic weights: a small linear congruential sequence in [-1, 1).
inline std::vector<float> Sequence(size_t count, uint32_t seed) {
  std::vector<float> values(count);
  for (float& value : values) {
    seed = seed * 1664525u + 1013904223u;
    value = static_cast<float>(seed >> 8) / static_cast<float>(1u << 23) - 1.0f;
  }
  return values;
}

inline void Pooling(ModelWriter& writer, const std::string& in, const std::string& out,
                    bool average, int kernel) {
  writer.Layer(
      "Pooling", out, {in}, {out},
      {{0, average ? "1" : "0"}, {1, std::to_string(kernel)}, {2, std::to_string(kernel)}});
}

// A stack of 3 x 3 stride-2 convolutions with ReLU from `in`, then
// `depthwise_blocks` 3 x 3 depthwise convolutions with ReLU at the last size
// (cheap layers, as many as a mobile network has), ending in a 1 x 1
// convolution with zero weights to `channels` channels: it costs what a real
// backbone of that shape costs, layer by layer, and adds nothing to the
// result.
inline void Backbone(ModelWriter& writer, const std::string& in, const std::string& out,
                     const std::vector<int>& widths, int channels, int depthwise_blocks = 0) {
  std::string blob = in;
  int previous = 3;
  for (size_t i = 0; i < widths.size(); ++i) {
    const std::string conv = out + "_conv" + std::to_string(i);
    std::vector<float> weights =
        Sequence(static_cast<size_t>(widths[i] * previous * 9), static_cast<uint32_t>(17 + i));
    for (float& w : weights) w *= 0.05f;
    writer.Convolution(blob, conv, widths[i], 3, 2, 1, weights,
                       std::vector<float>(static_cast<size_t>(widths[i]), 0.f));
    writer.Layer("ReLU", conv + "_relu", {conv}, {conv + "_relu"});
    blob = conv + "_relu";
    previous = widths[i];
  }
  for (int i = 0; i < depthwise_blocks; ++i) {
    const std::string conv = out + "_dw" + std::to_string(i);
    const std::vector<float> weights(static_cast<size_t>(previous * 9), 0.1f);
    writer.Layer("ConvolutionDepthWise", conv, {blob}, {conv},
                 {{0, std::to_string(previous)},
                  {1, "3"},
                  {3, "1"},
                  {4, "1"},
                  {5, "0"},
                  {6, std::to_string(weights.size())},
                  {7, std::to_string(previous)}},
                 {{weights, true}});
    writer.Layer("ReLU", conv + "_relu", {conv}, {conv + "_relu"});
    blob = conv + "_relu";
  }
  writer.Convolution(blob, out, channels, 1, 1, 0,
                     std::vector<float>(static_cast<size_t>(channels * previous), 0.f),
                     std::vector<float>(static_cast<size_t>(channels), 0.f));
}

inline void Sum(ModelWriter& writer, const std::string& a, const std::string& b,
                const std::string& out) {
  writer.Layer("Eltwise", out, {a, b}, {out}, {{0, "1"}});
}

// The enrollment detector: stride 32 decodes markers, the other strides are
// silent. Input values are (v - 127) in BGR order.
inline void WriteDetector(const std::string& base, bool realistic_cost) {
  ModelWriter writer;
  writer.Input("input");
  std::string cells_input = "input";
  if (realistic_cost) {
    writer.Split("input", {"input_cells", "input_backbone"});
    cells_input = "input_cells";
    Backbone(writer, "input_backbone", "backbone", {16, 32, 64, 128, 128}, 8, 8);
  }
  Pooling(writer, cells_input, "cells", false, kCellSide);
  writer.Split("cells", {"cells_cls", "cells_reg"});
  // Face score (B - 127) / 100: a marker above 217 is a face.
  writer.Convolution("cells_cls", "scores", 2, 1, 1, 0, {0, 0, 0, 0.01f, 0, 0}, {0, 0});
  writer.Layer("Interp", "classification_stride_32", {"scores"}, {"classification_stride_32"},
               {{0, "1"}, {1, "1.0"}, {2, "2.0"}});
  // Size planes of anchors 64 and 96 decode to the same side.
  const double k = MarkerSlope() / 0.2;
  const float size0 = static_cast<float>(5.0 * std::log(192.0 / 64.0) - k * 128.0);
  const float size1 = size0 + static_cast<float>(5.0 * std::log(64.0 / 96.0));
  std::vector<float> weights(8 * 3, 0.f), bias(8, 0.f);
  for (int plane : {2, 3, 6, 7}) {
    weights[plane * 3] = static_cast<float>(k);
    bias[plane] = plane < 4 ? size0 : size1;
  }
  if (realistic_cost) {
    writer.Convolution("cells_reg", "markers_reg", 8, 1, 1, 0, weights, bias);
    Sum(writer, "markers_reg", "backbone", "regression_stride_32");
  } else {
    writer.Convolution("cells_reg", "regression_stride_32", 8, 1, 1, 0, weights, bias);
  }
  const struct { int stride, anchors; } silent[] = {{16, 2}, {64, 6}};
  for (const auto& s : silent) {
    const int side = kPhotoSide / s.stride;
    const std::string suffix = "_stride_" + std::to_string(s.stride);
    writer.MemoryData("regression" + suffix, side, side, 4 * s.anchors,
                      std::vector<float>(static_cast<size_t>(side * side * 4 * s.anchors), 0.f));
    writer.MemoryData("classification" + suffix, side * s.anchors, side, 2,
                      std::vector<float>(static_cast<size_t>(side * side * s.anchors * 2), 0.f));
  }
  writer.Save(base);
}

// Five points at the feature template's places: the box maps onto the
// aligned face as a whole. With `realistic_cost` a backbone of a landmark
// network's size adds its zeros to them.
inline void WriteLandmarks(const std::string& base, bool realistic_cost) {
  const std::vector<float> points = {38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                                     71.7366f, 41.5493f, 92.3655f, 70.7299f, 92.2041f};
  std::vector<float> fractions;
  for (float p : points) fractions.push_back(p / 112.0f);
  ModelWriter writer;
  writer.Input("input.1");
  if (!realistic_cost) {
    writer.MemoryData("81", 10, 0, 0, fractions);
    writer.Save(base);
    return;
  }
  writer.MemoryData("points", 10, 0, 0, fractions);
  Backbone(writer, "input.1", "backbone", {32, 64, 128, 256}, 10, 8);
  writer.GlobalPooling("backbone", "backbone_points", true);
  Sum(writer, "points", "backbone_points", "81");
  writer.Save(base);
}

// The feature: a fixed vector plus a fixed direction per mean colour of the
// aligned face.
inline void WriteExtractor(const std::string& base, bool realistic_cost) {
  ModelWriter writer;
  writer.Input("input");
  if (!realistic_cost) {
    writer.GlobalPooling("input", "colour", true);
    writer.InnerProduct("colour", "embedding", 512, Sequence(512 * 3, 7), Sequence(512, 11));
    writer.Save(base);
    return;
  }
  writer.Split("input", {"input_colour", "input_backbone"});
  writer.GlobalPooling("input_colour", "colour", true);
  writer.InnerProduct("colour", "colour_feature", 512, Sequence(512 * 3, 7), Sequence(512, 11));
  Backbone(writer, "input_backbone", "backbone", {64, 128, 256, 512}, 512, 16);
  writer.GlobalPooling("backbone", "backbone_feature", true);
  Sum(writer, "colour_feature", "backbone_feature", "embedding");
  writer.Save(base);
}

// Yaw leans to bin 60 (81 degrees) with the red level of the crop; pitch
// and roll stay at bin 33 (0 degrees).
inline void WritePose(const std::string& base) {
  std::vector<float> level(66, 0.f);
  level[33] = 10.f;
  ModelWriter writer;
  writer.Input("input");
  writer.GlobalPooling("input", "colour", true);  // BGR, (v - 127.5) / 128
  std::vector<float> weights(66 * 3, 0.f), bias = level;
  weights[60 * 3 + 2] = 30.f;
  bias[60] = 30.f * 127.5f / 128.f;
  writer.InnerProduct("colour", "fc_yaw", 66, weights, bias);
  writer.MemoryData("fc_pitch", 66, 0, 0, level);
  writer.MemoryData("fc_roll", 66, 0, 0, level);
  writer.Save(base);
}

// Two decoded rows: a face at 0.5, and a face mask scoring 10 (max red - 0.9).
inline void WriteMask(const std::string& base) {
  std::vector<float> face_row(17, 0.f);
  face_row[0] = face_row[1] = 48.f;
  face_row[2] = face_row[3] = 96.f;
  face_row[4] = 1.f;
  face_row[15] = 0.5f;
  std::vector<float> weights(17 * 3, 0.f), bias = face_row;
  bias[15] = 0.f;
  weights[16 * 3 + 0] = 10.f;  // RGB order, v / 255
  bias[16] = -9.f;
  ModelWriter writer;
  writer.Input("input");
  writer.GlobalPooling("input", "peak", false);
  writer.InnerProduct("peak", "mask_flat", 17, weights, bias);
  writer.Layer("Reshape", "mask_row", {"mask_flat"}, {"mask_row"}, {{0, "17"}, {1, "1"}});
  writer.MemoryData("face_row", 17, 1, 0, face_row);
  writer.Layer("Concat", "output", {"face_row", "mask_row"}, {"output"}, {{0, "0"}});
  writer.Save(base);
}

}  // namespace synthetic_detail

// Writes the enrollment, landmark, extractor, pose and mask models into `dir`
// under the base names the library looks for. With `realistic_cost` the
// detector, the landmark model and the extractor also carry convolution
// stacks of a real network's size and depth, for benchmarks; the results
// stay the same.
inline void WriteSyntheticFaceModels(const std::string& dir, bool realistic_cost = false) {
  synthetic_detail::WriteDetector(dir + "/Pexaro_enroll", realistic_cost);
  synthetic_detail::WriteLandmarks(dir + "/Pexaro_lmk", realistic_cost);
  synthetic_detail::WriteExtractor(dir + "/Pexaro_extract", realistic_cost);
  synthetic_detail::WritePose(dir + "/Pexaro_pose");
  synthetic_detail::WriteMask(dir + "/Pexaro_mask");
}

}  // namespace face_test
