/*
 * Pins the conversions between the bridge's codes and records and those of the HVF engine, calling
 * OndraUtils functions with fixed inputs and comparing them with literal answers. The first tests
 * walk tables of integers and names: result codes, model levels, feature types, detection values
 * and engine modes. The later ones convert boxes, landmarks, occlusion flags and crops, where an
 * image size and a frame size give one scale: coordinates are multiplied by it towards the image
 * and divided by it towards the frame. Failing calls are checked for their code and, in several
 * places, for leaving the output alone. One test also replaces the shared log sink and must put it
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "LogMessage.h"
#include "OndraUtils.h"
#include "recording_sink.h"

namespace {

TEST(OndraUtilsTest, ResultCodes) {
  for (int32_t code = -1; code <= 50; ++code) {
    // -1 is the catch-all: codes not named below, such as 1, 5 or 50, must come out as -1, and the
    // ifs overwrite it for the known ones.
    int32_t expected = -1;
    if (code == 0) expected = 0;
    if (code == 2) expected = -3;
    if (code == 3) expected = -4;
    if (code == 4) expected = -5;
    if (code == 16) expected = -8;
    if (code == 17 || code == 18) expected = -51;
    if (code == 19 || code == 20 || code == 33 || code == 49) expected = -50;
    if (code == 32) expected = -10;
    if (code == 48) expected = -30;
    EXPECT_EQ(OndraUtils::ToFRResult(code), expected) << code;
  }
  EXPECT_EQ(OndraUtils::ToFRResult(INT32_MIN), -1);
}

// Each row is checked in both directions, so a changed mapping has to stay reversible: level 17
// gives type 10 and sub type 2, and (10, 2) must give 17 again. Rows with sub type 0 have mask
// model 0; those with sub type 2 have a second model for masked faces.
TEST(OndraUtilsTest, ExtractionSpeedLevels) {
  struct Row {
    int32_t level, type, sub_type, model, mask_model;
    const char* name;
    uint32_t floats;
  };
  const Row rows[] = {
      {10, 9, 0, 12, 0, "H5", 512},      {11, 7, 0, 10, 0, "UH5", 1024},
      {12, 7, 2, 10, 8, nullptr, 0},     {13, 8, 0, 11, 0, "VH5", 512},
      {14, 8, 2, 11, 9, nullptr, 0},     {15, 12, 0, 15, 0, "H6", 512},
      {16, 10, 0, 13, 0, "UH6", 1024},   {17, 10, 2, 13, 16, "UH_M2", 512},
      {18, 11, 0, 14, 0, "VH6", 512},    {19, 11, 2, 14, 17, "VH_M2", 512},
      {20, 15, 0, 23, 0, "H10", 512},    {21, 13, 0, 21, 0, "UH10", 1024},
      {22, 13, 2, 21, 16, "UH_M2", 512}, {23, 14, 0, 22, 0, "VH10", 512},
      {24, 14, 2, 22, 25, "VH_M3", 512}, {999, 999, 0, 20, 0, "UUH10", 1024},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    // -9 is no valid answer in the table, so a sub type of 0 passes only if the function really
    // wrote it.
    int32_t type = -9, sub_type = -9;
    ASSERT_EQ(OndraUtils::ToFeatureType(row.level, &type, &sub_type), 0);
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(sub_type, row.sub_type);
    EXPECT_EQ(OndraUtils::ToHVFExtractionModelSpeedLevel(row.level), row.model);
    EXPECT_EQ(OndraUtils::ToHVFMaskExtractionModelSpeedLevel(row.level), row.mask_model);
    EXPECT_EQ(OndraUtils::ToExtractModelSpeedLevel(row.type, row.sub_type), row.level);
    if (row.name != nullptr) {
      uint32_t size = 0;
      int32_t name_type = 0, name_sub_type = -9;
      // "UH_M2" stands in the rows of levels 17 and 22, so the name alone is ambiguous; the last
      // argument, the row's type, picks 10 or 13.
      ASSERT_EQ(OndraUtils::ToFeatureType(row.name, &size, &name_type, &name_sub_type, row.type),
                0);
      EXPECT_EQ(size, row.floats);
      EXPECT_EQ(name_type, row.type);
      EXPECT_EQ(name_sub_type, row.sub_type);
    }
  }
  // Values just outside the table and in the gap before 999 are refused with -4. The 77 shows that
  // the type is not written on failure, while the two model lookups report an unknown level as 0.
  for (int32_t level : {0, 1, 9, 25, 998, 1000, -1}) {
    int32_t type = 77;
    EXPECT_EQ(OndraUtils::ToFeatureType(level, &type, nullptr), -4);
    EXPECT_EQ(type, 77);
    EXPECT_EQ(OndraUtils::ToHVFExtractionModelSpeedLevel(level), 0);
    EXPECT_EQ(OndraUtils::ToHVFMaskExtractionModelSpeedLevel(level), 0);
  }
}

TEST(OndraUtilsTest, ModelNamesWithHintAndOldTypes) {
  int32_t type = 0;
  // Null size and sub type outputs are accepted on success too. With hint 13 the shared name
  // resolves to type 13; with hint 0 it falls back to 10.
  EXPECT_EQ(OndraUtils::ToFeatureType("UH_M2", nullptr, &type, nullptr, 13), 0);
  EXPECT_EQ(type, 13);
  EXPECT_EQ(OndraUtils::ToFeatureType("UH_M2", nullptr, &type, nullptr, 0), 0);
  EXPECT_EQ(type, 10);
  uint32_t size = 1;
  int32_t sub_type = 0;
  EXPECT_EQ(OndraUtils::ToFeatureType("UH_M", &size, &type, &sub_type, 0), 0);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(sub_type, 2);
  EXPECT_EQ(OndraUtils::ToFeatureType("VH_M", &size, &type, &sub_type, 0), 0);
  EXPECT_EQ(type, 4);
  type = 55;
  // Names must match exactly: lower case, a trailing blank and the empty string fail, and so does
  // a person name, which has its own lookup further down. The 55 must survive all of these calls.
  for (const char* name : {"uh10", "UH10 ", "", "REID_UH"}) {
    EXPECT_EQ(OndraUtils::ToFeatureType(name, &size, &type, &sub_type, 0), -4) << name;
  }
  EXPECT_EQ(OndraUtils::ToFeatureType(nullptr, &size, &type, &sub_type, 0), -4);
  EXPECT_EQ(type, 55);

  struct Pair {
    int32_t type, sub_type, level;
  };
  // For several types the sub type is ignored, as in (9, 5), which gives 10, and (2, 7), which
  // gives 2 like (2, 0). Others depend on it: (4, 0) is 5, (4, 2) is 9 and (4, 1) has no level.
  // Level 9 does not map back, since ToFeatureType refuses it above.
  const Pair pairs[] = {{7, 1, -1}, {9, 5, 10},    {12, 3, 15}, {2, 1, 4},  {2, 0, 2}, {2, 7, 2},
                        {3, 9, 3},  {4, 0, 5},     {4, 2, 9},   {4, 1, -1}, {5, 0, 7}, {5, 2, 8},
                        {6, 4, 6},  {999, 3, 999}, {0, 0, -1},  {16, 0, -1}};
  for (const Pair& pair : pairs) {
    EXPECT_EQ(OndraUtils::ToExtractModelSpeedLevel(pair.type, pair.sub_type), pair.level)
        << pair.type << "," << pair.sub_type;
  }
  for (int32_t level : {0, 1, 9, 10, 25}) {
    // Levels 1 to 9 count as unsupported, while 0 does not. For 0, 1, 10 and 25 the start value is
    // the opposite of the answer, so a call that wrote nothing would be noticed.
    bool supported = level == 1;
    EXPECT_EQ(OndraUtils::IsSupportedExtractModelSpeedLevel(level, &supported), 0);
    EXPECT_EQ(supported, level < 1 || level > 9) << level;
  }
  EXPECT_EQ(OndraUtils::IsSupportedExtractModelSpeedLevel(5, nullptr), 0);
  EXPECT_EQ(OndraUtils::ToPersonReidFeatureType("REID_UH", &size, &type, &sub_type), 0);
  EXPECT_EQ(size, 2048u);
  EXPECT_EQ(OndraUtils::ToPersonReidFeatureType("reid_uh", &size, &type, &sub_type), -4);
  // The sub type 4 does not matter here; an unknown type gives -1.
  EXPECT_EQ(OndraUtils::ToPersonReidExtractModelSpeedLevel(1, 4), 1);
  EXPECT_EQ(OndraUtils::ToPersonReidExtractModelSpeedLevel(2, 0), -1);
}

TEST(OndraUtilsTest, DetectionAndEnumerations) {
  struct Case {
    int32_t (*convert)(int32_t);
    int32_t input, expected;
  };
  // Most converters answer 0 for an unknown input, but ToFaceQualityLevel answers -1 because 0 is
  // one of its valid levels. ToHVFFrameFormat is not the identity: 6, 7 and 8 become 7, 8 and 6,
  // so a plain cast would mix up these formats.
  const Case cases[] = {
      {OndraUtils::ToHVFDetectionModelSpeedLevel, 1, 10},
      {OndraUtils::ToHVFDetectionModelSpeedLevel, 2, 10},
      {OndraUtils::ToHVFDetectionModelSpeedLevel, 3, 0},
      {OndraUtils::ToHVFDetectionModelSpeedLevel, 999, 101},
      {OndraUtils::ToHVFDetectionModelSpeedLevel, -1, 0},
      {OndraUtils::ToHVFDetectionModelSpeedLevel, 1000, 0},
      {OndraUtils::ToHVFPersonDetectionModel, 2, 10},
      {OndraUtils::ToHVFPersonDetectionModel, 3, 0},
      {OndraUtils::ToPersonDetectionModelSpeedLevel, 10, 2},
      {OndraUtils::ToPersonDetectionModelSpeedLevel, 1, 1},
      {OndraUtils::ToHVFPersonExtractionModelSpeedLevel, 1, 100},
      {OndraUtils::ToHVFPersonExtractionModelSpeedLevel, 2, 0},
      {OndraUtils::ToHVFPixelFormat, 4, 4},
      {OndraUtils::ToHVFPixelFormat, 5, 0},
      {OndraUtils::ToHVFPixelFormat, 0, 0},
      {OndraUtils::ToEmotion, 5, 5},
      {OndraUtils::ToEmotion, 6, 0},
      {OndraUtils::ToGender, 2, 2},
      {OndraUtils::ToGender, 3, 0},
      {OndraUtils::ToDetectOutputOrder, 2, 2},
      {OndraUtils::ToHVFDetectOutputOrder, 3, 0},
      {OndraUtils::ToHVFPersonDetectOutputOrder, 1, 1},
      {OndraUtils::ToHVFPersonDetectOutputOrder, 2, 0},
      {OndraUtils::ToHVFFrameType, 2, 2},
      {OndraUtils::ToHVFFrameType, 3, 0},
      {OndraUtils::ToPersonBoxType, 1, 1},
      {OndraUtils::ToPersonBoxType, -1, 0},
      {OndraUtils::ToFaceQualityLevel, 0, 0},
      {OndraUtils::ToFaceQualityLevel, 2, 2},
      {OndraUtils::ToFaceQualityLevel, 3, -1},
      {OndraUtils::ToFaceQualityLevel, -1, -1},
      {OndraUtils::ToHVFFrameFormat, 1, 1},
      {OndraUtils::ToHVFFrameFormat, 5, 5},
      {OndraUtils::ToHVFFrameFormat, 6, 7},
      {OndraUtils::ToHVFFrameFormat, 7, 8},
      {OndraUtils::ToHVFFrameFormat, 8, 6},
      {OndraUtils::ToHVFFrameFormat, 9, 0},
      {OndraUtils::ToHVFFrameFormat, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.convert(c.input), c.expected) << c.input;
  // The way back cannot restore every level, because 1 and 2 both became 10 above. An unknown
  // model such as 7 falls back to level 1.
  EXPECT_EQ(OndraUtils::ToDetectionModelSpeedLevel(100, true), 3);
  EXPECT_EQ(OndraUtils::ToDetectionModelSpeedLevel(10, false), 1);
  EXPECT_EQ(OndraUtils::ToDetectionModelSpeedLevel(101, true), 999);
  EXPECT_EQ(OndraUtils::ToDetectionModelSpeedLevel(7, true), 1);

  struct Mode {
    int32_t kind;
    uint8_t device;
    int32_t mode;
  };
  // The device changes the mode only in the rows of kind 5: device 5 gives 3, device 6 gives 4,
  // and device 2 gives 1. Kinds without a mode of their own, such as 3 and -4, also give 1.
  const Mode modes[] = {{0, 2, 1}, {1, 2, 2},  {5, 5, 3}, {5, 6, 4},   {5, 2, 1}, {10, 2, 5},
                        {9, 2, 6}, {11, 2, 8}, {7, 2, 9}, {13, 2, 10}, {3, 2, 1}, {-4, 2, 1}};
  for (const Mode& m : modes) {
    HVF::HVFConfig config{};
    config.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(m.kind);
    config.targetDevice = static_cast<HVF::TargetDevice>(m.device);
    EXPECT_EQ(OndraUtils::ToRecognizerEngineMode(config), m.mode) << m.kind;
  }
}

TEST(OndraUtilsTest, LogsTheEngineSentence) {
  orvi_test::RecordingSink sink;
  Logger::LogMessage::SetLogSink(&sink);
  struct Case {
    int32_t kind;
    uint8_t device;
    const char* prefix;
    std::string sentence;
  };
  // A null and an empty prefix must both yield the bare sentence. The odd spacing in "type =9 ."
  // is part of the expected text and is compared exactly.
  const Case cases[] = {
      {0, 2, "Face: ", "Face: Use Software DNN Inference Engine."},
      {6, 2, nullptr, "Use TensorRT Inference Engine."},
      {5, 2, "", "Use OpenVINO Inference Engine with CPU."},
      {5, 5, "", "Use OpenVINO Inference Engine with Intel Movidius."},
      {5, 9, "", "Use OpenVINO Inference Engine, device type =9 ."},
      {12, 2, "", "Use Inference Engine, type=12 ."},
  };
  for (const Case& c : cases) {
    HVF::HVFConfig config{};
    config.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(c.kind);
    config.targetDevice = static_cast<HVF::TargetDevice>(c.device);
    OndraUtils::LogHVFConfig(c.prefix, config);
  }
  // The sink is a local object, so it is detached before the first ASSERT, which could leave the
  // function early and let later log calls reach a destroyed sink.
  Logger::LogMessage::SetLogSink(nullptr);
  const auto records = sink.Records();
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].second, hv_utility::LS_VERBOSE);
    // Only the tail of the record is compared, from the bracket that closes the log header,
    // because what stands before it is not fixed by this test.
    const std::string expected = "]" + cases[i].sentence + "\n";
    const std::string& text = records[i].first;
    // Without this check a shorter text would make the unsigned subtraction below wrap around, and
    // substr would throw.
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected) << text;
  }
}

HVF::FaceBox OndraUtilsTestBox(float x, float y, float xe, float ye) {
  HVF::FaceBox box{};
  box.x = x;
  box.y = y;
  box.xe = xe;
  box.ye = ye;
  box.score = 0.75f;
  return box;
}

TEST(OndraUtilsTest, LetterBoxFit) {
  // 1920 / 1280 and 1080 / 720 are both 1.5, so the frame is filled completely and the box (100,
  // 100, 200, 200) becomes (150, 150, 300, 300).
  auto fit = OndraUtils::FitImageIntoFrame(1920, 1080, 1280, 720);
  EXPECT_TRUE(fit.scaled);
  EXPECT_EQ(fit.fitted_width, 1280u);
  EXPECT_EQ(fit.fitted_height, 720u);
  EXPECT_FLOAT_EQ(fit.scale_x, 1.5f);

  FR_FaceInfo info{};
  info.size = sizeof(info);
  ASSERT_EQ(OndraUtils::ToFaceInfo(OndraUtilsTestBox(100, 100, 200, 200), nullptr, 1920, 1080, 1280,
                                   720, &info),
            0);
  EXPECT_EQ(info.left, 150);
  EXPECT_EQ(info.top, 150);
  EXPECT_EQ(info.right, 300);
  EXPECT_EQ(info.bottom, 300);
  EXPECT_EQ(info.validFlags, 6u);
  EXPECT_FLOAT_EQ(info.confidence, 0.75f);

  // The height limits a square image, so it is fitted to 720 × 720 with a scale of 1000 / 720. The
  // right edge 1000 would land near 1389 and is cut to 999, the last column; the left edge -5 is
  // cut to 0.
  fit = OndraUtils::FitImageIntoFrame(1000, 1000, 1280, 720);
  EXPECT_EQ(fit.fitted_width, 720u);
  EXPECT_EQ(fit.fitted_height, 720u);
  ASSERT_EQ(OndraUtils::ToFaceInfo(OndraUtilsTestBox(-5, 10, 1000, 700), nullptr, 1000, 1000, 1280,
                                   720, &info),
            0);
  EXPECT_EQ(info.left, 0);
  EXPECT_EQ(info.right, 999);

  // A sliver of an image, huge or non-finite engine values: bounded, never undefined.
  fit = OndraUtils::FitImageIntoFrame(1, 100000, 10, 10);
  // The exact fitted width would be 10 / 100000 of a pixel; it is held at 1 or more so that it
  // does not round to 0.
  EXPECT_GE(fit.fitted_width, 1u);
  ASSERT_EQ(OndraUtils::ToFaceInfo(OndraUtilsTestBox(NAN, 1e30f, -1e30f, INFINITY), nullptr, 1,
                                   100000, 10, 10, &info),
            0);
  EXPECT_EQ(info.left, 0);
  EXPECT_GE(info.right, info.left);
  EXPECT_GE(info.bottom, info.top);

  // Unscaled when a size is 0.
  ASSERT_EQ(
      OndraUtils::ToFaceInfo(OndraUtilsTestBox(-3, 4, 2, 9), nullptr, 0, 1080, 1280, 720, &info),
      0);
  // Without a scale the values pass through as they are, apart from the lower bound that turns -3
  // into 0.
  EXPECT_EQ(info.left, 0);
  EXPECT_EQ(info.top, 4);
  EXPECT_EQ(info.right, 2);
  EXPECT_EQ(info.bottom, 9);
}

TEST(OndraUtilsTest, RecordSizesAndNullOuts) {
  const HVF::FaceBox box = OndraUtilsTestBox(1, 2, 3, 4);
  FR_FaceInfo info{};
  // The caller states its record size, and the converter checks it before writing: 20 is refused
  // with -7, while 24 is accepted in the occlusion test. A null record gives -4 instead.
  info.size = 20;
  info.confidence = 9;
  EXPECT_EQ(OndraUtils::ToFaceInfo(box, nullptr, 10, 10, 10, 10, &info), -7);
  EXPECT_EQ(info.confidence, 9);  // nothing written
  EXPECT_EQ(OndraUtils::ToFaceInfo(box, nullptr, 10, 10, 10, 10, nullptr), -4);
  FR_FaceLandmark landmark{};
  landmark.size = 407;
  EXPECT_EQ(OndraUtils::ToFaceLandmark(box, 10, 10, 10, 10, &landmark), -7);
  EXPECT_EQ(OndraUtils::ToFaceLandmark(box, 10, 10, 10, 10, nullptr), -4);
  FR_PersonInfo person{};
  person.size = 19;
  HVF::PersonBox person_box{1, 2, 3, 4, 0.5f, 2};
  EXPECT_EQ(OndraUtils::ToPersonInfo(person_box, 10, 10, 10, 10, &person), -7);
  person.size = 20;
  EXPECT_EQ(OndraUtils::ToPersonInfo(person_box, 10, 10, 10, 10, &person), 0);
  EXPECT_EQ(person.boxType, 2);
  FR_PersonReidInfo reid{};
  reid.size = 39;
  EXPECT_EQ(OndraUtils::ToPersonReidInfo(person_box, 5, 10, 10, 10, 10, &reid), -7);
  reid.size = 40;
  // The marker shows that a successful conversion leaves the reserved field to the caller.
  reid.reserved0 = 0x1234;
  EXPECT_EQ(OndraUtils::ToPersonReidInfo(person_box, 5, 10, 10, 10, 10, &reid), 0);
  EXPECT_EQ(reid.trackId, 5u);
  EXPECT_EQ(reid.reserved0, 0x1234u);
  HVF::CropRect crop{};
  EXPECT_EQ(OndraUtils::ToBoundsHVCropRect(FR_Rectangle{}, 1, 1, 1, 1, nullptr), -4);
  EXPECT_EQ(OndraUtils::ToBoundsHVCropRect(box, 1, 1, 1, 1, &crop), 0);
  EXPECT_EQ(OndraUtils::ToHVFMaskOcclusion(info, nullptr), -4);
}

TEST(OndraUtilsTest, LandmarksAndOcclusion) {
  HVF::FaceBox box = OndraUtilsTestBox(0, 0, 10, 10);
  box.landmarks = {{10, 20}, {30, 20}, {20, 30}, {12, 40}, {28, 40}};
  FR_FaceLandmark landmark{};
  landmark.size = sizeof(landmark);
  ASSERT_EQ(OndraUtils::ToFaceLandmark(box, 1920, 1080, 1280, 720, &landmark), 0);
  EXPECT_EQ(landmark.pointCount, 5u);
  // At scale 1.5 the first x goes from 10 to 15 and the last y from 40 to 60.
  EXPECT_EQ(landmark.points[0].x, 15);
  EXPECT_EQ(landmark.points[4].y, 60);

  HVF::HVFFace84pt contour{};
  // Point i is (i, 2i), so no two points are equal; 84 distinct results below mean that no point
  // was dropped or written twice. Sizes of 0 keep the values unscaled.
  for (int16_t i = 0; i < 84; ++i) contour.points[i] = {i, static_cast<int16_t>(i * 2)};
  ASSERT_EQ(OndraUtils::ToFaceLandmark(contour, 0, 0, 0, 0, &landmark), 0);
  EXPECT_EQ(landmark.pointCount, 84u);
  std::set<std::pair<int16_t, int16_t>> distinct;
  for (uint32_t i = 0; i < 84; ++i) distinct.insert({landmark.points[i].x, landmark.points[i].y});
  EXPECT_EQ(distinct.size(), 84u);

  HVF::FaceBox back{};
  ASSERT_EQ(OndraUtils::ToHVFFaceBox(landmark, 1920, 1080, 1280, 720, &back), 0);
  EXPECT_FLOAT_EQ(back.landmarks.eyeLeft.y, 0.0f);
  // This direction divides: an x of 1 in the image becomes 1 / 1.5, about 0.667, in the frame.
  EXPECT_NEAR(back.landmarks.eyeRight.x, 1 / 1.5f, 1e-5);
  landmark.pointCount = 4;
  EXPECT_EQ(OndraUtils::ToHVFFaceBox(landmark, 1920, 1080, 1280, 720, &back), -4);

  HVF::FaceMaskOcclusion occlusion{};
  // Flags 0 and 3 become bits 0 and 3, so the mask is 1 + 8 = 9. Passing an occlusion also adds
  // bit 0 to validFlags, which makes 7 out of the 6 seen without one.
  occlusion.occluded[0] = occlusion.occluded[3] = true;
  FR_FaceInfo info{};
  info.size = 24;
  ASSERT_EQ(OndraUtils::ToFaceInfo(box, &occlusion, 10, 10, 10, 10, &info), 0);
  EXPECT_EQ(info.validFlags, 7u);
  EXPECT_EQ(info.maskOcclusion, 0x9u);
  HVF::FaceMaskOcclusion flags{};
  // The record carries flags but no scores, so the conversion back must leave a score that is
  // already there.
  flags.occlusion_scores[2] = 0.25f;
  ASSERT_EQ(OndraUtils::ToHVFMaskOcclusion(info, &flags), 0);
  EXPECT_TRUE(flags.occluded[0] && flags.occluded[3]);
  EXPECT_FALSE(flags.occluded[1] || flags.occluded[2] || flags.occluded[4]);
  EXPECT_FLOAT_EQ(flags.occlusion_scores[2], 0.25f);
}

TEST(OndraUtilsTest, ImageToFrameBoxesAndCrops) {
  // The record is an input here; its size field stays 0 and the conversion still succeeds.
  FR_FaceInfo info{};
  info.confidence = 0.5f;
  info.left = 150;
  info.top = 150;
  info.right = 300;
  info.bottom = 3000;
  HVF::FaceBox box{};
  // 150 and 300 divided by 1.5 give 100 and 200. The bottom 3000 gives 2000, which is cut to 719,
  // the last row of the fitted image.
  ASSERT_EQ(OndraUtils::ToHVFFaceBox(info, 1920, 1080, 1280, 720, &box), 0);
  EXPECT_FLOAT_EQ(box.x, 100);
  EXPECT_FLOAT_EQ(box.xe, 200);
  EXPECT_FLOAT_EQ(box.ye, 719);
  info.left = -5;
  info.top = -5;
  info.right = -10;
  info.bottom = 4;
  // With sizes of 0 there is no upper bound to apply: negative edges become 0 and the bottom 4
  // stays.
  ASSERT_EQ(OndraUtils::ToHVFFaceBox(info, 0, 0, 0, 0, &box), 0);
  EXPECT_FLOAT_EQ(box.x, 0);
  EXPECT_FLOAT_EQ(box.xe, 0);
  EXPECT_FLOAT_EQ(box.ye, 4);

  HVF::CropRect crop{};
  ASSERT_EQ(
      OndraUtils::ToBoundsHVCropRect(FR_Rectangle{0, 0, 1920, 1080}, 1920, 1080, 1280, 720, &crop),
      0);
  EXPECT_EQ(crop.x, 0);
  // The right edge 1920 / 1.5 = 1280 is first cut to the last column 1279, and the width is then
  // 1279 - 0.
  EXPECT_EQ(crop.w, 1279);
  EXPECT_EQ(crop.h, 719);
  ASSERT_EQ(
      OndraUtils::ToBoundsHVCropRect(FR_Rectangle{300, 0, 150, 90}, 1920, 1080, 1280, 720, &crop),
      0);
  // The right edge 150 lies left of 300, so the width is held at 0 rather than going negative; the
  // height is 90 / 1.5 = 60.
  EXPECT_EQ(crop.w, 0);
  EXPECT_EQ(crop.h, 60);
  // Boxes in frame coordinates are bounded by the fitted size itself.
  ASSERT_EQ(OndraUtils::ToBoundsHVCropRect(OndraUtilsTestBox(-10, 5, 5000, 700), 1920, 1080, 1280,
                                           720, &crop),
            0);
  EXPECT_EQ(crop.x, 0);
  // These values are not divided by the scale. The right edge 5000 is cut to 1280, one more than
  // for image rectangles above, and the height is 700 - 5 = 695.
  EXPECT_EQ(crop.w, 1280);
  EXPECT_EQ(crop.h, 695);
  HVF::PersonBox person{3.7f, -2, 1.2f, 8.9f, 1, 1};
  ASSERT_EQ(OndraUtils::ToBoundsHVCropRect(person, 0, 0, 0, 0, &crop), 0);
  // Fractions are cut off before the sizes are taken: 3.7 becomes 3 and 1.2 becomes 1, so the
  // width 1 - 3 is held at 0. The height is 8 - 0.
  EXPECT_EQ(crop.x, 3);
  EXPECT_EQ(crop.y, 0);
  EXPECT_EQ(crop.w, 0);
  EXPECT_EQ(crop.h, 8);
}

}  // namespace
