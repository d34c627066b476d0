/*
 * Tests the network pose, the rule that merges two angles, and the extractor that applies it.
 * Models are written to temporary folders with chosen values, so the expected angles are known
 * constants. Most tests follow the same path: write the models, initialise, extract from a uniform
 * picture and compare the pose, while log captures confirm which branch was taken.
 */
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/face_pose_estimator/fsa_net/fsa_face_pose_extractor.h"
#include "ondra/face_pose_estimator/fuse_face_pose_extractor.h"
#include "ondra/face_pose_estimator/test/pose_model_folder.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::FaceBox;
using HVF::FsaFacePoseExtractor;
using HVF::FuseFacePoseExtractor;
using HVF::HVFFaceAttr;
using ondra_test::LogCapture;
using ondra_test::PoseModelFolder;

// The landmarks do not follow the box. Eyes 40 apart and a mouth 40 below them give the regression
// a proper box of 80 x 80.
FaceBox PoseTestFace(float x, float y, float xe, float ye) {
  FaceBox box{};
  box.x = x;
  box.y = y;
  box.xe = xe;
  box.ye = ye;
  box.landmarks = {{30, 40}, {70, 42}, {50, 60}, {35, 80}, {65, 82}};
  return box;
}

// Supplies the model folder, a configuration and one gray picture. Tests write their models before
// calling Initialize.
class PoseNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.threadCount = 1;
    frame_ = ondra_test::FrameHolding(ondra_test::UniformPicture(120, 120, 90));
  }

  // Repeats one frame, which frame_ keeps owning, so the pointers are valid only while the fixture
  // lives.
  std::vector<HVF::Frame*> Frames(size_t count) const {
    return std::vector<HVF::Frame*>(count, frame_.get());
  }

  PoseModelFolder models_;
  HVF::HVFFaceAttrConfig config_{};
  HVF::FaceAttrParameter parameter_{};
  std::unique_ptr<HVF::CpuFrame> frame_;
};

void ExpectPoseNear(const HVF::HVFPose& pose, float yaw, float pitch, float roll,
                    const std::string& label) {
  EXPECT_NEAR(pose.yaw, yaw, 1e-3f) << label;
  EXPECT_NEAR(pose.pitch, pitch, 1e-3f) << label;
  EXPECT_NEAR(pose.roll, roll, 1e-3f) << label;
}

TEST(FsaFacePoseExtractorSquareTest, BoxesAreSquaredAroundTheirCentre) {
  // The longer side 80 gives 1.25 * 80 = 100, laid around the centre (20, 40).
  const FaceBox square = FsaFacePoseExtractor::SquareBox(PoseTestFace(0, 0, 40, 80));
  EXPECT_FLOAT_EQ(square.x, -30.0f);
  EXPECT_FLOAT_EQ(square.y, -10.0f);
  EXPECT_FLOAT_EQ(square.xe, 70.0f);
  EXPECT_FLOAT_EQ(square.ye, 90.0f);
  EXPECT_EQ(square.landmarks.nose.x, 50.0f);
}

TEST_F(PoseNetworkTest, FsaDecodesTheStagesIntoAngles) {
  models_.WriteFsa("FSA", ondra_test::FsaSample());
  models_.WriteFsa("MFSA", {std::vector<float>(9, 0.0f), {0, 0, 0}, {1, 1, 1}});
  FsaFacePoseExtractor extractor;
  // The filler reveals how far the name is written: "FSA" and its terminator take bytes 0 to 3.
  std::memset(parameter_.model_name, 'x', sizeof(parameter_.model_name));
  ASSERT_TRUE(extractor.Initialize(&config_, models_.catalogue(), &parameter_));
  EXPECT_STREQ(parameter_.model_name, "FSA");
  EXPECT_EQ(parameter_.model_name[4], 'x') << "only the terminated name is written";
  std::vector<std::vector<HVFFaceAttr>> results;
  // The second frame has no faces and must still yield an empty result list.
  ASSERT_TRUE(extractor.ExtractFaceAttr(Frames(2), {{PoseTestFace(0, 0, 40, 80)}, {}}, &results));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[1].empty());
  ExpectPoseNear(results[0][0].pose, ondra_test::kFsaSampleYaw, ondra_test::kFsaSamplePitch,
                 ondra_test::kFsaSampleRoll, "FSA");

  // Bins of 0 leave S = 0 whatever the shifts.
  config_.use_masked_pose = true;
  // Initialising the same extractor again must replace the model, not keep the first one.
  ASSERT_TRUE(extractor.Initialize(&config_, models_.catalogue(), &parameter_));
  EXPECT_STREQ(parameter_.model_name, "MFSA");
  ASSERT_TRUE(extractor.ExtractFaceAttr(Frames(1), {{PoseTestFace(10, 10, 50, 60)}}, &results));
  ExpectPoseNear(results[0][0].pose, 0, 0, 0, "MFSA");
}

TEST_F(PoseNetworkTest, FsaRefusesModelsWithOtherOutputs) {
  models_.WriteFsa("FSA", ondra_test::FsaSample());
  // Here the description alone is changed, so it contradicts the network and the base class's
  // initialisation fails before the sizes reach the decoder's own check.
  models_.folder().general_desc()["FSA"]["output_size_list"][0] = 3;
  models_.folder().WriteDescriptions();
  FsaFacePoseExtractor extractor;
  LogCapture log;
  EXPECT_FALSE(extractor.Initialize(&config_, models_.catalogue(), &parameter_));
  EXPECT_GE(log.Count("failed in attr_extractor_.Initialize", hv_utility::LS_ERROR), 1);

  // Description and network agree, but not with what the decoder reads.
  PoseModelFolder other;
  ondra_test::FsaStageValues short_bins = ondra_test::FsaSample();
  short_bins.bins.resize(3);
  other.WriteFsa("FSA", short_bins);
  // Entries 0, 3 and 6 are the bins of the three stages. All are changed to match the shortened
  // network, so only CheckOutputSizes can object.
  other.folder().general_desc()["FSA"]["output_size_list"][0] = 3;
  other.folder().general_desc()["FSA"]["output_size_list"][3] = 3;
  other.folder().general_desc()["FSA"]["output_size_list"][6] = 3;
  other.folder().WriteDescriptions();
  log.Clear();
  EXPECT_FALSE(extractor.Initialize(&config_, other.catalogue(), &parameter_));
  EXPECT_TRUE(log.Contains("FSA needs nine outputs of 9, 3 and 3 values per stage"));
  std::vector<std::vector<HVFFaceAttr>> results;
  // An extractor whose Initialize failed must refuse to run.
  EXPECT_FALSE(extractor.ExtractFaceAttr(Frames(1), {{PoseTestFace(0, 0, 40, 80)}}, &results));
}

TEST_F(PoseNetworkTest, FsaTakesANonFiniteAngleAsZeroAndKeepsTheOthers) {
  struct Case {
    const char* label;
    // Indexes both the expected angles and the angle number in the warning.
    uint32_t broken;  // 0 yaw, 1 pitch, 2 roll
    void (*spoil)(ondra_test::FsaStageValues*);
  };
  const Case cases[] = {
      {"NaN yaw bin", 0,
       [](ondra_test::FsaStageValues* v) { v->bins[0] = std::numeric_limits<float>::quiet_NaN(); }},
      {"infinite pitch shift", 1,
       [](ondra_test::FsaStageValues* v) { v->etas[1] = std::numeric_limits<float>::infinity(); }},
      {"roll scale of -1 divides by 0", 2, [](ondra_test::FsaStageValues* v) { v->deltas[2] = -1; }},
  };
  // Each case gets its own folder and extractor, so no spoiled value carries over to the next.
  for (const Case& c : cases) {
    ondra_test::FsaStageValues values = ondra_test::FsaSample();
    c.spoil(&values);
    PoseModelFolder models;
    models.WriteFsa("FSA", values);
    FsaFacePoseExtractor extractor;
    ASSERT_TRUE(extractor.Initialize(&config_, models.catalogue(), &parameter_)) << c.label;
    LogCapture log;
    std::vector<std::vector<HVFFaceAttr>> results;
    ASSERT_TRUE(extractor.ExtractFaceAttr(Frames(1), {{PoseTestFace(0, 0, 40, 80)}}, &results));
    float expected[] = {ondra_test::kFsaSampleYaw, ondra_test::kFsaSamplePitch,
                        ondra_test::kFsaSampleRoll};
    // The other two angles must keep the sample's values, which shows that replacement works per
    // angle.
    expected[c.broken] = 0.0f;
    ExpectPoseNear(results[0][0].pose, expected[0], expected[1], expected[2], c.label);
    EXPECT_EQ(log.Count("non-finite angle " + std::to_string(c.broken) + " of FSA taken as 0",
                        hv_utility::LS_WARNING),
              1)
        << c.label;
    // Counted without an angle number, so a warning about any other angle would fail the case.
    EXPECT_EQ(log.Count("non-finite angle"), 1) << c.label;
  }
}

TEST(FuseFacePoseExtractorRuleTest, AveragesModerateAnglesElseTakesTheLarger) {
  struct Case {
    float fsa, svr, fused;
  };
  // One large side is enough to stop averaging, as -30 and 60 show. Equal sizes of 50 go to the
  // regression's sign, and -45 lies on the limit and counts as large; averaging it with 10 would
  // give -17.5.
  const Case cases[] = {{10, 20, 15},       {50, 20, 50},   {-30, 60, 60},
                        {44.9f, -44.9f, 0}, {50, -50, -50}, {-45, 10, -45}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(FuseFacePoseExtractor::FuseAngle(c.fsa, c.svr), c.fused)
        << c.fsa << " " << c.svr;
  }
}

TEST_F(PoseNetworkTest, FusedPoseJoinsBothAndFallsBackToFsa) {
  models_.WriteFsa("FSA", ondra_test::FsaSample());
  // The averages expected below for yaw and pitch hold only because the sample's angles are under
  // 45 in size, like 10 and 20 here.
  models_.WriteConstantSvrs(10, 20, 30);  // roll stored as -30
  FuseFacePoseExtractor extractor;
  ASSERT_TRUE(extractor.Initialize(&config_, models_.catalogue(), &parameter_));
  EXPECT_STREQ(parameter_.model_name, "FusedPose");
  EXPECT_EQ(extractor.GetBatchSize(), 1u);

  FaceBox degenerate = PoseTestFace(0, 0, 40, 80);
  // Eyes at the same x make the feature box's width 0, so the regression marks this face as
  // unsolved.
  degenerate.landmarks.eyeRight.x = degenerate.landmarks.eyeLeft.x;
  std::vector<std::vector<HVFFaceAttr>> results;
  LogCapture log;
  ASSERT_TRUE(
      extractor.ExtractFaceAttr(Frames(2), {{PoseTestFace(0, 0, 40, 80)}, {degenerate}}, &results));
  ExpectPoseNear(results[0][0].pose, (ondra_test::kFsaSampleYaw + 10) / 2,
                 (ondra_test::kFsaSamplePitch + 20) / 2, ondra_test::kFsaSampleRoll, "fused");
  // Had the unsolved face's zero pose been merged, yaw and pitch would come out halved.
  ExpectPoseNear(results[1][0].pose, ondra_test::kFsaSampleYaw, ondra_test::kFsaSamplePitch,
                 ondra_test::kFsaSampleRoll, "FSA-Net alone");
  // One warning, as only the second face lacks features.
  EXPECT_EQ(log.Count("landmarks give no pose features", hv_utility::LS_WARNING), 1);
}

TEST_F(PoseNetworkTest, FusedInitializeNamesTheMemberThatFailed) {
  models_.WriteConstantSvrs(10, 20, 30);
  FuseFacePoseExtractor extractor;
  LogCapture log;
  // The regression is initialised first and finds its models, so the absent network is what fails.
  EXPECT_FALSE(extractor.Initialize(&config_, models_.catalogue(), &parameter_));
  EXPECT_TRUE(log.Contains("failed in fsa_extractor_.Initialize"));
  // Without this file the regression fails before the network is tried, which changes the message.
  models_.folder().Remove("pose/yaw_model");
  EXPECT_FALSE(extractor.Initialize(&config_, models_.catalogue(), &parameter_));
  EXPECT_TRUE(log.Contains("failed in svr_extractor_.Initialize"));
  std::vector<std::vector<HVFFaceAttr>> results;
  // Both attempts failed, so extraction must be refused even though some models were loaded on the
  // way.
  EXPECT_FALSE(extractor.ExtractFaceAttr(Frames(1), {{PoseTestFace(0, 0, 40, 80)}}, &results));
  EXPECT_TRUE(log.Contains("non-inited"));
}

}  // namespace
