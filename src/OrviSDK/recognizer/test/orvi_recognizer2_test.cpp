/*
 * Drives a recognizer obtained from the factory through its public interface and checks return
 * codes, stored settings and log lines, without any Initialize call succeeding. The fixture builds
 * a new recognizer for each test, so options set in one test do not reach the next. Within a test,
 * state does carry over: settings stay in the recognizer and log lines pile up in one sink. Later
 * expectations therefore often depend on earlier calls, and reordering statements can change what
 * they prove.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LogMessage.h"
#include "OrviFactory.h"
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/IOrviRecognizer.h"
#include "face_test/build_dir.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"
#include "ondra_bridge_util.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

namespace {

using BaseObject::scoped_refptr;

// A recognizer through the factory, and the log lines it writes.
class OrviRecognizer2Test : public ::testing::Test {
 protected:
  // The factory hands over a pointer that already carries a reference, and the assignment to the
  // scoped pointer takes another, hence the Release. ASSERT stops before the cast if creation
  // fails. The sink is attached last, so lines logged during creation are not counted.
  void SetUp() override {
    void* out = nullptr;
    ASSERT_EQ(OrviFactory::CreateInstance(27, &out), FR_OK);
    recognizer_ = static_cast<IOrviRecognizer*>(out);
    recognizer_->Release();  // the scoped pointer holds the only reference now
    Logger::LogMessage::SetLogSink(&sink_);
  }
  // The recognizer goes first, while the sink can still receive what its destruction logs. The
  // logger must then let go of the sink, because sink_ dies with the fixture and the logger would
  // keep a dangling pointer.
  void TearDown() override {
    recognizer_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }

  // The downcast is unchecked and relies on factory id 27 producing an OrviRecognizer2.
  OrviRecognizer2* object() { return static_cast<OrviRecognizer2*>(recognizer_.get()); }

  // Counts lines, not occurrences: a line holding the text twice adds 1. The count covers
  // everything logged since SetUp.
  size_t Logged(const std::string& text) {
    size_t count = 0;
    for (const auto& line : sink_.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }
  size_t LoggedAt(const std::string& text, hv_utility::LoggingSeverity severity) {
    size_t count = 0;
    for (const auto& [line, level] : sink_.Records()) {
      count += level == severity && line.find(text) != std::string::npos;
    }
    return count;
  }

  // The value starts at 0xffffffff so that a getter which returns FR_OK without writing still
  // fails the caller's comparison.
  uint32_t Option(int32_t option) {
    uint32_t value = 0xffffffff;
    EXPECT_EQ(recognizer_->GetExtractionOption(option, &value), FR_OK);
    return value;
  }

  // The size has to be filled in before the call, since the getter rejects a struct whose size
  // does not match.
  FR_RecognizerEngineInfo EngineInfo() {
    FR_RecognizerEngineInfo info{};
    info.size = sizeof(info);
    EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::EngineInfo", &info, nullptr), FR_OK);
    return info;
  }

  // Declaration order matters. env_ reads the path of data_, so data_ must come first, and both
  // exist before SetUp creates the recognizer. Destruction runs in reverse.
  face_test::TempDir data_;
  orvi_test::ScopedEnv env_{"XDG_DATA_HOME", data_.path().string()};
  orvi_test::RecordingSink sink_;
  scoped_refptr<IOrviRecognizer> recognizer_;
};

TEST_F(OrviRecognizer2Test, AnswersItsFourInterfacesOnly) {
  struct Case {
    uint32_t id;
    bool answered;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{100, true},
                        Case{101, true}, Case{3, false}, Case{102, false}}) {
    SCOPED_TRACE(c.id);
    void* view = nullptr;
    EXPECT_EQ(recognizer_->QueryInterface(c.id, &view), c.answered);
    EXPECT_EQ(view != nullptr, c.answered);
    // An answered query gives the caller a reference that must be returned. The cast from void*
    // adjusts nothing, so it relies on each view beginning with its IRefCountedObject part.
    if (view != nullptr) static_cast<BaseObject::IRefCountedObject*>(view)->Release();
  }
  EXPECT_FALSE(recognizer_->QueryInterface(1, nullptr));
  void* stabilizer = nullptr;
  ASSERT_TRUE(recognizer_->QueryInterface(100, &stabilizer));
  auto* view = static_cast<IOrviStabilizer*>(stabilizer);
  EXPECT_EQ(view->GetStabilizedFaceFeature(0, 0, nullptr), FR_NOT_SUPPORT);
  EXPECT_EQ(view->GetStabilizedFaceAttribute(0, 0, 0, nullptr), FR_NOT_SUPPORT);
  view->Release();
  EXPECT_EQ(object()->GetAlignedFace(0, 0, nullptr), FR_NOT_SUPPORT);
}

TEST_F(OrviRecognizer2Test, ChecksTheConfigurationBeforeAnySetUp) {
  EXPECT_EQ(recognizer_->Initialize(nullptr), FR_INVALID_ARGUMENT);
  FR_RecognizerConfig config{};
  // An odd size can never equal sizeof of a struct that holds pointers. The paths are already
  // filled in, leaving the size as the reason for the refusal.
  config.size = 95;
  config.appBundlePath = "/b";
  config.appDataPath = "/d";
  config.appCachePath = "/c";
  EXPECT_EQ(recognizer_->Initialize(&config), FR_INCONSISTENT_VERSION);
  // Neither the null nor the wrongly sized config was logged, so both are refused before any field
  // is printed.
  EXPECT_TRUE(sink_.Texts().empty());

  // With the right size the config is logged in two lines and only then refused for its empty
  // cache path.
  config.size = sizeof(config);
  config.appCachePath = "";
  EXPECT_EQ(recognizer_->Initialize(&config), FR_CONFIG_ERROR);
  ASSERT_EQ(sink_.Texts().size(), 2u);
  EXPECT_EQ(Logged("preference=0,detectionModelSpeedLevel=0,maxDetectionThreads=0,"), 1u);
  EXPECT_EQ(Logged("appBundlePath=/b,appDataPath=/d,appCachePath="), 1u);
  config.appCachePath = nullptr;
  EXPECT_EQ(recognizer_->Initialize(&config), FR_CONFIG_ERROR);

  config.appCachePath = "/c";
  config.extractionModelSpeedLevel = 5;
  EXPECT_EQ(recognizer_->Initialize(&config), FR_NOT_SUPPORT_DEPRECATED);
  // Level 10 gets past the deprecation answer that level 5 drew, so the refusal now comes from the
  // mode.
  config.extractionModelSpeedLevel = 10;
  config.mode = 2;
  EXPECT_EQ(recognizer_->Initialize(&config), FR_INVALID_ARGUMENT);
  EXPECT_EQ(Logged("config's preference="), 0u) << "no set-up attempt was made";
}

TEST_F(OrviRecognizer2Test, FaceWidthRatiosScaleTheFrameWidth) {
  float ratio = 0.1f;
  EXPECT_EQ(recognizer_->SetProperty("FaceRecognizer::MinFaceWidthRatio", &ratio, nullptr), FR_OK);
  // The ratio is applied to a width of 1280, the maxFrameWidth of a fresh object: 0.1 * 1280 = 128
  // here, and 0.5 * 1280 = 640 for the maximum below.
  EXPECT_EQ(Option(0), 128u);
  float read = 0.0f;
  EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::MinFaceWidthRatio", &read, nullptr), FR_OK);
  EXPECT_FLOAT_EQ(read, 0.1f);
  // NaN needs its own case because every ordered comparison with it is false, so a check of the
  // form "below 0 or above 1" would let it through.
  for (float bad : {1.5f, -0.1f, std::nanf("")}) {
    EXPECT_EQ(recognizer_->SetProperty("FaceRecognizer::MinFaceWidthRatio", &bad, nullptr),
              FR_INVALID_ARGUMENT);
  }
  ratio = 0.5f;
  EXPECT_EQ(recognizer_->SetProperty("FaceRecognizer::MaxFaceWidthRatio", &ratio, nullptr), FR_OK);
  EXPECT_EQ(Option(1), 640u);
  EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::MaxFaceWidthRatio", &read, nullptr), FR_OK);
  EXPECT_FLOAT_EQ(read, 0.5f);
  EXPECT_EQ(recognizer_->SetProperty("FaceRecognizer::MaxFaceWidthRatio", nullptr, nullptr),
            FR_INVALID_ARGUMENT);
}

TEST_F(OrviRecognizer2Test, RecognizerModeGovernsTheStabilizerAndTrackingOptions) {
  // In the initial mode option 4 accepts only its current value 0, and options 5 and 6 refuse the
  // values that mode 1 accepts further down.
  EXPECT_EQ(recognizer_->SetExtractionOption(4, 1), FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->SetExtractionOption(4, 0), FR_OK);
  EXPECT_EQ(recognizer_->SetExtractionOption(5, 2), FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->SetExtractionOption(6, 500), FR_INVALID_ARGUMENT);
  int32_t mode = 1;
  EXPECT_EQ(recognizer_->SetProperty("FaceRecognizer::SetRecognizerMode", &mode, nullptr), FR_OK);
  EXPECT_EQ(Option(4), 1u);
  EXPECT_EQ(Option(5), 0u);
  // Option 5 is moved off 0 first; otherwise a repeated mode call that reset it would go
  // unnoticed.
  EXPECT_EQ(recognizer_->SetExtractionOption(5, 2), FR_OK);
  // The same mode again changes nothing.
  EXPECT_EQ(recognizer_->SetProperty("FaceRecognizer::SetRecognizerMode", &mode, nullptr), FR_OK);
  EXPECT_EQ(Option(5), 2u);
  EXPECT_EQ(recognizer_->SetExtractionOption(6, 500), FR_OK);
  EXPECT_EQ(Option(6), 500u);
  mode = 2;
  EXPECT_EQ(recognizer_->SetProperty("FaceRecognizer::SetRecognizerMode", &mode, nullptr),
            FR_INVALID_ARGUMENT);
  // Leaving mode 1 switches option 4 off and also drops the 2 stored in option 5.
  mode = 0;
  EXPECT_EQ(recognizer_->SetProperty("FaceRecognizer::SetRecognizerMode", &mode, nullptr), FR_OK);
  EXPECT_EQ(Option(4), 0u);
  EXPECT_EQ(Option(5), 0u);

  uint32_t value = 0;
  // Valid options run from 0 to 6, so 7 and -1 sit just outside either end.
  EXPECT_EQ(recognizer_->GetExtractionOption(7, &value), FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->GetExtractionOption(-1, &value), FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->GetExtractionOption(0, nullptr), FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->SetExtractionOption(7, 0), FR_INVALID_ARGUMENT);
  EXPECT_EQ(Option(2), 0u);
  EXPECT_EQ(recognizer_->SetExtractionOption(2, 9), FR_OK);
  EXPECT_EQ(Option(2), 9u);
  EXPECT_EQ(Option(3), 1u) << "faces come by score at first";
  EXPECT_EQ(recognizer_->SetExtractionOption(3, 2), FR_OK);
  EXPECT_EQ(Option(3), 2u);
  // An unknown value is accepted, not refused, but reads back as 0 instead of 7.
  EXPECT_EQ(recognizer_->SetExtractionOption(3, 7), FR_OK);
  EXPECT_EQ(Option(3), 0u);
}

TEST_F(OrviRecognizer2Test, PropertiesOfAFreshObject) {
  uint8_t byte = 1;
  int32_t number = 0;
  struct SetCase {
    const char* key;
    // Untyped so that one table can carry both byte and int32_t values; the key decides how the
    // pointer is read.
    void* value;
    int32_t expected;
  };
  int32_t negative = -1;
  // The table also leaves state behind: byte is 1, so both 2DAS switches end up on, and the reads
  // below depend on that.
  for (const SetCase& c :
       {SetCase{"Profiling", &byte, FR_OK}, SetCase{"FaceRecognizer::2DAS", &byte, FR_OK},
        SetCase{"FaceRecognizer::2DASWithoutScreen", &byte, FR_OK},
        SetCase{"FaceRecognizer::SetBatchSize", &byte, FR_NOT_SUPPORT},
        SetCase{"FaceRecognizer::SetInferenceEnginOption", &number, FR_OK},
        SetCase{"FaceRecognizer::SetInferenceEnginOption", &negative, FR_INVALID_ARGUMENT},
        SetCase{"FaceRecognizer::SetDetectionInferenceEnginOption", nullptr, FR_INVALID_ARGUMENT},
        SetCase{"FaceRecognizer::SetExtractionInferenceEnginOption", &number, FR_OK},
        SetCase{"FaceRecognizer::SetRecognizerInitOption", &number, FR_OK},
        SetCase{"Profiling", nullptr, FR_INVALID_ARGUMENT},
        SetCase{"FaceRecognizer::Unknown", &byte, FR_INVALID_ARGUMENT}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(recognizer_->SetProperty(c.key, c.value, nullptr), c.expected);
  }
  EXPECT_EQ(recognizer_->SetProperty(nullptr, &byte, nullptr), FR_INVALID_ARGUMENT);
  // Cleared so that the 1 read back must come from the recognizer and not from the value passed in
  // earlier.
  byte = 0;
  EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::2DAS", &byte, nullptr), FR_OK);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::2DASWithoutScreen", &byte, nullptr), FR_OK);
  EXPECT_EQ(byte, 1);
  for (const char* key : {"HardwareEnabled", "MTKHardwareEnabled", "MTKNP6HardwareEnabled",
                          "SNPEHardwareEnabled", "NXPHardwareEnabled", "SNPEDSPHardwareEnabled"}) {
    // 7 is neither answer of a flag, so a getter that leaves the byte alone is caught.
    byte = 7;
    EXPECT_EQ(recognizer_->GetProperty(key, &byte, nullptr), FR_OK) << key;
    EXPECT_EQ(byte, 0) << key;
  }
  number = 9;
  EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::CurrentVPUDevice", &number, nullptr), FR_OK);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::Unknown", &number, nullptr),
            FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::2DAS", nullptr, nullptr),
            FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->GetProperty(nullptr, &number, nullptr), FR_INVALID_ARGUMENT);

  FR_PerformanceStatus status{};
  status.size = sizeof(status);
  EXPECT_EQ(recognizer_->GetProperty("Performance", &status, nullptr), FR_UNEXPECTED);
  // Only the size changes between the two calls, yet the answer does too, so the size is checked
  // before the lack of performance data is reported.
  status.size = 55;
  EXPECT_EQ(recognizer_->GetProperty("Performance", &status, nullptr), FR_INCONSISTENT_VERSION);

  // These values are read after the setters in the table have run, so editing the table may change
  // them.
  FR_RecognizerEngineInfo info = EngineInfo();
  EXPECT_EQ(info.detectionModelSpeedLevel, 1);
  EXPECT_EQ(info.detectionEngineMode, 1);
  EXPECT_EQ(info.extractionModelSpeedLevel, -1);
  EXPECT_EQ(info.extractionEngineMode, 0);
  EXPECT_EQ(info.maxFrameWidth, 1280u);
  EXPECT_EQ(info.maxFrameHeight, 1280u);
  EXPECT_EQ(info.detectionBatchSize, 0u);
  EXPECT_EQ(info.extractionBatchSize, 0u);
  EXPECT_FLOAT_EQ(info.minFaceWidthRatio, 0.05f);
  info.size = 39;
  EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::EngineInfo", &info, nullptr),
            FR_INCONSISTENT_VERSION);
}

TEST_F(OrviRecognizer2Test, NothingToCompareOrDescribeBeforeInitialize) {
  FR_FaceFeatureScheme scheme;
  // The filler makes clearing visible: after the failed call every byte must be zero except the
  // size, which has to be set after the memset.
  std::memset(&scheme, 0xab, sizeof(scheme));
  scheme.size = sizeof(scheme);
  EXPECT_EQ(recognizer_->GetFeatureScheme(&scheme), -45);
  FR_FaceFeatureScheme zero{};
  zero.size = sizeof(zero);
  EXPECT_EQ(std::memcmp(&scheme, &zero, sizeof(zero)), 0);
  scheme.size = 295;
  EXPECT_EQ(recognizer_->GetFeatureScheme(&scheme), FR_INCONSISTENT_VERSION);
  EXPECT_EQ(recognizer_->GetFeatureScheme(nullptr), FR_INVALID_ARGUMENT);

  FR_FaceFeature feature{};
  feature.size = sizeof(feature);
  float confidence = 0.0f;
  // Both features are the same correctly sized struct, which leaves the missing Initialize as the
  // reason for the refusal.
  EXPECT_EQ(recognizer_->CompareFaceFeature(&feature, &feature, &confidence), FR_NOT_INIT);
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  EXPECT_EQ(OrviRecognizer2::ToFrameFormat(3), 1);
  // An unmapped format falls back to 0 instead of raising an error.
  EXPECT_EQ(OrviRecognizer2::ToFrameFormat(1000), 0);
}

}  // namespace
