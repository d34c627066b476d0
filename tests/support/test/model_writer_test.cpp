/*
 * Checks that networks written by ModelWriter load in ncnn and compute what their layers and
 * weights say. Each test saves a tiny model in a temporary folder, runs it through RunNet and
 * compares the output with values worked out by hand.
 */
#include "face_test/model_writer.h"
#include "face_test/temp_dir.h"

#include <gtest/gtest.h>
#include <net.h>

namespace face_test {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. An empty input
// means that nothing is fed, as for a model without an input layer.
ncnn::Mat RunNet(const std::string& base, const ncnn::Mat& input, const char* output) {
  ncnn::Net net;
  EXPECT_EQ(net.load_param((base + ".param").c_str()), 0);
  EXPECT_EQ(net.load_model((base + ".bin").c_str()), 0);
  ncnn::Extractor ex = net.create_extractor();
  if (!input.empty()) ex.input("data", input);
  ncnn::Mat out;
  EXPECT_EQ(ex.extract(output, out), 0);
  // A deep copy, so the result does not depend on the net and extractor destroyed on return.
  return out.clone();
}

TEST(ModelWriter, ConstantOutputComesBackUnchanged) {
  TempDir dir;
  ModelWriter().MemoryData("scores", 3, 2, 0, {1, 2, 3, 4, 5, 6}).Save(dir / "const");
  ncnn::Mat out = RunNet(dir / "const", ncnn::Mat(), "scores");
  ASSERT_EQ(out.w, 3);
  ASSERT_EQ(out.h, 2);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out[i], static_cast<float>(i + 1));
}

TEST(ModelWriter, PoolingThenInnerProductGivesKnownValues) {
  TempDir dir;
  // Mean of each of 2 channels, then out0 = 2*m0 - m1 + 1, out1 = m1 + 0.5.
  ModelWriter()
      .Input("data")
      .GlobalPooling("data", "pooled", /*average=*/true)
      .InnerProduct("pooled", "fc", 2, {2, -1, 0, 1}, {1, 0.5f})
      .Save(dir / "fc");

  ncnn::Mat input(4, 4, 2);
  input.channel(0).fill(3.f);
  input.channel(1).fill(5.f);
  ncnn::Mat out = RunNet(dir / "fc", input, "fc");
  ASSERT_EQ(out.w, 2);
  // With means 3 and 5: 2*3 - 5 + 1 = 2, and 5 + 0.5 = 5.5.
  EXPECT_FLOAT_EQ(out[0], 2.f);
  EXPECT_FLOAT_EQ(out[1], 5.5f);
}

TEST(ModelWriter, ConvolutionAppliesChosenKernel) {
  TempDir dir;
  // A 1x1 kernel that doubles the single input channel, plus a bias of 1.
  ModelWriter()
      .Input("data")
      .Convolution("data", "conv", 1, 1, 1, 0, {2.f}, {1.f})
      .Save(dir / "conv");
  ncnn::Mat input(3, 3, 1);
  for (int i = 0; i < 9; ++i) input[i] = static_cast<float>(i);
  ncnn::Mat out = RunNet(dir / "conv", input, "conv");
  // A 1x1 kernel with stride 1 and no padding keeps all nine positions; input 4 becomes 9.
  ASSERT_EQ(out.w * out.h, 9);
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(out[i], 2.f * i + 1.f);
}

}  // namespace
}  // namespace face_test
