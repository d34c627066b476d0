/*
 * Exercises the engine back end through a small owner class, from choosing an engine by model file
 * to loading, running and releasing it. Most tests write a tiny echo model into a temporary
 * directory, create the owner from it and compare outputs with values worked out by hand. Failures
 * are checked twice, by the exception and by the text in the captured log. That log is shared
 * between tests, so the fixture empties it before each one.
 */
#include "engine_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine_test_support.h"
#include "face_test/temp_dir.h"

namespace qoral {
namespace kovis {
namespace {

using face_test::TempDir;
using test::CapturedLog;
using test::ExpectInvalidArgument;
using test::ExpectRuntimeError;

// The temporary stream is closed at the end of the statement, so the one-byte file is complete on
// disk when the next line looks for it.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// An owner the way detectors and face models are: it derives from the back end.
class EchoOwner : public EngineBackend {
 public:
  // Fixes everything but the path and the channel order, so tests can rely on one 8 x 8 input
  // named data with three channels and on the outputs echo and avg.
  bool Create(const std::string& path, InputChannelOrder order = InputChannelOrder::kBgr) {
    return CreateEngine(NeuralEngineType::kAuto, "EchoModel", path, {"data"}, {"echo", "avg"},
                        /*width=*/8, /*height=*/8, /*channels=*/3, order, /*padValue=*/0);
  }
  // Changes the recorded type alone and makes no engine, which lets the pitch test try a type that
  // InitEngine refuses.
  void SetEngineTypeForTest(NeuralEngineType type) { engineType = type; }
};

class EngineBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { CapturedLog::Get().Clear(); }
  // Declared before owner and therefore destroyed after it, so the model files outlast the engine
  // that was loaded from them.
  TempDir dir;
  EchoOwner owner;
};

TEST_F(EngineBackendTest, ModelFileExtensionNamesTheEngine) {
  Touch(dir / "pair.bin");
  Touch(dir / "pair.param");
  // This one has no .bin beside it, and the table expects kAuto for it: a .param file by itself
  // does not make an ncnn model.
  Touch(dir / "half.param");
  // The directory name holds the last dot of set.2/face_lmk, so cutting the path there leaves set,
  // and set.bin and set.param next to the directory decide the answer.
  std::filesystem::create_directory(dir / "set.2");
  Touch(dir / "set.bin");
  Touch(dir / "set.param");
  struct Case {
    std::string path;
    NeuralEngineType type;
  };
  const Case cases[] = {
      {dir / "face.onnx", NeuralEngineType::kOnnx},
      {dir / "face.engine", NeuralEngineType::kTensorRt},
      {dir / "face.mnn", NeuralEngineType::kMnn},
      {dir / "face.ONNX", NeuralEngineType::kAuto},  // exact, case-sensitive
      {dir / "pair.param", NeuralEngineType::kNcnn},
      {dir / "pair.bin", NeuralEngineType::kNcnn},
      {dir / "pair.anything", NeuralEngineType::kNcnn},
      {dir / "half.param", NeuralEngineType::kAuto},
      {dir / "set.2/face_lmk", NeuralEngineType::kNcnn},  // base ends at the directory's dot
      {"models/face", NeuralEngineType::kAuto},           // no dot: the whole path is both
      {"onnx", NeuralEngineType::kOnnx},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ParseModelExtForEngineType(c.path), c.type);
  }
}

TEST_F(EngineBackendTest, EngineChoiceByTypeAndModelFile) {
  test::WriteEchoModel(dir / "echo");
  // The files hold a single byte each. That is enough because InitEngine is expected to choose an
  // engine without loading the model.
  for (const char* name : {"m.onnx", "m.mnn", "m.engine", "m.txt"}) Touch(dir / name);
  struct Case {
    NeuralEngineType requested;
    std::string path;
    bool created;
    // The number expected in the error text when no engine is made. For kAuto it is the type
    // derived from the file, so m.onnx logs 2; the rows with created set to true do not use it.
    int loggedType;
  };
  // The rows show the precedence: an explicit type beats the extension, as with kNcnn for m.onnx,
  // while kAuto follows the extension and falls back to ncnn when the file tells nothing.
  const Case cases[] = {
      {NeuralEngineType::kAuto, dir / "echo.param", true, 0},
      {NeuralEngineType::kAuto, dir / "m.txt", true, 0},
      {NeuralEngineType::kAuto, dir / "nothing_here", true, 0},
      {NeuralEngineType::kNcnn, dir / "m.onnx", true, 0},
      {NeuralEngineType::kAuto, dir / "m.onnx", false, 2},
      {NeuralEngineType::kAuto, dir / "m.mnn", false, 5},
      {NeuralEngineType::kAuto, dir / "m.engine", false, 8},
      {NeuralEngineType::kOnnx, dir / "echo.param", false, 2},
      {NeuralEngineType::kTensorRt, dir / "echo.param", false, 8},
      {static_cast<NeuralEngineType>(6), dir / "echo.param", false, 6},
      {NeuralEngineType::kNone, dir / "echo.param", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " as " + std::to_string(static_cast<int>(c.requested)));
    CapturedLog::Get().Clear();
    // A new owner for each row, since an engine made by one row would otherwise still be there
    // when the next one expects a failure.
    EchoOwner fresh;
    if (c.created) {
      fresh.InitEngine(c.requested, "Model", c.path);
      EXPECT_EQ(fresh.GetEngineType(), NeuralEngineType::kNcnn);
    } else {
      ExpectInvalidArgument([&] { fresh.InitEngine(c.requested, "Model", c.path); },
                            "Invalid engine type assigined.");
      EXPECT_TRUE(CapturedLog::Get().HasBoth(
          "error", "No available engine assigned, engineType: " + std::to_string(c.loggedType)));
      EXPECT_EQ(fresh.GetEngineType(), NeuralEngineType::kNone);
    }
  }
}

TEST_F(EngineBackendTest, NoneKeepsAnEngineMadeEarlier) {
  test::WriteEchoModel(dir / "echo");
  ASSERT_TRUE(owner.Create(dir / "echo"));
  // The owner already holds an engine, so kNone does not throw here as it does for a new owner.
  // The recorded type changes, yet the output names still come from the earlier engine.
  owner.InitEngine(NeuralEngineType::kNone, "Renamed", dir / "echo");
  EXPECT_EQ(owner.GetEngineType(), NeuralEngineType::kNone);
  EXPECT_EQ(owner.GetOutputNames(), (std::vector<std::string>{"echo", "avg"}));
}

TEST_F(EngineBackendTest, ModelIsCreatedBoundAndRunFromItsPath) {
  test::WriteEchoModel(dir / "echo");
  ASSERT_TRUE(owner.Create(dir / "echo.param"));
  EXPECT_TRUE(CapturedLog::Get().HasBoth("info", "Create Model EchoModel"));
  EXPECT_EQ(owner.GetEngineType(), NeuralEngineType::kNcnn);
  EXPECT_EQ(owner.GetModelInputW(), 8u);
  EXPECT_EQ(owner.GetModelInputH(), 8u);
  EXPECT_EQ(owner.GetOutputNames(), (std::vector<std::string>{"echo", "avg"}));
  EXPECT_EQ(owner.GetModelOutputSize("avg"), (std::vector<uint32_t>{1, 1, 1, 3}));
  // Three channels of 8 x 8 values, the same extents as the network input, which is why single
  // pixels can be looked up in this output further down.
  EXPECT_EQ(owner.GetModelOutputSize("echo"), (std::vector<uint32_t>{3, 3, 8, 8}));
  EXPECT_TRUE(owner.GetModelOutputSize("boxes").empty());
  EXPECT_EQ(owner.GetEngineOutput("avg", 0), nullptr);  // nothing run yet

  // A 32 x 16 BGR picture whose right half is brighter; the region keeps the
  // left half only, which fills the top half of the input.
  cv::Mat bgr(16, 32, CV_8UC3, cv::Scalar(10, 20, 30));
  bgr.colRange(16, 32).setTo(cv::Scalar(200, 200, 200));
  const std::vector<float> mean = {10, 10, 10};
  const std::vector<float> norm = {0.5f, 0.5f, 0.5f};
  int usedWidth = 0;
  int usedHeight = 0;
  // The 16 x 16 region is scaled by 0.5 to 8 x 8, so the used size equals the whole input and no
  // padding enters the averages.
  ASSERT_TRUE(owner.SetEngineInput(bgr.data, TensorDesc("data", {3, 16, 32}),
                                   cv::Rect(0, 0, 16, 16), ColorFormat::kBgr, mean.data(),
                                   norm.data(), usedWidth, usedHeight));
  EXPECT_EQ(usedWidth, 8);
  EXPECT_EQ(usedHeight, 8);
  ASSERT_TRUE(owner.RunEngine());
  // Channel order BGR: tensor channels are B, G, R again.
  const float* avg = owner.GetEngineOutput("avg", 0, 3);
  ASSERT_NE(avg, nullptr);
  // Each value is (pixel - mean) * norm: blue (10 - 10) * 0.5 = 0, green (20 - 10) * 0.5 = 5 and
  // red (30 - 10) * 0.5 = 10. A bright pixel from outside the region would raise all three.
  EXPECT_FLOAT_EQ(avg[0], 0.f);
  EXPECT_FLOAT_EQ(avg[1], 5.f);
  EXPECT_FLOAT_EQ(avg[2], 10.f);

  // The whole picture: 32 x 16 fills the top 8 x 4 of the input.
  ASSERT_TRUE(owner.SetEngineInput(bgr.data, TensorDesc("data", {3, 16, 32}), ColorFormat::kBgr,
                                   nullptr, nullptr, usedWidth, usedHeight));
  EXPECT_EQ(usedWidth, 8);
  EXPECT_EQ(usedHeight, 4);
  ASSERT_TRUE(owner.RunEngine());
  // Without mean and norm the values are plain pixel levels. The 64 is one 8 x 8 channel, so index
  // 4 * 8 is the first value of row 4, just under the picture.
  const float* blue = owner.GetEngineOutput("echo", 0, 64);
  EXPECT_FLOAT_EQ(blue[0], 10.f);     // left half of row 0
  EXPECT_FLOAT_EQ(blue[7], 200.f);    // right half of row 0
  EXPECT_FLOAT_EQ(blue[4 * 8], 0.f);  // pad below the picture
}

TEST_F(EngineBackendTest, ReadingPastAnOutputIsRefused) {
  test::WriteEchoModel(dir / "echo");
  ASSERT_TRUE(owner.Create(dir / "echo"));
  const cv::Mat picture(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  int usedWidth = 0;
  int usedHeight = 0;
  owner.SetEngineInput(picture.data, TensorDesc("data", {3, 8, 8}), ColorFormat::kRgb, nullptr,
                       nullptr, usedWidth, usedHeight);
  ASSERT_TRUE(owner.RunEngine());
  // The last argument is how many values the caller means to read. Each output is tried at its
  // exact size and at one more: 3 and 4 for avg, 64 and 65 for a channel of echo.
  EXPECT_NE(owner.GetEngineOutput("avg", 0, 3), nullptr);
  ExpectRuntimeError([&] { owner.GetEngineOutput("avg", 0, 4); }, "Assertion error.");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "Output avg of model EchoModel holds 3 values"));
  EXPECT_NE(owner.GetEngineOutput("echo", 2, 64), nullptr);
  ExpectRuntimeError([&] { owner.GetEngineOutput("echo", 2, 65); }, "Assertion error.");
  // Valid indexes for echo are 0 to 2, one per channel. An index past the end raises
  // std::out_of_range, a different type from the assertion used for a count that is too large.
  EXPECT_THROW(owner.GetEngineOutput("echo", 3), std::out_of_range);
}

TEST_F(EngineBackendTest, CreateEngineTakesExactlyOneInput) {
  ExpectInvalidArgument(
      [&] {
        owner.CreateEngine(NeuralEngineType::kAuto, "Two", dir / "x", {"a", "b"}, {"out"}, 8, 8, 3,
                           InputChannelOrder::kRgb, 0);
      },
      "Only support one input in this function, current size is 2");
  // The input count is refused before any engine is made, so the owner is still in its initial
  // state and running it must fail too.
  EXPECT_EQ(owner.GetEngineType(), NeuralEngineType::kNone);
  ExpectRuntimeError([&] { owner.RunEngine(); }, "Assertion error.");
}

TEST_F(EngineBackendTest, BindingRejectsInconsistentLists) {
  test::WriteEchoModel(dir / "echo");
  // Makes the engine without binding it, so that every BindEngineParams call below is a first
  // binding attempt or follows a rejected one.
  owner.InitEngine(NeuralEngineType::kNcnn, "EchoModel", dir / "echo");
  const TensorDesc desc("data", {3, 8, 8});
  const auto rgb = InputChannelOrder::kRgb;
  struct Case {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<TensorDesc> descs;
    std::vector<InputChannelOrder> orders;
    std::string message;
  };
  // The row with two input names also has too few channel orders, but expects the descriptor
  // message, so the descriptor count has to be compared first.
  const Case cases[] = {
      {{}, {"echo"}, {desc}, {rgb}, "Input names cannot be empty"},
      {{"data"}, {}, {desc}, {rgb}, "Output names cannot be empty"},
      {{"data", "mask"},
       {"echo"},
       {desc},
       {rgb},
       "Input names count (2) does not match input descriptors count (1)"},
      {{"data"},
       {"echo"},
       {desc},
       {rgb, rgb, rgb},
       "Input channel orders count (3) does not match input names count (1)"},
  };
  for (const Case& c : cases) {
    ExpectInvalidArgument(
        [&] {
          owner.BindEngineParams(dir / "echo", c.inputs, c.outputs, c.descs, {}, c.orders, 0);
        },
        c.message);
  }
  // Runs on the same owner after all the rejected calls: a refused binding must not stop a correct
  // one from succeeding.
  EXPECT_TRUE(owner.BindEngineParams(dir / "echo", {"data"}, {"echo"}, {desc}, {}, {rgb}, 0));
}

TEST_F(EngineBackendTest, ModelThatCannotBeLoadedFailsTheSetUp) {
  ExpectInvalidArgument([&] { owner.Create(dir / "missing"); }, "Engine Initialization Failed");
  EXPECT_TRUE(
      CapturedLog::Get().HasBoth("error", "Model path " + (dir / "missing") + " does not exist!"));
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "Initialize Failed"));
  // The engine stays owned, bound but not loaded.
  EXPECT_EQ(owner.GetEngineType(), NeuralEngineType::kNcnn);
  EXPECT_EQ(owner.GetOutputNames(), (std::vector<std::string>{"echo", "avg"}));

  test::WriteEchoModel(dir / "broken");
  // Replaces the valid .param but keeps the .bin, so the files are found and the failure has to
  // come from the unknown layer type while loading.
  std::ofstream(dir / "broken.param") << "7767517\n1 1\nNoSuchLayer l 0 1 data\n";
  EchoOwner broken;
  ExpectInvalidArgument([&] { broken.Create(dir / "broken"); }, "Engine Initialization Failed");

  for (const char* name : {"face.onnx", "face.mnn", "face.engine"}) {
    SCOPED_TRACE(name);
    // The file exists, so the error can't be about a missing path; it comes from the engine type
    // derived from the extension.
    Touch(dir / name);
    EchoOwner other;
    ExpectInvalidArgument([&] { other.Create(dir / name); }, "Invalid engine type assigined.");
  }
}

TEST_F(EngineBackendTest, WrongOutputNameFailsTheLoad) {
  test::WriteEchoModel(dir / "echo");
  ExpectInvalidArgument(
      [&] {
        owner.CreateEngine(NeuralEngineType::kAuto, "EchoModel", dir / "echo", {"data"},
                           {"scores"}, 8, 8, 3, InputChannelOrder::kRgb, 0);
      },
      "Engine Initialization Failed");
  EXPECT_TRUE(
      CapturedLog::Get().HasBoth("error", "Model " + (dir / "echo") + " has no blob named scores"));
  // Asking for the misnamed output after the failed load gives null rather than an exception.
  EXPECT_EQ(owner.GetEngineOutput("scores", 0), nullptr);
}

TEST_F(EngineBackendTest, ReleasedEngineGivesNothingAndCannotRun) {
  const auto system = spdlog::get("SYSTEM");
  test::WriteEchoModel(dir / "echo");
  ASSERT_TRUE(owner.Create(dir / "echo"));
  EXPECT_EQ(spdlog::get("SYSTEM"), system);  // an existing logger is kept
  // Runs once and reads an output before the release, so the null pointer expected afterwards is
  // the effect of ReleaseEngine and not of a model that never ran.
  ASSERT_TRUE(owner.RunEngine());
  ASSERT_NE(owner.GetEngineOutput("avg", 0), nullptr);

  ASSERT_TRUE(owner.ReleaseEngine());
  EXPECT_EQ(owner.GetEngineOutput("avg", 0), nullptr);
  EXPECT_TRUE(owner.GetOutputNames().empty());
  EXPECT_EQ(owner.GetModelInputW(), 0u);
  EXPECT_EQ(owner.GetModelInputH(), 0u);
  EXPECT_TRUE(owner.GetModelOutputSize("avg").empty());
  // Getters answer a released owner with null, zero or an empty list, whereas running it or giving
  // it input raises an error. Callers have to create the engine again first.
  ExpectRuntimeError([&] { owner.RunEngine(); }, "Assertion error.");
  EXPECT_TRUE(
      CapturedLog::Get().HasBoth("error", "RunEngine called before CreateEngine/InitEngine"));

  const cv::Mat picture(8, 8, CV_8UC3);
  int usedWidth = 0;
  int usedHeight = 0;
  ExpectRuntimeError(
      [&] {
        owner.SetEngineInput(picture.data, TensorDesc("data", {3, 8, 8}), ColorFormat::kRgb,
                             nullptr, nullptr, usedWidth, usedHeight);
      },
      "Assertion error.");
}

TEST_F(EngineBackendTest, PitchIsAlignedOnlyForEngineKindSix) {
  // The owner never creates an engine in this test: the result depends on the recorded type. For
  // type 6, 13 is rounded up to 16, while 16 and 0 are already aligned and stay as they are.
  EXPECT_EQ(owner.CalculatePitchDimension(13, 0), 13u);
  owner.SetEngineTypeForTest(NeuralEngineType::kNcnn);
  EXPECT_EQ(owner.CalculatePitchDimension(13, 0), 13u);
  owner.SetEngineTypeForTest(static_cast<NeuralEngineType>(6));
  EXPECT_EQ(owner.CalculatePitchDimension(13, 0), 16u);
  EXPECT_EQ(owner.CalculatePitchDimension(16, 0), 16u);
  EXPECT_EQ(owner.CalculatePitchDimension(0, 0), 0u);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
