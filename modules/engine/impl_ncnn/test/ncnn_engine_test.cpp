/*
 * Drives the ncnn engine through small networks written to a temporary directory, so that expected
 * outputs can be worked out by hand. BindAndLoad binds names, descriptors and channel orders and
 * then initializes; RunOnColour goes on to feed a one-colour picture and run. Failures are checked
 * twice, by the return value or exception and by the message in a log that all tests share. That
 * log is cleared before each test, and again inside loops whose rounds could otherwise match an
 * earlier round's message.
 */
#include "ncnn_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../test/engine_test_support.h"
#include "face_test/model_writer.h"
#include "face_test/temp_dir.h"

namespace qoral {
namespace kovis {
namespace {

using face_test::ModelWriter;
using face_test::TempDir;
using test::CapturedLog;
using test::ExpectRuntimeError;

// Binds the way the engine owner does, then loads `modelPath`.
bool BindAndLoad(NcnnEngine& engine, const std::string& modelPath, std::vector<TensorDesc> inputs,
                 const std::vector<std::string>& outputs,
                 InputChannelOrder order = InputChannelOrder::kRgb) {
  std::vector<std::string> names;
  for (const TensorDesc& desc : inputs) names.push_back(desc.name);
  engine.SetName("test_model");
  engine.SetModelInputDesc(inputs);
  // Every input gets the same channel order. The binding calls come before Initialize because it
  // checks the bound names and sizes and already runs the network.
  engine.SetChannelOrders(std::vector<InputChannelOrder>(inputs.size(), order));
  engine.BindInputOutputNames(names, outputs);
  engine.AllocateInferFrame(0);
  return engine.Initialize(modelPath);
}

// Copies the values out, so a comparison does not depend on the engine's tensor staying alive.
std::vector<float> Plane(const float* data, size_t count) {
  return std::vector<float>(data, data + count);
}

class NcnnEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { CapturedLog::Get().Clear(); }
  TempDir dir;
  NcnnEngine engine;
};

TEST_F(NcnnEngineTest, ModelPathFindsThePairByItsBase) {
  test::WriteEchoModel(dir / "echo");
  // No model is put in this directory. The last path below is cut at the dot of "set.2", so what
  // gets loaded is the "set" pair beside it.
  std::filesystem::create_directory(dir / "set.2");
  test::WriteEchoModel(dir / "set");  // what a dot in a directory name points at
  // A dot in the temporary path itself would cut the extensionless "echo" there, and the test
  // would fail for a reason of its own.
  ASSERT_EQ(dir.path().string().find('.'), std::string::npos);
  for (const std::string& path :
       {dir / "echo.param", dir / "echo.bin", dir / "echo", dir / "set.2/face_lmk"}) {
    SCOPED_TRACE(path);
    NcnnEngine loaded;
    EXPECT_TRUE(BindAndLoad(loaded, path, {TensorDesc("data", {3, 4, 4})}, {"echo"}));
  }
}

TEST_F(NcnnEngineTest, MissingHalfOfThePairFails) {
  for (const char* missing : {".param", ".bin"}) {
    SCOPED_TRACE(missing);
    // Written anew each round, because the round before removed one half of the pair.
    test::WriteEchoModel(dir / "echo");
    std::filesystem::remove(dir / (std::string("echo") + missing));
    NcnnEngine loaded;
    CapturedLog::Get().Clear();
    EXPECT_FALSE(
        BindAndLoad(loaded, dir / "echo.param", {TensorDesc("data", {3, 4, 4})}, {"echo"}));
    EXPECT_TRUE(CapturedLog::Get().HasBoth(
        "error", "Model path " + (dir / "echo.param") + " does not exist!"));
  }
}

TEST_F(NcnnEngineTest, PairTheRuntimeCannotLoadFails) {
  // A description that is not one.
  test::WriteEchoModel(dir / "garbage");
  // Overwrites the description but leaves the weights, so the existence check passes and
  // load_param is the step that fails.
  std::ofstream(dir / "garbage.param") << "not a network\n";
  EXPECT_FALSE(BindAndLoad(engine, dir / "garbage", {TensorDesc("data", {3, 4, 4})}, {"echo"}));
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "Failed to load network description"));

  // Weights cut short: the convolution finds fewer values than it needs.
  test::WriteEchoModel(dir / "short");
  // The file still exists and the description is intact, which takes Initialize past load_param
  // and makes load_model fail.
  std::filesystem::resize_file(dir / "short.bin", 8);
  // A second engine, so that this load does not start from a net on which load_param has already
  // failed.
  NcnnEngine shortWeights;
  EXPECT_FALSE(BindAndLoad(shortWeights, dir / "short", {TensorDesc("data", {3, 4, 4})}, {"echo"}));
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "Failed to load network weights"));
}

TEST_F(NcnnEngineTest, OutputDescriptorsCarryTheRuntimeShape) {
  std::vector<float> cube(2 * 3 * 4);
  // The outputs are constants that do not depend on "data"; the input is there because the bound
  // input name must exist. Sizes are given as width, height, channels, with 0 for a dimension the
  // blob lacks.
  ModelWriter()
      .Input("data")
      .MemoryData("vec", 10, 0, 0, std::vector<float>(10, 1.f))
      .MemoryData("grid", 16, 100, 0, std::vector<float>(1600, 2.f))
      .MemoryData("cube", 2, 3, 4, cube)
      .Save(dir / "shapes");
  // Set before loading to show that Initialize rebuilds the descriptors; the lookup of "stale"
  // further down has to fail.
  engine.SetModelOutputDesc({TensorDesc("stale", {1, 1})});
  ASSERT_TRUE(BindAndLoad(engine, dir / "shapes", {TensorDesc("data", {3, 4, 4})},
                          {"vec", "grid", "cube"}));
  // Order is dims, channels, height, width: "grid" is 16 wide and 100 high without channels, hence
  // {2, 1, 100, 16}.
  EXPECT_EQ(engine.GetOutputSize("vec"), (std::vector<uint32_t>{1, 1, 1, 10}));
  EXPECT_EQ(engine.GetOutputSize("grid"), (std::vector<uint32_t>{2, 1, 100, 16}));
  EXPECT_EQ(engine.GetOutputSize("cube"), (std::vector<uint32_t>{3, 4, 3, 2}));
  ExpectRuntimeError([&] { engine.GetOutputSize("stale"); }, "failed to get output size");

  // The warm-up run already produced the outputs.
  EXPECT_EQ(Plane(engine.GetOutputBuffer("vec"), 10), std::vector<float>(10, 1.f));
  EXPECT_TRUE(CapturedLog::Get().HasBoth("info", "Initialize::test_model"));
}

// Loads the echo network with a 4 x 4 input "data" into `engine`.
void LoadEcho(NcnnEngine& engine, const TempDir& dir, InputChannelOrder order) {
  test::WriteEchoModel(dir / "echo");
  // A failed ASSERT in a helper returns from the helper alone; the calling test carries on.
  ASSERT_TRUE(
      BindAndLoad(engine, dir / "echo", {TensorDesc("data", {3, 4, 4})}, {"echo", "avg"}, order));
}

// Letter-boxes a 4 x 2 picture of one colour into the 4 x 4 input (rows 2 and
// 3 keep the pad value 0) and runs the network.
void RunOnColour(NcnnEngine& engine, const cv::Vec3b& rgb, const float* mean, const float* norm) {
  const cv::Mat picture(2, 4, CV_8UC3, cv::Scalar(rgb[0], rgb[1], rgb[2]));
  int usedWidth = 0;
  int usedHeight = 0;
  // The descriptor is channels, height, width. The picture is as wide as the input, so it keeps
  // its size of 4 x 2 and fills the two upper rows.
  engine.PrepareInputFrame(picture.data, TensorDesc("data", {3, 2, 4}), cv::Rect(),
                           ColorFormat::kRgb, usedWidth, usedHeight, mean, norm);
  ASSERT_EQ(usedWidth, 4);
  ASSERT_EQ(usedHeight, 2);
  ASSERT_TRUE(engine.Run());
}

// Null is how a caller leaves out mean or norm; an empty list in the table below stands for that.
const float* OrNull(const std::vector<float>& values) {
  return values.empty() ? nullptr : values.data();
}

TEST_F(NcnnEngineTest, ChannelOrderMeanAndNormReachTheNetwork) {
  struct Case {
    const char* label;
    InputChannelOrder order;
    std::vector<float> mean;
    std::vector<float> norm;
    std::vector<float> picture;  // channel values in tensor order
    std::vector<float> pad;
  };
  // For the colour {255, 0, 127} each expected value is (pixel - mean) * norm. "scaled" gives (255
  // - 127.5) * 0.5 = 63.75, and the pad value 0 gives -63.75. "swapped" lists the same results as
  // the first case with the first and last channels exchanged. With "mean only" the channels
  // become 255 - 100 = 155, 0 - 0 = 0 and 127 - 27 = 100.
  const Case cases[] = {
      {"mean and norm",
       InputChannelOrder::kRgb,
       {127, 127, 127},
       {1, 1, 1},
       {128, -127, 0},
       {-127, -127, -127}},
      {"mean only", InputChannelOrder::kRgb, {100, 0, 27}, {}, {155, 0, 100}, {-100, 0, -27}},
      {"norm only", InputChannelOrder::kRgb, {}, {2, 0.5f, 1}, {510, 0, 127}, {0, 0, 0}},
      {"neither", InputChannelOrder::kRgb, {}, {}, {255, 0, 127}, {0, 0, 0}},
      {"scaled",
       InputChannelOrder::kRgb,
       {127.5f, 127.5f, 127.5f},
       {0.5f, 0.5f, 0.5f},
       {63.75f, -63.75f, -0.25f},
       {-63.75f, -63.75f, -63.75f}},
      {"swapped",
       InputChannelOrder::kBgr,
       {127, 127, 127},
       {1, 1, 1},
       {0, -127, 128},
       {-127, -127, -127}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new engine per case, since the channel order is bound before loading.
    NcnnEngine echo;
    LoadEcho(echo, dir, c.order);
    RunOnColour(echo, {255, 0, 127}, OrNull(c.mean), OrNull(c.norm));
    for (int ch = 0; ch < 3; ++ch) {
      const std::vector<float> plane = Plane(echo.GetOutputBuffer("echo", ch), 16);
      // A plane is 4 x 4, so indexes 0 to 7 are the two picture rows and 8 to 15 the padding.
      for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(plane[i], i < 8 ? c.picture[ch] : c.pad[ch]) << "channel " << ch;
      }
      // Half of the plane is picture and half is padding, so the mean is their midpoint: (128 -
      // 127) / 2 = 0.5 for the first channel of the first case.
      EXPECT_FLOAT_EQ(echo.GetOutputBuffer("avg")[ch], (c.picture[ch] + c.pad[ch]) / 2);
    }
  }
}

TEST_F(NcnnEngineTest, UnknownChannelOrderOrInputNameFailsAtTheCopy) {
  // A value outside the enumerators. Loading still succeeds because Initialize does not look at
  // channel orders; the switch in FillInputTensor is the first to meet it.
  LoadEcho(engine, dir, static_cast<InputChannelOrder>(3));
  const cv::Mat picture(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  int usedWidth = 0;
  int usedHeight = 0;
  ExpectRuntimeError(
      [&] {
        engine.PrepareInputFrame(picture.data, TensorDesc("data", {3, 4, 4}), cv::Rect(),
                                 ColorFormat::kRgb, usedWidth, usedHeight, nullptr, nullptr);
      },
      "Not implemented yet.");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("info", "CopyFrameToInputBuffer: Not implemented yet."));

  // The name is looked up before the channel order is used, so this fails as an assertion although
  // the order is still the unknown one.
  ExpectRuntimeError([&] { engine.CopyFrameToInputBuffer("image", nullptr, nullptr); },
                     "Assertion error.");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "No input name as image"));
}

TEST_F(NcnnEngineTest, OperationsTheNcnnEngineDoesNotProvide) {
  LoadEcho(engine, dir, InputChannelOrder::kRgb);
  ExpectRuntimeError(
      [&] {
        engine.SetInferShape(TensorDesc("data", {3, 4, 4}));
      },
      "Not implemented yet.");
  ExpectRuntimeError([&] { engine.CopyFrameToInputBuffer("data", TensorDataType{}); },
                     "Not implemented yet.");
  ExpectRuntimeError([&] { engine.CopyBufferToInputBuffer("data"); }, "Not implemented yet.");
  // NcnnEngine does not override this one; the answer comes from the base class.
  ExpectRuntimeError([&] { engine.GetCompactOutputBuffer("echo", 0); }, "Not implemented yet.");
  for (const char* operation : {"SetInferShape", "CopyFrameToInputBuffer",
                                "CopyBufferToInputBuffer", "GetCompactOutputBuffer"}) {
    EXPECT_TRUE(
        CapturedLog::Get().HasBoth("info", std::string(operation) + ": Not implemented yet."));
  }
}

// Two float planes handed over as they are, through a 1 x 1 identity.
void WritePlanarEcho(const std::string& base) {
  ModelWriter().Input("data").Convolution("data", "echo", 2, 1, 1, 0, {1, 0, 0, 1}).Save(base);
}

TEST_F(NcnnEngineTest, PlanarFloatInputIsUsedInPlace) {
  WritePlanarEcho(dir / "planar");
  ASSERT_TRUE(BindAndLoad(engine, dir / "planar", {TensorDesc("data", {2, 2, 2})}, {"echo"},
                          InputChannelOrder::kPlanar));
  // Two planes of 2 x 2: 1 to 4 and 5 to 8. Four floats per plane need no padding, so the view
  // needs 4 * 1 + 4 = 8 floats and exactly fits. Subtracting 1 from the first plane and 2 from the
  // second gives 0 to 3 and 3 to 6.
  std::vector<float> planes = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<float> mean = {1, 2};
  ASSERT_TRUE(engine.PrepareInputFrame(planes.data(), TensorDesc("data", {2, 2, 2}),
                                       ColorFormat::kRgb, mean.data(), nullptr, false));
  ASSERT_TRUE(engine.Run());
  EXPECT_EQ(Plane(engine.GetOutputBuffer("echo", 0), 4), (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(Plane(engine.GetOutputBuffer("echo", 1), 4), (std::vector<float>{3, 4, 5, 6}));

  // Planes of 9 floats start at multiples of 4 in the runtime, so 18 floats
  // cannot hold two of them.
  NcnnEngine odd;
  // Loading works with this size, because the warm-up uses a tensor the engine allocates itself;
  // the frame is measured at the copy.
  ASSERT_TRUE(BindAndLoad(odd, dir / "planar", {TensorDesc("data", {2, 3, 3})}, {"echo"},
                          InputChannelOrder::kPlanar));
  // The second plane would start at float 12 and end at 21, past the 18 held here.
  std::vector<float> tight(18, 1.f);
  ExpectRuntimeError(
      [&] {
        odd.PrepareInputFrame(tight.data(), TensorDesc("data", {2, 3, 3}), ColorFormat::kRgb,
                              nullptr, nullptr, false);
      },
      "Assertion error.");

  ExpectRuntimeError(
      [&] {
        // With the last flag true the call ends in an operation this engine does not provide, even
        // though the planes themselves would fit.
        engine.PrepareInputFrame(planes.data(), TensorDesc("data", {2, 2, 2}), ColorFormat::kRgb,
                                 nullptr, nullptr, true);
      },
      "Not implemented yet.");
}

TEST_F(NcnnEngineTest, BoundNamesTheNetworkLacksFailInitialize) {
  test::WriteEchoModel(dir / "echo");
  // The three cases cover a wrong input, a wrong output between two valid ones, and a surplus
  // input after a valid one. Inputs are checked before outputs, and the first name not found is
  // the one logged.
  const struct {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    const char* missing;
  } cases[] = {
      {{"input"}, {"echo"}, "input"},
      {{"data"}, {"echo", "nope", "avg"}, "nope"},
      {{"data", "second"}, {"echo"}, "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    CapturedLog::Get().Clear();
    std::vector<TensorDesc> inputs;
    for (const std::string& name : c.inputs) inputs.emplace_back(name, std::vector<uint32_t>{3, 4, 4});
    NcnnEngine loaded;
    EXPECT_FALSE(BindAndLoad(loaded, dir / "echo", inputs, c.outputs));
    EXPECT_TRUE(CapturedLog::Get().HasBoth(
        "error", "Model " + (dir / "echo") + " has no blob named " + c.missing));
    // This message is written at the very end of Initialize, so its absence shows that loading
    // stopped early.
    EXPECT_FALSE(CapturedLog::Get().Has("SYSTEM", "info", "Initialize::test_model"));
  }
}

TEST_F(NcnnEngineTest, InputBoundWithAnotherSizeThanDeclaredFailsInitialize) {
  face_test::ModelWriter()
      .Input("data", 4, 5, 3)
      .GlobalPooling("data", "avg", /*average=*/true)
      .Save(dir / "sized");
  const struct {
    std::vector<uint32_t> chw;
    bool loads;
  } cases[] = {{{3, 5, 4}, true}, {{3, 4, 4}, false}, {{1, 5, 4}, false}, {{3, 5, 8}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.chw));
    CapturedLog::Get().Clear();
    NcnnEngine loaded;
    EXPECT_EQ(BindAndLoad(loaded, dir / "sized", {TensorDesc("data", c.chw)}, {"avg"}), c.loads);
    // Just the declared half of the message is compared, since the bound size after it changes
    // with each case.
    EXPECT_EQ(CapturedLog::Get().Has("SYSTEM", "error",
                                     "Input data of model " + (dir / "sized") + " is declared 4x5x3"),
              !c.loads);
  }
  // Extents the layer leaves open take any size.
  test::WriteEchoModel(dir / "open");
  NcnnEngine open;
  EXPECT_TRUE(BindAndLoad(open, dir / "open", {TensorDesc("data", {3, 7, 9})}, {"avg"}));
}

TEST_F(NcnnEngineTest, ChannelsOutsideTheOutputAreRefused) {
  test::WriteEchoModel(dir / "echo");
  ASSERT_TRUE(BindAndLoad(engine, dir / "echo", {TensorDesc("data", {3, 3, 3})}, {"echo", "avg"}));
  // 3 x 3 planes sit 12 floats apart.
  const float* first = engine.GetOutputBuffer("echo", 0);
  EXPECT_EQ(engine.GetOutputBuffer("echo", 2) - first, 24);
  EXPECT_EQ(engine.GetOutputValueCount("echo", 0), 33u);
  EXPECT_EQ(engine.GetOutputValueCount("echo", 2), 9u);
  // The averages form a vector, which ncnn holds as one channel of width 3. Channel 0 thus has all
  // three values, and channel 1 is refused below.
  EXPECT_EQ(engine.GetOutputValueCount("avg", 0), 3u);
  for (int channel : {-1, 3}) {
    EXPECT_THROW(engine.GetOutputBuffer("echo", channel), std::out_of_range);
    EXPECT_EQ(engine.GetOutputValueCount("echo", channel), 0u);
  }
  EXPECT_THROW(engine.GetOutputBuffer("avg", 1), std::out_of_range);
}

TEST_F(NcnnEngineTest, OutputNamesOfferedByTheNetwork) {
  test::WriteEchoModel(dir / "echo");
  struct Case {
    std::vector<std::string> bound;
    std::vector<std::string> available;
    const char* warned;  // declared output left out of the bound names
  };
  // Two bound names equal the declared count, so the declared list comes back in the network's
  // order, whatever was bound. One bound name selects by name instead. "data_avg" is a blob of the
  // network, or loading would fail, but not a declared output; that leaves "avg" unbound and
  // brings the warning.
  const Case cases[] = {
      {{"avg", "echo"}, {"echo", "avg"}, nullptr},
      {{"avg"}, {"avg"}, nullptr},
      {{"echo", "data_avg"}, {"echo", "avg"}, "avg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bound));
    CapturedLog::Get().Clear();
    NcnnEngine loaded;
    ASSERT_TRUE(BindAndLoad(loaded, dir / "echo", {TensorDesc("data", {3, 4, 4})}, c.bound));
    EXPECT_EQ(loaded.GetAvailableModelOutputNames(), c.available);
    EXPECT_TRUE(CapturedLog::Get().HasBoth("info", "Input name: data"));
    const std::string warning = "does not exist in user defined name";
    if (c.warned != nullptr) {
      EXPECT_TRUE(CapturedLog::Get().HasBoth(
          "warning", std::string("Output name of model ") + c.warned + " " + warning));
    } else {
      EXPECT_FALSE(CapturedLog::Get().Has("SYSTEM", "warning", warning));
    }
  }
}

TEST_F(NcnnEngineTest, ReleaseDropsNamesAndResults) {
  LoadEcho(engine, dir, InputChannelOrder::kRgb);
  // Puts fresh results in place, so the exception after Release shows that they were dropped.
  RunOnColour(engine, {1, 2, 3}, nullptr, nullptr);
  engine.SetOutputsValid(true);
  // The engine's destructor calls Release again at the end of the test, so it has to work on an
  // engine already emptied.
  ASSERT_TRUE(engine.Release());
  EXPECT_TRUE(engine.GetInputNames().empty());
  EXPECT_TRUE(engine.GetOutputNames().empty());
  EXPECT_FALSE(engine.AreOutputsValid());
  EXPECT_TRUE(CapturedLog::Get().HasBoth("info", "ReleaseEngine::test_model"));
  EXPECT_THROW(engine.GetOutputBuffer("echo"), std::out_of_range);
  // The output count outlives the names; a run afterwards extracts nothing.
  EXPECT_TRUE(engine.Run());
  EXPECT_THROW(engine.GetOutputBuffer("echo"), std::out_of_range);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
