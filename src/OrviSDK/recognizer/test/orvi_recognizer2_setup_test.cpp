#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ErrorMessage.h"
#include "LogMessage.h"
#include "OrviEngineSupport.h"
#include "OrviFactory.h"
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/IOrviRecognizer.h"
#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"
#include "ondra_bridge_util.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

// Engine objects that no property shows.
class OrviRecognizer2TestAccess {
 public:
  static uint32_t Features(OrviRecognizer2* r) { return r->m_features; }
  // Takes away one object and leaves the rest of the set-up alone, so that the next Update has
  // just this one to remake.
  static void DropPoseExtractor(OrviRecognizer2* r) { r->m_spFacePoseExtractor.reset(); }
  static bool HasPoseExtractor(OrviRecognizer2* r) { return r->m_spFacePoseExtractor != nullptr; }
  static bool HasLandmarkEngine(OrviRecognizer2* r) { return r->m_spLandmarkEngine != nullptr; }
  static uint32_t MaxFramesInFlight(OrviRecognizer2* r) { return r->m_maxFramesInFlight; }
  static int32_t MemoryKind(OrviRecognizer2* r) { return r->m_frameMemoryKind; }
  static void DropAllocator(OrviRecognizer2* r) { r->m_frameAllocator = nullptr; }
  // Calls the private update step directly, so it takes the API mutex itself first. The mutex is
  // recursive: code below may lock it again on this thread. `frames` is the number of frames the
  // pool should be able to hold.
  static int32_t Update(OrviRecognizer2* r, uint32_t frames) {
    std::lock_guard<std::recursive_mutex> lock(r->m_apiMutex);
    return r->UpdateInferenceEngineChanges(frames);
  }
};

namespace {

using Access = OrviRecognizer2TestAccess;
using BaseObject::scoped_refptr;

std::filesystem::path BuiltOndra() { return face_test::BuildDir() / "lib" / "libondra.so"; }

// A recognizer over a bundle of the real engine library, with the log lines it writes.
class OrviRecognizer2SetupTest : public face_test::BuildTreeTest {
 protected:
  // The order matters: the engine library is made resident first, then the recognizer is created,
  // and the recording sink goes in last.
  void SetUpWithBuildTree() override {
    // The engine's OpenMP runtime stays for the process's life, as in the other engine tests.
    static void* resident = ::dlopen(BuiltOndra().c_str(), RTLD_NOW | RTLD_NODELETE);
    // The handle is static, so dlopen runs once per process; a failed load is remembered and fails
    // the set-up of each later test here as well.
    ASSERT_NE(resident, nullptr);
    // The library installs its own sink at its first object; ours replaces it.
    recognizer_ = NewRecognizer();
    Logger::LogMessage::SetLogSink(&sink_);
  }
  // The recognizer goes first, while its closing log lines still have a sink to go to. The sink is
  // a member of the fixture, so the logger must let go of it before the fixture is destroyed.
  void TearDownWithBuildTree() override {
    recognizer_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }

  static scoped_refptr<IOrviRecognizer> NewRecognizer() {
    void* out = nullptr;
    EXPECT_EQ(OrviFactory::CreateInstance(27, &out), FR_OK);
    scoped_refptr<IOrviRecognizer> recognizer(static_cast<IOrviRecognizer*>(out));
    // CreateInstance hands out an object that already carries one reference, and the smart pointer
    // has added its own. Dropping the first leaves the smart pointer as sole owner; without this
    // the object would never be freed.
    recognizer->Release();
    return recognizer;
  }

  // The config holds raw pointers into bundlePath_ and dataPath_, which is why these are members
  // and not locals. Each call assigns both strings anew, so use the config of the latest call, and
  // replace bundle_ before calling, not after. Level 0 leaves the choice of model to the library;
  // extraction level -1 asks for no identity extractor.
  FR_RecognizerConfig Config(int32_t detection = 0, int32_t extraction = 10) {
    bundlePath_ = bundle_->path();
    dataPath_ = data_.path().string();
    FR_RecognizerConfig config{};
    config.size = sizeof(config);
    config.appBundlePath = bundlePath_.c_str();
    config.appDataPath = dataPath_.c_str();
    config.appCachePath = dataPath_.c_str();
    config.detectionModelSpeedLevel = detection;
    config.extractionModelSpeedLevel = extraction;
    config.maxDetectionThreads = 1;
    config.maxExtractionThreads = 1;
    return config;
  }

  // An unchecked downcast to the concrete class, needed by the access functions. It covers the
  // fixture's own recognizer, not those that tests make locally.
  OrviRecognizer2* object() { return static_cast<OrviRecognizer2*>(recognizer_.get()); }

  // Counts lines that contain the text, not occurrences: each line adds 0 or 1. The sink is not
  // emptied between steps, so a count covers everything logged since set-up, and a check after a
  // second Initialize sees the first one's lines too.
  size_t Logged(const std::string& text) {
    size_t count = 0;
    for (const auto& line : sink_.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }
  std::string AllLines() {
    std::string all;
    for (const auto& line : sink_.Texts()) all += line + "\n";
    return all;
  }

  // The struct starts zeroed, so after a failed query the caller compares against zeros and not
  // against leftover memory.
  FR_RecognizerEngineInfo EngineInfo() {
    FR_RecognizerEngineInfo info{};
    info.size = sizeof(info);
    EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::EngineInfo", &info, nullptr), FR_OK);
    return info;
  }
  // Clears the whole struct on each call, so a scheme read earlier in the test cannot satisfy a
  // later check. The code is returned and not asserted, because several tests expect -45, the
  // answer when there is no identity extractor.
  int32_t SchemeResult(FR_FaceFeatureScheme* scheme) {
    std::memset(scheme, 0, sizeof(*scheme));
    scheme->size = sizeof(*scheme);
    return recognizer_->GetFeatureScheme(scheme);
  }
  // The property takes its input through the third argument and writes its result through the
  // second. The address of the by-value parameter is good for the length of the call.
  int32_t Similarity(float confidence, float* similarity) {
    return recognizer_->GetProperty("FaceRecognizer::ConvertConfidenceToSimilarity", similarity,
                                    &confidence);
  }

  // Must be declared before env_, whose initializer reads its path; the reverse order of
  // destruction then also restores the environment before the folder goes.
  face_test::TempDir data_;
  orvi_test::ScopedEnv env_{"XDG_DATA_HOME", data_.path().string()};
  // Held by pointer so that a test can swap in another bundle, either with other models or fresh
  // for each case of a loop.
  std::unique_ptr<face_test::OrviBundleWriter> bundle_ =
      std::make_unique<face_test::OrviBundleWriter>(BuiltOndra());
  std::string bundlePath_;
  std::string dataPath_;
  orvi_test::RecordingSink sink_;
  // Declared last and so destroyed first, before the sink and the folders it may still use, even
  // if set-up stopped halfway.
  scoped_refptr<IOrviRecognizer> recognizer_;
};

TEST_F(OrviRecognizer2SetupTest, CpuSetUpWithEveryModel) {
  // Both levels are 0, so the library chooses; the engine info below reads back what it chose,
  // detection level 1 and extraction level 24.
  const FR_RecognizerConfig config = Config(0, 0);
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  EXPECT_EQ(Logged("Preference = 0, Return code = 0"), 1u);
  EXPECT_EQ(Logged("Create Async Face Detector with detection model(10), batch size(0) success."),
            1u);
  // Level 24 comes first and has a masked-face model: two schemes, combined.
  EXPECT_EQ(Logged("Async Face Id Feature Extractor with extraction model(22) is created."), 1u);
  EXPECT_EQ(Logged("Async Face Mask Id Feature Extractor with extraction model(25), precision "
                   "mode(0) is created."),
            1u);
  for (const char* line :
       {"Async Face Mask Occlusion Detector is created with batch size = 0.",
        "Async Pose Detector is created.", "Async Masked Pose Detector is created.",
        "Async Face Attr Extractor is created.", "Async Masked Face Attr Extractor is created."}) {
    EXPECT_EQ(Logged(line), 1u) << line;
  }
  // Bits 0 to 8 are all set: a feature preference of 0 asks for everything the models allow, and
  // this bundle has every model. With preference 0x1 the same field is only 0x6.
  EXPECT_EQ(Access::Features(object()), 0x1ffu);
  EXPECT_EQ(Access::MemoryKind(object()), 1);
  FR_RecognizerEngineInfo info = EngineInfo();
  EXPECT_EQ(info.detectionModelSpeedLevel, 1);
  EXPECT_EQ(info.extractionModelSpeedLevel, 24);
  EXPECT_EQ(info.extractionEngineMode, 1);
  FR_FaceFeatureScheme scheme;
  ASSERT_EQ(SchemeResult(&scheme), FR_OK);
  EXPECT_EQ(scheme.featureType, 14) << "VH10 with VH_M3";
  EXPECT_EQ(scheme.featureSubType, 2);
  EXPECT_EQ(scheme.combinedVersion, 1);
  // Starts at 1, so the 0 expected below must have been written by the call.
  uint8_t gpu = 1;
  EXPECT_EQ(recognizer_->GetProperty("HardwareEnabled", &gpu, nullptr), FR_OK);
  EXPECT_EQ(gpu, 0);
  // The app data path, the cache path and XDG_DATA_HOME all lead to data_, so this shows that the
  // folder is made there, not which of the three settings decided it.
  EXPECT_TRUE(std::filesystem::is_directory(data_.path() / "Halvex/OrviSDK/CacheData"));
}

TEST_F(OrviRecognizer2SetupTest, DetectionLevels) {
  FR_RecognizerConfig config = Config(3, -1);
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  FR_RecognizerEngineInfo info = EngineInfo();
  EXPECT_EQ(info.detectionModelSpeedLevel, 3);
  EXPECT_EQ(info.maxFrameWidth, 1280u);
  // The config left the frame width and the ratio at 0, so these are defaults: a face of 12 pixels
  // in a frame 1280 wide, 12 / 1280 = 0.009375.
  EXPECT_FLOAT_EQ(info.minFaceWidthRatio, 12.0f / 1280.0f);
  FR_FaceFeatureScheme scheme;
  // Extraction level -1 is a valid request for no identity extractor. Initialize succeeds, and
  // only the question for a scheme is turned down.
  EXPECT_EQ(SchemeResult(&scheme), -45);
  EXPECT_EQ(info.extractionModelSpeedLevel, -1);

  config = Config(5, -1);
  EXPECT_EQ(recognizer_->Initialize(&config), FR_INVALID_ARGUMENT);
  // The earlier objects stay.
  EXPECT_EQ(EngineInfo().detectionModelSpeedLevel, 3);
}

TEST_F(OrviRecognizer2SetupTest, ExtractionLevelsFallBackToTheFirstModelPresent) {
  // The only identity model present is number 12, H5, which belongs to extraction level 10. The
  // swap has to come before Config, which copies the bundle's path.
  bundle_ = std::make_unique<face_test::OrviBundleWriter>(
      BuiltOndra(), face_test::OrviBundleWriter::IdentityModels{{12, "H5"}});
  const FR_RecognizerConfig config = Config(0, 0);
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  // Level 0 works through the candidates until one loads: 14 failures and then the success make 15
  // attempts.
  EXPECT_EQ(Logged("Create Async Face Id Feature Extractor with extraction model("), 15u);
  EXPECT_EQ(Logged(") is failed. Engine("), 14u);
  FR_FaceFeatureScheme scheme;
  ASSERT_EQ(SchemeResult(&scheme), FR_OK);
  EXPECT_EQ(scheme.featureType, 9) << "H5";
  EXPECT_EQ(scheme.featureSubType, 0);
  EXPECT_EQ(EngineInfo().extractionModelSpeedLevel, 10);
}

TEST_F(OrviRecognizer2SetupTest, ExplicitExtractionLevels) {
  struct Case {
    int32_t level;
    int32_t result;
    int32_t type;  // 0: no scheme
  };
  // Level 25 lies one above the 24 that the automatic choice can reach, and -2 one below the -1
  // that means no extractor. Level 5 lies inside the range but is refused with a code of its own,
  // while 999 is accepted far outside it, so the valid levels are not one unbroken range.
  for (const Case& c : {Case{10, FR_OK, 9}, Case{999, FR_OK, 999}, Case{-1, FR_OK, 0},
                        Case{5, FR_NOT_SUPPORT_DEPRECATED, 0}, Case{25, FR_INVALID_ARGUMENT, 0},
                        Case{-2, FR_INVALID_ARGUMENT, 0}}) {
    SCOPED_TRACE(c.level);
    // A new object for each case, so that an extractor left from the case before cannot answer for
    // a refused level.
    scoped_refptr<IOrviRecognizer> recognizer = NewRecognizer();
    const FR_RecognizerConfig config = Config(1, c.level);
    ASSERT_EQ(recognizer->Initialize(&config), c.result) << AllLines();
    // Zeroed because a refused call leaves featureType alone: it then equals the 0 that stands for
    // no scheme in the table.
    FR_FaceFeatureScheme scheme{};
    scheme.size = sizeof(scheme);
    EXPECT_EQ(recognizer->GetFeatureScheme(&scheme), c.type != 0 ? FR_OK : -45);
    EXPECT_EQ(scheme.featureType, c.type);
  }
}

TEST_F(OrviRecognizer2SetupTest, OnlyTheDetectorWithoutFeaturePreferences) {
  FR_RecognizerConfig config = Config(1, 10);
  // The preference outranks the level. Extraction level 10 is asked for, but without the identity
  // bit 0x2 no extractor is made and the level reads back as -1.
  config.featurePreference = 0x1;
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  EXPECT_EQ(Access::Features(object()), 0x6u);
  FR_FaceFeatureScheme scheme;
  EXPECT_EQ(SchemeResult(&scheme), -45);
  EXPECT_EQ(EngineInfo().extractionModelSpeedLevel, -1);
  EXPECT_EQ(Logged("Async Pose Detector is created."), 0u);
}

TEST_F(OrviRecognizer2SetupTest, FrameAndFaceSizes) {
  FR_RecognizerConfig config = Config(1, -1);
  config.maxFrameWidth = 1920;
  config.maxFrameHeight = 1080;
  // 0.01 of 1920 would be a face of 19.2 pixels. The 48 read back below shows that the ratio is
  // raised to 0.025.
  config.minFaceWidthRatio = 0.01f;
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  uint32_t value = 0;
  // Option 0 is the smallest face in pixels, option 1 the frame width it was worked out for.
  EXPECT_EQ(recognizer_->GetExtractionOption(0, &value), FR_OK);
  EXPECT_EQ(value, 48u) << "0.025 x 1920";
  EXPECT_EQ(recognizer_->GetExtractionOption(1, &value), FR_OK);
  EXPECT_EQ(value, 1920u);

  // Wider than the limit, so the width is cut to 4096 while the height of 1080 passes unchanged.
  // The ratio of 0 asks for the default; the resulting 112 is not the plain product 0.025 x 4096 =
  // 102.4.
  config.maxFrameWidth = 5000;
  config.minFaceWidthRatio = 0.0f;
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  EXPECT_EQ(EngineInfo().maxFrameWidth, 4096u);
  EXPECT_EQ(EngineInfo().maxFrameHeight, 1080u);
  EXPECT_EQ(recognizer_->GetExtractionOption(0, &value), FR_OK);
  EXPECT_EQ(value, 112u);
}

TEST_F(OrviRecognizer2SetupTest, MissingNetworkOrCatalogue) {
  // H5 is the network behind extraction level 10, so the catalogue still lists a model whose file
  // is gone.
  bundle_->Remove("fa/H5/feature.g");
  FR_RecognizerConfig config = Config(1, 10);
  EXPECT_EQ(recognizer_->Initialize(&config), FR_RUNTIME_FILE_NOT_COMPLETE) << AllLines();
  EXPECT_EQ(Logged("Model of feature extractor inference engine is missing!!"), 1u);
  // The second failure is provoked on the same object and with the same config, since the bundle's
  // path has not changed. A failed Initialize must leave the recognizer able to be asked again.
  bundle_->Remove("model.json");
  EXPECT_EQ(recognizer_->Initialize(&config), FR_RUNTIME_FILE_NOT_COMPLETE) << AllLines();
  FR_FaceFeatureScheme scheme;
  EXPECT_EQ(SchemeResult(&scheme), -45);
}

// A description file the engine cannot read is a missing runtime file too, whichever object
// reads it first, and the log names the file.
TEST_F(OrviRecognizer2SetupTest, MissingDescriptionFiles) {
  struct Case {
    const char* removed;
    const char* named;  // below the model folder; null: the folder itself
  };
  // For the last two files the log can name only the folder, because the message does not tell
  // which description was being read.
  for (const Case& c : {Case{"model.json", "model.json"},
                        Case{"common/FaceAttr.json", "common/FaceAttr.json"},
                        Case{"fa/FaceAttr.json", nullptr}, Case{"fd/retina/Detect.json", nullptr}}) {
    SCOPED_TRACE(c.removed);
    // Each case gets a whole bundle again, so that exactly one file is missing and the removals do
    // not add up.
    bundle_ = std::make_unique<face_test::OrviBundleWriter>(BuiltOndra());
    bundle_->Remove(c.removed);
    scoped_refptr<IOrviRecognizer> recognizer = NewRecognizer();
    const FR_RecognizerConfig config = Config(1, 10);
    EXPECT_EQ(recognizer->Initialize(&config), FR_RUNTIME_FILE_NOT_COMPLETE) << AllLines();
    const std::string named = c.named != nullptr
                                  ? bundle_->model_dir() + c.named
                                  : "a FaceAttr.json or Detect.json below " + bundle_->model_dir();
    // Lines of earlier cases are still in the sink. The count can be 1 only because the text holds
    // the model folder, which differs from bundle to bundle. For the folder cases this text is
    // just the start of a longer line, which the substring search allows.
    EXPECT_EQ(Logged("Model description file is missing!! " + named), 1u) << AllLines();
    // A description problem must not come out as a memory failure. The sink is cumulative, so this
    // covers the cases before as well.
    EXPECT_EQ(Logged("Out of memory"), 0u);
  }
}

// A description that lacks the entry of a model the recognizer asks for is as incomplete a
// runtime file as a missing one.
TEST_F(OrviRecognizer2SetupTest, DescriptionsWithoutAModelsEntry) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> member;  // removed from the file, one key per level
  };
  // The keys follow from Config(1, 10): detection level 1 uses model 10, and extraction level 10
  // uses model 12, which is H5. The landmark entries are required too, although no landmark
  // detector was requested here.
  const Case cases[] = {
      {"catalogue without the identity model", "model.json", {"face_extraction_model_list", "12"}},
      {"catalogue without the detection model", "model.json", {"face_detection_model_list", "10"}},
      {"catalogue without the landmark model", "model.json", {"face_landmark_model_list", "3"}},
      {"engine description without the identity model", "fa/FaceAttr.json", {"H5"}},
      {"general description without the identity model", "common/FaceAttr.json", {"H5"}},
      {"engine description without the landmark model", "fa/FaceAttr.json", {"LMK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bundle_ = std::make_unique<face_test::OrviBundleWriter>(BuiltOndra());
    bundle_->RemoveJsonMember(c.file, c.member);
    scoped_refptr<IOrviRecognizer> recognizer = NewRecognizer();
    const FR_RecognizerConfig config = Config(1, 10);
    EXPECT_EQ(recognizer->Initialize(&config), FR_RUNTIME_FILE_NOT_COMPLETE) << AllLines();
    // The six cases share one message, so the log cannot tell which entry is absent; the case name
    // in the trace does that when a check fails.
    EXPECT_EQ(Logged("Model description file is missing!! a FaceAttr.json or Detect.json below " +
                     bundle_->model_dir() + ", or a model's entry in one of them or in model.json"),
              1u)
        << AllLines();
    EXPECT_EQ(Logged("Out of memory"), 0u);
  }
}

// A description field that names a blob its network lacks, or that cannot be read as a blob at
// all, leaves the model as unusable as a description without its entry, and is answered the same
// way.
TEST_F(OrviRecognizer2SetupTest, DescriptionsNamingNoBlobOfTheNetwork) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> member;
    const char* value;  // JSON text
  };
  // The values come in three groups: numbers no blob has, text that is no usable number, and blobs
  // that exist in another role. 99999999999 is above the largest 32-bit int, 2147483647, and 1e12
  // is above any 32-bit value. The value with two signs matters because a lenient reader could
  // take it for 0, which is the right input of the identity network.
  const Case cases[] = {
      {"identity model's output", "fa/FaceAttr.json", {"H5", "output_name_list"}, R"(["999"])"},
      {"identity model's input", "fa/FaceAttr.json", {"H5", "input_name"}, R"("999")"},
      {"landmark model's output", "fa/FaceAttr.json", {"LMK", "output_name_list"}, R"(["999"])"},
      {"detector's output", "fd/retina/Detect.json", {"name_to_id", "conf16"}, "999"},
      {"input beyond an int", "fa/FaceAttr.json", {"H5", "input_name"}, R"("99999999999")"},
      {"input no number", "fa/FaceAttr.json", {"H5", "input_name"}, R"("abc")"},
      {"input empty", "fa/FaceAttr.json", {"LMK", "input_name"}, R"("")"},
      {"output empty", "fa/FaceAttr.json", {"H5", "output_name_list"}, R"([""])"},
      {"output with an exponent", "fa/FaceAttr.json", {"LMK", "output_name_list"}, "[1e12]"},
      {"detector's index negative", "fd/retina/Detect.json", {"name_to_id", "conf16"}, "-1"},
      {"detector's index no number", "fd/retina/Detect.json", {"name_to_id", "conf16"},
       R"("abc")"},
      {"detector's index beyond 32 bits", "fd/retina/Detect.json", {"name_to_id", "conf16"},
       "1e12"},
      {"input with two signs", "fa/FaceAttr.json", {"H5", "input_name"}, R"("+-0")"},
      // Blobs of the network in another role. The identity network: input 0, the channel means
      // 1 (taken in by the next layer), the feature 2. The detector's input is split into one
      // copy per output (blobs 1 to 6) before the convolutions.
      {"identity model's input an inner blob", "fa/FaceAttr.json", {"H5", "input_name"},
       R"("1")"},
      {"identity model's input its output", "fa/FaceAttr.json", {"H5", "input_name"}, R"("2")"},
      {"identity model's output an inner blob", "fa/FaceAttr.json", {"H5", "output_name_list"},
       R"(["1"])"},
      {"identity model's output its input", "fa/FaceAttr.json", {"H5", "output_name_list"},
       R"(["0"])"},
      {"landmark model's input a constant", "fa/FaceAttr.json", {"LMK", "input_name"}, R"("1")"},
      {"detector's input an inner blob", "fd/retina/Detect.json", {"name_to_id", "data"}, "3"},
      {"detector's output an inner blob", "fd/retina/Detect.json", {"name_to_id", "conf16"},
       "3"},
      {"detector's output its input", "fd/retina/Detect.json", {"name_to_id", "reg8"}, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bundle_ = std::make_unique<face_test::OrviBundleWriter>(BuiltOndra());
    Json::Value value;
    // The reader accepts a bare scalar such as 999 or "abc" as a whole document. The assertion
    // catches a mistyped table value before it could be taken for the recognizer's verdict.
    ASSERT_TRUE(Json::Reader().parse(c.value, value));
    bundle_->SetJsonMember(c.file, c.member, value);
    scoped_refptr<IOrviRecognizer> recognizer = NewRecognizer();
    const FR_RecognizerConfig config = Config(1, 10);
    // Only the code is checked here, not the message about the description file.
    EXPECT_EQ(recognizer->Initialize(&config), FR_RUNTIME_FILE_NOT_COMPLETE) << AllLines();
    EXPECT_EQ(Logged("Out of memory"), 0u);
  }
}

TEST_F(OrviRecognizer2SetupTest, VpuPreferenceFallsBackToTheCpu) {
  FR_RecognizerConfig config = Config(1, 10);
  config.preference = 0x20;
  // Initialize makes two attempts. The one with 0x20, logged in decimal as 32, ends with -51, and
  // that leads to a second one with preference 0. The caller sees only the success of the second.
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  EXPECT_EQ(Logged(LOG::generateLogMessage(FR_INFERENCE_ENGINE_NOT_SUPPORT, true,
                                           "INTEL_MOVIDIUS_VPU_MYRIAD")),
            1u)
      << AllLines();
  EXPECT_EQ(Logged("Preference = 32, Return code = -51"), 1u);
  EXPECT_EQ(Logged("Preference = 0, Return code = 0"), 1u);
  EXPECT_EQ(EngineInfo().detectionEngineMode, 1);
}

TEST_F(OrviRecognizer2SetupTest, GpuPreferenceWithoutADriverFallsBackSilently) {
  FR_RecognizerConfig config = Config(1, 10);
  config.preference = 0x2 | 0x8;
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  // 0x2 | 0x8 is 10 in the log. The attempt still fails with -51, but without the message about an
  // unsupported engine. This relies on no GPU driver being found on the machine; the next test
  // shows the message once a driver answers.
  EXPECT_EQ(Logged("Preference = 10, Return code = -51"), 1u);
  EXPECT_EQ(Logged(LOG::generateLogMessage(FR_INFERENCE_ENGINE_NOT_SUPPORT, true, "NV_GPU")), 0u);
}

TEST_F(OrviRecognizer2SetupTest, GpuPreferenceWithADriverTriesTheEngine) {
  // Loaded first, the stand-in answers for the driver's name until it is closed.
  orvi_test::ScopedEnv capabilities("FAKE_CUDA_CAPABILITIES", "7.5");
  void* driver = ::dlopen((face_test::BuildDir() / "tests/fake_cuda/libcuda.so").c_str(), RTLD_NOW);
  ASSERT_NE(driver, nullptr) << ::dlerror();
  // A precondition for the rest: if the driver were not recognised, the attempt would end in the
  // silent fallback of the test above. With it the engine is really tried, refuses, and the
  // failure is logged before the CPU takes over.
  EXPECT_TRUE(OrviEngineSupport::IsSupportGpu());
  FR_RecognizerConfig config = Config(1, 10);
  config.preference = 0x2;
  EXPECT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  EXPECT_EQ(Logged(LOG::generateLogMessage(FR_INFERENCE_ENGINE_NOT_SUPPORT, true, "NV_GPU")), 1u)
      << AllLines();
  EXPECT_EQ(Logged("Preference = 2, Return code = -51"), 1u);
  uint8_t gpu = 1;
  EXPECT_EQ(recognizer_->GetProperty("HardwareEnabled", &gpu, nullptr), FR_OK);
  EXPECT_EQ(gpu, 0);
  ::dlclose(driver);
}

TEST_F(OrviRecognizer2SetupTest, LandmarkDetectorOnRequest) {
  int32_t option = OrviRecognizer2::kInitLandmarkDetector;
  // The option has to be set before Initialize, which is where the engine objects are made.
  ASSERT_EQ(recognizer_->SetProperty("FaceRecognizer::SetRecognizerInitOption", &option, nullptr),
            FR_OK);
  const FR_RecognizerConfig config = Config(1, -1);
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  // Compares the log line with the object and not with a fixed outcome: the test holds whether or
  // not a detector is made, as long as both say the same.
  EXPECT_EQ(Logged("Face Landmark Detector is created.") == 1u,
            Access::HasLandmarkEngine(object()));
}

TEST_F(OrviRecognizer2SetupTest, UpdateRecreatesWhatChanged) {
  const FR_RecognizerConfig config = Config(1, 10);
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  // Nothing has changed since Initialize, so an update must not remake anything.
  EXPECT_GE(Access::Update(object(), 1), 0);
  EXPECT_EQ(Logged("is recreated."), 0u);
  // A new smallest face size makes the detector out of date. The first update remakes it and the
  // second finds it current, so the count stays at 1.
  ASSERT_EQ(recognizer_->SetExtractionOption(0, 80), FR_OK);
  EXPECT_GE(Access::Update(object(), 1), 0);
  EXPECT_EQ(Logged("FaceDetector with detection model(10) is recreated."), 1u);
  EXPECT_GE(Access::Update(object(), 1), 0);
  EXPECT_EQ(Logged("FaceDetector with detection model(10) is recreated."), 1u);

  Access::DropPoseExtractor(object());
  EXPECT_GE(Access::Update(object(), 1), 0);
  EXPECT_TRUE(Access::HasPoseExtractor(object()));
  EXPECT_EQ(Logged("Face Pose Extractor is recreated."), 1u);

  // A new pool holds what is asked for, never more than the frames in flight.
  EXPECT_EQ(Access::MaxFramesInFlight(object()), 8u);
  // Without a pool, 3 frames asked for give a pool of 3. Asking for 100 then makes a larger one,
  // held to the limit of 8. The second request for 100 finds a pool already at the limit and keeps
  // it, so only two lines are logged in all.
  Access::DropAllocator(object());
  EXPECT_EQ(Access::Update(object(), 3), FR_OK);
  EXPECT_EQ(Logged("FrameAllocator with 3 frames is recreated."), 1u);
  EXPECT_EQ(Access::Update(object(), 100), FR_OK);
  EXPECT_EQ(Logged("FrameAllocator with 8 frames is recreated."), 1u);
  EXPECT_EQ(Access::Update(object(), 100), FR_OK);
  EXPECT_EQ(Logged("FrameAllocator with"), 2u);
}

TEST_F(OrviRecognizer2SetupTest, InitializeAgainReplacesAndFinalizeReleases) {
  FR_RecognizerConfig config = Config(1, 10);
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  FR_FaceFeature feature{};
  feature.size = sizeof(feature);
  // Type 9 is the scheme of H5, the model of level 10. With only the first of 512 values set to 1,
  // the vector has length 1, and compared with itself it gives the full confidence of 1.
  feature.featureType = 9;
  feature.featureSize = 512;
  feature.featureData[0] = 1.0f;
  float confidence = 0.0f;
  EXPECT_EQ(recognizer_->CompareFaceFeature(&feature, &feature, &confidence), FR_OK);
  EXPECT_FLOAT_EQ(confidence, 1.0f);
  config.extractionModelSpeedLevel = 999;
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  EXPECT_EQ(EngineInfo().extractionModelSpeedLevel, 999);
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  // After Finalize even a comparison, which needs no picture, is refused. Finalize is not the end
  // of the object, though: the last Initialize sets it up again.
  EXPECT_EQ(recognizer_->CompareFaceFeature(&feature, &feature, &confidence), FR_NOT_INIT);
  FR_FaceFeatureScheme scheme;
  EXPECT_EQ(SchemeResult(&scheme), -45);
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
}

TEST_F(OrviRecognizer2SetupTest, ConfidenceToSimilarity) {
  const FR_RecognizerConfig config = Config(1, 10);
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  // Written after Initialize, so the file must be read when a conversion is asked for and not
  // during set-up.
  bundle_->WriteThresholds(R"({"H5": {"top_10": 0.8, "far_0.000001": 1.0, "far_0.000010": 1.2,
      "far_0.000100": 1.4, "far_0.001000": 1.6, "far_0.010000": 1.8, "low_10": 2.0,
      "max_distance": 3.0}})");
  struct Case {
    float confidence;
    float similarity;
  };
  // The numbers agree with a distance of 4 x (1 - confidence). 0.85 gives 0.6, under top_10, so 1.
  // 0.775 gives 0.9, halfway between top_10 and the next threshold, so 0.975. 0.3 gives 2.8,
  // between low_10 and max_distance, so 0.02. -1 gives 8, beyond max_distance, so 0.
  for (const Case& c :
       {Case{0.85f, 1.0f}, Case{0.775f, 0.975f}, Case{-1.0f, 0.0f}, Case{0.3f, 0.02f}}) {
    SCOPED_TRACE(c.confidence);
    float similarity = -1.0f;
    EXPECT_EQ(Similarity(c.confidence, &similarity), FR_OK);
    EXPECT_NEAR(similarity, c.similarity, 1e-5);
  }
  float similarity = 0.0f;
  EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::ConvertConfidenceToSimilarity", &similarity,
                                     nullptr),
            FR_INVALID_ARGUMENT);
}

TEST_F(OrviRecognizer2SetupTest, UnreadableThresholdFilesAreReadAgainNextTime) {
  const FR_RecognizerConfig config = Config(1, 10);
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  float similarity = 7.0f;
  // An empty file, an object cut short, text that is no JSON, valid JSON whose root is not an
  // object, and a deeply nested array that never closes. Each has to give the same code and leave
  // the caller's 7.0 untouched.
  for (const char* text : {"", "{\"H5\": {\"top_10\": 0.8", "not json", "[1, 2]",
                           "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                           "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                           "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                           "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}) {
    SCOPED_TRACE(text);
    bundle_->WriteThresholds(text);
    EXPECT_EQ(Similarity(0.85f, &similarity), FR_UNEXPECTED);
    EXPECT_EQ(similarity, 7.0f);
  }
  bundle_->Remove("face_feature_threshold/model_threshold.json");
  EXPECT_EQ(Similarity(0.85f, &similarity), FR_UNEXPECTED);
  // The same recognizer answers as soon as a good file is there, so a failed read is not
  // remembered. top_10 alone is enough, because a confidence of 0.85 already lies within it.
  bundle_->WriteThresholds(R"({"H5": {"top_10": 0.8}})");
  EXPECT_EQ(Similarity(0.85f, &similarity), FR_OK);
  EXPECT_FLOAT_EQ(similarity, 1.0f);
}

TEST_F(OrviRecognizer2SetupTest, NoThresholdTableForUnlistedModels) {
  const FR_RecognizerConfig config = Config(1, 999);
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  float similarity = 7.0f;
  // Level 999 sets up normally but has no thresholds. That is told apart from an unreadable file,
  // which gives FR_UNEXPECTED.
  EXPECT_EQ(Similarity(0.85f, &similarity), FR_NOT_SUPPORT);
  EXPECT_EQ(similarity, 7.0f);
}

TEST_F(OrviRecognizer2SetupTest, ThroughTheBuiltLibrary) {
  void* library = ::dlopen((face_test::BuildDir() / "lib/libOrviSDK.so").c_str(), RTLD_NOW);
  ASSERT_NE(library, nullptr) << ::dlerror();
  // Goes through the exported C function of the shared library, as a client would, instead of the
  // factory linked into this test.
  auto create =
      reinterpret_cast<int32_t (*)(int32_t, void**)>(::dlsym(library, "OrviCreateInstance"));
  ASSERT_NE(create, nullptr);
  void* out = nullptr;
  ASSERT_EQ(create(27, &out), FR_OK);
  auto* recognizer = static_cast<IOrviRecognizer*>(out);
  const FR_RecognizerConfig config = Config(1, 10);
  EXPECT_EQ(recognizer->Initialize(&config), FR_OK);
  EXPECT_EQ(recognizer->Finalize(), FR_OK);
  EXPECT_EQ(recognizer->Initialize(&config), FR_OK);
  // This raw pointer holds the only reference, so the count must drop to 0. The release has to
  // come before dlclose, since the object's code lies in the library.
  EXPECT_EQ(recognizer->Release(), 0u);
  ::dlclose(library);
}

}  // namespace

namespace {

// What only the stand-in engine can answer: devices that probe fine, VPU counts.
class OrviRecognizer2FakeEngineTest : public orvi_test::FakeOndraTest {
 protected:
  // Like the first fixture, it gives up the factory's reference once the smart pointer holds its
  // own, and puts the sink in after the first object exists.
  void SetUpWithEngine() override {
    void* out = nullptr;
    ASSERT_EQ(OrviFactory::CreateInstance(27, &out), FR_OK);
    recognizer_ = static_cast<IOrviRecognizer*>(out);
    recognizer_->Release();
    Logger::LogMessage::SetLogSink(&sink_);
  }
  void TearDownWithEngine() override {
    recognizer_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }
  // Asks for the detector alone, with extraction level -1 and feature preference 0x1, so the
  // result depends on the device, the detector and the frame pool. The paths are kept in members
  // because the config only points at them.
  int32_t Initialize(int32_t preference) {
    bundle_ = orvi_test::FakeOndraDir();
    data_path_ = data_.path().string();
    FR_RecognizerConfig config{};
    config.size = sizeof(config);
    config.appBundlePath = bundle_.c_str();
    config.appDataPath = data_path_.c_str();
    config.appCachePath = data_path_.c_str();
    config.detectionModelSpeedLevel = 1;
    config.extractionModelSpeedLevel = -1;
    config.preference = preference;
    config.featurePreference = 0x1;
    return recognizer_->Initialize(&config);
  }
  size_t Logged(const std::string& text) {
    size_t count = 0;
    for (const auto& line : sink_.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }

  face_test::TempDir data_;
  orvi_test::ScopedEnv env_{"XDG_DATA_HOME", data_.path().string()};
  std::string bundle_;
  std::string data_path_;
  orvi_test::RecordingSink sink_;
  scoped_refptr<IOrviRecognizer> recognizer_;
};

TEST_F(OrviRecognizer2FakeEngineTest, VpuDevicesSizeTheDetectorAndThePool) {
  // The stand-in reports two VPUs and makes a frame pool, so the VPU attempt is the one kept.
  EXPECT_EQ(Initialize(0x20), FR_OK);
  EXPECT_EQ(Logged("Inference engine of detector for Intel Movidius device is supported!! "
                   "targetDevice 5"),
            1u);
  EXPECT_EQ(Logged("Inference engine for Intel Movidius device is supported!!"), 1u);
  EXPECT_EQ(Logged("Create Async Face Detector with detection model(10), batch size(8) success."),
            1u);
  // The 16 frames equal the two devices times the batch size of 8.
  EXPECT_EQ(Logged("Allocate Frame: CPU, Frame Pool Alloc Frames: 16 frames."), 1u);
  EXPECT_EQ(Logged("Preference = 0,"), 0u) << "not a reason to try the CPU";
}

TEST_F(OrviRecognizer2FakeEngineTest, GpuProbeSuccessNeedsTheEngineBuilder) {
  orvi_test::ScopedEnv capabilities("FAKE_CUDA_CAPABILITIES", "7.5");
  void* driver = ::dlopen((face_test::BuildDir() / "tests/fake_cuda/libcuda.so").c_str(), RTLD_NOW);
  ASSERT_NE(driver, nullptr) << ::dlerror();
  // Unlike the -51 attempts above, which end in success on the CPU, this one passes the device
  // probe and fails later with -1. That code is handed to the caller as FR_FAIL.
  EXPECT_EQ(Initialize(0x2), FR_FAIL);
  EXPECT_EQ(Logged("Inference engine for GPU device is supported!!"), 1u);
  EXPECT_EQ(Logged("hrEngine:1"), 1u);
  EXPECT_EQ(Logged("Preference = 2, Return code = -1"), 1u);
  ::dlclose(driver);
}

}  // namespace
