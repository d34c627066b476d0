/*
 * Drives the depth liveness detector through its public interface and checks statuses, confidences
 * and error codes. The fixture injects a tracker, an infrared face finder and a clock, so that
 * tracks, infrared faces and frame rate are under the test's control. A test calls Init for a
 * camera, may choose a detection mode, and then sends frames through Frame, which advances the
 * clock and leaves the output in results_. The camera name decides which path a frame takes, such
 * as distance checks alone or infrared matching. The last tests use the library's own parts in
 * place of the injected ones.
 */
#include "DepthLivenessDetector.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "depth_liveness_fixture.h"
#include "face_test/build_dir.h"
#include "face_test/orvi_bundle_writer.h"

namespace {

using depth_fixture::Bundle;

// Track ids by box position: a face at a new left edge starts a new track.
class DepthStandInTracker : public LivenessFaceTracker {
 public:
  // Writes one id per face in input order and lists an id in newIds just the first time its left
  // edge is seen. With an empty history, faces at left edges 10, 50 and 10 get ids 1, 2 and 1, and
  // newIds holds 1 and 2. Tracks are not ended here, so endedIds comes back empty.
  int32_t Update(float, const std::vector<LivenessTrackFace>& faces, std::vector<uint32_t>* ids,
                 std::vector<uint32_t>* newIds, std::vector<uint32_t>* endedIds) override {
    ++updates;
    // A simulated failure leaves the three output lists as the caller passed them.
    if (fail) return -1;
    ids->clear();
    newIds->clear();
    endedIds->clear();
    for (const LivenessTrackFace& face : faces) {
      auto known = tracks_.find(face.box.left);
      if (known == tracks_.end()) {
        known = tracks_.emplace(face.box.left, next_++).first;
        newIds->push_back(known->second);
      }
      ids->push_back(known->second);
    }
    return 0;
  }
  // Hands back the ids of the dropped tracks. next_ is not rewound, so a face seen again after a
  // reset gets a fresh id.
  void Reset(std::vector<uint32_t>* ids) override {
    if (ids != nullptr) {
      ids->clear();
      for (const auto& track : tracks_) ids->push_back(track.second);
    }
    tracks_.clear();
  }
  int updates = 0;
  bool fail = false;

 private:
  std::map<int, uint32_t> tracks_;
  uint32_t next_ = 1;
};

// Finds one face at a fixed place, or none.
class DepthStandInFinder : public InfraredFaceFinder {
 public:
  int32_t Initialize(const std::string&, const std::string&, const std::string&) override {
    ++initializations;
    return 0;
  }
  int32_t DetectFaces(const FR_Image& image, uint32_t* count) override {
    ++detections;
    // Copies the descriptor, not the pixels. The data pointer may be stale once Detect has
    // returned, so tests should read just the geometry and format fields from it.
    lastImage = image;
    *count = faces;
    return 0;
  }
  // The index is ignored: every face reported through faces has the same box and landmarks. The
  // landmark parameter hides the member of that name, hence the explicit this.
  int32_t GetFace(uint32_t, FR_FaceInfo* info, FR_FaceLandmark* landmark) override {
    info->size = sizeof(FR_FaceInfo);
    info->left = box.left;
    info->top = box.top;
    info->right = box.right;
    info->bottom = box.bottom;
    *landmark = this->landmark;
    return 0;
  }
  int initializations = 0;
  int detections = 0;
  uint32_t faces = 0;
  FR_Image lastImage{};
  FR_Rectangle box = depth_fixture::Box();
  FR_FaceLandmark landmark = depth_fixture::Landmark();
};

// Owns the detector together with all it depends on. The destructor body runs before the members
// are destroyed, so the bundle and the clock value still exist while the detector is released.
class DepthLivenessDetectorTest : public ::testing::Test {
 protected:
  DepthLivenessDetectorTest() {
    DepthLivenessParts parts;
    // The pointer is shared with the fixture, so a test can make the tracker fail after the
    // detector has taken it.
    parts.makeTracker = [this](uint16_t, const std::vector<FR_FaceFeatureScheme>&) {
      tracker_ = std::make_shared<DepthStandInTracker>();
      return tracker_;
    };
    parts.makeInfraredFinder = [this]() {
      auto finder = std::make_unique<DepthStandInFinder>();
      // Ownership moves to the detector; finder_ merely observes and is usable as long as the
      // detector keeps this finder.
      finder_ = finder.get();
      return finder;
    };
    parts.nowMs = [this]() { return now_; };
    EXPECT_TRUE(DepthLivenessDetector::CreateInstance(parts, &detector_));
  }
  ~DepthLivenessDetectorTest() override { detector_->Release(); }

  // Can be called again within a test to switch the camera. The paths are copied into members so
  // that the pointers in the configuration outlive this call.
  int32_t Init(const char* camera) {
    FR_LivenessDetectorConfig config{};
    config.size = sizeof(config);
    bundlePath_ = bundle_.path();
    dataPath_ = bundle_ / "data";
    cachePath_ = bundle_ / "cache";
    config.appBundlePath = bundlePath_.c_str();
    config.appDataPath = dataPath_.c_str();
    config.appCachePath = cachePath_.c_str();
    config.depthCamId = camera;
    return detector_->Initialize(&config);
  }

  // One frame with `count` copies of the standard face; the clock moves on by `stepMs`.
  int32_t Frame(cv::Mat& map, uint32_t count = 1, int64_t stepMs = 33) {
    // The clock moves before Detect reads it, so stepMs is the interval between this frame and the
    // previous one.
    now_ += stepMs;
    boxes_.assign(count, depth_fixture::Box());
    landmarks_.assign(count, depth_fixture::Landmark());
    poses_.assign(count, pose_);
    features_.assign(count, FR_FaceFeature{});
    for (FR_FaceFeature& feature : features_) feature.size = featureSize_;
    // Status 99 and confidence -1 are markers: a test that still finds them knows that the
    // detector did not write the record.
    results_.assign(count, FR_FaceLivenessResult{sizeof(FR_FaceLivenessResult), 99, -1});
    // Lets a test shorten just the second record, to see what happens to the first when a later
    // one is refused.
    if (count > 1) results_[1].size = resultSize1_;
    FR_LivenessDetectConfig config{};
    config.size = sizeof(config);
    config.faceFeatures = features_.data();
    config.faceLandmarks = landmarks_.data();
    config.facePoses = poses_.data();
    config.infraredImage = infrared_;
    FR_DepthMap depth = depth_fixture::DepthMap(map);
    FR_Image image{sizeof(FR_Image), map.data, 640, 480, 640 * 3, 3, FR_PIXEL_FORMAT_BGR};
    return detector_->Detect(&config, &image, &depth, boxes_.data(), count, results_.data());
  }

  Bundle bundle_;
  std::string bundlePath_, dataPath_, cachePath_;
  IOrviLivenessDetector* detector_ = nullptr;
  std::shared_ptr<DepthStandInTracker> tracker_;
  DepthStandInFinder* finder_ = nullptr;
  int64_t now_ = 1000;
  FR_Pose pose_{0, 0, 0};
  uint32_t featureSize_ = sizeof(FR_FaceFeature);
  uint32_t resultSize1_ = sizeof(FR_FaceLivenessResult);
  const FR_InfraredImage* infrared_ = nullptr;
  std::vector<FR_Rectangle> boxes_;
  std::vector<FR_FaceLandmark> landmarks_;
  std::vector<FR_Pose> poses_;
  std::vector<FR_FaceFeature> features_;
  std::vector<FR_FaceLivenessResult> results_;
};

// At 33 ms per frame the rate is about 30 per second. The first six calls measure the rate;
// counting starts with call 7, so call 11 brings the fifth live frame. The expected confidence is
// 0.5 + 0.5 x 0.9866, about 0.993.
TEST_F(DepthLivenessDetectorTest, SingleFaceModeWaitsForTheFrameRateThenVotes) {
  ASSERT_EQ(Init("d415"), 0);
  ASSERT_EQ(detector_->SetDetectionOption(FR_LIVENESS_OPTION_DETECTION_MODE, 2), 0);
  cv::Mat live = depth_fixture::BumpyMap(600);
  for (int call = 1; call <= 10; ++call) {
    ASSERT_EQ(Frame(live), 0) << call;
    EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_UNKNOWN) << call;
    EXPECT_EQ(results_[0].confidence, 0.0f);
    EXPECT_EQ(results_[0].size, 12u);
  }
  ASSERT_EQ(Frame(live), 0);  // the fifth counted live frame: 2 x 5 >= 9
  EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_REAL);
  EXPECT_FLOAT_EQ(results_[0].confidence, static_cast<float>(0.5 + 0.5 * std::tanh(2.5)));
  cv::Mat flat = depth_fixture::FlatMap(600);
  ASSERT_EQ(Frame(flat), 0);  // decided: the verdict holds
  EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_REAL);
  // Mode 2 takes a single face, so a frame with two is refused as a bad argument.
  EXPECT_EQ(Frame(live, 2), -4);
}

TEST_F(DepthLivenessDetectorTest, SingleFaceModeDecidesSpoofAndResets) {
  ASSERT_EQ(Init("d415"), 0);
  ASSERT_EQ(detector_->SetDetectionOption(FR_LIVENESS_OPTION_DETECTION_MODE, 2), 0);
  cv::Mat flat = depth_fixture::FlatMap(600);
  int firstSpoof = 0;
  // Stops at the first spoof verdict, so the number of the call that decided can be compared; 40
  // merely bounds the loop.
  for (int call = 1; call <= 40 && firstSpoof == 0; ++call) {
    ASSERT_EQ(Frame(flat), 0);
    if (results_[0].status == FR_LIVENESS_STATUS_SPOOF) firstSpoof = call;
  }
  // Rate known on call 7; spoof count 21 is reached on call 27 (T = 21 > 9).
  EXPECT_EQ(firstSpoof, 27);
  // The confidence measures liveness, not certainty about the verdict: a decided spoof lies near
  // 0, at about 0.007.
  EXPECT_FLOAT_EQ(results_[0].confidence, static_cast<float>(0.5 + 0.5 * std::tanh(-2.5)));
  // Setting the goal level discards the verdict and the counts, so the next frame starts again as
  // unknown.
  ASSERT_EQ(detector_->SetDetectionOption(FR_LIVENESS_OPTION_GOAL_LEVEL, 0), 0);
  ASSERT_EQ(Frame(flat), 0);
  EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_UNKNOWN);
}

TEST_F(DepthLivenessDetectorTest, MultiFaceModeStabilisesPerTrack) {
  ASSERT_EQ(Init("d415"), 0);
  ASSERT_EQ(detector_->SetDetectionOption(FR_LIVENESS_OPTION_DETECTION_MODE, 1), 0);
  cv::Mat live = depth_fixture::BumpyMap(600);
  // The frames repeat one box, so the injected tracker keeps returning the same id and the live
  // frames build up on one track. As in the stabilizer's own test, the seventh frame decides.
  for (int frame = 1; frame <= 6; ++frame) {
    ASSERT_EQ(Frame(live), 0);
    EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_UNKNOWN) << frame;
  }
  ASSERT_EQ(Frame(live), 0);
  EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_REAL);
  EXPECT_FLOAT_EQ(results_[0].confidence, 14.0f / 27.0f);
  // A failing tracker degrades to the frame's own verdict.
  tracker_->fail = true;
  cv::Mat flat = depth_fixture::FlatMap(600);
  // Detect still succeeds without tracking. The track had been judged real, but the flat frame is
  // reported as spoof at once, with confidence 0.
  ASSERT_EQ(Frame(flat), 0);
  EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_SPOOF);
  EXPECT_EQ(results_[0].confidence, 0.0f);
  // A feature record that states a size of 8000 is refused with -7, whereas the tracker failure
  // above was tolerated.
  featureSize_ = 8000;
  EXPECT_EQ(Frame(live), -7);
}

// Error codes as used here: -8 not initialised, -7 a record whose size field is too small, -4 a
// missing or unusable argument.
TEST_F(DepthLivenessDetectorTest, ShortRecordsAndMissingInput) {
  cv::Mat live = depth_fixture::BumpyMap(600);
  EXPECT_EQ(Frame(live), -8);  // not initialised
  ASSERT_EQ(Init("d415"), 0);
  resultSize1_ = 8;
  // Records are handled in order and the error does not undo earlier work: face 0 has its result,
  // while face 1 still carries the marker 99.
  EXPECT_EQ(Frame(live, 2), -7);
  EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_REAL);  // face 0 is written
  EXPECT_EQ(results_[1].status, 99u);
  resultSize1_ = 12;
  landmarks_.clear();
  // From here on each step mends the previous defect, so the next refusal comes from the next
  // check. Swapping steps could let an earlier check answer in place of the one meant.
  FR_LivenessDetectConfig config{};
  config.size = 55;
  FR_FaceLivenessResult result{12, 0, 0};
  FR_Rectangle box = depth_fixture::Box();
  // The size of the configuration is checked before the missing depth map is noticed: -7, not -4.
  EXPECT_EQ(detector_->Detect(&config, nullptr, nullptr, &box, 1, &result), -7);
  EXPECT_EQ(detector_->Detect(nullptr, nullptr, nullptr, &box, 1, &result), -4);
  config.size = 56;
  EXPECT_EQ(detector_->Detect(&config, nullptr, nullptr, &box, 0, &result), -4);
  EXPECT_EQ(detector_->Detect(&config, nullptr, nullptr, &box, 1, &result), -4);  // no depth map
  FR_DepthMap depth = depth_fixture::DepthMap(live);
  depth.size = 32;
  EXPECT_EQ(detector_->Detect(&config, nullptr, &depth, &box, 1, &result), -7);
  depth.size = 40;
  EXPECT_EQ(detector_->Detect(&config, nullptr, &depth, &box, 1, &result), -4);  // no landmarks
  FR_FaceLandmark shortLandmark = depth_fixture::Landmark();
  shortLandmark.size = 400;
  const FR_Pose pose{0, 0, 0};
  config.faceLandmarks = &shortLandmark;
  config.facePoses = &pose;
  EXPECT_EQ(detector_->Detect(&config, nullptr, &depth, &box, 1, &result), -7);
  shortLandmark.size = 408;
  // The records now have acceptable sizes, so the refusal comes from the depth format.
  depth.depthFormat = FR_DEPTH_FORMAT_U8;
  EXPECT_EQ(detector_->Detect(&config, nullptr, &depth, &box, 1, &result), -4);
}

TEST_F(DepthLivenessDetectorTest, OptionsAndTheInfraredStatusKey) {
  ASSERT_EQ(Init("himax"), 0);
  // The himax camera has no infrared mode: the option is refused here, and the calibration status
  // below answers -11. After Init with d415 both calls succeed.
  EXPECT_EQ(detector_->SetDetectionOption(FR_LIVENESS_OPTION_INFRARED, 1), -4);
  uint32_t value = 5;
  EXPECT_EQ(detector_->GetDetectionOption(3, &value), -4);
  EXPECT_EQ(detector_->GetDetectionOption(0, nullptr), -4);
  EXPECT_EQ(detector_->SetDetectionOption(3, 0), -4);
  // Prefilled with 7 so that the zeros expected later must have been written by GetProperty.
  FR_InfraredCalibrationStatus status{12, 7, 7};
  EXPECT_EQ(
      detector_->GetProperty("FR::LivenessDetect::InfraredCalibrationStatus", &status, nullptr),
      -11);
  ASSERT_EQ(Init("d415"), 0);
  EXPECT_EQ(detector_->SetDetectionOption(FR_LIVENESS_OPTION_INFRARED, 1), 0);
  ASSERT_EQ(detector_->SetDetectionOption(FR_LIVENESS_OPTION_INFRARED, 2), 0);
  ASSERT_EQ(detector_->GetDetectionOption(FR_LIVENESS_OPTION_INFRARED, &value), 0);
  EXPECT_EQ(value, 2u);
  cv::Mat live = depth_fixture::BumpyMap(600);
  ASSERT_EQ(Frame(live), 0);
  EXPECT_EQ(
      detector_->GetProperty("FR::LivenessDetect::InfraredCalibrationStatus", &status, nullptr), 0);
  EXPECT_EQ(status.status, 0u);
  EXPECT_EQ(status.value, 0.0f);
  // One byte short of the 12 the record needs.
  status.size = 11;
  EXPECT_EQ(
      detector_->GetProperty("FR::LivenessDetect::InfraredCalibrationStatus", &status, nullptr),
      -7);
  EXPECT_EQ(
      detector_->GetProperty("FR::LivenessDetect::InfraredCalibrationStatus", nullptr, nullptr),
      -4);
  EXPECT_EQ(detector_->GetProperty("Unknown", &status, nullptr), -4);
  EXPECT_EQ(detector_->GetProperty(nullptr, &status, nullptr), -4);
}

TEST_F(DepthLivenessDetectorTest, ProfilingKeepsTheLastMeasurement) {
  ASSERT_EQ(Init("d415"), 0);
  FR_PerformanceStatus performance{};
  performance.size = 56;
  // A correctly sized record gets -6 while profiling is off.
  EXPECT_EQ(detector_->GetProperty("Performance", &performance, nullptr), -6);
  performance.size = 40;
  // Profiling is still off, yet the answer is -7 and not -6: the record size is checked first.
  EXPECT_EQ(detector_->GetProperty("Performance", &performance, nullptr), -7);
  uint8_t on = 1;
  ASSERT_EQ(detector_->SetProperty("Profiling", &on, nullptr), 0);
  EXPECT_EQ(detector_->SetProperty("Profiling", nullptr, nullptr), -4);
  cv::Mat live = depth_fixture::BumpyMap(600);
  // A frame has to run with profiling switched on before there is a measurement to read.
  ASSERT_EQ(Frame(live), 0);
  performance.size = 56;
  EXPECT_EQ(detector_->GetProperty("Performance", &performance, nullptr), 0);
  EXPECT_EQ(performance.size, 56u);
}

TEST_F(DepthLivenessDetectorTest, HimaxTooNearNarrowBoxWithMostlyNoDepthIsTooFar) {
  ASSERT_EQ(Init("himax"), 0);
  for (int width : {40, 64}) {
    // The aligned face lies on depth 100 (too near); the box is elsewhere, 60 % of it at 0.
    cv::Mat map = depth_fixture::FlatMap(100);
    const cv::Rect box(20, 20, width, 40);
    // Rows 20 to 43 of the box get no depth, 24 of 40 rows or 60 %; the next line keeps the
    // remaining 16 rows at 100.
    map(box).setTo(cv::Scalar(0));
    map(cv::Rect(20, 20 + 24, width, 16)).setTo(cv::Scalar(100));
    FR_LivenessDetectConfig config{};
    config.size = sizeof(config);
    const FR_FaceLandmark landmark = depth_fixture::Landmark();
    const FR_Pose pose{0, 0, 0};
    config.faceLandmarks = &landmark;
    config.facePoses = &pose;
    FR_DepthMap depth = depth_fixture::DepthMap(map);
    FR_Image image{sizeof(FR_Image), map.data, 640, 480, 1920, 3, FR_PIXEL_FORMAT_BGR};
    // The same area as box, but given by its right and bottom edges: 20 + width and 20 + 40.
    const FR_Rectangle rect{20, 20, static_cast<int16_t>(20 + width), 60};
    FR_FaceLivenessResult result{12, 0, 0};
    ASSERT_EQ(detector_->Detect(&config, &image, &depth, &rect, 1, &result), 0);
    // Landmarks, pose and depths are alike in both passes, so the box width alone turns too near
    // into too far: at 40 px the missing depth counts, at 64 px it does not.
    EXPECT_EQ(result.status, width == 40 ? FR_LIVENESS_STATUS_TOO_FAR : FR_LIVENESS_STATUS_TOO_NEAR)
        << width;
    // This camera needs the colour image as well; the same call without it is refused.
    EXPECT_EQ(detector_->Detect(&config, nullptr, &depth, &rect, 1, &result), -4);
  }
}

TEST_F(DepthLivenessDetectorTest, ArimaOutOfPoseSkipsInfraredDetection) {
  ASSERT_EQ(Init("arima"), 0);
  EXPECT_EQ(finder_->initializations, 1);
  pose_ = {25, 0, 0};  // limits 20
  cv::Mat map = depth_fixture::BumpyMap(600);
  // Both faces are out of pose and no infrared image is set. The call succeeds all the same, so
  // the pose is judged before the infrared frame is asked for. The first face is reported as out
  // of pose; the second is set to unknown.
  ASSERT_EQ(Frame(map, 2), 0);
  EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_POSE);
  EXPECT_EQ(results_[1].status, FR_LIVENESS_STATUS_UNKNOWN);
  pose_ = {0, 0, 0};
  EXPECT_EQ(Frame(map), -4);  // in pose, the infrared frame is needed
}

TEST_F(DepthLivenessDetectorTest, ArimaInfraredFaces) {
  ASSERT_EQ(Init("arima"), 0);
  // A uniform grey image is enough, because the injected finder reports whatever faces the test
  // sets and does not look at pixels.
  cv::Mat gray(480, 640, CV_8U, cv::Scalar(40));
  FR_InfraredImage infrared{sizeof(FR_InfraredImage), gray.data, 640, 480, 640, 1,
                            FR_INFRARED_FORMAT_GRAY8, 0};
  infrared_ = &infrared;
  // No infrared face: the mean depth of the box decides against the range 300..900.
  for (auto [depth, expected] : {std::pair<uint16_t, uint32_t>{200, FR_LIVENESS_STATUS_TOO_NEAR},
                                 {950, FR_LIVENESS_STATUS_TOO_FAR},
                                 {600, FR_LIVENESS_STATUS_UNKNOWN},
                                 {3000, FR_LIVENESS_STATUS_TOO_NEAR}}) {
    cv::Mat map = depth_fixture::FlatMap(depth);
    // 600 lies inside the range and stays unknown, since distance alone cannot tell real from
    // spoof. 3000 is expected as too near although it is above 900, so a very large depth must not
    // be taken for a far one.
    ASSERT_EQ(Frame(map), 0);
    EXPECT_EQ(results_[0].status, expected) << depth;
  }
  // The picture handed to face detection describes the converted BGR pixels.
  EXPECT_EQ(finder_->lastImage.stride, 1920u);
  EXPECT_EQ(finder_->lastImage.channels, 3u);
  EXPECT_EQ(finder_->lastImage.pixelFormat, static_cast<uint32_t>(FR_PIXEL_FORMAT_BGR));
  // One matching infrared face: its geometry goes to the engine.
  finder_->faces = 1;
  // Has to overlap the standard colour box enough to count as the same face. The box at the end of
  // the test does not.
  finder_->box = {210, 110, 430, 330};
  cv::Mat far = depth_fixture::FlatMap(950);
  ASSERT_EQ(Frame(far), 0);
  EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_TOO_FAR);
  // Arima has no classifiers: a face in range cannot be judged.
  cv::Mat inRange = depth_fixture::FlatMap(600);
  // Differs from the unknown result at this depth without an infrared face: a matched face goes on
  // to the engine, which fails, and the whole call fails with it.
  EXPECT_EQ(Frame(inRange), -1);
  // An infrared face elsewhere does not match.
  finder_->box = {0, 0, 50, 50};
  // An unmatched infrared face is treated like none at all, so the depth of the box decides again
  // and 600 is within range.
  ASSERT_EQ(Frame(inRange), 0);
  EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_UNKNOWN);
}

TEST_F(DepthLivenessDetectorTest, WarmUpKeepsTheFrameVerdict) {
  ASSERT_EQ(Init("d415"), 0);
  cv::Mat far = depth_fixture::FlatMap(950);
  // No detection mode is set, and the very first frame already reports its distance verdict
  // instead of unknown.
  ASSERT_EQ(Frame(far), 0);
  EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_TOO_FAR);
}

TEST_F(DepthLivenessDetectorTest, ZeroIntervalsAddNoSample) {
  ASSERT_EQ(Init("d415"), 0);
  ASSERT_EQ(detector_->SetDetectionOption(FR_LIVENESS_OPTION_DETECTION_MODE, 2), 0);
  cv::Mat live = depth_fixture::BumpyMap(600);
  // Twelve calls would be enough for a live verdict at 33 ms, where call 11 decides. With the
  // clock standing still the rate stays unknown and no frame is counted.
  for (int call = 0; call < 12; ++call) {
    ASSERT_EQ(Frame(live, 1, 0), 0);
    EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_UNKNOWN);
  }
  // A fresh detector knows the rate on call 7, after six intervals. Here the first of these calls
  // already has a predecessor, so the sixth completes the rate and is the first frame counted.
  // 1000 / 100 ms gives the 10 fps.
  for (int call = 0; call < 6; ++call) ASSERT_EQ(Frame(live, 1, 100), 0);  // 10 fps: goals 3, 7
  ASSERT_EQ(Frame(live, 1, 100), 0);  // the second counted live frame: 2 x 2 >= 3
  EXPECT_EQ(results_[0].status, FR_LIVENESS_STATUS_REAL);
}

TEST_F(DepthLivenessDetectorTest, InitializeRefusals) {
  FR_LivenessDetectorConfig config{};
  EXPECT_EQ(detector_->Initialize(nullptr), -4);
  // One byte short of the 96 the configuration needs; with the full size the missing folders are
  // reported next, as -9.
  config.size = 95;
  EXPECT_EQ(detector_->Initialize(&config), -7);
  config.size = 96;
  EXPECT_EQ(detector_->Initialize(&config), -9);
  const std::string data = bundle_ / "data";
  const std::string bundle = bundle_.path();
  config.appDataPath = data.c_str();
  EXPECT_EQ(detector_->Initialize(&config), -9);  // no bundle or cache folder
  config.appBundlePath = bundle.c_str();
  // One folder may serve as data and cache folder at once.
  config.appCachePath = data.c_str();
  EXPECT_EQ(detector_->Initialize(&config), -4);  // no camera id
  // Names containing a path separator are bad arguments (-4); a well-formed name that the
  // description does not list fails with -1. d415 comes last so that the detector is initialised
  // for the steps that follow.
  for (auto [camera, expected] :
       {std::pair<const char*, int32_t>{"../d415", -4}, {"a/b", -4}, {"nobody", -1}, {"d415", 0}}) {
    config.depthCamId = camera;
    EXPECT_EQ(detector_->Initialize(&config), expected) << camera;
  }
  // Data and cache folder are the same here, so this shows that the folder is created but not
  // under which of the two.
  EXPECT_TRUE(std::filesystem::is_directory(data + "/Halvex/OrviSDK/CacheData"));
  config.livenessMode = 1;
  EXPECT_EQ(detector_->Initialize(&config), -12);
  config.livenessMode = 2;
  EXPECT_EQ(detector_->Initialize(&config), -4);
  config.livenessMode = 0;
  FR_FaceFeatureScheme old{};
  old.size = sizeof(old);
  old.featureType = 2;  // an older model: speed level 2
  config.featureScheme = &old;
  EXPECT_EQ(detector_->Initialize(&config), -12);
  cv::Mat live = depth_fixture::BumpyMap(600);
  // A refused Initialize also ends the earlier successful one: the detector answers -8 until it is
  // initialised again.
  EXPECT_EQ(Frame(live), -8);
  config.featureScheme = nullptr;
  ASSERT_EQ(detector_->Initialize(&config), 0);
  EXPECT_EQ(Frame(live), 0);
}

TEST(DepthLivenessHelpersTest, PoolingNeverLeavesTheImage) {
  cv::Mat image(10, 6, CV_8U);
  for (int i = 0; i < image.rows; ++i) {
    // Each pixel holds row x 6 + column, so an expected value names the pixel it came from.
    for (int j = 0; j < image.cols; ++j) image.at<uint8_t>(i, j) = static_cast<uint8_t>(i * 6 + j);
  }
  cv::Mat maxima;
  cv::Mat minima;
  DepthLivenessDetector::MaxPooling(image, &maxima, 8);
  DepthLivenessDetector::MinPooling(image, &minima, 8);
  // The first block row covers rows 0 to 7 and the second rows 8 and 9. The second block column
  // would start at column 8 of an image with 6 columns; it is kept in the output and filled with
  // 0.
  ASSERT_EQ(maxima.size(), cv::Size(2, 2));
  EXPECT_EQ(maxima.at<uint8_t>(0, 0), 7 * 6 + 5);
  EXPECT_EQ(minima.at<uint8_t>(1, 0), 8 * 6);
  EXPECT_EQ(maxima.at<uint8_t>(0, 1), 0);  // columns 8.. lie off the image
  std::vector<int> diff;
  ASSERT_TRUE(DepthLivenessDetector::ExtractFlattenDiffImage(image, &diff));
  // Maximum minus minimum of each block, row by row: 47 - 0 = 47 for the upper left block and 59 -
  // 48 = 11 for the lower left one.
  EXPECT_EQ(diff, (std::vector<int>{7 * 6 + 5, 0, 9 * 6 + 5 - 8 * 6, 0}));
  // The second box covers 50 of 100 px here, which is enough; in the next check it covers 30,
  // which is not.
  EXPECT_TRUE(
      DepthLivenessDetector::checkConsistencyOfColorBbAndNirBb({0, 0, 10, 10}, {0, 0, 10, 5}));
  EXPECT_FALSE(
      DepthLivenessDetector::checkConsistencyOfColorBbAndNirBb({0, 0, 10, 10}, {0, 0, 10, 3}));
  // Equal arguments give the midpoint between the decided live value of about 0.993 and the
  // decided spoof value of about 0.007.
  EXPECT_FLOAT_EQ(DepthLivenessDetector::calculateConfidence(1, 1), 0.5f);
}

}  // namespace

namespace {

// "arima" over the library's own parts: the embedded image recognizer runs on the real engine
// library. It does not detect faces yet, so the distance of the box decides.
TEST(DepthLivenessHelpersTest, BoxesOfTheWholeCoordinateRangeMatch) {
  // 65,535 x 65,535 px: the area does not fit an int.
  const FR_Rectangle whole{-32768, -32768, 32767, 32767};
  // The full area is 65,535 x 65,535 = 4,294,836,225, about twice the largest 32-bit int. The half
  // box is 32,768 px wide, a share just above 0.5; the quarter box is 16,384 px wide, a share of
  // about 0.25.
  const std::pair<FR_Rectangle, bool> cases[] = {
      {whole, true},
      {{-32768, -32768, 0, 32767}, true},        // half of it
      {{-32768, -32768, -16384, 32767}, false},  // a quarter, below the matching share
      {{0, 0, 10, 10}, false},
  };
  for (const auto& [other, match] : cases) {
    EXPECT_EQ(DepthLivenessDetector::checkConsistencyOfColorBbAndNirBb(whole, other), match)
        << other.left << " " << other.right;
  }
}

TEST(DepthLivenessArimaEngineTest, EmbeddedRecognizerOnTheRealEngine) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  // RTLD_NODELETE keeps the library mapped after later dlclose calls, so unloading the last user
  // does not remove it from the process. The static handle means one dlopen even if the test is
  // repeated.
  static void* resident =
      ::dlopen((face_test::BuildDir() / "lib" / "libondra.so").c_str(), RTLD_NOW | RTLD_NODELETE);
  ASSERT_NE(resident, nullptr);
  face_test::OrviBundleWriter bundle(face_test::BuildDir() / "lib" / "libondra.so");
  // The description has to be in the bundle before Initialize looks up the camera in it.
  bundle.WriteText("das_model_desc.json", depth_fixture::kDescJson);
  face_test::TempDir data;
  IOrviLivenessDetector* detector = nullptr;
  ASSERT_TRUE(DepthLivenessDetector::CreateInstance(&detector));
  FR_LivenessDetectorConfig config{};
  config.size = sizeof(config);
  // Named strings, because the configuration stores bare pointers and a temporary would be gone
  // before Initialize runs.
  const std::string path = bundle.path();
  const std::string dataPath = data.path().string();
  config.appBundlePath = path.c_str();
  config.appDataPath = dataPath.c_str();
  config.appCachePath = dataPath.c_str();
  config.depthCamId = "arima";
  ASSERT_EQ(detector->Initialize(&config), 0);
  cv::Mat gray(480, 640, CV_8U, cv::Scalar(40));
  FR_InfraredImage infrared{sizeof(FR_InfraredImage), gray.data, 640, 480, 640, 1,
                            FR_INFRARED_FORMAT_GRAY8, 0};
  const FR_FaceLandmark landmark = depth_fixture::Landmark();
  const FR_Pose pose{0, 0, 0};
  FR_LivenessDetectConfig detect{};
  detect.size = sizeof(detect);
  detect.faceLandmarks = &landmark;
  detect.facePoses = &pose;
  detect.infraredImage = &infrared;
  cv::Mat map = depth_fixture::FlatMap(950);
  FR_DepthMap depth = depth_fixture::DepthMap(map);
  const FR_Rectangle box = depth_fixture::Box();
  FR_FaceLivenessResult result{12, 0, 0};
  // No colour image is passed, and arima accepts that. 950 is above the upper bound of 900, hence
  // too far.
  ASSERT_EQ(detector->Detect(&detect, nullptr, &depth, &box, 1, &result), 0);
  EXPECT_EQ(result.status, FR_LIVENESS_STATUS_TOO_FAR);
  // Released while the bundle and the data folder still exist; both are destroyed at the end of
  // the scope.
  detector->Release();
}

}  // namespace

namespace {

// Multi-face tracking over the library's own face motion tracker: the same face in the same place
// keeps its track, so its live frames add up.
TEST(DepthLivenessTrackerTest, MultiFaceModeOnTheLibraryTracker) {
  Bundle bundle;
  IOrviLivenessDetector* detector = nullptr;
  ASSERT_TRUE(DepthLivenessDetector::CreateInstance(&detector));
  FR_LivenessDetectorConfig config{};
  config.size = sizeof(config);
  const std::string path = bundle.path();
  const std::string data = bundle / "data";
  const std::string cache = bundle / "cache";
  config.appBundlePath = path.c_str();
  config.appDataPath = data.c_str();
  config.appCachePath = cache.c_str();
  config.depthCamId = "d415";
  ASSERT_EQ(detector->Initialize(&config), 0);
  ASSERT_EQ(detector->SetDetectionOption(FR_LIVENESS_OPTION_DETECTION_MODE, 1), 0);
  auto feature = std::make_unique<FR_FaceFeature>();
  *feature = FR_FaceFeature{};
  // The tracker used here is the real one, so the record needs a valid size, a type and some
  // feature content, not just zeros as in the fixture.
  feature->size = sizeof(FR_FaceFeature);
  feature->featureType = 9;
  feature->featureSize = 4;
  feature->featureData[0] = 1;
  const FR_FaceLandmark landmark = depth_fixture::Landmark();
  const FR_Pose pose{0, 0, 0};
  FR_LivenessDetectConfig detect{};
  detect.size = sizeof(detect);
  detect.trackingThreshold = 0.5f;
  detect.faceFeatures = feature.get();
  detect.faceLandmarks = &landmark;
  detect.facePoses = &pose;
  cv::Mat live = depth_fixture::BumpyMap(600);
  FR_DepthMap depth = depth_fixture::DepthMap(live);
  const FR_Rectangle box = depth_fixture::Box();
  FR_FaceLivenessResult result{12, 0, 0};
  // The clock is not controlled in this test. The result still holds because the multi-face
  // verdict depends on the number of live frames per track, not on their rate: six unknown, then
  // real.
  for (int frame = 1; frame <= 6; ++frame) {
    ASSERT_EQ(detector->Detect(&detect, nullptr, &depth, &box, 1, &result), 0);
    EXPECT_EQ(result.status, FR_LIVENESS_STATUS_UNKNOWN) << frame;
  }
  ASSERT_EQ(detector->Detect(&detect, nullptr, &depth, &box, 1, &result), 0);
  EXPECT_EQ(result.status, FR_LIVENESS_STATUS_REAL);
  EXPECT_FLOAT_EQ(result.confidence, 14.0f / 27.0f);
  detector->Release();
}

}  // namespace
