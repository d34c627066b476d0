/*
 * Exercises an NcnnEngine on which no model load succeeds, so the checks cover descriptor, name
 * and frame bookkeeping and the errors of unsupported calls. A test provokes a failure through
 * ExpectRuntimeError, then looks for the matching line in the captured log. That log is one object
 * for the whole process, so the fixture empties it before each test; otherwise a line left by an
 * earlier test could satisfy a later check.
 */
#include "engine.h"

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "ncnn_engine.h"

namespace qoral {
namespace kovis {
namespace {

using test::CapturedLog;
using test::ExpectRuntimeError;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { CapturedLog::Get().Clear(); }
  NcnnEngine engine;
};

TEST_F(EngineTest, InputSizesComeFromTheInputDescriptors) {
  EXPECT_EQ(engine.GetModelInputSizeWidth(), 0u);
  EXPECT_EQ(engine.GetModelInputSizeHeight(), 0u);
  EXPECT_EQ(engine.GetModelInputSizeChannel(), 0u);
  EXPECT_EQ(engine.GetModelInputSizeWidth(0), 0u);

  // Extents are given as channel, height, width. Three different values make a swapped pair show
  // up, and index 1, one past the only descriptor, must give 0 instead of an error.
  ASSERT_TRUE(engine.SetModelInputDesc({TensorDesc("data", {3, 112, 96})}));
  EXPECT_EQ(engine.GetModelInputSizeWidth(), 96u);
  EXPECT_EQ(engine.GetModelInputSizeHeight(), 112u);
  EXPECT_EQ(engine.GetModelInputSizeChannel(), 3u);
  EXPECT_EQ(engine.GetModelInputSizeWidth(0), 96u);
  EXPECT_EQ(engine.GetModelInputSizeHeight(0), 112u);
  EXPECT_EQ(engine.GetModelInputSizeChannel(0), 3u);
  EXPECT_EQ(engine.GetModelInputSizeWidth(1), 0u);
  EXPECT_EQ(engine.GetModelInputSizeHeight(1), 0u);
  EXPECT_EQ(engine.GetModelInputSizeChannel(1), 0u);
}

TEST_F(EngineTest, EmptyInputDescriptorListIsAnAssertion) {
  ExpectRuntimeError([&] { engine.SetModelInputDesc({}); }, "Assertion error.");
  EXPECT_TRUE(
      CapturedLog::Get().HasBoth("error", "SetModelInputDesc: empty tensor descs are not valid"));
}

TEST_F(EngineTest, OutputSizeIsLookedUpByName) {
  engine.SetModelOutputDesc({TensorDesc("boxes", {1, 1, 100, 4}), TensorDesc("scores", {2, 7})});
  EXPECT_EQ(engine.GetOutputSize("boxes"), (std::vector<uint32_t>{1, 1, 100, 4}));
  EXPECT_EQ(engine.GetOutputSize("scores"), (std::vector<uint32_t>{2, 7}));
  ExpectRuntimeError([&] { engine.GetOutputSize("landmarks"); }, "failed to get output size");
}

TEST_F(EngineTest, IndexOfGivesTheFirstMatch) {
  const std::vector<std::string> names{"input", "mask", "input"};
  EXPECT_EQ(Engine::IndexOf(names, "input"), 0);
  EXPECT_EQ(Engine::IndexOf(names, "mask"), 1);
  // Matching is case-sensitive, and -1 stands for no match, so a caller has to test for it before
  // using the result as an index.
  EXPECT_EQ(Engine::IndexOf(names, "Input"), -1);
  EXPECT_EQ(Engine::IndexOf({}, "input"), -1);
}

TEST_F(EngineTest, BindingNamesSizesTheFrameList) {
  engine.BindInputOutputNames({"a", "b", "c"}, {"out"});
  EXPECT_EQ(engine.GetInferFrames().size(), 3u);
  EXPECT_EQ(engine.GetInputNames(), (std::vector<std::string>{"a", "b", "c"}));
  // Binding again replaces the earlier names. The frame list shrinks from 3 to 1 because it
  // follows the number of inputs, not the two outputs.
  engine.BindInputOutputNames({"a"}, {"out", "aux"});
  EXPECT_EQ(engine.GetInferFrames().size(), 1u);
  EXPECT_EQ(engine.GetOutputNames(), (std::vector<std::string>{"out", "aux"}));
}

TEST_F(EngineTest, OperationsNoEngineProvides) {
  ExpectRuntimeError([&] { engine.GetCompactOutputBuffer("out", 0); }, "Not implemented yet.");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("info", "GetCompactOutputBuffer: Not implemented yet."));

  ExpectRuntimeError(
      [&] {
        engine.SetDynamicInferShape({TensorDesc("data", {3, 4, 4})});
      },
      "Not implemented yet.");
  // These lines go to "CONSOLE" and "CV", so HasBoth, which looks in "CONSOLE" and "SYSTEM",
  // cannot be used here.
  EXPECT_TRUE(CapturedLog::Get().Has("CONSOLE", "info", "SetDynamicInferShape: Not implemented"));
  EXPECT_TRUE(CapturedLog::Get().Has("CV", "info", "SetDynamicInferShape: Not implemented"));

  // Unlike the two calls above, this one reports failure through its return value and does not
  // throw.
  EXPECT_FALSE(engine.Initialize("model.param", NeuralEngineOption{}));
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
