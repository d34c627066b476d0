/*
 * Covers the confidence record, the sensitivity curve, the built-in detectors, the class check in
 * the constructors and the JSON forms. Most tests read the built-in configurations directly, so
 * changing one of their numbers means changing the expectations here as well. The assertion test
 * also watches the captured log, which is shared between cases and has to be cleared before each
 * one.
 */
#include "detect_model_config.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../../engine/test/engine_test_support.h"

namespace qoral {
namespace kovis {
namespace {

using test::CapturedLog;
using test::ExpectInvalidArgument;
using test::ExpectRuntimeError;
using Json = nlohmann::json;

const TimeParams kTimes{300, 2000};

TEST(DetectModelConfigTest, ConfidenceRecordKeepsItsOrderOfThresholds) {
  const ZelObjectConf equal(0.5f, 0.5f, kTimes);
  EXPECT_EQ(equal.conf, 0.5f);
  EXPECT_EQ(equal.minConf, 0.5f);
  // Exact comparison works here because multiplying 0.8f by 0.5f only halves it, which loses no
  // precision and gives 0.4f.
  EXPECT_EQ(equal.softMinConf, 0.4f);
  EXPECT_EQ(equal.onMonoTime, 300u);
  EXPECT_EQ(equal.offMonoTime, 2000u);

  // The message prints both values with six decimals, the given confidence first.
  ExpectInvalidArgument([] { ZelObjectConf(0.3f, 0.5f, kTimes); },
                        "ZelObjectConf: conf (0.300000) must be >= minConf (0.500000)");
}

TEST(DetectModelConfigTest, SensitivityMovesTheThresholdBetweenMinimumAndOne) {
  const ZelObjectConfMap& ssd = ssdlite_face_detector.multiLabelConfs;
  const ZelObjectConfMap& yolo = face_yolov5_blaze_detector.multiLabelConfs;
  // The two maps differ in one respect that matters: the first has equal default and minimum, so
  // its curve is flat from 50 to 100, while the second falls from 0.5 to 0.45. At 51 the second
  // gives 0.45 + 0.05 * 49 / 50 = 0.499. Values 101 and 255 lie past the scale and return the
  // default.
  const struct {
    const ZelObjectConfMap* confs;
    uint8_t sensitivity;
    float expected;
  } cases[] = {
      {&ssd, 0, 1.0f},    {&ssd, 25, 0.75f},   {&ssd, 50, 0.5f},    {&ssd, 75, 0.5f},
      {&ssd, 101, 0.5f},  {&yolo, 100, 0.45f}, {&yolo, 75, 0.475f}, {&yolo, 50, 0.5f},
      {&yolo, 255, 0.5f}, {&yolo, 51, 0.499f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sensitivity));
    // The interpolation rounds in float, so a small tolerance is allowed.
    EXPECT_NEAR(sensitivityToConfidence(c.sensitivity, ZelObjectType::kFace, *c.confs), c.expected,
                1e-6);
  }
  EXPECT_THROW(sensitivityToConfidence(50, ZelObjectType::kPerson, ssd), std::out_of_range);
}

TEST(DetectModelConfigTest, SensitivityCopyReplacesOnlyTheDefaultThreshold) {
  // This map suits the test because its two classes share the default 0.5 but have different
  // minimums, 0.3 and 0.4; a mixed-up record would show.
  const ZelObjectConfMap& mask = face_yolov5_blaze_mask_detector.multiLabelConfs;
  const ZelObjectConfMap unchanged = ConfsForSensitivity(mask, 0);
  const ZelObjectConfMap high = ConfsForSensitivity(mask, 100);
  for (ZelObjectType type : {ZelObjectType::kFace, ZelObjectType::kFaceMask}) {
    EXPECT_EQ(unchanged.at(type).conf, 0.5f);
    // At 100 the interpolated part is multiplied by zero, so the result equals the minimum
    // exactly.
    EXPECT_EQ(high.at(type).conf, mask.at(type).minConf);
    EXPECT_EQ(high.at(type).minConf, mask.at(type).minConf);
    EXPECT_EQ(high.at(type).onMonoTime, 500u);
  }
}

TEST(DetectModelConfigTest, BuiltInConfigurations) {
  EXPECT_EQ(ssdlite_face_detector.modelInputW, 640u);
  EXPECT_EQ(ssdlite_face_detector.modelInputH, 640u);
  EXPECT_EQ(ssdlite_face_detector.outPortNames,
            (std::vector<std::string>{"regression_stride_16", "regression_stride_32",
                                      "regression_stride_64", "classification_stride_16",
                                      "classification_stride_32", "classification_stride_64"}));
  // The third list goes with the third stride, 64, and its six sizes match the anchor count of 6.
  EXPECT_EQ(ssdlite_face_detector.anchorSize[2],
            (std::vector<uint32_t>{128, 192, 256, 320, 384, 448}));

  // Pointers to the common base let one table hold both kinds of configuration. The default of 0.5
  // and the off time of 2000 are the same in each row and are checked in the loop.
  const struct {
    const DetectConfigBase* config;
    ZelObjectType type;
    float minConf;
    float softMinConf;
    uint64_t onMonoTime;
  } cases[] = {
      {&ssdlite_face_detector, ZelObjectType::kFace, 0.5f, 0.4f, 300},
      {&face_yolov5_blaze_detector, ZelObjectType::kFace, 0.45f, 0.36f, 250},
      {&face_yolov5_blaze_mask_detector, ZelObjectType::kFace, 0.3f, 0.24f, 500},
      {&face_yolov5_blaze_mask_detector, ZelObjectType::kFaceMask, 0.4f, 0.32f, 500},
  };
  for (const auto& c : cases) {
    const ZelObjectConf& conf = c.config->multiLabelConfs.at(c.type);
    EXPECT_EQ(conf.conf, 0.5f);
    EXPECT_EQ(conf.minConf, c.minConf);
    // The soft minimum is a float product and may differ from the written decimal in the last
    // bits, hence the looser comparison.
    EXPECT_FLOAT_EQ(conf.softMinConf, c.softMinConf);
    EXPECT_EQ(conf.onMonoTime, c.onMonoTime);
    EXPECT_EQ(conf.offMonoTime, 2000u);
  }
  EXPECT_EQ(face_yolov5_blaze_detector.modelInputW, 640u);
  EXPECT_EQ(face_yolov5_blaze_detector.modelInputH, 384u);
  EXPECT_EQ(face_yolov5_blaze_detector.anchors.size(), 12u);
  EXPECT_EQ(face_yolov5_blaze_mask_detector.modelInputW, 96u);
  EXPECT_TRUE(face_yolov5_blaze_mask_detector.anchors.empty());
  EXPECT_EQ(
      face_yolov5_blaze_mask_detector.indices,
      (std::map<ZelObjectType, int32_t>{{ZelObjectType::kFace, 0}, {ZelObjectType::kFaceMask, 1}}));
}

TEST(DetectModelConfigTest, ClassWithoutConfidenceRecordIsAnAssertion) {
  const ZelObjectConfMap faceOnly{{ZelObjectType::kFace, ZelObjectConf(0.5f, 0.5f, kTimes)}};
  const std::vector<ZelObjectType> faceAndMask{ZelObjectType::kFace, ZelObjectType::kFaceMask};
  const std::map<ZelObjectType, int32_t> maskIndex{{ZelObjectType::kFaceMask, 1}};
  const std::vector<std::string> one{"x"};
  // Each constructor is tried twice so that its two checks fail separately. The "names" cases list
  // the masked face with an empty index map; the "indices" cases keep the class list valid and put
  // the masked face only in the map.
  const struct {
    const char* what;
    std::function<void()> build;
  } cases[] = {
      {"SSDLite names",
       [&] { SSDLiteConfig(8, 8, faceOnly, faceAndMask, {}, {}, {}, {}, one, one, one); }},
      {"SSDLite indices",
       [&] {
         SSDLiteConfig(8, 8, faceOnly, {ZelObjectType::kFace}, maskIndex, {}, {}, {}, one, one,
                       one);
       }},
      {"YoloV5 names", [&] { YoloV5Config(8, 8, faceOnly, faceAndMask, {}, {}, one, one); }},
      {"YoloV5 indices",
       [&] { YoloV5Config(8, 8, faceOnly, {ZelObjectType::kFace}, maskIndex, {}, one, one); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, lines from the previous case would be counted again below.
    CapturedLog::Get().Clear();
    ExpectRuntimeError(c.build, "Assertion error.");
    // A failed check is expected to leave exactly one line in each of the two logs besides raising
    // the error.
    EXPECT_EQ(CapturedLog::Get().Lines("CONSOLE"), std::vector<std::string>{"error|"});
    EXPECT_EQ(CapturedLog::Get().Lines("CV"), std::vector<std::string>{"error|"});
  }
  CapturedLog::Get().Clear();
  // The counterpart that must succeed: the only class has a record, and an empty anchor list is
  // accepted.
  const YoloV5Config fits(8, 8, faceOnly, {ZelObjectType::kFace}, {{ZelObjectType::kFace, 0}}, {},
                          one, one);
  EXPECT_EQ(fits.reservedWords[0], 0u);
  EXPECT_EQ(fits.reservedFlag, 0u);
  EXPECT_TRUE(CapturedLog::Get().Lines("CV").empty());
}

TEST(DetectModelConfigTest, ClassTextsOfTheJsonForm) {
  // The last eight rows are classes without a text of their own. Among them is kFaceMask, which
  // the built-in mask detector reports, so its JSON shows "none" for that class.
  const struct {
    ZelObjectType type;
    const char* text;
  } cases[] = {
      {ZelObjectType::kNone, "none"},
      {ZelObjectType::kPerson, "person"},
      {ZelObjectType::kFace, "face"},
      {ZelObjectType::kVehicle, "vehicle"},
      {ZelObjectType::kPackage, "package"},
      {ZelObjectType::kAnimal, "animal"},
      {ZelObjectType::kCar, "car"},
      {ZelObjectType::kBus, "bus"},
      {ZelObjectType::kTruck, "truck"},
      {ZelObjectType::kVan, "van"},
      {ZelObjectType::kSuv, "suv"},
      {ZelObjectType::kBike, "bike"},
      {ZelObjectType::kMotorcycle, "motorcycle"},
      {ZelObjectType::kGun, "gun"},
      {ZelObjectType::kFaceMask, "none"},
      {ZelObjectType::kPet, "none"},
      {ZelObjectType::kLicensePlate, "none"},
      {ZelObjectType::kMotion, "none"},
      {ZelObjectType::kPad, "none"},
      {ZelObjectType::kMobile, "none"},
      {ZelObjectType::kPrintPaper, "none"},
      {ZelObjectType::kDoll, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.type), Json(c.text)) << c.text;
}

TEST(DetectModelConfigTest, SsdliteJsonForm) {
  // Key order in this text does not matter for the comparison. The long softMinConf value is the
  // float 0.4 widened to double; a plain 0.4 would not compare equal.
  const Json expected = Json::parse(R"({
    "anchorNum": [2, 2, 6],
    "anchorSize": [[32, 48], [64, 96], [128, 192, 256, 320, 384, 448]],
    "anchorStride": [16, 32, 64],
    "indices": [["face", 0]],
    "inPortNames": ["input"],
    "modelInputH": 640,
    "modelInputW": 640,
    "multiLabelConfs": [["face", {"conf": 0.5, "minConf": 0.5, "offMonoTime": 2000,
                                  "onMonoTime": 300, "softMinConf": 0.4000000059604645}]],
    "names": ["face"],
    "outPortNames": ["regression_stride_16", "regression_stride_32", "regression_stride_64",
                     "classification_stride_16", "classification_stride_32",
                     "classification_stride_64"]
  })");
  // The assignment converts the configuration through its to_json overload.
  const Json actual = ssdlite_face_detector;
  EXPECT_EQ(actual, expected) << actual.dump(2);
  // Keys come out sorted and the unsigned fields stay unsigned.
  EXPECT_EQ(actual.dump().rfind("{\"anchorNum\"", 0), 0u);
  // JSON equality compares numbers by value across integer and float kinds, so the stored kind
  // needs checks of its own.
  EXPECT_TRUE(actual["modelInputW"].is_number_unsigned());
  EXPECT_TRUE(actual["multiLabelConfs"][0][1]["onMonoTime"].is_number_unsigned());
  EXPECT_TRUE(actual["multiLabelConfs"][0][1]["conf"].is_number_float());
}

TEST(DetectModelConfigTest, YoloV5JsonForms) {
  const Json face = face_yolov5_blaze_detector;
  // The anchors are stored as floats, yet equal these integers because whole numbers of this size
  // are exact in float.
  EXPECT_EQ(face["anchors"], Json({5, 6, 10, 13, 21, 26, 55, 72, 225, 304, 438, 553}));
  EXPECT_EQ(face["modelInputH"], 384);
  // The float is widened to double on its way into JSON, so the expected value must take the same
  // path; the double 0.45 is a different number.
  EXPECT_EQ(face["multiLabelConfs"][0][1]["minConf"].get<double>(), static_cast<double>(0.45f));
  EXPECT_EQ(face["outPortNames"], Json({"output"}));
  EXPECT_FALSE(face.contains("anchorNum"));

  const Json mask = face_yolov5_blaze_mask_detector;
  EXPECT_EQ(mask["names"], Json({"face", "none"}));
  // Both classes stay distinguishable by index even though the second one's text is "none".
  EXPECT_EQ(mask["indices"], Json::parse(R"([["face", 0], ["none", 1]])"));
  // An empty list is still written, as an empty array and not as null.
  EXPECT_EQ(mask["anchors"], Json::array());
  EXPECT_EQ(mask["multiLabelConfs"].size(), 2u);
  // Records follow the key order of the map, which puts the face first.
  EXPECT_EQ(mask["multiLabelConfs"][1][0], "none");
  EXPECT_EQ(mask["multiLabelConfs"][1][1]["minConf"].get<double>(), static_cast<double>(0.4f));
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
