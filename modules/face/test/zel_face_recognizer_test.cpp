/*
 * Checks how a recognizer sets itself up from a directory of model files and how accuracy levels
 * change its thresholds. The set-up tests arrange the files first, then call Init, then read the
 * recognizer's members and the captured log lines. On a first Init, a model that is missing or
 * fails to load leaves a null pointer, its stage off and a NO in the summary, while Init still
 * returns 0. The accuracy tests need no model files: they call SetRecognitionAccuracy directly and
 * compare snapshots of the values it wrote.
 */
#include "zel_face_recognizer.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face_level_thresholds.h"
#include "face_test/log_capture.h"
#include "face_test/temp_dir.h"
#include "log_utils.h"
#include "recognizer_test_models.h"

namespace qoral {
namespace kovis {
namespace {

namespace fs = std::filesystem;
using test::RecognizerModelDir;

// Flattens the flags in numbered order so that one comparison covers the whole set. Position i
// holds flag i + 1: poseEstimation sits at index 8 and is flag 9, imagePoseFilter sits at index 25
// and is flag 26. The order has to match kDefaultFlags; moving an entry here shifts the numbers
// that the tests pass to FlagsWithout.
std::vector<bool> FlagsOf(const StageFlags& f) {
  return {f.edgeFilter,
          f.embeddingPoseCheck,
          f.verifyCountFilter,
          f.skipMaskedFaces,
          f.minSizeFilter,
          f.nonFaceFilter,
          f.embeddingQualityCheck,
          f.strictFilterMode,
          f.poseEstimation,
          f.cropQualityCheck,
          f.faceDetection,
          f.faceRecognition,
          f.ageGenderAnalysis,
          f.liveness2D,
          f.antiSpoofing,
          f.blurCheck,
          f.nonFaceCheck,
          f.maskDetection,
          f.spare19,
          f.spare20,
          f.imagePoseEstimation,
          f.embeddingValidityCheck,
          f.keepAlignedFace,
          f.spare24,
          f.imageMaskFilter,
          f.imagePoseFilter};
}

// Flags 13, 14 and 15 (ageGenderAnalysis, liveness2D, antiSpoofing) are already off here. Listing
// them in FlagsWithout therefore leaves the expected value as it is.
const std::vector<bool> kDefaultFlags = {0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0,
                                         0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1};

// The default flags with the 1-based flags `cleared` off.
std::vector<bool> FlagsWithout(const std::vector<int>& cleared) {
  std::vector<bool> flags = kDefaultFlags;
  // Numbers run from 1 to 26, so flag 9 clears index 8. A 0 would wrap round to a huge index in
  // the cast.
  for (int flag : cleared) flags[static_cast<size_t>(flag - 1)] = false;
  return flags;
}

class ZelFaceRecognizerTest : public ::testing::Test {
 protected:
  // Looks at the directory as it is at the time of the call, so a test adds or removes its model
  // files before this.
  int Init() { return recognizer.Init(models.path(), -1.0f, 1, AspectRatio::kNone); }
  int CvCount(const std::string& text) const { return logs.Count(kCvLoggerName, text); }
  std::string Path(const std::string& name) const { return models.Base(name); }
  // Pairs answers[i] with lines[i], so the answers follow the order of the labels below and there
  // can be at most nine of them. The total is passed separately because it is a log line of its
  // own.
  void ExpectSummary(const std::vector<const char*>& answers, int total) const {
    const char* lines[] = {
        "  - Face Detector:        ", "  - Face Mask Classifier: ", "  - Face Landmark:        ",
        "  - Face Extractor:       ", "  - Age/Gender Model:     ", "  - Pose Estimator:       ",
        "  - Liveness 2D Model:    ", "  - Face Crop QA Model:   ", "  - Non-face QA Model:    "};
    EXPECT_EQ(CvCount("Face recognition system initialized with models:"), 1);
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(CvCount(std::string(lines[i]) + answers[i]), 1) << lines[i];
    }
    EXPECT_EQ(CvCount("Total models loaded: " + std::to_string(total)), 1);
  }

  // Members are built in this order and destroyed in reverse: the log capture is in place before
  // the recognizer is constructed and is still there while it is destroyed.
  face_test::LogCapture logs{kConsoleLoggerName, kCvLoggerName, kSystemLoggerName};
  RecognizerModelDir models;
  ZelFaceRecognizer recognizer;
};

TEST_F(ZelFaceRecognizerTest, NewRecognizerHoldsItsDefaults) {
  EXPECT_EQ(FlagsOf(recognizer.stageFlags), kDefaultFlags);
  EXPECT_EQ(recognizer.savedStageFlags, (std::array<bool, 7>{1, 0, 0, 1, 0, 1, 1}));
  EXPECT_EQ(recognizer.recognitionLevel, RecognitionLevel::kNone);
  EXPECT_EQ(recognizer.antiSpoofingLevel, RecognitionLevel::kNone);
  EXPECT_FLOAT_EQ(recognizer.similarityThreshold, 1.35f);
  EXPECT_FLOAT_EQ(recognizer.strongSimilarityThreshold, 1.35f);
  EXPECT_FLOAT_EQ(recognizer.accessSimilarityThreshold, 1.45f);
  EXPECT_EQ(recognizer.minDetectConfidence, 0.0f);
  // Comparing whole maps checks the keys too: a new recognizer already has an entry for each of
  // the six types, with the value 0, rather than an empty map.
  const std::map<FaceVerifyType, float> zeros = {
      {FaceVerifyType::kIsInvalidCropped, 0.f}, {FaceVerifyType::kOccluded, 0.f},
      {FaceVerifyType::kBlurMotion, 0.f},       {FaceVerifyType::kBlurFocus, 0.f},
      {FaceVerifyType::kBadPose, 0.f},          {FaceVerifyType::kNonFace, 0.f}};
  EXPECT_EQ(recognizer.verifyThresholds, zeros);
  EXPECT_EQ(recognizer.spoofThresholds, (std::array<float, 5>{0.5f, 0.25f, 0.9f, 0.15f, 0.08f}));
  EXPECT_EQ(recognizer.maxRoiFaces, 15u);
  EXPECT_EQ(recognizer.searchTopK, 3u);
  EXPECT_FALSE(recognizer.initialized);
  EXPECT_EQ(recognizer.faceDB, nullptr);
  EXPECT_TRUE(recognizer.GetMultiLabelConf(0).empty());
  EXPECT_EQ(recognizer.GetPivotFace(1), nullptr);
}

// Init is expected to succeed with no models at all. Each missing model switches off its own
// stage, and flag 12, faceRecognition, goes off because it needs both the landmark and the
// extractor model. Flag 16, blurCheck, has no part in this and stays on.
TEST_F(ZelFaceRecognizerTest, EmptyDirectoryLoadsNothingAndSwitchesStagesOff) {
  EXPECT_EQ(Init(), 0);

  EXPECT_EQ(FlagsOf(recognizer.stageFlags), FlagsWithout({9, 10, 11, 12, 13, 14, 15, 17, 18}));
  EXPECT_EQ(recognizer.faceDetector, nullptr);
  EXPECT_EQ(recognizer.maskDetector, nullptr);
  EXPECT_EQ(recognizer.landmarkModel, nullptr);
  EXPECT_EQ(recognizer.extractorModel, nullptr);
  EXPECT_EQ(recognizer.ageGenderModel, nullptr);
  EXPECT_EQ(recognizer.poseModel, nullptr);
  EXPECT_EQ(recognizer.liveness2DModel, nullptr);
  EXPECT_EQ(recognizer.livenessContextModel, nullptr);
  EXPECT_EQ(recognizer.cropQualityVerifier, nullptr);
  EXPECT_EQ(recognizer.nonFaceVerifier, nullptr);
  EXPECT_EQ(recognizer.attackDetector, nullptr);

  // The paths carry no extension because GlobModelPath hands back the bare candidate when no file
  // matches. The two liveness files share one warning, since they are only useful as a pair.
  const std::vector<std::string> warnings = {
      "Face detection model: " + Path("Pexaro_detect") + " doesn't exist!",
      "Face mask model: " + Path("Pexaro_mask") + " doesn't exist!",
      "Landmark model: " + Path("Pexaro_lmk") + " doesn't exist!",
      "Extractor model: " + Path("Pexaro_extract") + " doesn't exist!",
      "Age Gender model: " + Path("Pexaro_age") + " doesn't exist!",
      "Pose model: " + Path("Pexaro_pose") + " doesn't exist!",
      "Liveness model: " + Path("Pexaro_antispoof2d") + " or " +
          Path("Pexaro_antispoof2d_context") + " doesn't exist!",
      "Attack detector model: " + Path("Pexaro_antispoof_attack") + " ignored on ARM64",
      "Quality assess model: " + Path("Pexaro_verifier") + " doesn't exist!",
      "Non-face quality assess model: " + Path("Pexaro_nonface_verifier") + " doesn't exist!"};
  for (const std::string& warning : warnings) EXPECT_EQ(CvCount(warning), 1) << warning;
  // One warning is also looked up on the console logger, as a sample that warnings reach both
  // loggers.
  EXPECT_EQ(logs.Count(kConsoleLoggerName, warnings[0]), 1);
  EXPECT_EQ(CvCount("Disable face recognition pipeline due to model missing (lmk or extractor)"),
            1);
  ExpectSummary({"NO", "NO", "NO", "NO", "NO", "NO", "NO", "NO", "NO"}, 0);

  // The rest of the set-up runs all the same.
  EXPECT_EQ(CvCount("Setting face recognition accuracy level from 5 to 4"), 1);
  // The numbers in the log line are enum values: kNone, the level of a new recognizer, is 5 and
  // kAuto is 4.
  EXPECT_EQ(recognizer.recognitionLevel, RecognitionLevel::kAuto);
  // The value comes with the level set during Init; the -1.0f that the fixture passes as
  // confidence does not end up here.
  EXPECT_FLOAT_EQ(recognizer.minDetectConfidence, 0.5f);
  EXPECT_NE(recognizer.faceDB, nullptr);
  EXPECT_NE(recognizer.accessDB, nullptr);
  EXPECT_FLOAT_EQ(recognizer.tracker.minAssociationSimilarity, 1.19f);
  EXPECT_TRUE(recognizer.initialized);
  // The enroll path is stored even though there is no such file. InitEnrollDetector relies on it
  // later, so Init has to come first.
  EXPECT_EQ(recognizer.enrollModelPath, Path("Pexaro_enroll"));

  // The first argument plays no part in the lookup: the warning expected next names the path
  // stored by Init, not "ignored".
  recognizer.InitEnrollDetector("ignored", 0.1f, 7);
  EXPECT_EQ(CvCount("Enrollment detector model: " + Path("Pexaro_enroll") + " doesn't exist!"), 1);
  EXPECT_EQ(CvCount("  - Enroll Detector Model: NO"), 1);
  EXPECT_EQ(recognizer.enrollDetector, nullptr);
}

// With landmark and extractor present, flag 12 survives and is missing from the cleared list
// below. These two are the smallest set that keeps recognition running.
TEST_F(ZelFaceRecognizerTest, ServiceModelsKeepRecognitionOn) {
  models.Enroll().Landmark().Extractor();
  EXPECT_EQ(Init(), 0);

  EXPECT_EQ(FlagsOf(recognizer.stageFlags), FlagsWithout({9, 10, 11, 13, 14, 15, 17, 18}));
  // The enroll model is present too but is not counted, so the total is 2 and not 3. It gets its
  // own summary line from InitEnrollDetector.
  ExpectSummary({"NO", "NO", "YES", "YES", "NO", "NO", "NO", "NO", "NO"}, 2);
  EXPECT_EQ(CvCount("Disable face recognition pipeline due to model missing (lmk or extractor)"),
            0);
  EXPECT_EQ(recognizer.enrollModelPath, Path("Pexaro_enroll.bin"));

  EXPECT_EQ(recognizer.InitEnrollDetector("", -1.0f, 1), 0);
  EXPECT_NE(recognizer.enrollDetector, nullptr);
  EXPECT_EQ(CvCount("  - Enroll Detector Model: YES"), 1);
}

// The liveness model and its context model share one summary line, which is why the total is 9
// although livenessContextModel is loaded as well. The flags still equal the defaults: loading the
// age/gender and liveness models does not turn flags 13 to 15 on.
TEST_F(ZelFaceRecognizerTest, EveryModelPresentLoadsNine) {
  models.All();
  EXPECT_EQ(Init(), 0);

  EXPECT_EQ(FlagsOf(recognizer.stageFlags), kDefaultFlags);
  ExpectSummary({"YES", "YES", "YES", "YES", "YES", "YES", "YES", "YES", "YES"}, 9);
  EXPECT_NE(recognizer.livenessContextModel, nullptr);
  EXPECT_EQ(recognizer.attackDetector, nullptr);
  const ZelObjectConfMap configured = recognizer.GetMultiLabelConf(0);
  // A request for 80 returns the same face confidences as a request for 0, so both calls are
  // answered from the configured values.
  const ZelObjectConfMap asked = recognizer.GetMultiLabelConf(80);
  ASSERT_EQ(configured.size(), 1u);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked.at(ZelObjectType::kFace).conf, configured.at(ZelObjectType::kFace).conf);
  EXPECT_EQ(asked.at(ZelObjectType::kFace).minConf, configured.at(ZelObjectType::kFace).minConf);
}

// The two liveness models are loaded as a pair or not at all. Here only the first exists, so the
// warning shows a resolved .bin path for it and a bare name for the absent context model.
TEST_F(ZelFaceRecognizerTest, OneAntiSpoofingModelAloneLoadsNeither) {
  models.Liveness().Landmark().Extractor();
  Init();

  EXPECT_EQ(recognizer.liveness2DModel, nullptr);
  EXPECT_EQ(recognizer.livenessContextModel, nullptr);
  EXPECT_FALSE(recognizer.stageFlags.liveness2D);
  EXPECT_FALSE(recognizer.stageFlags.antiSpoofing);
  EXPECT_EQ(CvCount("Liveness model: " + Path("Pexaro_antispoof2d.bin") + " or " +
                    Path("Pexaro_antispoof2d_context") + " doesn't exist!"),
            1);
}

TEST_F(ZelFaceRecognizerTest, BrokenModelsAreSkippedAndTheRestLoads) {
  models.All();
  // Weights without a network description cannot be loaded.
  fs::remove(Path("Pexaro_pose.param"));
  // The .bin files stay behind, so GlobModelPath still finds these models and the failure comes at
  // load time, not as a "doesn't exist" warning.
  fs::remove(Path("Pexaro_detect.param"));
  fs::remove(Path("Pexaro_antispoof2d_context.param"));
  fs::remove(Path("Pexaro_enroll.param"));

  EXPECT_EQ(Init(), 0);

  EXPECT_EQ(recognizer.poseModel, nullptr);
  EXPECT_EQ(recognizer.faceDetector, nullptr);
  // The files of this model are intact, but it is dropped because its context partner failed to
  // load.
  EXPECT_EQ(recognizer.liveness2DModel, nullptr);
  EXPECT_EQ(recognizer.livenessContextModel, nullptr);
  EXPECT_EQ(FlagsOf(recognizer.stageFlags), FlagsWithout({9, 11, 14, 15}));
  // Three of the nine lines turn to NO: detector, pose and the liveness pair, which leaves 6.
  ExpectSummary({"NO", "YES", "YES", "YES", "YES", "NO", "NO", "YES", "YES"}, 6);
  int errors = 0;
  for (const auto& message : logs.Messages()) {
    errors += message.logger == kCvLoggerName && message.level == spdlog::level::err &&
              message.text.find("failed to load") != std::string::npos;
  }
  // One error each for pose, detector and liveness context. The enroll model is broken too, but it
  // is not loaded until InitEnrollDetector runs below, after this count.
  EXPECT_EQ(errors, 3);
  EXPECT_EQ(recognizer.recognitionLevel, RecognitionLevel::kAuto);
  EXPECT_NE(recognizer.faceDB, nullptr);
  EXPECT_TRUE(recognizer.initialized);

  // As with Init, a load failure does not show in the return value; only the null pointer and the
  // log tell.
  EXPECT_EQ(recognizer.InitEnrollDetector("", -1.0f, 1), 0);
  EXPECT_EQ(recognizer.enrollDetector, nullptr);
  EXPECT_EQ(CvCount("  - Enroll Detector Model: NO"), 1);
}

TEST_F(ZelFaceRecognizerTest, SecondInitReplacesPresentModelsAndKeepsMissingOnes) {
  models.All();
  Init();
  // Kept for comparing addresses only. The second Init may free these objects, so the pointers
  // must not be dereferenced after it.
  const FaceAttrModel* firstLandmark = recognizer.landmarkModel.get();
  const ObjectDetector* firstMask = recognizer.maskDetector.get();
  fs::remove(Path("Pexaro_mask.param"));
  fs::remove(Path("Pexaro_mask.bin"));
  fs::remove(Path("Pexaro_age.param"));  // present but broken now

  Init();

  EXPECT_NE(recognizer.landmarkModel.get(), nullptr);
  EXPECT_NE(recognizer.landmarkModel.get(), firstLandmark);
  // Missing and broken differ on a second Init. With both mask files gone the old detector stays
  // in memory, and only its stage flag is switched off. The age model still has its .bin, so a
  // load is tried, fails, and leaves a null pointer in place of the old model.
  EXPECT_EQ(recognizer.maskDetector.get(), firstMask);
  EXPECT_FALSE(recognizer.stageFlags.maskDetection);
  EXPECT_EQ(recognizer.ageGenderModel, nullptr);
  EXPECT_FALSE(recognizer.stageFlags.ageGenderAnalysis);
}

// A file matches when its name is the base name followed by a dot. Near misses such as
// Pexaro_antispoof2d_context.bin for Pexaro_antispoof2d, or Pexaro_extractor for Pexaro_extract,
// must not be picked up, or a model would be loaded into the wrong slot.
TEST(GlobModelPathTest, FindsTheFirstFileOfTheBaseName) {
  face_test::TempDir dir;
  for (const char* name : {"Pexaro_lmk.param", "Pexaro_lmk.bin", "Pexaro_dense_lmk.bin",
                           "Pexaro_pose", "Pexaro_antispoof2d_context.bin", "Pexaro_extractor"}) {
    // Only the names matter for the lookup, so one byte of content is enough.
    std::ofstream(dir / name) << "x";
  }
  const std::string base = dir.path().string();
  struct Case {
    const char* baseName;
    std::string expected;
  };
  // Pexaro_lmk has two files and the .bin is expected, although the .param was created first.
  // Where nothing matches, the result is the directory joined with the base name, which callers
  // can print in their warnings.
  const Case cases[] = {
      {"Pexaro_lmk", base + "/Pexaro_lmk.bin"},
      {"Pexaro_dense_lmk", base + "/Pexaro_dense_lmk.bin"},
      {"Pexaro_pose", base + "/Pexaro_pose"},  // no extension: the candidate itself
      {"Pexaro_antispoof2d", base + "/Pexaro_antispoof2d"},
      {"Pexaro_extract", base + "/Pexaro_extract"},
  };
  for (const Case& c : cases) EXPECT_EQ(GlobModelPath(base, c.baseName), c.expected);
  // A directory that does not exist gives the same fallback and does not throw.
  EXPECT_EQ(GlobModelPath(base + "/missing", "Pexaro_lmk"), base + "/missing/Pexaro_lmk");
}

// Every member SetRecognitionAccuracy writes.
struct LevelValues {
  float detect;
  int32_t width, height, size;
  float widthRatio, heightRatio;
  PoseLimits pose;
  std::map<FaceVerifyType, float> verify;
  float similarity, strong;

  // The list fills the struct by position and must follow the order of the declarations; two
  // swapped floats would still compile. The recognition level and tracker.filterPersonLinked also
  // change with a level but are left out, so two levels sharing a table compare equal.
  static LevelValues Of(const ZelFaceRecognizer& r) {
    return {r.minDetectConfidence, r.minFaceWidth,
            r.minFaceHeight,       r.minFaceSize,
            r.minFaceWidthRatio,   r.minFaceHeightRatio,
            r.poseLimits,          r.verifyThresholds,
            r.similarityThreshold, r.strongSimilarityThreshold};
  }
  bool operator==(const LevelValues& o) const {
    // Exact float comparison is fine here because both sides are copies of values set by the same
    // method, with no arithmetic in between.
    return detect == o.detect && width == o.width && height == o.height && size == o.size &&
           widthRatio == o.widthRatio && heightRatio == o.heightRatio && pose == o.pose &&
           verify == o.verify && similarity == o.similarity && strong == o.strong;
  }
};

// Starts from a new recognizer each time, so nothing from an earlier level can leak into the
// snapshot.
LevelValues ValuesFor(const std::string& level) {
  ZelFaceRecognizer recognizer;
  recognizer.SetRecognitionAccuracy(level);
  return LevelValues::Of(recognizer);
}

TEST_F(ZelFaceRecognizerTest, AccuracyLevelsCopyTheirTables) {
  recognizer.SetRecognitionAccuracy("high");
  const LevelValues high = LevelValues::Of(recognizer);
  EXPECT_FLOAT_EQ(high.detect, 0.65f);
  EXPECT_EQ(high.width, 64);
  EXPECT_EQ(high.height, 64);
  EXPECT_EQ(high.size, 64);
  EXPECT_FLOAT_EQ(high.widthRatio, 0.03f);
  EXPECT_FLOAT_EQ(high.heightRatio, 0.05f);
  EXPECT_EQ(high.pose, PoseLimits(45.f, 30.f, 30.f));
  EXPECT_FLOAT_EQ(high.verify.at(FaceVerifyType::kIsInvalidCropped), 0.985f);
  EXPECT_FLOAT_EQ(high.verify.at(FaceVerifyType::kOccluded), 0.65f);
  EXPECT_FLOAT_EQ(high.verify.at(FaceVerifyType::kBlurMotion), 0.45f);
  EXPECT_FLOAT_EQ(high.verify.at(FaceVerifyType::kBlurFocus), 0.65f);
  EXPECT_FLOAT_EQ(high.verify.at(FaceVerifyType::kBadPose), 0.8f);
  EXPECT_FLOAT_EQ(high.verify.at(FaceVerifyType::kNonFace), 0.25f);
  EXPECT_FLOAT_EQ(high.similarity, 1.45f);
  EXPECT_FLOAT_EQ(high.strong, 1.67f);
  EXPECT_EQ(CvCount("Setting face recognition accuracy level from 5 to 2"), 1);

  // Critical shares its values with high, and auto shares them with medium.
  EXPECT_TRUE(ValuesFor("critical") == high);
  EXPECT_TRUE(ValuesFor("auto") == ValuesFor("medium"));
  const LevelValues low = ValuesFor("low");
  EXPECT_EQ(low.pose, PoseLimits(85.f, 80.f, 70.f));
  EXPECT_EQ(low.size, 32);
  EXPECT_FLOAT_EQ(low.similarity, 1.3f);

  // Level none after another level zeroes every value.
  recognizer.SetRecognitionAccuracy("none");
  // This recognizer was at high before the call. A new one is already at none but holds a
  // similarity threshold of 1.35, so only a real change of level shows the zeroing.
  const LevelValues none = LevelValues::Of(recognizer);
  EXPECT_EQ(none.detect, 0.0f);
  EXPECT_EQ(none.size, 0);
  EXPECT_EQ(none.pose, PoseLimits(0.f, 0.f, 0.f));
  // The six entries stay in the map with the value 0; they are not erased.
  EXPECT_EQ(none.verify.size(), 6u);
  for (const auto& entry : none.verify) EXPECT_EQ(entry.second, 0.0f);
  EXPECT_EQ(none.similarity, 0.0f);
  EXPECT_EQ(none.strong, 0.0f);
}

TEST_F(ZelFaceRecognizerTest, UnknownOrRepeatedLevelChangesNothing) {
  recognizer.SetRecognitionAccuracy("medium");
  // 2.0 serves as a marker: copying the medium table again would overwrite it, so finding it
  // afterwards proves that neither call below touched the thresholds.
  recognizer.SetSimilarityThreshold(2.0f);
  logs.Clear();

  // Level names are case-sensitive, so "Auto" is rejected while "auto" is accepted further down.
  recognizer.SetRecognitionAccuracy("Auto");
  EXPECT_EQ(CvCount("Invalid face accuracy level: Auto"), 1);
  recognizer.SetRecognitionAccuracy("medium");
  EXPECT_EQ(recognizer.recognitionLevel, RecognitionLevel::kMedium);
  EXPECT_EQ(recognizer.GetSimilarityThreshold(), 2.0f);
  // Both messages come from the invalid name; repeating the current level logs nothing.
  EXPECT_EQ(logs.Messages().size(), 2u);  // the warning, on both loggers

  // A real change of level copies the table again and replaces the 2.0 set by hand.
  recognizer.SetRecognitionAccuracy("auto");
  EXPECT_FLOAT_EQ(recognizer.GetSimilarityThreshold(), 1.35f);
}

TEST_F(ZelFaceRecognizerTest, LevelDecidesWhetherTheTrackerFiltersPersonLinkedFaces) {
  struct Case {
    const char* level;
    bool faceUnlock;
    bool fakeFace;
    bool expected;
  };
  // The filter goes on for levels above low, unless face unlock or fake face detection is enabled:
  // high with fakeFace and auto with faceUnlock both expect false.
  const Case cases[] = {
      {"low", false, false, false}, {"medium", false, false, true},   {"high", false, true, false},
      {"auto", true, false, false}, {"critical", false, false, true},
  };
  for (const Case& c : cases) {
    ZelFaceRecognizer r;
    r.faceUnlockEnabled = c.faceUnlock;
    r.fakeFaceEnabled = c.fakeFace;
    // Starts from the opposite of the expected value, so a level that failed to write the member
    // would be caught.
    r.tracker.filterPersonLinked = !c.expected;
    r.SetRecognitionAccuracy(c.level);
    EXPECT_EQ(r.tracker.filterPersonLinked, c.expected) << c.level;
  }
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
