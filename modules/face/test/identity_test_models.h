// Models and pictures for tests that register faces and match them back: an
// identity extractor whose feature follows the colour of the face, so faces of
// different colours belong to different people, and solid-colour photos.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "face_test/model_writer.h"

namespace qoral {
namespace kovis {
namespace test {

// The extractor's feature is the mean of each input channel in its first
// three values and 0 elsewhere, so it points the way the face's colour does.
inline void SaveColourExtractor(const std::string& base) {
  std::vector<float> weights(512 * 3, 0.0f);
  for (int c = 0; c < 3; ++c) weights[static_cast<size_t>(c * 3 + c)] = 1.0f;
  face_test::ModelWriter writer;
  writer.Input("input", 112, 112, 3)
      .GlobalPooling("input", "pooled", true)
      .InnerProduct("pooled", "embedding", 512, weights);
  writer.Save(base);
}

// A photo of one colour (B, G, R); its extension chooses the encoding.
inline void WritePhoto(const std::string& path, const cv::Scalar& bgr, int width = 320,
                       int height = 240) {
  cv::imwrite(path, cv::Mat(height, width, CV_8UC3, bgr));
}

inline const cv::Scalar kRed(30, 30, 220);
inline const cv::Scalar kBlue(220, 30, 30);

}  // namespace test
}  // namespace kovis
}  // namespace qoral
