/*
 * Checks how ZelFaceAntiSpoofClassifier2D chooses between its plain and context variants and which
 * record fields each variant writes. The fixture writes a model with constant output into a
 * temporary directory, so the expected scores are known in advance. The base path given to Init
 * decides the variant. Run seeds a face record with old scores, processes one picture and returns
 * the record, which lets a case tell a written field from one left alone.
 */
#include "zel_face_anti_spoof_classifier_2d.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "face_model_test_util.h"
#include "face_test/temp_dir.h"
#include "tracker_test_util.h"

namespace qoral {
namespace kovis {
namespace {

using face_model_test::FaceAt;
using face_model_test::Plain;
using face_model_test::WriteConstantModel;

class ZelFaceAntiSpoofClassifier2DTest : public ::testing::Test {
 protected:
  // Runs the model at `base`, whose "output1" holds `output`, on a face whose
  // record already holds scores from earlier runs.
  ObjectIDs Run(const std::string& base, const std::vector<float>& output) {
    WriteConstantModel(base, "actual_input_1", {{"output1", output}});
    ZelFaceAntiSpoofClassifier2D model;
    model.Init(base, 0);
    const cv::Mat picture = Plain(90, 90);
    ZelObject face = FaceAt({30, 30, 30, 30});
    face.faceInfo = std::make_shared<ObjectIDs>();
    // Four distinct seeds: when a case expects one of them back, it states that the variant does
    // not write that field.
    face.faceInfo->spoofScore = 0.11f;
    face.faceInfo->spoofContextScore = 0.22f;
    face.faceInfo->attackClass = 4;
    face.faceInfo->attackScore = 0.33f;
    EXPECT_EQ(model.Process(picture.data, picture.cols, picture.rows, ColorFormat::kRgb, face), 0);
    return *face.faceInfo;
  }

  tracker_test::LogCapture log;
  face_test::TempDir dir;
};

TEST_F(ZelFaceAntiSpoofClassifier2DTest, VariantFollowsTheModelPath) {
  std::filesystem::create_directory(dir / "context_models");
  struct Case {
    std::string base;
    bool context;
  };
  // The third base has "context" in its directory and not in its file name, so the match has to
  // cover the whole path.
  const std::vector<Case> cases{{dir / "Pexaro_antispoof2d", false},
                                {dir / "Pexaro_antispoof2d_context", true},
                                {dir / "context_models/Pexaro_antispoof2d", true}};
  ZelFaceAntiSpoofClassifier2D model;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    WriteConstantModel(c.base, "actual_input_1", {{"output1", std::vector<float>(8, 0.f)}});
    model.Init(c.base, 0);  // a second Init switches the variant
    EXPECT_EQ(model.IsContextModel(), c.context);
    EXPECT_EQ(model.GetModelInputSize(), cv::Size(224, 224));
  }
}

TEST_F(ZelFaceAntiSpoofClassifier2DTest, PlainModelWritesOnlyTheSpoofScore) {
  // Index 1 is the spoof score. The two 5s behind it would appear as attack class 0 with score 5
  // if the plain variant read them.
  const ObjectIDs face = Run(dir / "Pexaro_antispoof2d", {0.9f, 0.1f, 5.f, 5.f});
  EXPECT_FLOAT_EQ(face.spoofScore, 0.1f);
  EXPECT_FLOAT_EQ(face.spoofContextScore, 0.22f);
  EXPECT_EQ(face.attackClass, 4);
  EXPECT_FLOAT_EQ(face.attackScore, 0.33f);
}

TEST_F(ZelFaceAntiSpoofClassifier2DTest, ContextModelNamesTheStrongestPositiveAttack) {
  struct Case {
    const char* name;
    std::vector<float> output;
    int32_t attackClass;
    float attackScore;
  };
  // Indices 2 to 7 hold the attack kinds, and the class is the offset from index 2. In the first
  // case 0.3 stands at indices 3 and 4, so class 1 wins over 2. Without a positive value the seeds
  // 4 and 0.33 are replaced by -1 and 0.
  const std::vector<Case> cases{
      {"first of equals wins", {0.1f, 0.9f, -0.2f, 0.3f, 0.3f, 0.1f, 0.f, 0.f}, 1, 0.3f},
      {"last kind", {0.1f, 0.9f, 0.1f, 0.2f, 0.f, 0.f, 0.f, 0.7f}, 5, 0.7f},
      {"none positive", {0.6f, 0.4f, 0.f, -1.f, 0.f, -0.5f, 0.f, 0.f}, -1, 0.f},
      // Values after the six kinds are not read.
      {"trailing values", {0.6f, 0.4f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 9.f}, -1, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjectIDs face = Run(dir / "Pexaro_antispoof2d_context", c.output);
    EXPECT_FLOAT_EQ(face.spoofContextScore, c.output[1]);
    EXPECT_FLOAT_EQ(face.spoofScore, 0.11f);
    EXPECT_EQ(face.attackClass, c.attackClass);
    EXPECT_FLOAT_EQ(face.attackScore, c.attackScore);
  }
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
