// Synthetic attribute networks of a real network's shape and cost for the benchmarks: strided
// 3 x 3 convolutions, a global mean, then fully connected heads, all of fixed random weights.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "face_test/model_writer.h"

namespace ondra_bench {

// One generator for every benchmark value, so that each run builds the same networks.
inline std::mt19937& BenchRandom() {
  static std::mt19937 generator(7);
  return generator;
}

inline std::vector<float> RandomValues(size_t count, float scale) {
  std::uniform_real_distribution<float> value(-scale, scale);
  std::vector<float> values(count);
  for (float& v : values) v = value(BenchRandom());
  return values;
}

// Strided 3 x 3 convolutions from `in`; returns the last blob.
inline std::string ConvolutionStack(face_test::ModelWriter* model, const std::string& in,
                                    int channels, const std::vector<int>& widths, int stride) {
  std::string blob = in;
  for (size_t i = 0; i < widths.size(); ++i) {
    const std::string out = in + "_conv" + std::to_string(i);
    model->Convolution(blob, out, widths[i], 3, stride, 1,
                       RandomValues(static_cast<size_t>(widths[i]) * channels * 9, 0.05f));
    blob = out;
    channels = widths[i];
  }
  return blob;
}

// Input, convolutions, global mean, then one fully connected head per entry of `heads`. Blob 0 is
// the input; the heads are the last blobs, in order.
inline face_test::ModelWriter HeadNetwork(int input_channels, const std::vector<int>& widths,
                                          int stride, const std::vector<int>& heads) {
  face_test::ModelWriter model;
  model.Input("data");
  const std::string features = ConvolutionStack(&model, "data", input_channels, widths, stride);
  model.GlobalPooling(features, "pooled", true);
  std::vector<std::string> copies;
  for (size_t h = 0; h < heads.size(); ++h) copies.push_back("pooled" + std::to_string(h));
  if (heads.size() > 1) model.Split("pooled", copies);
  for (size_t h = 0; h < heads.size(); ++h) {
    model.InnerProduct(heads.size() > 1 ? copies[h] : "pooled", "head" + std::to_string(h),
                       heads[h], RandomValues(static_cast<size_t>(heads[h]) * widths.back(), 0.1f));
  }
  return model;
}

// Blobs of HeadNetwork: input, one per convolution, the mean, its copies (when more than one
// head), then the heads.
inline int FirstHeadBlob(size_t convolutions, size_t heads) {
  return static_cast<int>(1 + convolutions + 1 + (heads > 1 ? heads : 0));
}

}  // namespace ondra_bench
