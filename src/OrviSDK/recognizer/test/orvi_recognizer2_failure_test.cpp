// Engine failures during the image recognizer's requests, over the scripted stand-in engine:
// every request ends with a code (or an empty image) instead of waiting on a callback that never
// comes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogMessage.h"
#include "OrviFactory.h"
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/IOrviRecognizer.h"
#include "RecognizerDetectTask.h"
#include "face_test/temp_dir.h"
#include "ondra_bridge_util.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

class OrviRecognizer2FailureTestAccess {
 public:
  static void SetWait(OrviRecognizer2* r, int32_t ms) { r->m_requestWaitMs = ms; }
  // Holds the API mutex as an operation already running on the object does.
  static std::unique_lock<std::recursive_mutex> LockApi(OrviRecognizer2* r) {
    return std::unique_lock<std::recursive_mutex>(r->m_apiMutex);
  }
  static bool HasExtractors(OrviRecognizer2* r) { return r->m_spFaceIdExtractor != nullptr; }
  static bool HasDetector(OrviRecognizer2* r) { return r->m_spFaceDetector != nullptr; }
  static bool HasPose(OrviRecognizer2* r) { return r->m_spFacePoseExtractor != nullptr; }
  static bool HasAttr(OrviRecognizer2* r) { return r->m_spFaceAttrExtractor != nullptr; }
  // Hands the detection handling a task whose frame cannot describe itself (GetInfo fails), as
  // a request with (`collects`) or without extraction would. Answers the slots and whether the
  // waiting request would be woken.
  struct Outcome {
    int32_t code = 0;
    bool detectionDone = false;
    bool extractionDone = false;
    size_t detected = 99;
    size_t extracted = 99;
  };
  static Outcome DetectionWithoutFrameInfo(OrviRecognizer2* r, bool collects) {
    r->ResetDetectionSide(1);
    if (collects) {
      r->ResetExtractionSide(1);
    } else {
      r->m_pendingExtractResults.clear();
    }
    auto task = std::make_shared<RecognizerDetectTask>(0, 0, 0x8, 0xe, nullptr);
    task->SetCollectsExtraction(collects);
    task->SetResult(std::vector<HVF::FaceBox>(2, HVF::FaceBox{}));
    Outcome outcome;
    outcome.code = r->HandleDetectionResult(task);
    outcome.detectionDone = r->m_detectionDoneEvent.Wait(0);
    if (r->m_pendingDetectResults[0]) outcome.detected = r->m_pendingDetectResults[0]->size();
    if (collects) {
      outcome.extractionDone = r->m_extractionDoneEvent.Wait(0);
      if (r->m_pendingExtractResults[0]) outcome.extracted = r->m_pendingExtractResults[0]->size();
    }
    return outcome;
  }
  // The tail of a detection callback (after its image's detection slot is filled) running late,
  // when its request has returned and the next request has opened its extraction slot. Answers
  // 1 when that slot was filled, 0 when it stayed open, -1 when no frame could be made.
  static int LateDetectionTail(OrviRecognizer2* r, const FR_Image& image, bool collects) {
    OrviRecognizer2::VideoFrameList frames;
    if (r->CreateVideoFrames(&image, 1, &frames) < 0 || frames[0].get() == nullptr) return -1;
    auto task = std::make_shared<RecognizerDetectTask>(0, 0, 0, 0x6, frames[0].get());
    task->SetCollectsExtraction(collects);
    HVF::FaceBox box{};
    box.x = box.y = 100;
    box.xe = box.ye = 164;
    box.score = 0.9f;
    task->SetResult(std::vector<HVF::FaceBox>{box});
    r->ResetDetectionSide(1);
    r->ResetExtractionSide(1);
    r->OnEventDetectionFinish(0, task);
    std::lock_guard<std::recursive_mutex> lock(r->m_extractResultsMutex);
    return r->m_pendingExtractResults[0] != nullptr ? 1 : 0;
  }
};

namespace {

using FailureAccess = OrviRecognizer2FailureTestAccess;
using BaseObject::scoped_refptr;

HVF::FaceBox FailureFaceBox(float x, float y, float size) {
  HVF::FaceBox box{};
  box.x = x;
  box.y = y;
  box.xe = x + size;
  box.ye = y + size;
  box.score = 0.9f;
  return box;
}

class OrviRecognizer2FailureTest : public orvi_test::FakeOndraTest {
 protected:
  void SetUpWithEngine() override {
    void* out = nullptr;
    ASSERT_EQ(OrviFactory::CreateInstance(27, &out), FR_OK);
    recognizer_ = static_cast<IOrviRecognizer*>(out);
    recognizer_->Release();
    Logger::LogMessage::SetLogSink(&sink_);
    bundle_ = orvi_test::FakeOndraDir();
    data_path_ = data_.path().string();
    config_.size = sizeof(config_);
    config_.appBundlePath = bundle_.c_str();
    config_.appDataPath = data_path_.c_str();
    config_.appCachePath = data_path_.c_str();
    config_.detectionModelSpeedLevel = 1;
    config_.extractionModelSpeedLevel = 10;
    config_.featurePreference = preference_;
    ASSERT_EQ(recognizer_->Initialize(&config_), FR_OK);
    // Two faces, the larger one second, on every frame.
    script_->face_detector_answers = true;
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      script_->face_boxes = {FailureFaceBox(100, 100, 64), FailureFaceBox(300, 100, 128)};
    }
    pixels_.assign(640 * 480 * 3, 90);
    image_ = FR_Image{sizeof(FR_Image), pixels_.data(), 640, 480, 640 * 3, 3, 3};
  }
  void TearDownWithEngine() override {
    recognizer_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }
  OrviRecognizer2* object() { return static_cast<OrviRecognizer2*>(recognizer_.get()); }
  IOrviRecognizerEx* ex() {
    void* out = nullptr;
    EXPECT_TRUE(object()->QueryInterface(2, &out));
    auto* ex = static_cast<IOrviRecognizerEx*>(out);
    ex->Release();
    return ex;
  }
  size_t Logged(const std::string& text) {
    size_t count = 0;
    for (const auto& line : sink_.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }
  int32_t Detect(uint32_t* count) {
    FR_DetectConfig config{sizeof(FR_DetectConfig), 0};
    *count = 999;
    return ex()->DetectFace(&config, &image_, count);
  }
  int32_t Extract(uint32_t options, uint32_t* count) {
    FR_ExtractConfig config{sizeof(FR_ExtractConfig), options};
    *count = 999;
    return recognizer_->ExtractFace(&config, &image_, 1, count);
  }
  int32_t FeatureCode(uint32_t face) {
    auto feature = std::make_unique<FR_FaceFeature>();
    feature->size = sizeof(FR_FaceFeature);
    return recognizer_->GetFaceFeature(0, face, feature.get());
  }

  // Detection, identity, pose, attributes.
  int32_t preference_ = 0x1 | 0x2 | 0x4 | 0x8;
  face_test::TempDir data_;
  orvi_test::ScopedEnv env_{"XDG_DATA_HOME", data_.path().string()};
  std::string bundle_;
  std::string data_path_;
  FR_RecognizerConfig config_{};
  orvi_test::RecordingSink sink_;
  scoped_refptr<IOrviRecognizer> recognizer_;
  std::vector<uint8_t> pixels_;
  FR_Image image_{};
};

TEST_F(OrviRecognizer2FailureTest, AnsweredRequestsGiveTheScriptedFaces) {
  EXPECT_TRUE(FailureAccess::HasExtractors(object()));
  EXPECT_TRUE(FailureAccess::HasPose(object()));
  EXPECT_TRUE(FailureAccess::HasAttr(object()));
  uint32_t count = 0;
  ASSERT_EQ(Detect(&count), FR_OK);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(Extract(0x8, &count), FR_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(FeatureCode(0), FR_OK);
  EXPECT_EQ(FeatureCode(1), FR_OK);
}

// How long a request waits for the workers: only a silent worker's request waits the short time
// out, so that an answer of a loaded machine is never taken for silence.
constexpr int32_t kSilenceWaitMs = 200;
constexpr int32_t kAnswerWaitMs = 60000;

// Failures of the engine's workers as a whole: the request ends with the code, one critical line
// names its side, and the side's engine objects are made again by the next request.
struct FailureCase {
  const char* name;
  bool extraction;       // ExtractFace (detection and extraction) rather than DetectFace
  bool detectorError;    // the detector's error callback
  bool detectorSilent;   // the detector answers long after the shortened wait
  bool extractorError;   // the face extractors' error callback
  bool extractorSilent;  // the face extractors never answer
  int32_t code;
  const char* line;
};

TEST_F(OrviRecognizer2FailureTest, WorkerFailuresEndTheRequestWithTheirCode) {
  const FailureCase cases[] = {
      {"detector error, detection", false, true, false, false, false, FR_FAIL,
       "Async Face Detection critical error!!, hr = -1 ."},
      {"detector error, extraction", true, true, false, false, false, FR_FAIL,
       "Async Face Detection critical error!!, hr = -1 ."},
      {"detector late, detection", false, false, true, false, false, FR_UNEXPECTED,
       "Async Face Detection critical error!!, hr = -6 ."},
      {"detector late, extraction", true, false, true, false, false, FR_UNEXPECTED,
       "Async Face Detection critical error!!, hr = -6 ."},
      {"extractor error", true, false, false, true, false, FR_FAIL,
       "Async Face Extractor critical error!!, hr = -1 ."},
      {"extractor silent", true, false, false, false, true, FR_UNEXPECTED,
       "Async Face Extractor critical error!!, hr = -6 ."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FailureAccess::SetWait(object(), kAnswerWaitMs);
    uint32_t count = 0;
    ASSERT_EQ(Extract(0x8, &count), FR_OK);  // a good request first: its results must stay
    ASSERT_EQ(count, 2u);
    script_->answer_with_error = c.detectorError;
    script_->answer_delay_ms = c.detectorSilent ? 600 : 0;
    script_->face_attr_error = c.extractorError;
    script_->face_attr_silent = c.extractorSilent;
    const size_t before = Logged(c.line);
    uint32_t failedCount = 0;
    FailureAccess::SetWait(object(), c.detectorSilent || c.extractorSilent ? kSilenceWaitMs
                                                                           : kAnswerWaitMs);
    const int32_t rc = c.extraction ? Extract(0x8, &failedCount) : Detect(&failedCount);
    FailureAccess::SetWait(object(), kAnswerWaitMs);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(failedCount, 999u) << "counts are written only on success";
    EXPECT_EQ(Logged(c.line), before + 1);
    const bool detectionSide = c.detectorError || c.detectorSilent;
    EXPECT_EQ(FailureAccess::HasDetector(object()), !detectionSide);
    if (c.extraction && !detectionSide) {
      EXPECT_FALSE(FailureAccess::HasExtractors(object()));
    }
    // The earlier results stay; the getters need the live engine objects of their part.
    FR_FaceInfo info{};
    info.size = sizeof(info);
    EXPECT_EQ(recognizer_->GetFaceInfo(0, 1, &info), detectionSide ? -45 : FR_OK);
    EXPECT_EQ(FeatureCode(1), FailureAccess::HasExtractors(object()) ? FR_OK : -45);

    // Late answers of the failed request find no task; the next request works again.
    script_->answer_with_error = false;
    script_->face_attr_error = false;
    script_->face_attr_silent = false;
    if (c.detectorSilent) std::this_thread::sleep_for(std::chrono::milliseconds(700));
    script_->answer_delay_ms = 0;
    ASSERT_EQ(Extract(0x8, &count), FR_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(FailureAccess::HasDetector(object()));
    EXPECT_TRUE(FailureAccess::HasExtractors(object()));
    EXPECT_EQ(FeatureCode(0), FR_OK);
  }
}

// An extractor's error wakes the request while the detection callback of the same frame is
// still queueing its faces at the other extractors; the request may release the extractors only
// once that callback is done with them.
TEST_F(OrviRecognizer2FailureTest, ExtractorErrorWaitsForTheCallbackStillQueueing) {
  script_->trigger_delay_ms = 30;
  script_->face_attr_error = true;
  uint32_t count = 0;
  EXPECT_EQ(Extract(0x8 | 0x10 | 0x80, &count), FR_FAIL);
  EXPECT_EQ(count, 999u);
  script_->trigger_delay_ms = 0;
  script_->face_attr_error = false;
  ASSERT_EQ(Extract(0x8 | 0x10 | 0x80, &count), FR_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(FeatureCode(1), FR_OK);
}

// Requests of eight images whose extractors all fail: every one answers the extractors' error,
// none is left waiting, and the engine objects they release are made again for the next.
TEST_F(OrviRecognizer2FailureTest, ManyFailingMultiImageRequests) {
  FailureAccess::SetWait(object(), 20000);
  std::vector<FR_Image> images(8, image_);
  const FR_ExtractConfig config{sizeof(FR_ExtractConfig), 0x8 | 0x10 | 0x80};
  std::vector<uint32_t> counts(images.size());
  script_->face_attr_error = true;
  for (int request = 0; request < 300; ++request) {
    counts.assign(images.size(), 999);
    ASSERT_EQ(recognizer_->ExtractFace(&config, images.data(), 8, counts.data()), FR_FAIL)
        << request;
    ASSERT_EQ(counts[0], 999u);
  }
  script_->face_attr_error = false;
  ASSERT_EQ(recognizer_->ExtractFace(&config, images.data(), 8, counts.data()), FR_OK);
  for (uint32_t image = 0; image < images.size(); ++image) {
    ASSERT_EQ(counts[image], 2u) << image;
    auto feature = std::make_unique<FR_FaceFeature>();
    feature->size = sizeof(FR_FaceFeature);
    EXPECT_EQ(recognizer_->GetFaceFeature(image, 1, feature.get()), FR_OK) << image;
  }
}

// A request that reaches the object while Finalize is running answers as a request on a
// finalized object does, on every request road.
TEST_F(OrviRecognizer2FailureTest, RequestsCaughtBehindFinalizeAnswerNotInitialized) {
  FR_FaceInfo info{};
  info.size = sizeof(info);
  info.validFlags = 0x2;
  info.right = info.bottom = 64;
  FR_FaceLandmark landmark{};
  landmark.size = sizeof(landmark);
  const std::function<int32_t()> roads[] = {
      [&] {
        uint32_t count = 0;
        return Detect(&count);
      },
      [&] {
        uint32_t count = 0;
        return Extract(0x8, &count);
      },
      [&] {
        FR_ExtractConfig config{sizeof(FR_ExtractConfig), 0x8};
        return ex()->ExtractFace(&config, &image_, &info, &landmark, 1);
      },
  };
  for (size_t road = 0; road < std::size(roads); ++road) {
    SCOPED_TRACE(road);
    ASSERT_EQ(recognizer_->Initialize(&config_), FR_OK);
    std::unique_lock<std::recursive_mutex> running = FailureAccess::LockApi(object());
    std::future<int32_t> answer = std::async(std::launch::async, roads[road]);
    // The request is now waiting for the object behind the running operation.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recognizer_->Finalize(), FR_OK);
    running.unlock();
    EXPECT_EQ(answer.get(), FR_NOT_INIT);
  }
}

TEST_F(OrviRecognizer2FailureTest, RefusedFramesGiveEmptyImages) {
  script_->face_detector_answers = false;
  uint32_t count = 0;
  EXPECT_EQ(Detect(&count), FR_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Extract(0x8, &count), FR_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Logged("Face detection of image 0 could not start, hr = -2"), 2u);
  EXPECT_EQ(Logged("critical error"), 0u);
}

TEST_F(OrviRecognizer2FailureTest, RefusedFacesLeaveThePartOut) {
  script_->refuse_enqueue = true;
  uint32_t count = 0;
  ASSERT_EQ(Extract(0x8, &count), FR_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(FeatureCode(0), FR_NOT_SUPPORT);
  EXPECT_EQ(FeatureCode(1), FR_NOT_SUPPORT);
  EXPECT_EQ(Logged("critical error"), 0u);
}

TEST_F(OrviRecognizer2FailureTest, ShortAnswersLeaveThePartOut) {
  for (int32_t shortfall : {1, 2}) {
    SCOPED_TRACE(shortfall);
    script_->answer_shortfall = shortfall;
    uint32_t count = 0;
    ASSERT_EQ(Extract(0x8, &count), FR_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(FeatureCode(0), FR_NOT_SUPPORT);
    EXPECT_EQ(FeatureCode(1), FR_NOT_SUPPORT);
  }
  script_->answer_shortfall = 0;
  uint32_t count = 0;
  ASSERT_EQ(Extract(0x8, &count), FR_OK);
  EXPECT_EQ(FeatureCode(0), FR_OK);
}

TEST_F(OrviRecognizer2FailureTest, NoFacesEndsAtOnce) {
  {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->face_boxes.clear();
  }
  FailureAccess::SetWait(object(), 60000);
  uint32_t count = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Extract(0x8 | 0x80 | 0x10, &count), FR_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(OrviRecognizer2FailureTest, FrameWithoutInfoEndsItsImageAtOnce) {
  for (bool collects : {false, true}) {
    SCOPED_TRACE(collects);
    const auto outcome = FailureAccess::DetectionWithoutFrameInfo(object(), collects);
    EXPECT_LT(outcome.code, 0);
    EXPECT_TRUE(outcome.detectionDone);
    EXPECT_EQ(outcome.detected, 0u);
    if (collects) {
      EXPECT_TRUE(outcome.extractionDone);
      EXPECT_EQ(outcome.extracted, 0u);
    }
  }
}

// A detection-only request returns once its detection slots are filled; what its callback does
// after that must not answer the extraction the caller's next request waits for.
TEST_F(OrviRecognizer2FailureTest, LateDetectionCallbackLeavesTheNextRequestAlone) {
  EXPECT_EQ(FailureAccess::LateDetectionTail(object(), image_, false), 0);
  EXPECT_EQ(FailureAccess::LateDetectionTail(object(), image_, true), 1);
}

// Masked-face models too: plain and masked faces go to different extractors, whose answers come
// back in queue order and must land on the faces each one was given.
class OrviRecognizer2MaskedFailureTest : public OrviRecognizer2FailureTest {
 protected:
  void SetUpWithEngine() override {
    preference_ = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;
    OrviRecognizer2FailureTest::SetUpWithEngine();
  }
};

// The mask occlusion extractor works on the detection side: its failures end that side.
TEST_F(OrviRecognizer2MaskedFailureTest, MaskDetectionFailuresEndTheDetectionSide) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent);
    FailureAccess::SetWait(object(), kAnswerWaitMs);
    uint32_t count = 0;
    ASSERT_EQ(Extract(0x1 | 0x8, &count), FR_OK);
    ASSERT_EQ(count, 2u);
    script_->face_attr_error = !silent;
    script_->face_attr_silent = silent;
    const std::string line =
        std::string("Async Face Detection critical error!!, hr = ") + (silent ? "-6" : "-1") + " .";
    const size_t before = Logged(line);
    FailureAccess::SetWait(object(), silent ? kSilenceWaitMs : kAnswerWaitMs);
    EXPECT_EQ(Extract(0x1 | 0x8, &count), silent ? FR_UNEXPECTED : FR_FAIL);
    FailureAccess::SetWait(object(), kAnswerWaitMs);
    EXPECT_EQ(Logged(line), before + 1);
    EXPECT_FALSE(FailureAccess::HasDetector(object()));
    script_->face_attr_error = false;
    script_->face_attr_silent = false;
    ASSERT_EQ(Extract(0x1 | 0x8, &count), FR_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(FeatureCode(1), FR_OK);
  }
}

TEST_F(OrviRecognizer2MaskedFailureTest, PosesLandOnTheirOwnFacesInEveryMaskOrder) {
  // The stand-in answers a pose with the yaw set to the face box's left edge.
  const std::vector<std::vector<bool>> orders{
      {true, false, true, false},  {false, true, true, false}, {true, true, true, false},
      {false, false, false, true}, {true, true, true, true},   {false, false, false, false}};
  for (const auto& masked : orders) {
    std::vector<FR_FaceInfo> infos(masked.size());
    std::vector<FR_FaceLandmark> landmarks(masked.size());
    for (size_t i = 0; i < masked.size(); ++i) {
      infos[i] = FR_FaceInfo{};
      infos[i].size = sizeof(FR_FaceInfo);
      infos[i].confidence = 0.9f;
      infos[i].validFlags = 0x2;
      infos[i].left = static_cast<int32_t>(60 + 140 * i);
      infos[i].top = 100;
      infos[i].right = infos[i].left + 100;
      infos[i].bottom = 200;
      infos[i].maskOcclusion = masked[i] ? 1u << HVF::kFaceMaskEntry : 0u;
      landmarks[i].size = sizeof(FR_FaceLandmark);
    }
    FR_ExtractConfig config{sizeof(FR_ExtractConfig), 0x1 | 0x80};
    ASSERT_EQ(ex()->ExtractFace(&config, &image_, infos.data(), landmarks.data(),
                                static_cast<uint32_t>(infos.size())),
              FR_OK);
    std::vector<float> yaws;
    for (uint32_t face = 0; face < masked.size(); ++face) {
      auto attribute = std::make_unique<FR_FaceAttribute>();
      attribute->size = sizeof(FR_FaceAttribute);
      ASSERT_EQ(recognizer_->GetFaceAttribute(0, face, attribute.get()), FR_OK) << face;
      yaws.push_back(attribute->yaw);
    }
    // Left edges 60, 200, 340, 480 in the image, all scaled alike into the frame.
    ASSERT_GT(yaws[0], 0.0f);
    for (size_t i = 1; i < yaws.size(); ++i) {
      EXPECT_NEAR(yaws[i] / yaws[0], (60.0f + 140.0f * i) / 60.0f, 0.05f) << i;
    }
  }
}

}  // namespace
