// The camera recognizer as a caller drives it: the real engine over the test bundle (the scripted
// one where an engine error is wanted), the fake camera module pushing frames with painted faces,
// and a handler that answers every request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OrviSDK/FR_CameraQualityRecords.h"
#include "OrviSDK/FR_CameraResults.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/FR_VideoFrame.h"
#include "OrviSDK/IOrviCameraRecognizer.h"
#include "camera_test_setup.h"
#include "face_test/build_tree_test.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"
#include "fake_camera_faces.h"
#include "ondra_bridge_util.h"
#include "orvi_test_util.h"

namespace {

constexpr uint32_t kEndToEndWidth = 640;
constexpr uint32_t kEndToEndHeight = 360;
// Generous: a sanitizer build on a busy machine is slow, and a lost result must not hang the run.
constexpr auto kEndToEndWait = std::chrono::seconds(120);

enum EndToEndSlot { kDetected = 2, kExtracted = 4, kQualityChecked = 10 };

struct EndToEndCall {
  int slot = 0;
  uint64_t camera = 0;
  uint64_t frame = 0;
  bool advanced = false;
  std::vector<FR_FaceInfo> faces;
  std::vector<FR_FaceFeature> features;
  std::vector<FR_QualityDetectResult> qualities;
};

// What the handler asks for, in each slot.
struct EndToEndAnswer {
  int32_t extractOptions = 0x8;
  int32_t advancedOptions = 0;
  // Asked in slot 4 for a plain result; advanced results ask nothing, so the chain ends.
  int32_t furtherOptions = 0;
  bool checkQuality = false;
  int32_t qualityChecks = 4;
};

class EndToEndHandler : public camera_test::QuietHandler {
 public:
  void SetAnswer(const EndToEndAnswer& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
  }

  void OnFaceDetected(uint64_t camera, const FR_VideoFrameInfo* info,
                      const FR_DetectResults* results, FR_DetectExtractRequest* request) override {
    EndToEndCall call = Start(kDetected, camera, info);
    call.faces.assign(results->faceInfos, results->faceInfos + results->faceCount);
    const EndToEndAnswer answer = Answer();
    request->extractOptions = answer.extractOptions;
    request->advancedExtractOptions = answer.advancedOptions;
    Add(std::move(call));
  }
  void OnDetectionError(int32_t code) override { AddError(3, code); }
  void OnFaceExtracted(uint64_t camera, const FR_VideoFrameInfo* info,
                       const FR_ExtractResults* results,
                       FR_AdvancedExtractRequest* request) override {
    EndToEndCall call = Start(kExtracted, camera, info);
    call.advanced = results->isAdvanced != 0;
    call.faces.assign(results->faceInfos, results->faceInfos + results->faceCount);
    call.features.assign(results->faceFeatures, results->faceFeatures + results->faceCount);
    const EndToEndAnswer answer = Answer();
    if (!call.advanced) request->extractOptions = answer.furtherOptions;
    request->checkQuality = answer.checkQuality ? 1 : 0;
    request->qualityChecks = answer.qualityChecks;
    Add(std::move(call));
  }
  void OnExtractionError(int32_t code) override { AddError(5, code); }
  void OnFaceImagesExtractionError(uint64_t, const FR_VideoFrameInfo*, int32_t code) override {
    AddError(7, code);
  }
  void OnImageExtractionError(uint64_t, const FR_VideoFrameInfo*, int32_t code) override {
    AddError(9, code);
  }
  void OnFaceQualityChecked(uint64_t camera, const FR_VideoFrameInfo* info,
                            const FR_QualityCheckResults* results, FR_ExtractRequest*) override {
    EndToEndCall call = Start(kQualityChecked, camera, info);
    call.faces.assign(results->faceInfos, results->faceInfos + results->faceCount);
    call.qualities.assign(results->qualityResults, results->qualityResults + results->faceCount);
    Add(std::move(call));
  }
  void OnFaceQualityCheckError(uint64_t, const FR_VideoFrameInfo*, int32_t code) override {
    AddError(11, code);
  }

  std::vector<EndToEndCall> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    errors_.clear();
  }
  // Error slot and code, in arrival order.
  std::vector<std::pair<int, int32_t>> Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  bool WaitFor(const std::function<bool(const std::vector<EndToEndCall>&)>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kEndToEndWait, [&] { return done(calls_); });
  }

 private:
  static EndToEndCall Start(int slot, uint64_t camera, const FR_VideoFrameInfo* info) {
    EndToEndCall call;
    call.slot = slot;
    call.camera = camera;
    call.frame = info != nullptr ? info->frameNumber : 0;
    return call;
  }
  EndToEndAnswer Answer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answer_;
  }
  void Add(EndToEndCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }
  void AddError(int slot, int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.emplace_back(slot, code);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  EndToEndAnswer answer_;
  std::vector<EndToEndCall> calls_;
  std::vector<std::pair<int, int32_t>> errors_;
};

// The caller's stream handler: counts the frames the module pushed.
class EndToEndStream : public IOrviVideoStreamHandler {
 public:
  void OnVideoFrame(const FR_VideoFrameInfo*, const FR_Image*, const FR_DepthMap*) override {
    ++frames;
  }
  void OnEndOfStream() override {}
  void OnError(int32_t) override {}
  std::atomic<uint64_t> frames{0};
};

// Distinct frames of `camera` that reached `slot` (plain results only for slot 4).
size_t EndToEndFrames(const std::vector<EndToEndCall>& calls, uint64_t camera, int slot) {
  std::set<uint64_t> frames;
  for (const EndToEndCall& call : calls) {
    if (call.camera == camera && call.slot == slot && !call.advanced) frames.insert(call.frame);
  }
  return frames.size();
}

bool EndToEndOverlaps(const FR_FaceInfo& info, const fake_camera::FaceBox& box) {
  return info.left < box.right && box.left < info.right && info.top < box.bottom &&
         box.top < info.bottom;
}

// The painted face a reported box lies on, -1 for none or more than one.
int EndToEndFaceOf(const FR_FaceInfo& info, const std::vector<fake_camera::FaceBox>& painted) {
  int found = -1;
  for (size_t i = 0; i < painted.size(); ++i) {
    if (!EndToEndOverlaps(info, painted[i])) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

class CameraEndToEndTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    ASSERT_TRUE(camera_test::KeepOndraLoaded());
    recognizer_ = camera_test::CreateRecognizer();
    ASSERT_NE(recognizer_, nullptr);
    camera_test::CopyFakeCameraModule(bundle_.path());
    WriteScript(1, 20, "");
    bundlePath_ = bundle_.path();
    dataPath_ = data_.path().string();
  }

  void TearDownWithBuildTree() override {
    ReleaseCapturers();
    EXPECT_EQ(camera_test::FinalizeAndRelease(recognizer_), FR_OK);
  }

  // Four cameras, each pushing frames with `faces` faces every `intervalMs`.
  void WriteScript(int faces, int intervalMs, const std::string& extra) {
    camera_test::WriteFakeCameraScript(
        bundle_.path(), camera_test::FourCameraScript(kEndToEndWidth, kEndToEndHeight,
                                                      static_cast<uint32_t>(faces), intervalMs) +
                            extra);
    faces_ = fake_camera::FaceBoxes(kEndToEndWidth, kEndToEndHeight, static_cast<uint32_t>(faces));
  }

  FR_CameraRecognizerConfig Config(int32_t preference = 0) {
    FR_CameraRecognizerConfig config = camera_test::RecognizerConfig(bundlePath_, dataPath_, 10);
    config.preference = preference;
    return config;
  }

  void Initialize(int32_t preference = 0) {
    FR_CameraRecognizerConfig config = Config(preference);
    ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
    FR_FaceFeatureScheme scheme{};
    scheme.size = sizeof(scheme);
    ASSERT_EQ(recognizer_->GetFeatureScheme(0, &scheme), FR_OK);
    featureType_ = scheme.featureType;
  }

  // Cameras 0 .. count-1 of the module, started.
  void StartCameras(int count) {
    for (int i = 0; i < count; ++i) {
      const FR_CameraCapturerConfig config{8, 0};
      IOrviCameraCapturer* capturer = nullptr;
      uint64_t id = 0;
      ASSERT_EQ(recognizer_->CreateCameraCapturer(i, &config, &capturer, &id), FR_OK) << i;
      capturers_.push_back(capturer);
      ids_.push_back(id);
      streams_.push_back(std::make_unique<EndToEndStream>());
    }
    for (size_t i = 0; i < capturers_.size(); ++i) {
      FR_CaptureConfig capture{};
      capture.size = sizeof(capture);
      ASSERT_EQ(capturers_[i]->Start(&capture, streams_[i].get()), FR_OK) << i;
    }
  }

  void ReleaseCapturers() {
    for (IOrviCameraCapturer* capturer : capturers_) {
      if (capturer == nullptr) continue;
      capturer->Stop();
      capturer->Release();
    }
    capturers_.clear();
  }

  // For a further round over the same recognizer: camera ids may be handed out again.
  void NextRound() {
    ReleaseCapturers();
    ids_.clear();
    streams_.clear();
    handler_.Clear();
  }

  // Until every started camera has `frames` distinct frames through slot 4.
  bool WaitForExtractedFrames(size_t frames) {
    return handler_.WaitFor([&](const std::vector<EndToEndCall>& calls) {
      for (const uint64_t id : ids_) {
        if (EndToEndFrames(calls, id, kExtracted) < frames) return false;
      }
      return true;
    });
  }

  // Every detection lies on one painted face (`tracked`: touches one, since the tracker moves
  // its boxes by the bundle's landmark network, which puts every point at the crop's centre),
  // every painted face is found, and a frame's slot 4 follows its slot 2 with the same faces and
  // with features of the bundle's model, equal for equal boxes wherever they are seen.
  void ExpectFramesWithTheirFaces(const std::vector<EndToEndCall>& calls, bool tracked = false) {
    std::map<std::pair<uint64_t, uint64_t>, size_t> detected;
    std::map<std::vector<int16_t>, std::vector<float>> featureOfBox;
    size_t extracted = 0;
    for (size_t at = 0; at < calls.size(); ++at) {
      const EndToEndCall& call = calls[at];
      const auto key = std::make_pair(call.camera, call.frame);
      EXPECT_NE(std::find(ids_.begin(), ids_.end(), call.camera), ids_.end());
      if (call.slot == kDetected) {
        EXPECT_EQ(detected.count(key), 0u) << "frame " << call.frame << " detected twice";
        detected[key] = at;
        std::set<int> seen;
        for (const FR_FaceInfo& face : call.faces) {
          bool touches = false;
          for (const fake_camera::FaceBox& box : faces_) touches |= EndToEndOverlaps(face, box);
          EXPECT_TRUE(touches) << face.left << "," << face.top;
          const int painted = EndToEndFaceOf(face, faces_);
          if (!tracked) {
            EXPECT_GE(painted, 0) << face.left << "," << face.top << " " << face.right << ","
                                  << face.bottom;
          }
          if (painted >= 0) seen.insert(painted);
        }
        // The first frame of a camera is detected in full on either road.
        if (!tracked || call.frame == 1) {
          EXPECT_EQ(seen.size(), faces_.size()) << "frame " << call.frame;
        }
        continue;
      }
      if (call.slot != kExtracted || call.advanced) continue;
      ++extracted;
      auto found = detected.find(key);
      ASSERT_NE(found, detected.end()) << "slot 4 before slot 2 for frame " << call.frame;
      const EndToEndCall& detection = calls[found->second];
      ASSERT_EQ(call.faces.size(), detection.faces.size());
      ASSERT_EQ(call.features.size(), call.faces.size());
      for (size_t i = 0; i < call.faces.size(); ++i) {
        EXPECT_EQ(std::memcmp(&call.faces[i], &detection.faces[i], sizeof(FR_FaceInfo)), 0) << i;
        const FR_FaceFeature& feature = call.features[i];
        EXPECT_EQ(feature.featureType, featureType_);
        ASSERT_GT(feature.featureSize, 0u);
        ASSERT_LE(feature.featureSize, 2048u);
        std::vector<float> values(feature.featureData, feature.featureData + feature.featureSize);
        EXPECT_NE(std::count(values.begin(), values.end(), 0.0f),
                  static_cast<std::ptrdiff_t>(values.size()));
        // The frames are all alike, so one box gives one crop and one feature, whatever the
        // camera or frame.
        const FR_FaceInfo& face = call.faces[i];
        auto known = featureOfBox.emplace(
            std::vector<int16_t>{face.left, face.top, face.right, face.bottom}, values);
        EXPECT_EQ(known.first->second, values) << face.left << "," << face.top;
      }
    }
    EXPECT_GT(extracted, 0u);
  }

  face_test::OrviBundleWriter bundle_{camera_test::OndraLibrary()};
  face_test::TempDir data_;
  std::string bundlePath_;
  std::string dataPath_;
  EndToEndHandler handler_;
  IOrviCameraRecognizer* recognizer_ = nullptr;
  std::vector<IOrviCameraCapturer*> capturers_;
  std::vector<uint64_t> ids_;
  std::vector<std::unique_ptr<EndToEndStream>> streams_;
  std::vector<fake_camera::FaceBox> faces_;
  int32_t featureType_ = 0;
};

TEST_F(CameraEndToEndTest, OneCameraFramesReachDetectionThenExtraction) {
  WriteScript(2, 20, "");
  Initialize();
  StartCameras(1);
  ASSERT_TRUE(WaitForExtractedFrames(4));
  ReleaseCapturers();
  ExpectFramesWithTheirFaces(handler_.Calls());
  EXPECT_TRUE(handler_.Errors().empty());
}

TEST_F(CameraEndToEndTest, FourCamerasEachGetTheirOwnFrames) {
  WriteScript(4, 20, "");
  Initialize();
  StartCameras(4);
  ASSERT_TRUE(WaitForExtractedFrames(3));
  ReleaseCapturers();
  const std::vector<EndToEndCall> calls = handler_.Calls();
  ExpectFramesWithTheirFaces(calls);
  EXPECT_EQ(std::set<uint64_t>(ids_.begin(), ids_.end()).size(), 4u);
  EXPECT_TRUE(handler_.Errors().empty());
}

TEST_F(CameraEndToEndTest, TrackingModeDeliversTheTrackersFaces) {
  WriteScript(2, 20, "");
  Initialize(0x20);
  StartCameras(2);
  ASSERT_TRUE(WaitForExtractedFrames(3));
  ReleaseCapturers();
  ExpectFramesWithTheirFaces(handler_.Calls(), true);
  EXPECT_TRUE(handler_.Errors().empty());
}

TEST_F(CameraEndToEndTest, AdvancedChainEndsWhenTheHandlerAsksNothing) {
  WriteScript(1, 40, "frame_count 3\n");
  EndToEndAnswer answer;
  answer.furtherOptions = 0x8;
  handler_.SetAnswer(answer);
  FR_CameraRecognizerConfig config = Config();
  config.advancedExtractionModelSpeedLevel = 24;
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  StartCameras(1);
  // Per frame: the plain result asks for an advanced one, which asks nothing.
  ASSERT_TRUE(handler_.WaitFor([&](const std::vector<EndToEndCall>& calls) {
    size_t advanced = 0;
    for (const EndToEndCall& call : calls) advanced += call.slot == kExtracted && call.advanced;
    return advanced >= 1 && EndToEndFrames(calls, ids_[0], kExtracted) >= 1;
  }));
  ReleaseCapturers();
  // Enough for any further link of a chain to have come.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::map<uint64_t, std::pair<int, int>> perFrame;  // plain, advanced
  for (const EndToEndCall& call : handler_.Calls()) {
    if (call.slot != kExtracted) continue;
    auto& counts = perFrame[call.frame];
    (call.advanced ? counts.second : counts.first) += 1;
    if (!call.advanced) continue;
    for (const FR_FaceFeature& feature : call.features) EXPECT_GT(feature.featureSize, 0u);
  }
  for (const auto& [frame, counts] : perFrame) {
    EXPECT_EQ(counts.first, 1) << frame;
    EXPECT_LE(counts.second, 1) << frame;
  }
  EXPECT_TRUE(handler_.Errors().empty());
}

TEST_F(CameraEndToEndTest, QualityCheckWithTheVerifierAndWithTheOwnCheck) {
  struct Case {
    bool verifier;
    bool textured;
  };
  const Case cases[] = {{true, true}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verifier ? "verifier" : "own check") +
                 (c.textured ? ", sharp faces" : ", flat faces"));
    NextRound();
    bool enabled = c.verifier;
    ASSERT_EQ(recognizer_->SetProperty("QualityVerifierEnabled", &enabled, nullptr), FR_OK);
    WriteScript(2, 20, c.textured ? "textured\n" : "");
    EndToEndAnswer answer;
    answer.checkQuality = true;
    answer.qualityChecks = FR_QUALITY_CHECK_BLUR;
    handler_.SetAnswer(answer);
    Initialize();
    StartCameras(1);
    const uint64_t camera = ids_.back();
    ASSERT_TRUE(handler_.WaitFor([&](const std::vector<EndToEndCall>& calls) {
      return EndToEndFrames(calls, camera, kQualityChecked) >= 2;
    }));
    ReleaseCapturers();
    ASSERT_EQ(recognizer_->Finalize(), FR_OK);
    std::map<uint64_t, size_t> extractedFaces;
    for (const EndToEndCall& call : handler_.Calls()) {
      if (call.slot == kExtracted && !call.advanced) extractedFaces[call.frame] = call.faces.size();
      if (call.slot != kQualityChecked) continue;
      ASSERT_EQ(extractedFaces.count(call.frame), 1u) << "checked before it was extracted";
      EXPECT_EQ(call.faces.size(), extractedFaces[call.frame]);
      ASSERT_EQ(call.qualities.size(), call.faces.size());
      for (const FR_QualityDetectResult& quality : call.qualities) {
        EXPECT_EQ(quality.size, sizeof(FR_QualityDetectResult));
        if (c.verifier) continue;
        // The own check measures the crop's Laplacian: the checker is sharp, flat skin is not.
        EXPECT_EQ(quality.blurLevel, c.textured ? 2 : 0);
        EXPECT_EQ((quality.failedChecks & FR_QUALITY_CHECK_BLUR) != 0, !c.textured);
      }
    }
    EXPECT_TRUE(handler_.Errors().empty());
  }
}

TEST_F(CameraEndToEndTest, ReleasedCapturerStopsWhileItsFramesAreInFlight) {
  WriteScript(1, 5, "");
  Initialize();
  StartCameras(2);
  ASSERT_TRUE(WaitForExtractedFrames(2));
  // Released with frames queued and tasks running: the recognizer stops it and lets its last
  // tasks end; the other camera goes on.
  capturers_[0]->Release();
  capturers_[0] = nullptr;
  ASSERT_TRUE(orvi_test::WaitUntil([&] {
    const uint64_t before = streams_[0]->frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return streams_[0]->frames.load() == before;
  }));
  const size_t otherBefore = EndToEndFrames(handler_.Calls(), ids_[1], kExtracted);
  ASSERT_TRUE(handler_.WaitFor([&](const std::vector<EndToEndCall>& calls) {
    return EndToEndFrames(calls, ids_[1], kExtracted) >= otherBefore + 3;
  }));
  // Nothing of the released camera arrives once its last tasks are over.
  const size_t releasedCalls = EndToEndFrames(handler_.Calls(), ids_[0], kDetected);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(EndToEndFrames(handler_.Calls(), ids_[0], kDetected), releasedCalls);
  EXPECT_TRUE(handler_.Errors().empty());
}

TEST_F(CameraEndToEndTest, SeiFrames) {
  struct Case {
    const char* script;
    bool delivered;
  };
  // Flags 0: the camera's own detector dropped the frame. Flags 10: box and a feature of a
  // type this engine does not make, which is refused while the box is kept.
  const Case cases[] = {
      {"sei_flags 2\n", true},
      {"sei_flags 0\n", false},
      {"sei_flags 10\nsei_feature 77 0\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    NextRound();
    WriteScript(1, 20, c.script);
    Initialize();
    StartCameras(1);
    const uint64_t camera = ids_.back();
    bool on = true;
    uint64_t id = camera;
    ASSERT_EQ(recognizer_->SetProperty("EnableSeiFaceParseCamera", &on, &id), FR_OK);
    if (c.delivered) {
      ASSERT_TRUE(handler_.WaitFor([&](const std::vector<EndToEndCall>& calls) {
        return EndToEndFrames(calls, camera, kExtracted) >= 2;
      }));
    } else {
      // Some fifty frames come meanwhile; none of them may reach the handler.
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ReleaseCapturers();
    ASSERT_EQ(recognizer_->Finalize(), FR_OK);
    size_t seiFrames = 0;
    for (const EndToEndCall& call : handler_.Calls()) {
      if (call.camera != camera || call.faces.size() != 1) continue;
      const FR_FaceInfo& face = call.faces[0];
      // The camera's box (10,20 to 30,40), not a painted face.
      if (face.left != 10 || face.top != 20 || face.right != 30 || face.bottom != 40) continue;
      ++seiFrames;
      if (call.slot == kExtracted) {
        ASSERT_EQ(call.features.size(), 1u);
        EXPECT_NE(call.features[0].featureType, 77);
      }
    }
    EXPECT_EQ(seiFrames > 0, c.delivered);
    EXPECT_TRUE(handler_.Errors().empty());
  }
}

// The recognizer thread reads the drop flag and the target delay on every pass while a client
// thread sets them; a thread sanitizer build is what sees a race here.
TEST_F(CameraEndToEndTest, SchedulingPropertiesChangeDuringTraffic) {
  WriteScript(2, 5, "");
  Initialize(0x20);
  StartCameras(2);
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int32_t round = 0; !stop; ++round) {
      bool drop = round % 2 == 0;
      int32_t delay = round % 3 * 100;
      EXPECT_EQ(recognizer_->SetProperty("NewDropFrameEnabled", &drop, nullptr), FR_OK);
      EXPECT_EQ(recognizer_->SetProperty("PreferCameraMaxDelay", &delay, nullptr), FR_OK);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const bool served = WaitForExtractedFrames(5);
  stop = true;
  setter.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(handler_.Errors().empty());
}

TEST_F(CameraEndToEndTest, FinalizeDuringTraffic) {
  WriteScript(4, 0, "");
  EndToEndAnswer answer;
  answer.checkQuality = true;
  handler_.SetAnswer(answer);
  Initialize();
  StartCameras(4);
  ASSERT_TRUE(handler_.WaitFor([&](const std::vector<EndToEndCall>& calls) {
    return EndToEndFrames(calls, ids_[0], kExtracted) >= 1;
  }));
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  const size_t after = handler_.Calls().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(handler_.Calls().size(), after) << "a result after Finalize returned";
  // The capturers outlive the recognizer's engine; stopping and releasing them stays safe.
  ReleaseCapturers();
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
}

}  // namespace

// The recognizer read from the caller's result handler and from other threads of the caller while
// Finalize, or the recognizer thread's own release after an engine error, takes the engine down:
// nothing waits for a handler that waits for it, and no read meets a half-released engine.
namespace {

// Finalize is not expected to take a second; this bound only keeps a lost wake-up from passing.
constexpr auto kFinalizeLimit = std::chrono::seconds(60);
constexpr auto kTrafficWait = std::chrono::seconds(120);

void FinalizeWithinLimit(IOrviCameraRecognizer* recognizer) {
  EXPECT_EQ(orvi_test::ReturnsWithinLimit("Finalize", kFinalizeLimit,
                                          [recognizer] { return recognizer->Finalize(); }),
            FR_OK);
}

// The reads a caller makes of a running recognizer, from its handler or from any thread. Their
// answers are those of a recognizer with or without its engine, never anything else.
class RecognizerReader {
 public:
  explicit RecognizerReader(IOrviCameraRecognizer* recognizer) : recognizer_(recognizer) {}

  // The comparison of `feature` with the first feature this reader kept.
  void Compare(const FR_FaceFeature& feature) {
    FR_FaceFeature kept{};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!haveKept_) {
        kept_ = feature;
        haveKept_ = true;
      }
      kept = kept_;
    }
    float confidence = -1.0f;
    const int32_t code = recognizer_->CompareFaceFeature(&feature, &kept, &confidence);
    Note(code);
    if (code != FR_OK) return;
    EXPECT_GE(confidence, 0.0f);
    std::lock_guard<std::mutex> lock(mutex_);
    ++compared_;
  }

  // Every other read a handler may make.
  void ReadTheRest() {
    FR_CameraEngineInfo info{};
    info.size = sizeof(info);
    Note(recognizer_->GetProperty("CameraRecognizer::EngineInfo", &info, nullptr));
    bool flag = false;
    Note(recognizer_->GetProperty("HardwareEnabled", &flag, nullptr));
    FR_FaceFeatureScheme scheme{};
    scheme.size = sizeof(scheme);
    // -45: the engine set up, then released by an engine error; no scheme is left.
    const int32_t code = recognizer_->GetFeatureScheme(0, &scheme);
    EXPECT_TRUE(code == FR_OK || code == FR_NOT_INIT || code == -45) << code;
    bool drop = true;
    Note(recognizer_->SetProperty("NewDropFrameEnabled", &drop, nullptr));
  }

  // Whether the engine is there, as CompareFaceFeature tells it: without one it answers "no
  // engine" before it looks at its arguments, with one it refuses the null features.
  int32_t EngineProbe() {
    float confidence = 0.0f;
    const int32_t code = recognizer_->CompareFaceFeature(nullptr, nullptr, &confidence);
    if (code != FR_INVALID_ARGUMENT) Note(code);
    return code;
  }

  // Comparisons that the engine answered.
  size_t Compared() {
    std::lock_guard<std::mutex> lock(mutex_);
    return compared_;
  }
  // Answers other than FR_OK and "no engine".
  std::set<int32_t> Unexpected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unexpected_;
  }

 private:
  void Note(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code != FR_OK && code != FR_NOT_INIT) unexpected_.insert(code);
  }

  IOrviCameraRecognizer* const recognizer_;
  std::mutex mutex_;
  FR_FaceFeature kept_{};
  bool haveKept_ = false;
  size_t compared_ = 0;
  std::set<int32_t> unexpected_;
};

// Asks for identity features and, in every extraction result, compares each face's feature with
// a stored one and reads the rest: the ordinary client that matches faces as frames come.
class ReadingHandler : public camera_test::QuietHandler {
 public:
  void Attach(RecognizerReader* reader) { reader_ = reader; }

  void OnFaceDetected(uint64_t, const FR_VideoFrameInfo*, const FR_DetectResults*,
                      FR_DetectExtractRequest* request) override {
    request->extractOptions = 0x8;
    reader_->ReadTheRest();
  }
  void OnFaceExtracted(uint64_t, const FR_VideoFrameInfo*, const FR_ExtractResults* results,
                       FR_AdvancedExtractRequest*) override {
    // Long enough for Finalize to come while handlers run.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (uint32_t i = 0; i < results->faceCount; ++i) reader_->Compare(results->faceFeatures[i]);
    reader_->ReadTheRest();
    std::lock_guard<std::mutex> lock(mutex_);
    ++extracted_;
    changed_.notify_all();
  }
  void OnExtractionError(int32_t code) override {
    reader_->ReadTheRest();
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(code);
    changed_.notify_all();
  }

  bool WaitForExtractions(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTrafficWait, [&] { return extracted_ >= count; });
  }
  bool WaitForError() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTrafficWait, [&] { return !errors_.empty(); });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    extracted_ = 0;
    errors_.clear();
  }

 private:
  RecognizerReader* reader_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t extracted_ = 0;
  std::vector<int32_t> errors_;
};

// The four cameras of the fake module, created and started; released at the end.
class StartedCameras {
 public:
  StartedCameras(IOrviCameraRecognizer* recognizer, int count) {
    for (int i = 0; i < count; ++i) {
      const FR_CameraCapturerConfig config{8, 0};
      IOrviCameraCapturer* capturer = nullptr;
      uint64_t id = 0;
      EXPECT_EQ(recognizer->CreateCameraCapturer(i, &config, &capturer, &id), FR_OK) << i;
      if (capturer == nullptr) continue;
      FR_CaptureConfig capture{};
      capture.size = sizeof(capture);
      EXPECT_EQ(capturer->Start(&capture, nullptr), FR_OK) << i;
      capturers_.push_back(capturer);
    }
  }
  ~StartedCameras() {
    for (IOrviCameraCapturer* capturer : capturers_) {
      capturer->Stop();
      capturer->Release();
    }
  }
  StartedCameras(const StartedCameras&) = delete;
  StartedCameras& operator=(const StartedCameras&) = delete;

 private:
  std::vector<IOrviCameraCapturer*> capturers_;
};

// Reads from threads of the caller until stopped.
class BackgroundReads {
 public:
  BackgroundReads(RecognizerReader* reader, int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this, reader] {
        while (!stop_) {
          reader->EngineProbe();
          reader->ReadTheRest();
        }
      });
    }
  }
  ~BackgroundReads() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  BackgroundReads(const BackgroundReads&) = delete;
  BackgroundReads& operator=(const BackgroundReads&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The real engine over the test bundle, four cameras of the fake module.
class CameraHandlerReadsTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    ASSERT_TRUE(camera_test::KeepOndraLoaded());
    recognizer_ = camera_test::CreateRecognizer();
    ASSERT_NE(recognizer_, nullptr);
    camera_test::InstallFakeCamera(bundle_.path(), camera_test::FourCameraScript(320, 240, 2, 2));
    bundlePath_ = bundle_.path();
    dataPath_ = data_.path().string();
    reader_ = std::make_unique<RecognizerReader>(recognizer_);
    handler_.Attach(reader_.get());
  }
  void TearDownWithBuildTree() override {
    if (recognizer_ != nullptr) recognizer_->Release();
  }

  face_test::OrviBundleWriter bundle_{camera_test::OndraLibrary()};
  face_test::TempDir data_;
  std::string bundlePath_;
  std::string dataPath_;
  ReadingHandler handler_;
  std::unique_ptr<RecognizerReader> reader_;
  IOrviCameraRecognizer* recognizer_ = nullptr;
};

// Each round ends with Finalize from another thread while all four cameras deliver and the
// handler compares features.
TEST_F(CameraHandlerReadsTest, FinalizeReturnsWhileTheHandlerComparesFeatures) {
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    handler_.Clear();
    const FR_CameraRecognizerConfig config =
        camera_test::RecognizerConfig(bundlePath_, dataPath_, 10);
    ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
    StartedCameras cameras(recognizer_, 4);
    ASSERT_TRUE(handler_.WaitForExtractions(4));
    FinalizeWithinLimit(recognizer_);
    EXPECT_EQ(reader_->EngineProbe(), FR_NOT_INIT);
  }
  EXPECT_GT(reader_->Compared(), 0u);
  EXPECT_TRUE(reader_->Unexpected().empty()) << testing::PrintToString(reader_->Unexpected());
}

// A handler that, in every extraction result, also makes the calls that wait for the
// recognizer's threads: the factories, which work unless another thread finalizes the recognizer
// meanwhile (then they answer "not initialised" at once instead of waiting for the Finalize that
// waits for them), and Initialize and Finalize, which answer FR_UNEXPECTED and do nothing.
class FactoryCallingHandler : public ReadingHandler {
 public:
  FactoryCallingHandler(IOrviCameraRecognizer* recognizer, const FR_CameraRecognizerConfig& config)
      : recognizer_(recognizer), config_(config) {}

  void OnFaceExtracted(uint64_t camera, const FR_VideoFrameInfo* info,
                       const FR_ExtractResults* results,
                       FR_AdvancedExtractRequest* request) override {
    IOrviVideoFrameRenderer* renderer = nullptr;
    Note("CreateVideoFrameRenderer", recognizer_->CreateVideoFrameRenderer(&renderer),
         {FR_OK, FR_NOT_INIT});
    if (renderer != nullptr) renderer->Release();
    const FR_CameraEnumeratorConfig enumeratorConfig{8, 0};
    IOrviCameraEnumerator* enumerator = nullptr;
    Note("CreateCameraEnumerator",
         recognizer_->CreateCameraEnumerator(&enumeratorConfig, &enumerator),
         {FR_OK, FR_NOT_INIT});
    if (enumerator != nullptr) enumerator->Release();
    Note("Initialize", recognizer_->Initialize(&config_, 0, this), {FR_UNEXPECTED});
    Note("Finalize", recognizer_->Finalize(), {FR_UNEXPECTED});
    ReadingHandler::OnFaceExtracted(camera, info, results, request);
  }

  std::set<std::string> Unexpected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unexpected_;
  }

 private:
  void Note(const char* call, int32_t code, std::set<int32_t> expected) {
    if (expected.count(code) != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    unexpected_.insert(std::string(call) + " " + std::to_string(code));
  }

  IOrviCameraRecognizer* const recognizer_;
  const FR_CameraRecognizerConfig config_;
  std::mutex mutex_;
  std::set<std::string> unexpected_;
};

TEST_F(CameraHandlerReadsTest, FinalizeReturnsWhileTheHandlerCallsTheFactories) {
  constexpr int kRounds = 4;
  const FR_CameraRecognizerConfig config =
      camera_test::RecognizerConfig(bundlePath_, dataPath_, 10);
  FactoryCallingHandler handler(recognizer_, config);
  handler.Attach(reader_.get());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    handler.Clear();
    ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler), FR_OK);
    StartedCameras cameras(recognizer_, 4);
    ASSERT_TRUE(handler.WaitForExtractions(4));
    FinalizeWithinLimit(recognizer_);
  }
  EXPECT_TRUE(handler.Unexpected().empty()) << testing::PrintToString(handler.Unexpected());
  EXPECT_TRUE(reader_->Unexpected().empty()) << testing::PrintToString(reader_->Unexpected());
}

// The scripted engine, whose extractor is told to fail while frames flow and the caller reads
// from threads of its own: the recognizer thread releases the engine under those reads.
class CameraEngineErrorReadsTest : public orvi_test::FakeOndraTest {
 protected:
  void SetUpWithEngine() override {
    recognizer_ = camera_test::CreateRecognizer();
    ASSERT_NE(recognizer_, nullptr);
    std::filesystem::create_symlink(orvi_test::FakeOndraDir() + "libondra.so",
                                    bundle_ / "libondra.so");
    camera_test::InstallFakeCamera(bundle_.path(), camera_test::FourCameraScript(64, 48, 1, 2));
    bundlePath_ = bundle_.path().string();
    dataPath_ = data_.path().string();
    script_->face_detector_answers = true;
    HVF::FaceBox box{};
    box.x = 4;
    box.y = 4;
    box.xe = 40;
    box.ye = 40;
    box.score = 0.9f;
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->face_boxes = {box};
  }
  void TearDownWithEngine() override {
    if (recognizer_ != nullptr) {
      recognizer_->Finalize();
      recognizer_->Release();
    }
  }

  face_test::TempDir bundle_;
  face_test::TempDir data_;
  std::string bundlePath_;
  std::string dataPath_;
  ReadingHandler handler_;
  IOrviCameraRecognizer* recognizer_ = nullptr;
};

TEST_F(CameraEngineErrorReadsTest, ReadsGoOnWhileAnEngineErrorReleasesTheEngine) {
  RecognizerReader reader(recognizer_);
  handler_.Attach(&reader);
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    handler_.Clear();
    script_->face_attr_error = false;
    const FR_CameraRecognizerConfig config =
        camera_test::RecognizerConfig(bundlePath_, dataPath_, 10);
    ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
    {
      StartedCameras cameras(recognizer_, 4);
      BackgroundReads reads(&reader, 2);
      ASSERT_TRUE(handler_.WaitForExtractions(4));
      EXPECT_EQ(reader.EngineProbe(), FR_INVALID_ARGUMENT);
      script_->face_attr_error = true;
      ASSERT_TRUE(handler_.WaitForError());
      // The error ends the recognizer thread, which releases the engine while the reads go on.
      EXPECT_TRUE(orvi_test::EventuallyTrue([&] { return reader.EngineProbe() == FR_NOT_INIT; },
                                            kTrafficWait));
      FinalizeWithinLimit(recognizer_);
    }
  }
  EXPECT_GT(reader.Compared(), 0u);
  EXPECT_TRUE(reader.Unexpected().empty()) << testing::PrintToString(reader.Unexpected());
}

}  // namespace
