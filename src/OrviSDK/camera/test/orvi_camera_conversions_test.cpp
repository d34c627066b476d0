// The camera recognizer's conversions of engine extraction records, and its GPU frame pool as the
// engine set-up makes it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CombinedFaceFeature.h"
#include "LogMessage.h"
#include "OrviCameraRecognizer.h"
#include "OrviSDK/FR_Result.h"
#include "camera_test_setup.h"
#include "face_test/build_dir.h"
#include "face_test/temp_dir.h"
#include "ondra_bridge_util.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

class OrviCameraConversionsTestAccess {
 public:
  // The cast is not checked at run time, so it is valid only for recognizers whose real type is
  // OrviCameraRecognizer.
  static OrviCameraRecognizer* Of(IOrviCameraRecognizer* r) {
    return static_cast<OrviCameraRecognizer*>(r);
  }
  // Gives the recognizer its schemes by hand, so conversions can be tested without loading a
  // model. More than one scheme stands for a combined feature, marked by subtype 2; otherwise the
  // subtype is 0.
  static void SetSchemes(IOrviCameraRecognizer* r, std::vector<FR_FaceFeatureScheme> schemes,
                         std::vector<FR_FaceFeatureScheme> advanced) {
    Of(r)->m_featureType = 7;
    // The sizes are read before the vectors are moved from further down.
    Of(r)->m_featureSubType = schemes.size() > 1 ? 2 : 0;
    Of(r)->m_advancedFeatureType = 8;
    Of(r)->m_advancedFeatureSubType = advanced.size() > 1 ? 2 : 0;
    Of(r)->m_featureSchemes = std::move(schemes);
    Of(r)->m_advancedFeatureSchemes = std::move(advanced);
  }
  // Runs the engine set-up alone, not the recognizer's whole initialization, so the two paths are
  // stored by hand first.
  static int32_t SetUpEngine(IOrviCameraRecognizer* r, const FR_CameraRecognizerConfig& config) {
    Of(r)->m_appBundlePath = config.appBundlePath;
    Of(r)->m_appDataPath = config.appDataPath;
    return Of(r)->InitializeInferenceEngine(config);
  }
  static void FinalizeEngine(IOrviCameraRecognizer* r) { Of(r)->FinalizeInferenceEngine(); }
  static int32_t MemoryKind(IOrviCameraRecognizer* r) { return Of(r)->m_frameMemoryKind; }
  static uint32_t FrameCount(IOrviCameraRecognizer* r) { return Of(r)->m_frameCount; }
  static uint32_t MaxFrameCount(IOrviCameraRecognizer* r) { return Of(r)->m_maxFrameCount; }
  static int32_t PoolStatus(IOrviCameraRecognizer* r, FR_VideoFrameAllocatorStatus* status) {
    if (!Of(r)->m_frameAllocator) return FR_NOT_INIT;
    // The record's size is filled in before the call, since the allocator is given a record that
    // states its own size.
    status->size = sizeof(*status);
    return Of(r)->m_frameAllocator->GetStatus(status);
  }
};

namespace {

using ConvAccess = OrviCameraConversionsTestAccess;
using BaseObject::scoped_refptr;

constexpr float kConvNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kConvInf = std::numeric_limits<float>::infinity();

FR_FaceFeatureScheme ConvScheme(int32_t type, int32_t subType) {
  FR_FaceFeatureScheme scheme{};
  scheme.size = sizeof(scheme);
  scheme.featureType = type;
  scheme.featureSubType = subType;
  return scheme;
}

// A feature vector whose value i is i + 1 (as far as it holds values), with the given claimed
// length and poisoned entries.
std::unique_ptr<HVF::HVFFeatureVector> ConvVector(uint32_t length,
                                                  std::vector<std::pair<uint32_t, float>> poison) {
  auto vector = std::make_unique<HVF::HVFFeatureVector>();
  // The claimed length is stored as given and may exceed the array, while only real entries are
  // filled below. That allows a record which claims 5000 values.
  vector->length = length;
  for (uint32_t i = 0; i < HVF::kMaxFaceFeatureLength; ++i) vector->values[i] = i + 1.0f;
  // Each poisoned index must be below kMaxFaceFeatureLength, as nothing checks it here.
  for (const auto& entry : poison) vector->values[entry.first] = entry.second;
  return vector;
}

scoped_refptr<IOrviCameraRecognizer> ConvRecognizer() {
  scoped_refptr<IOrviCameraRecognizer> recognizer = camera_test::NewRecognizer();
  EXPECT_TRUE(recognizer);
  return recognizer;
}

TEST(OrviCameraConversions, PlainFeature) {
  auto recognizer = ConvRecognizer();
  OrviCameraRecognizer* object = ConvAccess::Of(recognizer.get());
  // The advanced scheme has type 11 while SetSchemes stores 8 as the advanced type, so the 11
  // expected below shows that the type is taken from the scheme.
  ConvAccess::SetSchemes(recognizer.get(), {ConvScheme(7, 0)}, {ConvScheme(11, 0)});
  struct Case {
    const char* name;
    uint32_t length;
    std::vector<std::pair<uint32_t, float>> poison;
    bool vector;
    uint32_t options;
    bool advanced;
    uint32_t count;
    int32_t type;
  };
  // Bit 0x8 asks for the identity feature. Without that bit, or without a vector, the call still
  // succeeds and gives an empty record with count and type 0.
  const Case cases[] = {
      {"identity", 512, {}, true, 0x8, false, 512, 7},
      {"advanced model's scheme", 512, {}, true, 0x8, true, 512, 11},
      {"non-finite values become 0", 4, {{1, kConvNaN}, {2, -kConvInf}}, true, 0x8, false, 4, 7},
      // The engine claims more values than its vector can carry.
      {"length beyond the vector", 5000, {}, true, 0x8, false, HVF::kMaxFaceFeatureLength, 7},
      {"not asked for", 512, {}, true, 0x10 | 0x100, false, 0, 0},
      {"no vector", 512, {}, false, 0x8, false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto vector = ConvVector(c.length, c.poison);
    auto feature = std::make_unique<FR_FaceFeature>();
    // Filled with a pattern, so any field or value the conversion leaves unwritten differs from
    // the expected zeros.
    std::memset(feature.get(), 0x5a, sizeof(FR_FaceFeature));
    // A record that claims more than the real size is accepted, and its size comes back as
    // sizeof(FR_FaceFeature).
    feature->size = 9000;
    ASSERT_EQ(object->ToFaceFeature(c.vector ? vector.get() : nullptr, c.options, c.advanced,
                                    feature.get()),
              FR_OK)
        << c.name;
    EXPECT_EQ(feature->size, sizeof(FR_FaceFeature)) << c.name;
    EXPECT_EQ(feature->featureSize, c.count) << c.name;
    EXPECT_EQ(feature->featureType, c.type) << c.name;
    EXPECT_EQ(feature->featureSubType, 0) << c.name;
    // Checks the whole array, not just the used part. With length 4 and entries 1 and 2 poisoned,
    // the data reads 1, 0, 0, 4 and then zeros to the end.
    for (uint32_t i = 0; i < 2048; ++i) {
      float expected = 0.0f;
      if (i < c.count) {
        expected = i + 1.0f;
        for (const auto& entry : c.poison) {
          if (entry.first == i) expected = 0.0f;
        }
      }
      ASSERT_EQ(feature->featureData[i], expected) << c.name << " at " << i;
    }
  }

  // No scheme for the model: nothing to convert to.
  ConvAccess::SetSchemes(recognizer.get(), {ConvScheme(7, 0)}, {});
  const auto vector = ConvVector(16, {});
  auto feature = std::make_unique<FR_FaceFeature>();
  feature->size = sizeof(FR_FaceFeature);
  EXPECT_EQ(object->ToFaceFeature(vector.get(), 0x8, true, feature.get()), FR_OK);
  EXPECT_EQ(feature->featureSize, 0u);

  EXPECT_EQ(object->ToFaceFeature(vector.get(), 0x8, false, nullptr), FR_INVALID_ARGUMENT);
  // One byte too small. The 99 is a marker that would be overwritten if the conversion touched the
  // record before checking its size.
  feature->size = sizeof(FR_FaceFeature) - 1;
  feature->featureType = 99;
  EXPECT_EQ(object->ToFaceFeature(vector.get(), 0x8, false, feature.get()),
            FR_INCONSISTENT_VERSION);
  EXPECT_EQ(feature->featureType, 99) << "a small record is not written";
}

TEST(OrviCameraConversions, CombinedFeature) {
  auto recognizer = ConvRecognizer();
  OrviCameraRecognizer* object = ConvAccess::Of(recognizer.get());
  // The order matters: part 0 is the identity feature and part 1 the masked one, and the same list
  // is used later to read the record back.
  const std::vector<FR_FaceFeatureScheme> schemes = {ConvScheme(7, 0), ConvScheme(3, 2)};
  ConvAccess::SetSchemes(recognizer.get(), schemes, {});
  struct Case {
    const char* name;
    uint32_t length;
    uint32_t maskedLength;
    std::vector<std::pair<uint32_t, float>> poison;
    uint32_t options;
    bool identityValid;
    bool maskedValid;
  };
  // Bit 0x8 asks for the identity part and 0x100 for the masked one. Lengths 1024 and 512 fit
  // their parts. A length of 100 or 0 leaves that part invalid without failing the call or harming
  // the other part.
  const Case cases[] = {
      {"both parts", 1024, 512, {}, 0x8 | 0x100, true, true},
      {"identity only asked", 1024, 512, {}, 0x8, true, false},
      {"masked only asked", 1024, 512, {}, 0x100, false, true},
      {"empty masked vector", 1024, 0, {}, 0x8 | 0x100, true, false},
      // A vector that does not fit its part's size is left out rather than half written.
      {"identity of the wrong size", 100, 512, {}, 0x8 | 0x100, false, true},
      {"non-finite values", 1024, 512, {{0, kConvNaN}, {7, kConvInf}}, 0x8 | 0x100, true, true},
  };
  for (const Case& c : cases) {
    const auto vector = ConvVector(c.length, c.poison);
    const auto masked = ConvVector(c.maskedLength, c.poison);
    auto feature = std::make_unique<FR_FaceFeature>();
    std::memset(feature.get(), 0x5a, sizeof(FR_FaceFeature));
    feature->size = sizeof(FR_FaceFeature);
    ASSERT_EQ(object->ToFaceFeature(vector.get(), masked.get(), c.options, false, feature.get()),
              FR_OK)
        << c.name;
    // The record keeps its combined type and subtype even when only one of the parts is valid.
    EXPECT_EQ(feature->featureType, 7) << c.name;
    EXPECT_EQ(feature->featureSubType, 2) << c.name;
    // Starts from a value that is not a success, so a reader that never reports a result is
    // noticed.
    int32_t result = -100;
    // Reading through the class that understands the schemes spares the test any knowledge of
    // where each part lies in the record.
    FaceUtils::CombinedFaceFeature read(feature.get(), schemes.data(), 2, true, &result);
    ASSERT_EQ(result, FR_OK) << c.name;
    EXPECT_EQ(read.IsFaceFeatureValid(0), c.identityValid) << c.name;
    EXPECT_EQ(read.IsFaceFeatureValid(1), c.maskedValid) << c.name;
    for (uint32_t part = 0; part < 2; ++part) {
      // The contents of a part that was left out are not checked, only that it is marked invalid.
      if (!read.IsFaceFeatureValid(part)) continue;
      const float* data = read.GetFeatureData(part);
      for (int32_t i = 0; i < read.GetFeatureSize(part); ++i) {
        float expected = i + 1.0f;
        for (const auto& entry : c.poison) {
          if (entry.first == static_cast<uint32_t>(i)) expected = 0.0f;
        }
        ASSERT_EQ(data[i], expected) << c.name << " part " << part << " at " << i;
      }
    }
  }

  const auto vector = ConvVector(1024, {});
  auto feature = std::make_unique<FR_FaceFeature>();
  feature->size = sizeof(FR_FaceFeature);
  // The advanced model has no masked companion here.
  EXPECT_EQ(object->ToFaceFeature(vector.get(), vector.get(), 0x8, true, feature.get()),
            FR_INVALID_ARGUMENT);
  EXPECT_EQ(feature->size, sizeof(FR_FaceFeature));
  EXPECT_EQ(feature->featureSize, 0u);
  EXPECT_EQ(object->ToFaceFeature(vector.get(), vector.get(), 0x8, false, nullptr),
            FR_INVALID_ARGUMENT);
  // Refused as too small, so the size check holds for the combined conversion as well.
  feature->size = 8207;
  EXPECT_EQ(object->ToFaceFeature(vector.get(), nullptr, 0x8, false, feature.get()),
            FR_INCONSISTENT_VERSION);
}

TEST(OrviCameraConversions, Attribute) {
  auto recognizer = ConvRecognizer();
  OrviCameraRecognizer* object = ConvAccess::Of(recognizer.get());
  HVF::FaceAgeGenderEmotion age{};
  age.emotion = 3;
  age.gender = 2;
  age.age = 31.5f;
  for (int i = 0; i < 6; ++i) age.emotion_scores[i] = 0.1f * (i + 1);
  for (int i = 0; i < 3; ++i) age.gender_scores[i] = 0.2f * (i + 1);
  // Copied after the scores are filled, so only three values differ and the rest must still come
  // through unchanged.
  HVF::FaceAgeGenderEmotion poisoned = age;
  poisoned.age = kConvNaN;
  poisoned.emotion_scores[2] = kConvInf;
  poisoned.gender_scores[1] = kConvNaN;
  const HVF::HVFPose pose{10.0f, -20.0f, 5.5f};
  const HVF::HVFPose badPose{kConvNaN, -kConvInf, 7.0f};
  struct Case {
    const char* name;
    const HVF::FaceAgeGenderEmotion* age;
    const HVF::HVFPose* pose;
    uint32_t options;
    uint32_t flags;
  };
  // Bits 0x10, 0x20, 0x40 and 0x80 stand for emotion, age, gender and pose. A flag is set when it
  // was asked for and its record exists, so a pose alone gives 0x80. Non-finite values do not
  // clear a flag; they only become 0.
  const Case cases[] = {
      {"everything", &age, &pose, 0x10 | 0x20 | 0x40 | 0x80, 0xf0},
      {"age only", &age, &pose, 0x20, 0x20},
      {"gender and pose", &age, &pose, 0x40 | 0x80, 0xc0},
      {"no records", nullptr, nullptr, 0xf0, 0},
      {"pose without a record", nullptr, &pose, 0x80, 0x80},
      {"non-finite values", &poisoned, &badPose, 0xf0, 0xf0},
  };
  for (const Case& c : cases) {
    FR_FaceAttribute attribute;
    // The pattern makes leftovers visible: whatever was not asked for must be written as zero, not
    // skipped.
    std::memset(&attribute, 0x5a, sizeof(attribute));
    attribute.size = 2000;
    ASSERT_EQ(object->ToFaceAttribute(c.age, c.pose, c.options, &attribute), FR_OK) << c.name;
    EXPECT_EQ(attribute.size, sizeof(FR_FaceAttribute)) << c.name;
    EXPECT_EQ(attribute.flags, c.flags) << c.name;
    const bool emotion = (c.flags & 0x10) != 0;
    const bool gender = (c.flags & 0x40) != 0;
    const bool angles = (c.flags & 0x80) != 0;
    // The flag is tested first because the age record is null in two of the cases; the same holds
    // for the scores and the pose below.
    const float expectedAge = (c.flags & 0x20) != 0 && std::isfinite(c.age->age) ? c.age->age : 0;
    EXPECT_EQ(attribute.age, expectedAge) << c.name;
    EXPECT_EQ(attribute.emotionConfidenceCount, emotion ? 6u : 0u) << c.name;
    EXPECT_EQ(attribute.genderConfidenceCount, gender ? 3u : 0u) << c.name;
    // Works because the sample record has emotion 3 and gender 2, both nonzero, so zero can only
    // mean not filled in.
    EXPECT_EQ(attribute.emotion != 0, emotion) << c.name;
    EXPECT_EQ(attribute.gender != 0, gender) << c.name;
    // Goes over all 100 places, although only 6 emotion and 3 gender scores exist, to see that the
    // rest are zeroed.
    for (int i = 0; i < 100; ++i) {
      const float score = emotion && i < 6 ? c.age->emotion_scores[i] : 0.0f;
      EXPECT_EQ(attribute.emotionConfidences[i], std::isfinite(score) ? score : 0.0f) << c.name;
      const float genderScore = gender && i < 3 ? c.age->gender_scores[i] : 0.0f;
      EXPECT_EQ(attribute.genderConfidences[i], std::isfinite(genderScore) ? genderScore : 0.0f)
          << c.name;
    }
    auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    EXPECT_EQ(attribute.yaw, angles ? finite(c.pose->yaw) : 0.0f) << c.name;
    EXPECT_EQ(attribute.pitch, angles ? finite(c.pose->pitch) : 0.0f) << c.name;
    EXPECT_EQ(attribute.roll, angles ? finite(c.pose->roll) : 0.0f) << c.name;
  }
  EXPECT_EQ(object->ToFaceAttribute(&age, &pose, 0xf0, nullptr), FR_INVALID_ARGUMENT);
  FR_FaceAttribute small{};
  small.size = sizeof(FR_FaceAttribute) - 1;
  EXPECT_EQ(object->ToFaceAttribute(&age, &pose, 0xf0, &small), FR_INCONSISTENT_VERSION);
  // A record that is too small keeps both its flags and its size as the caller set them.
  EXPECT_EQ(small.flags, 0u);
  EXPECT_EQ(small.size, sizeof(FR_FaceAttribute) - 1);
}

// The GPU road needs a driver and an engine that builds accelerated models: the stand-ins.
class OrviCameraConversionsGpuPoolTest : public orvi_test::FakeOndraTest {
 protected:
  void SetUpWithEngine() override {
    recognizer_ = ConvRecognizer();
    // From here on log messages go to the sink, where the test can count them; some of the pool's
    // sizing is checked through its log line.
    Logger::LogMessage::SetLogSink(&sink_);
    driver_ = ::dlopen((face_test::BuildDir() / "tests/fake_cuda/libcuda.so").c_str(), RTLD_NOW);
    ASSERT_NE(driver_, nullptr) << ::dlerror();
    script_->trt_builder = true;
  }
  void TearDownWithEngine() override {
    // The engine is finalized and the recognizer released while the driver is still loaded. The
    // sink is detached before it is destroyed with the fixture, and the driver is closed last.
    if (recognizer_) ConvAccess::FinalizeEngine(recognizer_.get());
    recognizer_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
    if (driver_ != nullptr) ::dlclose(driver_);
  }
  int32_t SetUpEngine(uint32_t cameras) {
    // Kept in members because the config holds only pointers into these strings, which have to
    // stay valid after this function returns.
    bundle_ = orvi_test::FakeOndraDir();
    dataPath_ = data_.path().string();
    FR_CameraRecognizerConfig config{};
    config.size = sizeof(config);
    config.appBundlePath = bundle_.c_str();
    config.appDataPath = dataPath_.c_str();
    config.appCachePath = dataPath_.c_str();
    config.detectionModelSpeedLevel = 1;
    config.extractionModelSpeedLevel = -1;
    config.preference = 0x4;
    config.maxNumOfCameras = cameras;
    return ConvAccess::SetUpEngine(recognizer_.get(), config);
  }
  // Counts messages, not occurrences: one that contains the text twice adds 1. Passing the number
  // of messages seen so far limits the count to later ones.
  size_t Logged(const std::string& text, size_t from = 0) {
    size_t count = 0;
    const auto texts = sink_.Texts();
    for (size_t i = from; i < texts.size(); ++i) count += texts[i].find(text) != std::string::npos;
    return count;
  }

  // Set while the fixture is constructed, so it is in place before the set-up loads the driver.
  orvi_test::ScopedEnv capabilities_{"FAKE_CUDA_CAPABILITIES", std::string("7.5")};
  void* driver_ = nullptr;
  face_test::TempDir data_;
  std::string bundle_;
  std::string dataPath_;
  // Declared before recognizer_, so it outlives the recognizer when the members are destroyed.
  orvi_test::RecordingSink sink_;
  scoped_refptr<IOrviCameraRecognizer> recognizer_;
};

TEST_F(OrviCameraConversionsGpuPoolTest, PoolInGpuMemoryIsSizedByTheCameras) {
  // This driver cannot tell the device memory: the pool keeps its base sizing.
  struct Case {
    int32_t delay;
    uint32_t cameras;
    uint32_t maxFrames;
    uint32_t growthLimit;
  };
  // Four cameras give a limit of 8 frames; 0 or 40 cameras give 32. The growth limit equals that
  // number only when a delay was set, and is 0 otherwise.
  const Case cases[] = {
      {0, 4, 8, 0},
      {250, 4, 8, 8},
      {0, 0, 32, 0},
      {100, 40, 32, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " cameras " << c.cameras);
    // A fresh recognizer each time: without a delay the growth limit stays what it was.
    ConvAccess::FinalizeEngine(recognizer_.get());
    recognizer_ = ConvRecognizer();
    // Marks where this case's messages begin, so lines logged by earlier cases are not counted
    // again.
    const size_t before = sink_.Texts().size();
    int32_t delay = c.delay;
    // Set before the engine set-up, because that is where the pool is sized.
    ASSERT_EQ(recognizer_->SetProperty("PreferCameraMaxDelay", &delay, nullptr), FR_OK);
    ASSERT_EQ(SetUpEngine(c.cameras), FR_OK);
    EXPECT_EQ(Logged("Preference = 0,", before), 0u) << "the GPU attempt is the one kept";
    EXPECT_EQ(ConvAccess::MemoryKind(recognizer_.get()), 2);
    EXPECT_EQ(Logged("Allocate Frame: GPU 0, Frame Pool Alloc Frames: 32 frames, Max Alloc "
                     "Frames: " +
                     std::to_string(c.maxFrames) + " frames.",
                     before),
              1u);
    // The delay line is logged only for a delay above 0, so its absence is checked as well.
    EXPECT_EQ(Logged("Target delay time is " + std::to_string(c.delay) + " ms.", before),
              c.delay > 0 ? 1u : 0u);
    // The pool starts with 32 frames in every case, even where the limit is 8; the status below
    // reports all 32 as available.
    EXPECT_EQ(ConvAccess::FrameCount(recognizer_.get()), 32u);
    EXPECT_EQ(ConvAccess::MaxFrameCount(recognizer_.get()), c.growthLimit);
    FR_VideoFrameAllocatorStatus status{};
    ASSERT_EQ(ConvAccess::PoolStatus(recognizer_.get(), &status), FR_OK);
    EXPECT_EQ(status.maxNumOfFrames, c.maxFrames);
    EXPECT_EQ(status.frameType, 2);
    EXPECT_EQ(status.availableFrames, 32u);
  }
}

}  // namespace
