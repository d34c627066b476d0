/*
 * Drives NcnnFaceAttrIe directly, without the extractor on top of it. Each test writes a small
 * network and its descriptions, loads them into a FaceAttrModelDesc and hands that, with a
 * configuration, to Initialize. One of the inference calls then takes a frame with a rectangle, a
 * warp or both, and the results of that run are read back through GetOutputs and GetOutputLengths.
 * The remaining checks cover refused calls and the thread count, which has to be in force when the
 * network is loaded.
 */
#include "ondra/attribute_engine/ncnn/ncnn_face_attr_ie.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hv_utility/logging/test/log_capture.h"
#include "ondra/attribute_engine/face_attr_model_desc.h"
#include "ondra/attribute_engine/test/attr_model_folder.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "hv_utility/logging/test/log_capture.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::CropRect;
using HVF::Frame;
using HVF::NcnnFaceAttrIe;
using HVF::WarpParameters;
using ondra_test::LogCapture;

class NcnnFaceAttrIeTest : public ::testing::Test {
 protected:
  // The description files must be on disk before desc_ is initialised, since it reads them there.
  // ie_ is left uninitialised so that a test can check that state first.
  void SetUp() override {
    // The input index carries a leading blank and a plus sign on purpose: it still has to be read
    // as blob 0.
    Json::Reader().parse(R"({"input_name": " +0", "output_name_list": ["1"]})",
                         folder_.ie_desc()["M"]);
    Json::Reader().parse(R"({"face_size": [16, 24]})", folder_.general_desc()["M"]);
    folder_.WriteDescriptions();
    face_test::ModelWriter model;
    // With false the pooling takes the maximum of each channel instead of the mean, so a small
    // bright spot is enough to decide the output.
    model.Input("data").GlobalPooling("data", "max", false);
    folder_.WriteNetwork("M", model);
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    ASSERT_TRUE(desc_.Initialize(folder_.ie_folder(), folder_.general_folder(), "M"));
  }

  ondra_test::AttrModelFolder folder_;
  HVF::FaceAttrModelDesc desc_;
  HVF::HVFConfig config_{};
  // Declared last, so it is destroyed before the description and the configuration whose addresses
  // it was given.
  NcnnFaceAttrIe ie_;
};

TEST_F(NcnnFaceAttrIeTest, RunsOneItemOnEveryPath) {
  ASSERT_TRUE(ie_.Initialize(&desc_, &config_)) << "a thread count of 0 takes every hardware one";
  EXPECT_EQ(ie_.GetIeFolderName(), "nn");
  EXPECT_EQ(ie_.GetBatchSize(), 1u);

  cv::Mat picture(60, 60, CV_8UC3, cv::Scalar(10, 20, 30));
  // The corner patch is brighter than the rest in each channel, so the maxima are its values: B
  // 200, G 150, R 100, which RGB input returns as {100, 150, 200}.
  picture(cv::Rect(0, 0, 5, 5)).setTo(cv::Scalar(200, 150, 100));
  auto frame = ondra_test::FrameHolding(picture);
  Frame* frames[] = {frame.get()};
  CropRect rect{0, 0, 60, 60};
  // A 2 x 3 matrix, row by row: x' = x and y' = y. The bright corner therefore stays at the origin
  // and inside the warped input.
  WarpParameters identity{{1, 0, 0, 0, 1, 0}};

  ASSERT_TRUE(ie_.InferenceByCrop(frames, &rect, 1));
  ASSERT_EQ(ie_.GetOutputLengths(), std::vector<uint32_t>{3});
  // Maximum of each channel, in RGB order by default.
  EXPECT_FLOAT_EQ(ie_.GetOutputs()[0][0], 100.0f);
  EXPECT_FLOAT_EQ(ie_.GetOutputs()[0][2], 200.0f);

  ASSERT_TRUE(ie_.InferenceByWarp(frames, &identity, 1));
  EXPECT_FLOAT_EQ(ie_.GetOutputs()[0][1], 150.0f);

  CropRect patch{0, 0, 8, 8};
  ASSERT_TRUE(ie_.InferenceByWarpAndCrop(frames, &patch, &identity, 24, 16, 1));
  // This path feeds a gray patch, so pooling yields one value where the colour paths yield three.
  // The lengths describe the latest run and change from path to path.
  ASSERT_EQ(ie_.GetOutputLengths(), std::vector<uint32_t>{1});

  ASSERT_TRUE(ie_.InferenceByWarpAndEclipseNormalize(frames, &identity, 24, 16, 1));
  EXPECT_EQ(ie_.GetOutputLengths(), std::vector<uint32_t>{1});

  std::vector<uint32_t> lengths;
  // Asks for the output lengths without a frame: given three channels, pooling answers with three
  // values.
  ASSERT_TRUE(ie_.ProbeOutputLengths(3, &lengths));
  EXPECT_EQ(lengths, std::vector<uint32_t>{3});
}

// ncnn fixes the threading of its convolutions when the weights load and
// complains on every run whose thread count differs; the engine's count must
// therefore be set before the network is loaded.
TEST_F(NcnnFaceAttrIeTest, TheThreadCountHoldsFromTheLoadOn) {
  face_test::ModelWriter model;
  // Sixteen 3 x 3 filters over three channels need 16 * 3 * 3 * 3 = 432 weights. The convolution
  // adds a blob, so the pooled output moves from index 1 to 2.
  model.Input("data")
      .Convolution("data", "conv", 16, 3, 1, 1, std::vector<float>(16 * 3 * 3 * 3, 0.01f))
      .GlobalPooling("conv", "max", false);
  folder_.WriteNetwork("M", model);
  Json::Reader().parse(R"({"input_name": " +0", "output_name_list": ["2"]})",
                       folder_.ie_desc()["M"]);
  folder_.WriteDescriptions();
  // SetUp has already loaded the earlier description, so it is read again to pick up the new
  // output index.
  ASSERT_TRUE(desc_.Initialize(folder_.ie_folder(), folder_.general_folder(), "M"));
  auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(40, 40, 80));
  Frame* frames[] = {frame.get()};
  CropRect rect{0, 0, 40, 40};
  // Each count gets an engine of its own, because the count is tied to loading the network.
  for (const uint32_t threads : {1u, 3u}) {
    config_.threadCount = threads;
    NcnnFaceAttrIe ie;
    ASSERT_TRUE(ie.Initialize(&desc_, &config_)) << threads;
    // Starts after Initialize, so only what the runs print is searched. There are two runs because
    // the complaint would come with each of them.
    hv_utility::testing::StderrCapture capture;
    ASSERT_TRUE(ie.InferenceByCrop(frames, &rect, 1)) << threads;
    ASSERT_TRUE(ie.InferenceByCrop(frames, &rect, 1)) << threads;
    EXPECT_EQ(capture.Take().find("will use load-time value"), std::string::npos) << threads;
    EXPECT_EQ(ie.GetOutputLengths(), std::vector<uint32_t>{16}) << threads;
  }
}

// Every path checks the initialised flag and the count before it touches a frame.
TEST_F(NcnnFaceAttrIeTest, EveryPathChecksStateAndCountFirst) {
  auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(40, 40, 80));
  // Two real frames, rectangles and warps back the count of 2, so a path that failed to refuse it
  // would still read valid entries.
  Frame* frames[] = {frame.get(), frame.get()};
  CropRect rects[2] = {{0, 0, 40, 40}, {0, 0, 40, 40}};
  WarpParameters warps[2] = {{{1, 0, 0, 0, 1, 0}}, {{1, 0, 0, 0, 1, 0}}};
  // The lambdas refer to ie_ itself, so the same four calls can be repeated before Initialize,
  // after it and after Finalize.
  const std::vector<std::function<bool(uint32_t)>> paths = {
      [&](uint32_t n) { return ie_.InferenceByWarp(frames, warps, n); },
      [&](uint32_t n) { return ie_.InferenceByCrop(frames, rects, n); },
      [&](uint32_t n) { return ie_.InferenceByWarpAndCrop(frames, rects, warps, 40, 40, n); },
      [&](uint32_t n) { return ie_.InferenceByWarpAndEclipseNormalize(frames, warps, 40, 40, n); },
  };
  {
    LogCapture log;
    for (const auto& path : paths) EXPECT_FALSE(path(1));
    EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 4);
  }
  ASSERT_TRUE(ie_.Initialize(&desc_, &config_));
  // The batch size is 1, so 0 is too few and 2 too many; each of the four paths has to name the
  // count it refused.
  for (uint32_t count : {0u, 2u}) {
    LogCapture log;
    for (const auto& path : paths) EXPECT_FALSE(path(count));
    EXPECT_EQ(log.Count("invalid frame count = " + std::to_string(count), hv_utility::LS_ERROR), 4);
    // Nothing reached the frame.
    EXPECT_FALSE(log.Contains("w= "));
  }
  // Finalize takes the engine back to the state before Initialize, so a valid count of 1 is
  // refused again.
  ASSERT_TRUE(ie_.Finalize());
  LogCapture log;
  EXPECT_FALSE(paths[0](1));
  EXPECT_TRUE(log.Contains("non-inited"));
}

TEST_F(NcnnFaceAttrIeTest, AFrameOperationThatFailsFailsTheInference) {
  ASSERT_TRUE(ie_.Initialize(&desc_, &config_));
  auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(40, 40, 80));
  Frame* frames[] = {frame.get()};
  // The rectangle starts at (50, 50), beyond the 40 x 40 frame, so there is nothing to crop. Both
  // the failing frame operation and the task around it are expected in the log.
  CropRect outside{50, 50, 10, 10};
  LogCapture log;
  EXPECT_FALSE(ie_.InferenceByCrop(frames, &outside, 1));
  EXPECT_TRUE(log.Contains("failed in frame->CropNcnnMat"));
  EXPECT_TRUE(log.Contains("failed in RunTask"));
}

// The runtime fixes the thread count of some convolutions when it loads them; the configured count
// has to be in place by then, or those layers keep running on every core and say so.
TEST(NcnnFaceAttrIeThreadTest, TheConfiguredThreadCountIsSetBeforeLoading) {
  ondra_test::AttrModelFolder folder;
  // Blob 0 is the input, 1 to 3 are the convolutions and 4 is the pooled mean.
  Json::Reader().parse(R"({"input_name": "0", "output_name_list": ["4"]})", folder.ie_desc()["C"]);
  Json::Reader().parse(R"({"face_size": [48, 48]})", folder.general_desc()["C"]);
  folder.WriteDescriptions();
  face_test::ModelWriter model;
  // Each convolution takes as many channels as the one before it gives, 3, 16, 32 and then 64, and
  // its weight count is outputs * inputs * 9 for the 3 x 3 filters.
  model.Input("data")
      .Convolution("data", "conv0", 16, 3, 2, 1, std::vector<float>(16 * 3 * 9, 0.01f))
      .Convolution("conv0", "conv1", 32, 3, 2, 1, std::vector<float>(32 * 16 * 9, 0.01f))
      .Convolution("conv1", "conv2", 64, 3, 2, 1, std::vector<float>(64 * 32 * 9, 0.01f))
      .GlobalPooling("conv2", "mean", true);
  folder.WriteNetwork("C", model);
  HVF::FaceAttrModelDesc desc;
  ASSERT_TRUE(desc.Initialize(folder.ie_folder(), folder.general_folder(), "C"));
  HVF::HVFConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;
  config.threadCount = 1;
  NcnnFaceAttrIe ie;
  auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(48, 48, 80));
  Frame* frames[] = {frame.get()};
  CropRect rect{0, 0, 48, 48};

  // Started before Initialize, unlike the capture in the fixture's thread test, so messages
  // printed while loading are searched as well.
  hv_utility::testing::StderrCapture stderr_capture;
  ASSERT_TRUE(ie.Initialize(&desc, &config));
  ASSERT_TRUE(ie.InferenceByCrop(frames, &rect, 1));
  const std::string said = stderr_capture.Take();
  EXPECT_EQ(said.find("num_threads"), std::string::npos) << said;
}

}  // namespace
