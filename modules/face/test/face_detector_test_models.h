// Networks with constant outputs laid out as the face detectors read them, so
// that a test decides exactly which faces a detector finds.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "face_test/model_writer.h"

namespace qoral {
namespace kovis {
namespace test {

// One constant output blob of shape (w, h, c); c of 0 makes it two-dimensional.
struct ConstantBlob {
  std::string name;
  int w = 0;
  int h = 0;
  int c = 0;
  std::vector<float> values;
};

inline void SaveConstantModel(const std::string& base, const std::vector<ConstantBlob>& blobs) {
  face_test::ModelWriter writer;
  writer.Input("input");
  for (const ConstantBlob& blob : blobs)
    writer.MemoryData(blob.name, blob.w, blob.h, blob.c, blob.values);
  writer.Save(base);
}

// The six outputs of the 640 x 640 face network with three feature maps: per
// stride a regression blob of 4 planes per anchor and a classification blob
// whose second channel holds the face score of every (cell, anchor).
class SsdliteOutputs {
 public:
  static constexpr int kStrides[3] = {16, 32, 64};
  static constexpr int kAnchors[3] = {2, 2, 6};
  static constexpr int kInputSide = 640;

  SsdliteOutputs() {
    for (size_t i = 0; i < 3; ++i) {
      const int side = kInputSide / kStrides[i];
      const std::string suffix = "_stride_" + std::to_string(kStrides[i]);
      regression[i] = {"regression" + suffix, side, side, 4 * kAnchors[i],
                       std::vector<float>(static_cast<size_t>(side * side * 4 * kAnchors[i]), 0.f)};
      classification[i] = {
          "classification" + suffix, side * kAnchors[i], side, 2,
          std::vector<float>(static_cast<size_t>(side * side * kAnchors[i] * 2), 0.f)};
    }
  }

  // A face score and regression values at cell (x, y), anchor `anchor` of
  // stride index `stride` (0 for stride 16).
  SsdliteOutputs& Face(size_t stride, int x, int y, int anchor, float score,
                       const std::array<float, 4>& reg = {}) {
    const int side = kInputSide / kStrides[stride];
    const int anchors = kAnchors[stride];
    const size_t plane = static_cast<size_t>(side * side);
    classification[stride].values[plane * anchors + (y * side + x) * anchors + anchor] = score;
    for (int c = 0; c < 4; ++c) {
      regression[stride].values[(4 * anchor + c) * plane + y * side + x] = reg[c];
    }
    return *this;
  }

  void Save(const std::string& base) const {
    std::vector<ConstantBlob> blobs(regression.begin(), regression.end());
    blobs.insert(blobs.end(), classification.begin(), classification.end());
    SaveConstantModel(base, blobs);
  }

  std::array<ConstantBlob, 3> regression;
  std::array<ConstantBlob, 3> classification;
};

// The single "output" of the decoded YOLOv5 networks: one row per candidate of
// centre x, centre y, width, height, objectness, five points, class scores.
struct YoloRow {
  float cx, cy, w, h, objectness;
  std::array<float, 10> points;
  std::vector<float> classScores;
};

inline void SaveYoloModel(const std::string& base, const std::vector<YoloRow>& rows,
                          int rowLength) {
  std::vector<float> values;
  for (const YoloRow& row : rows) {
    std::vector<float> flat{row.cx, row.cy, row.w, row.h, row.objectness};
    flat.insert(flat.end(), row.points.begin(), row.points.end());
    flat.insert(flat.end(), row.classScores.begin(), row.classScores.end());
    flat.resize(static_cast<size_t>(rowLength), 0.f);
    values.insert(values.end(), flat.begin(), flat.end());
  }
  SaveConstantModel(base, {{"output", rowLength, static_cast<int>(rows.size()), 0, values}});
}

}  // namespace test
}  // namespace kovis
}  // namespace qoral
