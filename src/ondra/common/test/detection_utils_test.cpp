/*
 * Checks the box helpers around a detector: the choice of network input size, the mapping of boxes
 * back to the frame, suppression, size and bound filters, ordering, and the squares cut around a
 * box. Most tests run a table of cases through one function and compare exact results, including
 * the values at the limit itself. Boxes are told apart by their scores, so a list of scores shows
 * both which boxes survived and in what order. Where a function logs, a LogCapture created before
 * the call counts its lines, and refused input must leave the out value as it was.
 */
#include "ondra/common/detection_utils.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/test/log_capture.h"

namespace {

using HVF::CropRect;
using HVF::FaceBox;
using HVF::PersonBox;
using ondra_test::LogCapture;

// Takes two corners, not a corner and a size. The box is value-initialised first, so that the
// landmarks, which no argument sets, do not start out indeterminate.
FaceBox Face(float x, float y, float xe, float ye, float score = 0.5f) {
  FaceBox box{};
  box.x = x;
  box.y = y;
  box.xe = xe;
  box.ye = ye;
  box.score = score;
  return box;
}

PersonBox Person(float x, float y, float xe, float ye, float score, int32_t type) {
  return PersonBox{x, y, xe, ye, score, type};
}

std::vector<float> Scores(const std::vector<FaceBox>& boxes) {
  std::vector<float> scores;
  for (const FaceBox& box : boxes) scores.push_back(box.score);
  return scores;
}

TEST(DetectionUtilsTest, CalculateDetectionSizeTable) {
  struct Case {
    std::string name;
    uint32_t w, h, min_face, min_input, max_input, stride;
    uint32_t resize_w, resize_h;
    float scale;
  };
  // The wanted scale is the anchor size over the minimum face: 32 / 64 = 0.5 turns 1280 x 720 into
  // 640 x 360, and 360 rounds up to 384, the next multiple of 32. With a minimum face of 16 the
  // scale 2 would give 3840, so the long side is held at 640. With 640 the scale 0.05 would give
  // 64, so it is raised to 160; the height, 720 * 0.125 = 90, is raised to 160 as well.
  const std::vector<Case> cases = {
      {"long side halved, height rounded up", 1280, 720, 64, 160, 640, 32, 640, 384, 0.5f},
      {"already on the stride", 640, 480, 32, 160, 1280, 32, 640, 480, 1.0f},
      {"clamped to the largest input", 1920, 1080, 16, 160, 640, 32, 640, 384, 640.0f / 1920},
      {"clamped to the smallest input", 1280, 720, 640, 160, 640, 32, 160, 160, 160.0f / 1280},
      {"portrait frame", 720, 1280, 64, 160, 640, 32, 384, 640, 0.5f},
      {"a minimum face of 0 asks for the largest input", 1280, 720, 0, 160, 640, 32, 640, 384,
       0.5f},
      {"a stride of 0 does no rounding", 1280, 720, 64, 100, 640, 0, 640, 360, 0.5f},
  };
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    float scale = 0.0f;
    EXPECT_TRUE(HVF::CalculateDetectionSize(c.w, c.h, c.min_face, 32, c.min_input, c.max_input,
                                            c.stride, &w, &h, &scale));
    EXPECT_EQ(w, c.resize_w) << c.name;
    EXPECT_EQ(h, c.resize_h) << c.name;
    // The scale is the one before stride rounding: 0.5 stays 0.5 although 384 / 720 is more.
    EXPECT_FLOAT_EQ(scale, c.scale) << c.name;
  }
}

TEST(DetectionUtilsTest, CalculateDetectionSizeLogsItsInputsAndResult) {
  LogCapture log;
  uint32_t w = 0, h = 0;
  float scale = 0.0f;
  HVF::CalculateDetectionSize(1280, 720, 64, 32, 160, 640, 32, &w, &h, &scale);
  EXPECT_EQ(log.Count("[CalculateDetectionSize]", hv_utility::LS_INFO), 1);
  // The text gives height before width, the reverse of the argument order, and all values stand in
  // one line.
  EXPECT_TRUE(log.Contains(
      "input h = 720, input w = 1280, min face = 64, min_anchor_size = 32, min_input_size = 160, "
      "max_input_size = 640, input_size_stride = 32, resize scale = 0.5, resize h = 384, "
      "resize w = 640"));
}

TEST(DetectionUtilsTest, ScalingMapsNetworkBoxesOntoTheCrop) {
  // A 200 x 100 crop at (50, 30) shown on a 100 x 100 input: the larger factor, 2, applies.
  std::vector<FaceBox> faces = {Face(10, 20, 30, 40, 0.7f)};
  faces[0].landmarks.nose = {5, 6};
  HVF::ScaleFaceBoxesToFrame(&faces, 100, 100, CropRect{50, 30, 200, 100});
  // Scaled first, then moved by the crop's corner: 10 * 2 + 50 = 70 across and 20 * 2 + 30 = 70
  // down.
  EXPECT_FLOAT_EQ(faces[0].x, 70);
  EXPECT_FLOAT_EQ(faces[0].y, 70);
  EXPECT_FLOAT_EQ(faces[0].xe, 110);
  EXPECT_FLOAT_EQ(faces[0].ye, 110);
  EXPECT_FLOAT_EQ(faces[0].score, 0.7f);
  // Only the box is mapped; landmarks stay in network coordinates, so a caller must not mix the
  // two.
  EXPECT_FLOAT_EQ(faces[0].landmarks.nose.x, 5);

  std::vector<PersonBox> persons = {Person(1, 2, 3, 4, 0.9f, 2)};
  // The factors are 32 / 64 = 0.5 and 32 / 32 = 1. The larger one applies to both axes, so ye
  // stays 4 and x becomes 1 - 10 = -9.
  HVF::ScalePersonBoxesToFrame(&persons, 64, 32, CropRect{-10, 0, 32, 32});
  EXPECT_FLOAT_EQ(persons[0].x, -9);
  EXPECT_FLOAT_EQ(persons[0].ye, 4);
  EXPECT_EQ(persons[0].type, 2);
}

TEST(DetectionUtilsTest, SuppressionTable) {
  struct Case {
    std::string name;
    std::vector<FaceBox> boxes;
    int32_t mode;
    float threshold;
    std::vector<float> kept_scores;
  };
  // Mode 0 divides the intersection by the union, mode 1 by the smaller area; a box goes only when
  // the ratio is above the threshold. In the survivors case the boxes scored 0.6 and 0.7 share 9 *
  // 9 = 81 of a union of 119, about 0.68, so the weaker one goes.
  const std::vector<Case> cases = {
      {"equal boxes keep the higher score",
       {Face(0, 0, 10, 10, 0.8f), Face(0, 0, 10, 10, 0.9f)},
       0,
       0.4f,
       {0.9f}},
      // Intersection 50, union 150: exactly the threshold, so both stay.
      {"overlap equal to the threshold keeps both",
       {Face(0, 0, 10, 10, 0.9f), Face(5, 0, 15, 10, 0.8f)},
       0,
       1.0f / 3.0f,
       {0.9f, 0.8f}},
      {"touching boxes never suppress each other",
       {Face(0, 0, 10, 10, 0.9f), Face(10, 0, 20, 10, 0.8f)},
       0,
       0.0f,
       {0.9f, 0.8f}},
      // A small box inside a big one: IoU 0.25, but 1 against the smaller box.
      {"union mode keeps a box inside another",
       {Face(0, 0, 20, 20, 0.9f), Face(5, 5, 15, 15, 0.8f)},
       0,
       0.4f,
       {0.9f, 0.8f}},
      {"minimum mode drops a box inside another",
       {Face(0, 0, 20, 20, 0.9f), Face(5, 5, 15, 15, 0.8f)},
       1,
       0.4f,
       {0.9f}},
      {"survivors in descending score",
       {Face(100, 0, 110, 10, 0.3f), Face(0, 0, 10, 10, 0.6f), Face(1, 1, 11, 11, 0.7f),
        Face(50, 0, 60, 10, 0.95f)},
       0,
       0.4f,
       {0.95f, 0.7f, 0.3f}},
      {"nothing in, nothing out", {}, 0, 0.4f, {}},
  };
  // Copied on purpose: the function takes the boxes through a non-const pointer and sorts them,
  // which the const table would not allow.
  for (Case c : cases) {
    std::vector<FaceBox> kept = {Face(-1, -1, 0, 0, 42.0f)};  // output is appended to
    HVF::NmsFaceBoxes(&c.boxes, c.mode, &kept, c.threshold);
    // The box already in the output must stay in front, untouched by the sorting of the new
    // survivors.
    std::vector<float> expected = {42.0f};
    expected.insert(expected.end(), c.kept_scores.begin(), c.kept_scores.end());
    EXPECT_EQ(Scores(kept), expected) << c.name;
  }
}

TEST(DetectionUtilsTest, PersonsOfDifferentTypesSuppressEachOther) {
  std::vector<PersonBox> boxes = {Person(0, 0, 10, 20, 0.6f, 1), Person(1, 0, 11, 20, 0.8f, 2)};
  std::vector<PersonBox> kept;
  // The overlap is 9 * 20 = 180 of a union of 220, about 0.82, above 0.65; the differing types do
  // not protect the weaker box.
  HVF::NmsPersonBoxes(&boxes, 0, &kept, 0.65f);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].type, 2);
  // The input is left sorted by ascending score.
  EXPECT_FLOAT_EQ(boxes[0].score, 0.6f);
}

TEST(DetectionUtilsTest, FilterBySizeLooksAtTheLongerAndShorterSides) {
  // The longer side must reach 40 and the shorter must not exceed 300. So 30 x 30 goes, 30 x 50
  // stays for its 50, 320 x 400 goes for its 320, and 300 x 500 stays with its shorter side
  // exactly at the limit.
  std::vector<FaceBox> boxes = {Face(0, 0, 30, 30, 1), Face(0, 0, 30, 50, 2),
                                Face(0, 0, 320, 400, 3), Face(0, 0, 300, 500, 4)};
  HVF::FilterBoxesBySize(&boxes, 40, 300);
  EXPECT_EQ(Scores(boxes), (std::vector<float>{2, 4}));
}

// A box may reach past the frame by up to four frame widths across and four frame heights down;
// beyond either, or with a side that is no number, it goes, whatever kind of box it is.
TEST(DetectionUtilsTest, BoxesBeyondFourFrameSidesAreDropped) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<FaceBox> faces = {
      Face(-600, -400, 680, 560, 1),  // 1280 x 960 in a 320 x 240 frame: exactly four sides
      Face(-600, 0, 681, 10, 2),      // a pixel wider than four frame widths
      Face(0, -400, 10, 561, 3),      // a pixel taller than four frame heights
      Face(0, 0, 1000, 100, 4),       // wider than four frame heights, but a frame is wider
      Face(-2.68e8f, 0, 30, 30, 5),   // what a regression output of 30 makes of a face
      Face(0, 0, kInf, 10, 6),
      Face(0, nan, 10, 10, 7),
      Face(5, 5, 5, 5, 8)};  // no area: left to the checks that need one
  LogCapture log;
  EXPECT_EQ(HVF::DropBoxesBeyondFrameBound(&faces, 320, 240), 5u);
  // The survivors keep their input order.
  EXPECT_EQ(Scores(faces), (std::vector<float>{1, 4, 8}));
  EXPECT_EQ(log.Count("dropped 5 boxes beyond 4 frame sides of a frame 320 x 240",
                      hv_utility::LS_INFO),
            1);

  std::vector<PersonBox> persons = {Person(0, 0, 100, 100, 0.9f, 1),
                                    Person(0, 0, 100, 1e9f, 0.8f, 1)};
  EXPECT_EQ(HVF::DropBoxesBeyondFrameBound(&persons, 100, 100), 1u);
  ASSERT_EQ(persons.size(), 1u);
  EXPECT_FLOAT_EQ(persons[0].score, 0.9f);
  std::vector<FaceBox> none = {Face(0, 0, 1, 1)};
  // Four times a side of 0 is 0, so even a 1 x 1 box lies beyond the bound.
  EXPECT_EQ(HVF::DropBoxesBeyondFrameBound(&none, 0, 0), 1u) << "a frame without pixels";
}

TEST(DetectionUtilsTest, ReorderTable) {
  const std::vector<FaceBox> boxes = {Face(0, 0, 5, 15, 0.9f), Face(0, 0, 10, 10, 0.2f),
                                      Face(10, 10, 0, 0, 0.5f)};  // area counts |w| * |h|
  struct Case {
    int32_t order;
    bool ok;
    std::vector<float> scores;
  };
  // Order 0 keeps the list and order 1 sorts by descending score. The areas are 75, 100 and 100,
  // the last from sides of -10, so order 2 puts the two equal ones first, in input order. Other
  // values fail and leave the list alone.
  const std::vector<Case> cases = {{0, true, {0.9f, 0.2f, 0.5f}},
                                   {1, true, {0.9f, 0.5f, 0.2f}},
                                   {2, true, {0.2f, 0.5f, 0.9f}},
                                   {3, false, {0.9f, 0.2f, 0.5f}},
                                   {-1, false, {0.9f, 0.2f, 0.5f}}};
  for (const Case& c : cases) {
    LogCapture log;
    std::vector<FaceBox> sorted = boxes;
    EXPECT_EQ(HVF::ReorderBoxes(&sorted, c.order), c.ok) << c.order;
    EXPECT_EQ(Scores(sorted), c.scores) << c.order;
    EXPECT_EQ(log.Count("[ReorderBoxes]", hv_utility::LS_WARNING), c.ok ? 0 : 1) << c.order;
    if (!c.ok) {
      EXPECT_TRUE(log.Contains("unsupported order"));
    }
  }
}

TEST(DetectionUtilsTest, CropAndTrackRectangles) {
  struct Case {
    std::string name;
    FaceBox box;
    CropRect crop;
    CropRect track;
  };
  // The crop is a square on the longer side about the box's centre: 100 x 60 about (60, 50) gives
  // side 100 at (10, 0). The track square doubles that integer crop about the same centre: 10 -
  // 100 / 2 = -40. For the odd side, -5 - 5 / 2 = -7, as integer division drops the half.
  const std::vector<Case> cases = {
      {"wide box", Face(10, 20, 110, 80), {10, 0, 100, 100}, {-40, -50, 200, 200}},
      {"tall box", Face(10, 20, 50, 100), {-10, 20, 80, 80}, {-50, -20, 160, 160}},
      {"fractions drop toward zero",
       Face(10.7f, 20.2f, 31.5f, 40.9f),
       {10, 20, 20, 20},
       {0, 10, 40, 40}},
      {"odd side halves toward zero", Face(-5, -5, 0, 0), {-5, -5, 5, 5}, {-7, -7, 10, 10}},
  };
  for (const Case& c : cases) {
    CropRect crop{}, track{};
    ASSERT_TRUE(HVF::BoxToCropRect(c.box, &crop)) << c.name;
    ASSERT_TRUE(HVF::BoxToTrackRect(c.box, &track)) << c.name;
    EXPECT_EQ(std::vector<int32_t>({crop.x, crop.y, crop.w, crop.h}),
              std::vector<int32_t>({c.crop.x, c.crop.y, c.crop.w, c.crop.h}))
        << c.name;
    EXPECT_EQ(std::vector<int32_t>({track.x, track.y, track.w, track.h}),
              std::vector<int32_t>({c.track.x, c.track.y, c.track.w, c.track.h}))
        << c.name;
  }
}

// Boxes far beyond any frame still make squares whose far edges an int32 rectangle holds, so
// that the frame crop sees the part of the frame they cover.
TEST(DetectionUtilsTest, HugeBoxesMakeSquaresThatStillReachTheFrame) {
  constexpr float kMax = std::numeric_limits<float>::max();
  // In the second box the width, kMax - (-kMax), overflows a float to infinity, yet its corners
  // are finite, so it must be accepted, unlike boxes with an infinite corner.
  const FaceBox boxes[] = {Face(-3e9f, 10, 3e9f, 70), Face(-kMax, -kMax, kMax, kMax),
                           Face(100, 10, 3e9f, 70), Face(10, -5e9f, 70, 400)};
  for (const FaceBox& box : boxes) {
    CropRect crop{}, track{};
    ASSERT_TRUE(HVF::BoxToCropRect(box, &crop)) << box.x << ", " << box.y;
    ASSERT_TRUE(HVF::BoxToTrackRect(box, &track)) << box.x << ", " << box.y;
    for (const CropRect& rect : {crop, track}) {
      // Added in 64 bits, so that the check itself cannot overflow on the very values it is
      // looking for.
      EXPECT_LE(int64_t{rect.x} + rect.w, INT32_MAX) << box.x << ", " << box.y;
      EXPECT_LE(int64_t{rect.y} + rect.h, INT32_MAX) << box.x << ", " << box.y;
      EXPECT_TRUE(HVF::CropRectMeetsFrame(rect, 320, 240)) << box.x << ", " << box.y;
    }
    EXPECT_EQ(crop.w, crop.h);
  }
}

TEST(DetectionUtilsTest, CropRectMeetsFrameWhenItSharesAPixel) {
  struct Case {
    CropRect rect;
    bool meets;
    CropRect part{};  // where it meets the frame
  };
  // The far edge x + w is exclusive: -10 + 11 = 1 still covers pixel 0, while -10 + 10 = 0 covers
  // none. The rows with INT32_MAX as both start and width have a far edge that no int32 can hold.
  const Case cases[] = {
      {{0, 0, 320, 240}, true, {0, 0, 320, 240}},
      {{-10, -10, 11, 11}, true, {0, 0, 1, 1}},
      {{319, 239, 100, 100}, true, {319, 239, 1, 1}},
      {{-5, 100, 400, 20}, true, {0, 100, 320, 20}},
      {{INT32_MIN, 30, INT32_MAX, 40}, false},                           // ends at -1
      {{100, INT32_MIN + 300, 20, INT32_MAX}, true, {100, 0, 20, 240}},  // ends at 299
      {{-10, -10, 10, 10}, false},                                       // ends at the corner
      {{320, 0, 10, 10}, false},
      {{0, 240, 10, 10}, false},
      {{10, 10, 0, 10}, false},
      {{10, 10, 10, -5}, false},
      {{INT32_MAX, 0, INT32_MAX, 10}, false},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, false},  // ends at (-1, -1)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.rect.x << ", " << c.rect.y << ", " << c.rect.w << ", " << c.rect.h);
    EXPECT_EQ(HVF::CropRectMeetsFrame(c.rect, 320, 240), c.meets);
    // Without a shared pixel the out rectangle must keep these values.
    const CropRect untouched{1, 2, 3, 4};
    CropRect part = untouched;
    EXPECT_EQ(HVF::CropRectPartInFrame(c.rect, 320, 240, &part), c.meets);
    const CropRect expected = c.meets ? c.part : untouched;
    EXPECT_EQ(std::vector<int32_t>({part.x, part.y, part.w, part.h}),
              std::vector<int32_t>({expected.x, expected.y, expected.w, expected.h}));
  }
}

// Without area, or without a finite one: no square could hold them.
TEST(DetectionUtilsTest, BoxesWithoutAreaAreRefused) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  // The first three have a side of zero or less, such as 10 - 30 = -20; the others have a corner
  // that is infinite or not a number.
  for (const FaceBox& box :
       {Face(10, 10, 10, 20), Face(10, 20, 30, 20), Face(30, 10, 10, 20), Face(-kInf, 10, kInf, 70),
        Face(10, 10, 70, kInf), Face(10, kNaN, 70, 80)}) {
    LogCapture log;
    CropRect crop{1, 2, 3, 4};
    EXPECT_FALSE(HVF::BoxToCropRect(box, &crop));
    EXPECT_EQ(std::vector<int32_t>({crop.x, crop.y, crop.w, crop.h}),
              std::vector<int32_t>({1, 2, 3, 4}));
    EXPECT_EQ(log.Count("got a invalid box", hv_utility::LS_ERROR), 1);
    // Besides the error, the refused box itself is printed once, as a warning.
    EXPECT_EQ(log.Count("[PrintBox]", hv_utility::LS_WARNING), 1);

    // Cleared so that the lines of the first call do not count towards the second.
    log.Clear();
    EXPECT_FALSE(HVF::BoxToTrackRect(box, &crop));
    EXPECT_EQ(log.Count("[BoxToTrackRect]", hv_utility::LS_ERROR), 1);
    // The track square is built on the crop square, so its error names the step that failed.
    EXPECT_TRUE(log.Contains("failed in BoxToCropRect"));
  }
}

TEST(DetectionUtilsTest, PrintBoxWritesCornersScoreAndLandmarks) {
  LogCapture log;
  FaceBox box = Face(1.5f, 2, 3, 4, 0.25f);
  // The points are given in the order in which they are printed: eyes, nose, then mouth corners,
  // left before right.
  box.landmarks = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10.5f}};
  // The same box twice must give two equal lines, one for each box.
  HVF::PrintBoxes(hv_utility::LS_INFO, {box, box});
  EXPECT_EQ(log.Count("x = 1.5, y = 2, xe = 3, ye = 4, score = 0.25, eyeLeft = 1 2, eyeRight = 3 "
                      "4, nose = 5 6, mouthLeft = 7 8, mouthRight = 9 10.5",
                      hv_utility::LS_INFO),
            2);
}

}  // namespace
