// The rule-based eye-change detector on synthetic RGBA frames: geometry limits, edge strength and
// rejection, the history bounds at high frame rates, eye tracking, and changed against stable
// eyes. The detector is large, so every test keeps it on the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "2das/CEyeDetector.h"

namespace eye_detector_test {

// The border cases of GeometryLimits count from the last pixel of this frame size: an eye at x 598
// is 639 - 598 = 41 columns from the right, one at y 438 is 479 - 438 = 41 rows from the bottom. A
// new size means new coordinates there.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint8_t kSkin = 100;

// Clamping comes before the shifts, so noise or contrast that leaves 0 to 255 saturates and cannot
// spill into a neighbouring byte. The three colour bytes are equal and the top byte is 255: 50
// gives 0xff323232.
uint32_t Grey(int v) {
  const uint32_t g = static_cast<uint32_t>(std::clamp(v, 0, 255));
  return g | g << 8 | g << 16 | 0xff000000u;
}

struct Frame {
  // A new frame is flat skin without a single gradient, which makes a bare Frame() the frame the
  // detector rejects for want of edges.
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight, Grey(kSkin));

  // Pixels outside the frame are dropped, so the shapes below may be placed across a border
  // without writing past the vector.
  void Set(int x, int y, int v) {
    if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) pixels[y * kWidth + x] = Grey(v);
  }
  // The right and lower ends are exclusive: x0 10 and w 4 paint columns 10 to 13.
  void Fill(int x0, int y0, int w, int h, int v) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) Set(x, y, v);
    }
  }
  // The loops walk the bounding box and the unit-circle test picks the pixels. With centre 240.5
  // and radius 8, column 232 is 8.5 away and stays out, while 233 to 248 are at most 7.5 away: 16
  // columns, symmetric about the centre. Both radii are divisors and must not be zero.
  void Ellipse(float cx, float cy, float rx, float ry, int v) {
    for (int y = static_cast<int>(cy - ry); y <= cy + ry; ++y) {
      for (int x = static_cast<int>(cx - rx); x <= cx + rx; ++x) {
        const float u = (x - cx) / rx, w = (y - cy) / ry;
        if (u * u + w * w <= 1.0f) Set(x, y, v);
      }
    }
  }
  // An eye: brow, white and iris; the iris may look aside or carry a striped glint.
  void Eye(float cx, float cy, int irisOffset = 0, bool glint = false) {
    // Later shapes paint over earlier ones, so the order must stay brow, white, iris, glint.
    Fill(static_cast<int>(cx) - 30, static_cast<int>(cy) - 33, 60, 6, 50);
    Ellipse(cx, cy, 26, 10, 220);
    Ellipse(cx + irisOffset, cy, 8, 8, 40);
    // The flag sits in the loop condition, so without a glint nothing is drawn. For a centre of
    // 240.5 the stripes take the odd columns 233 to 247. They stay at the centre of the eye and do
    // not follow irisOffset.
    for (int y = static_cast<int>(cy) - 7; glint && y < cy + 7; ++y) {
      for (int x = static_cast<int>(cx) - 7; x < cx + 7; x += 2) Set(x, y, 200);
    }
  }
  // One delta is drawn per pixel and added to its grey value, read back from the second byte, so
  // the pixels stay grey. The seed repeats a picture within one standard library, but the
  // distribution may give other numbers in another, so no expected value should rest on single
  // noisy pixels.
  void Noise(unsigned seed, int amplitude) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delta(-amplitude, amplitude);
    for (uint32_t& p : pixels) p = Grey(static_cast<int>((p >> 8) & 0xff) + delta(random));
  }
};

// Centres 160 pixels apart: each eye box is then exactly 72 x 32 pixels, so the eye patch is a
// plain copy of the image and edge values are known to the unit.
struct Eyes {
  // Order is x and y of the first eye, then x and y of the second. Detect takes the array as
  // writable and may store corrected positions in it.
  float v[4] = {240.5f, 240.5f, 400.5f, 240.5f};
};

// The shift moves the drawn eyes but not the positions in Eyes. A frame drawn with a shift and fed
// with the unchanged positions therefore looks like a face that moved after it was located.
Frame TwoEyes(int irisOffset = 0, int shift = 0, bool glint = false) {
  Frame frame;
  const Eyes eyes;
  frame.Eye(eyes.v[0] + shift, eyes.v[1], irisOffset, glint);
  frame.Eye(eyes.v[2] + shift, eyes.v[3], irisOffset, glint);
  return frame;
}

// Vertical stripes of the given contrast over both eye boxes, or single dots in their corners.
Frame Stripes(int contrast) {
  Frame frame;
  // These are the left edges of the two eye boxes and 224 is their top row, as
  // EyeBoxesOfTheTestGeometryAreExactPatches checks. The stripes thus fill patch columns 10 to 13
  // and 40 to 43 over all 32 rows.
  for (int box : {204, 364}) {
    frame.Fill(box + 10, 224, 4, 32, kSkin + contrast);
    frame.Fill(box + 40, 224, 4, 32, kSkin + contrast);
  }
  return frame;
}

// Multiplying before dividing keeps rounding errors from adding up: the stamps run 0, 8, 16, 25,
// 33 and reach exactly 1000 at frame 120.
uint64_t At120(int i) { return static_cast<uint64_t>(i) * 1000 / 120; }

// Each call starts from fresh positions, so a correction the detector writes back is dropped and
// does not reach the next frame. A test that wants to see the correction has to call Detect
// itself.
int Feed(CEyeDetector* detector, const Frame& frame, uint64_t time, int active) {
  Eyes eyes;
  return detector->Detect(frame.pixels.data(), 0, kWidth, kHeight, 0, eyes.v, time, active);
}

// The positions are copied because Detect may write to them, while the table of cases is const.
int FeedAt(CEyeDetector* detector, const Frame& frame, const float (&at)[4], int active = 0) {
  float eyes[4];
  std::memcpy(eyes, at, sizeof(eyes));
  return detector->Detect(frame.pixels.data(), 0, kWidth, kHeight, 0, eyes, 1000, active);
}

// The correction flag is a global shared by all tests. Restoring it in the destructor puts it back
// however the scope is left, also when a failed assertion returns early.
class CorrectionSwitch {
 public:
  // The initializer list runs before the body, so saved_ holds the old value before the flag is
  // overwritten.
  explicit CorrectionSwitch(bool on) : saved_(g_bEyePosCorrectionEnabled) {
    g_bEyePosCorrectionEnabled = on;
  }
  ~CorrectionSwitch() { g_bEyePosCorrectionEnabled = saved_; }

 private:
  bool saved_;
};

// Several tests below use patch coordinates, and these hold only while the boxes start at (204,
// 224) and (364, 224) and measure 72 x 32 pixels. If this test fails, look at it before the edge
// value tests.
TEST(EyeDetectorTest, EyeBoxesOfTheTestGeometryAreExactPatches) {
  auto detector = std::make_unique<CEyeDetector>();
  Feed(detector.get(), TwoEyes(), 0, 0);
  for (int e = 0; e < 2; ++e) {
    const CEyeDetector::Box& box = detector->eyeBox(e);
    EXPECT_EQ(box.x1 - box.x0, CEyeDetector::kPatchWidth);
    EXPECT_EQ(box.y1 - box.y0, CEyeDetector::kPatchHeight);
    EXPECT_EQ(box.y0, 224);
  }
  EXPECT_EQ(detector->eyeBox(0).x0, 204);
  EXPECT_EQ(detector->eyeBox(1).x0, 364);
  // The patch is the image itself: the iris centre is dark, the white around it bright.
  const uint8_t* patch = detector->eyePatch(0);
  // An index is (row * 72 + column) * 4 plus the byte within the pixel. Row 16, column 36 is image
  // pixel (240, 240), inside the iris. Column 50 is image column 254, 13.5 from the centre: beyond
  // the iris radius of 8 but within the white's 26.
  EXPECT_EQ(patch[(16 * 72 + 36) * 4 + 1], 40);
  EXPECT_EQ(patch[(16 * 72 + 50) * 4 + 1], 220);
}

// Each limit is tried on both sides by moving one quantity while the others stay in range. The
// angle cases turn two eyes 120 pixels apart about (320, 240), so that neither distance nor border
// can cause the refusal.
TEST(EyeDetectorTest, GeometryLimits) {
  struct Case {
    const char* name;
    float eyes[4];
    bool recorded;
  } cases[] = {
      {"41 from the right border", {478, 240, 598, 240}, false},
      {"42 from the right border", {477, 240, 597, 240}, true},
      {"41 from the bottom", {260, 438, 380, 438}, false},
      {"42 from the bottom", {260, 437, 380, 437}, true},
      {"40 from the left", {40, 240, 160, 240}, false},
      {"41 from the left", {41, 240, 161, 240}, true},
      {"40 from the top", {260, 40, 380, 40}, false},
      {"41 from the top", {260, 41, 380, 41}, true},
      {"distance 90", {270, 240, 360, 240}, false},
      {"distance 91", {270, 240, 361, 240}, true},
      {"angle 0.25", {320 - 60 * std::cos(0.25f), 240 - 60 * std::sin(0.25f),
                      320 + 60 * std::cos(0.25f), 240 + 60 * std::sin(0.25f)}, true},
      {"angle 0.3", {320 - 60 * std::cos(0.3f), 240 - 60 * std::sin(0.3f),
                     320 + 60 * std::cos(0.3f), 240 + 60 * std::sin(0.3f)}, false},
      {"angle -0.3", {320 - 60 * std::cos(0.3f), 240 + 60 * std::sin(0.3f),
                      320 + 60 * std::cos(0.3f), 240 - 60 * std::sin(0.3f)}, false},
      {"not a number", {NAN, 240, 380, 240}, false},
      {"far outside", {1e30f, 240, -1e30f, 240}, false},
  };
  for (const Case& c : cases) {
    auto detector = std::make_unique<CEyeDetector>();
    Frame frame;
    // Eye casts its coordinates to int, which is undefined for NaN or 1e30, so such cases keep the
    // flat frame. The condition looks at the first x alone; a case must put its unusable value
    // there.
    if (std::isfinite(c.eyes[0]) && std::fabs(c.eyes[0]) < 1e4f) {
      frame.Eye(c.eyes[0], c.eyes[1]);
      frame.Eye(c.eyes[2], c.eyes[3]);
    }
    // The return value is 0 whether or not the geometry is accepted. What tells the two apart is
    // the ring index, which moves to 1 for a recorded frame, and the record's valid flag. A
    // refused geometry still counts as a frame seen.
    EXPECT_EQ(FeedAt(detector.get(), frame, c.eyes), 0) << c.name;
    EXPECT_EQ(detector->ringIndex(), c.recorded ? 1 : 0) << c.name;
    EXPECT_EQ(detector->record(0).valid, c.recorded) << c.name;
    EXPECT_EQ(detector->framesSeen(), 1) << c.name;
  }
}

// Unlike a refused geometry, unusable arguments do not even count as a frame seen. The calls ask
// for the active phase, so a budget reduced too early would show in the last check.
TEST(EyeDetectorTest, NullInputChangesNothing) {
  auto detector = std::make_unique<CEyeDetector>();
  const Frame frame = TwoEyes();
  Eyes eyes;
  EXPECT_EQ(detector->Detect(nullptr, 0, kWidth, kHeight, 0, eyes.v, 0, 1), 0);
  EXPECT_EQ(detector->Detect(frame.pixels.data(), 0, kWidth, kHeight, 0, nullptr, 0, 1), 0);
  EXPECT_EQ(detector->Detect(frame.pixels.data(), 0, 0, kHeight, 0, eyes.v, 0, 1), 0);
  EXPECT_EQ(detector->Detect(frame.pixels.data(), 0, kWidth, -1, 0, eyes.v, 0, 1), 0);
  EXPECT_EQ(detector->framesSeen(), 0);
  EXPECT_EQ(detector->remainingActiveFrames(), CEyeDetector::kActiveBudget);
}

TEST(EyeDetectorTest, EdgeStrengthDecidesRejection) {
  // A dot in the first pixel of a patch differs from its right and lower neighbours, and no pixel
  // before it can pick up a second gradient. With contrasts of 40 and 30, the expected strength is
  // the smaller one, 30.
  Frame twoDots;
  twoDots.Set(204, 224, kSkin + 40);  // corner of eye 0's box: one strong gradient
  twoDots.Set(364, 224, kSkin + 30);  // corner of eye 1's box
  struct Case {
    const char* name;
    Frame frame;
    int strength, strongCount;
    bool rejected;
  } cases[] = {
      {"flat", Frame(), 15, 0, true},
      {"two strong gradients", twoDots, 30, 2, false},
      {"stripes of 20", Stripes(20), 20, 8, true},
      {"stripes of 21", Stripes(21), 21, 8, false},
      {"stripes of 60", Stripes(60), 60, 8, false},
  };
  // The stripe cases of 20 and 21 enclose the limit: strength 20 is rejected, 21 accepted. A flat
  // frame reports 15, not 0.
  for (const Case& c : cases) {
    auto detector = std::make_unique<CEyeDetector>();
    EXPECT_EQ(Feed(detector.get(), c.frame, 100, 0), 0) << c.name;
    // The strength can be read from record 0 even for a rejected frame, although that record is
    // not valid and the ring index has not moved on.
    EXPECT_EQ(detector->record(0).edgeStrength, c.strength) << c.name;
    EXPECT_EQ(detector->strongCount(), c.strongCount) << c.name;
    EXPECT_EQ(detector->rejectedFrames(), c.rejected ? 1 : 0) << c.name;
    EXPECT_EQ(detector->ringIndex(), c.rejected ? 0 : 1) << c.name;
    EXPECT_EQ(detector->record(0).valid, !c.rejected) << c.name;
  }
}

// Gradients need a right and a lower neighbour, so the last column and row of each 72 x 32 patch
// take no part. That leaves 71 x 31 pixels per eye, and 2 * 71 * 31 = 4402 is the divisor of the
// brightness below.
TEST(EyeDetectorTest, EdgeMapsAndBrightnessOfAKnownPatch) {
  auto detector = std::make_unique<CEyeDetector>();
  Feed(detector.get(), Stripes(60), 0, 0);
  const CEyeDetector::FrameRecord& r = detector->record(0);
  // Each stripe gives a gradient on the column before it and on its last column, 31 rows each.
  EXPECT_EQ(r.edgeCount[0], 4 * 31);
  EXPECT_EQ(r.edgeCount[1], 4 * 31);
  // Column 9 still has skin and column 10 starts the stripe, so the step is 160 - 100 = 60. Column
  // 13 is the stripe's last and steps back down. Column 12 has stripe on its right too, hence 0.
  EXPECT_EQ(r.edges[0][5 * 72 + 9], 60);
  EXPECT_EQ(r.edges[0][5 * 72 + 13], 60);
  EXPECT_EQ(r.edges[0][5 * 72 + 12], 0);
  EXPECT_EQ(r.edges[0][31 * 72 + 9], 0);  // the last row has no lower neighbour
  // 248 gradients of 60 among the 288 largest, the rest 0.
  EXPECT_EQ(r.meanLargest, static_cast<int>(248 * 60 / 288.0f + 0.5f));
  // 8 stripe columns of 31 rows at 160, the other 63 columns at 100, over both patches.
  EXPECT_NEAR(r.brightness, (2 * 8 * 31 * 160 + 2 * 63 * 31 * 100) / 4402.0f, 1e-3f);
  // The bounds follow from the rounded mean: 14880 / 288 = 51.7 gives 52, then 0.3 * 52 + 0.5 =
  // 16.1 gives 16 and 0.5 * 52 + 0.5 = 26.5 gives 26.
  EXPECT_EQ(detector->lowerEdgeBound(), static_cast<int>(std::floor(0.3f * r.meanLargest + 0.5f)));
  EXPECT_EQ(detector->upperEdgeBound(), static_cast<int>(std::floor(0.5f * r.meanLargest + 0.5f)));
}

// Strength 30 passes on its own, as EdgeStrengthDecidesRejection shows, so here the rejection
// comes from the comparison with stronger earlier frames. Three of them are too few to set a
// split, four are enough.
TEST(EyeDetectorTest, WeakFrameBelowAClearSplitIsRejected) {
  struct Case {
    int strongFrames;
    bool rejected;
  } cases[] = {{3, false}, {4, true}};
  for (const Case& c : cases) {
    auto detector = std::make_unique<CEyeDetector>();
    for (int i = 0; i < c.strongFrames; ++i) Feed(detector.get(), Stripes(80), i * 10, 0);
    Feed(detector.get(), Stripes(30), c.strongFrames * 10, 0);
    // The weak frame enters the history whether or not it is rejected.
    EXPECT_EQ(detector->historyCount(), c.strongFrames + 1);
    EXPECT_EQ(detector->rejectedFrames(), c.rejected ? 1 : 0) << c.strongFrames;
    EXPECT_EQ(detector->splitFound(), c.rejected) << c.strongFrames;
    if (c.rejected) {
      // The history is sorted from strong to weak, here 80, 80, 80, 80, 30, so index 4 is the
      // first value below the gap.
      EXPECT_EQ(detector->splitIndex(), 4);
      EXPECT_EQ(detector->history(detector->splitIndex()), 30);
      EXPECT_FLOAT_EQ(detector->splitGap(), 100.0f);
    }
  }
}

// Expected history length: the current frame and the earlier ones of the last two seconds, at
// most 128 of them.
int ExpectedHistory(const std::vector<uint64_t>& times) {
  // The loop goes back from the newest stamp and stops at the first one that is too old, which
  // needs ascending times. An age of exactly 2000 still counts: one frame per second gives 3, a
  // period of 33 ms gives 61, and 120 frames per second would give 241 but stops at the maximum of
  // 128.
  int n = 0;
  for (size_t k = times.size(); k-- > 0 && n < CEyeDetector::kHistoryMax;) {
    if (times.back() - times[k] > 2000) break;
    ++n;
  }
  return n;
}

TEST(EyeDetectorTest, HistoryStaysBoundedAtAnyFrameRate) {
  struct Case {
    const char* name;
    int frames;
    int periodMs;  // 0: one fixed time stamp
  } cases[] = {
      {"120 frames per second", 400, -1},
      {"30 frames per second", 200, 33},
      {"one per second", 10, 1000},
      {"one time stamp", 700, 0},
  };
  const Frame frame = TwoEyes();
  for (const Case& c : cases) {
    auto detector = std::make_unique<CEyeDetector>();
    std::vector<uint64_t> times;
    for (int i = 0; i < c.frames; ++i) {
      // A period of -1 selects At120, because 1000 / 120 is no whole number of milliseconds.
      times.push_back(c.periodMs < 0 ? At120(i) : 5000 + static_cast<uint64_t>(i) * c.periodMs);
      Feed(detector.get(), frame, times.back(), 0);
      // Checked after each frame, and with ASSERT, so that the test stops at the first frame that
      // exceeds the bound.
      ASSERT_LE(detector->historyCount(), CEyeDetector::kHistoryMax) << c.name;
    }
    EXPECT_EQ(detector->historyCount(), ExpectedHistory(times)) << c.name;
    // This remainder is right because the frames are all accepted; a rejected one would not
    // advance the ring.
    EXPECT_EQ(detector->ringIndex(), c.frames % CEyeDetector::kRingSize) << c.name;
    for (int i = 1; i < detector->historyCount(); ++i) {
      EXPECT_GE(detector->history(i - 1), detector->history(i)) << c.name;
    }
  }
  // A check of the helper itself: stamps 0, 8 and 16 all lie within two seconds of the last.
  EXPECT_EQ(ExpectedHistory({0, 8, 16}), 3);
}

TEST(EyeDetectorTest, ActivePhaseEndsAfterEighteenFrames) {
  auto detector = std::make_unique<CEyeDetector>();
  const Frame frame = TwoEyes();
  for (int round = 0; round < 2; ++round) {
    for (int i = 1; i <= 20; ++i) {
      // All 20 frames ask for the active phase, but the budget of 18 ends it, so frames 19 and 20
      // find the flag cleared.
      Feed(detector.get(), frame, At120(i), 1);
      EXPECT_EQ(detector->activeFlag(), i <= 18) << "frame " << i;
    }
    // The second round uses the same time stamps again and must run like the first, which requires
    // Reset to restore the budget and to empty the ring.
    EXPECT_EQ(detector->Reset(), 0);
    EXPECT_EQ(detector->remainingActiveFrames(), 18);
    EXPECT_EQ(detector->ringIndex(), 0);
    EXPECT_FALSE(detector->record(0).valid);
  }
}

TEST(EyeDetectorTest, NoDecisionWithFewerThanFiveComparisons) {
  auto detector = std::make_unique<CEyeDetector>();
  const Frame frame = TwoEyes();
  Feed(detector.get(), frame, At120(0), 0);
  Feed(detector.get(), frame, At120(1), 0);
  // An active frame is compared with the accepted frames before it. Two passive frames come first,
  // so the counts are 2, 3, 4, 5, 6 and the fourth active frame is the first to have five.
  const int expected[] = {0, 0, 0, 1, 1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Feed(detector.get(), frame, At120(2 + i), 1), expected[i]) << i;
    EXPECT_EQ(detector->comparisons(), 2 + i);
    // The first index of status is the eye, the second the comparison. Column 1 + i is the last
    // one filled and 2 + i the first still empty.
    EXPECT_EQ(detector->status(0, 1 + i), CEyeDetector::kNoChange);
    EXPECT_EQ(detector->status(0, 2 + i), CEyeDetector::kEmpty);
    EXPECT_EQ(detector->status(2, 0), CEyeDetector::kEmpty);
  }
}

// A 120 frames-per-second stream: 60 frames before the active phase, then active frames.
struct StreamResult {
  std::vector<int> active;
  int afterBudget = 0;
};

StreamResult Stream(CEyeDetector* detector, bool changing) {
  const int offsets[] = {-10, 0, 10};
  StreamResult result;
  // Frames 0 to 59 are passive, 60 to 77 use up the 18 active frames, and 78 still asks for the
  // active phase after the budget is spent. The three ranges have to change together with the
  // budget.
  for (int i = 0; i < 79; ++i) {
    Frame frame = TwoEyes(changing ? offsets[i % 3] : 0);
    // Each frame gets its own seed, so that even stable eyes never give two equal pictures.
    frame.Noise(static_cast<unsigned>(i + 1), 3);
    const int answer = Feed(detector, frame, At120(i), i >= 60);
    if (i < 60) {
      EXPECT_EQ(answer, 0) << i;
    } else if (i < 78) {
      result.active.push_back(answer);
    } else {
      result.afterBudget = answer;
    }
  }
  return result;
}

// Noise of 3 grey levels either way must not count as a change: the answers stay 1, with no medium
// change gathered and no frame rejected.
TEST(EyeDetectorTest, StableEyesAt120FramesPerSecond) {
  auto detector = std::make_unique<CEyeDetector>();
  const StreamResult result = Stream(detector.get(), false);
  ASSERT_EQ(result.active.size(), 18u);
  // The first active frame compares already: 60 alike frames lie in the last two seconds.
  for (int answer : result.active) EXPECT_EQ(answer, 1);
  EXPECT_EQ(detector->accumulatedMediumChanges(), 0);
  EXPECT_EQ(detector->rejectedFrames(), 0);
  EXPECT_EQ(result.afterBudget, 0);
}

TEST(EyeDetectorTest, ChangingEyesAt120FramesPerSecond) {
  auto detector = std::make_unique<CEyeDetector>();
  const StreamResult result = Stream(detector.get(), true);
  ASSERT_EQ(result.active.size(), 18u);
  // The change shows at the first active frame, since the passive frames already supply the
  // pictures to compare with.
  EXPECT_EQ(result.active.front(), -1);
  // Once found, the change holds for the whole active phase...
  for (int answer : result.active) EXPECT_EQ(answer, -1);
  // ...and the first accepted frame beyond the phase clears it.
  EXPECT_EQ(result.afterBudget, 0);
  EXPECT_FALSE(detector->sticky());
}

// A glance aside changes the edge maps moderately (medium comparisons); a glint appearing on the
// iris changes them strongly (both eyes marked changed). Either way the change then holds.
TEST(EyeDetectorTest, ChangeHoldsThroughFramesWithoutComparisons) {
  struct Case {
    const char* name;
    int offsets[3];
    bool glints[3];
    int changedColumns, medium;
  } cases[] = {
      {"glance", {-10, 0, 10}, {false, false, false}, 0, 7},
      {"glint", {0, 0, 0}, {false, true, false}, 7, 0},
  };
  for (const Case& c : cases) {
    auto detector = std::make_unique<CEyeDetector>();
    // Only frame 40 is active, and 40 % 3 = 1 selects the middle entry of each list. The glance
    // case thus compares a centred iris with earlier frames that partly look aside, the glint case
    // a glint with earlier frames that partly lack it.
    for (int i = 0; i <= 40; ++i) {
      const Frame frame = TwoEyes(c.offsets[i % 3], 0, c.glints[i % 3]);
      EXPECT_EQ(Feed(detector.get(), frame, At120(i), i == 40), i == 40 ? -1 : 0) << c.name;
    }
    // The loop below reads all the columns, so they must be filled first; otherwise scores of
    // unused columns would be checked.
    ASSERT_EQ(detector->comparisons(), CEyeDetector::kMaxComparisons) << c.name;
    EXPECT_EQ(detector->accumulatedMediumChanges(), c.medium) << c.name;
    EXPECT_EQ(detector->eyeChanged(0), c.changedColumns > 0) << c.name;
    EXPECT_EQ(detector->eyeChanged(1), c.changedColumns > 0) << c.name;
    int changedColumns = 0;
    for (int k = 0; k < CEyeDetector::kMaxComparisons; ++k) {
      for (int e = 0; e < 2; ++e) {
        // The status must agree with the score in both directions: above 0.15 means kChanged, and
        // anything up to it means another status.
        EXPECT_EQ(detector->score(k, e) > 0.15f,
                  detector->status(e, k) == CEyeDetector::kChanged) << c.name;
      }
      changedColumns += detector->status(0, k) == CEyeDetector::kChanged;
    }
    EXPECT_EQ(changedColumns, c.changedColumns) << c.name;
    // A rejected frame makes no comparison; the change still stands.
    EXPECT_EQ(Feed(detector.get(), Frame(), At120(41), 1), -1) << c.name;
    // lastResult is what this frame alone decided, 0 for lack of comparisons, while the returned
    // -1 comes from the change that is being held.
    EXPECT_EQ(detector->comparisons(), 0);
    EXPECT_EQ(detector->lastResult(), 0);
    // An accepted frame outside the active phase ends it.
    EXPECT_EQ(Feed(detector.get(), TwoEyes(), At120(42), 0), 0) << c.name;
    EXPECT_FALSE(detector->sticky());
  }
}

// The first frame shows the face at rest and the second shows it shifted, with the old positions
// passed in. Shifts of 9 and -6 are followed in full, a shift of 3 is left alone, and nothing
// moves when the correction is off.
TEST(EyeDetectorTest, EyePositionsFollowTheFace) {
  struct Case {
    int shift;
    bool enabled;
    float moved;
  } cases[] = {{0, true, 0}, {3, true, 0}, {9, true, 9}, {-6, true, -6}, {9, false, 0}};
  for (const Case& c : cases) {
    // Built anew in each pass, so the flag is back at its old value before the next case sets its
    // own.
    const CorrectionSwitch correction(c.enabled);
    auto detector = std::make_unique<CEyeDetector>();
    Feed(detector.get(), TwoEyes(), At120(0), 1);
    Eyes eyes;
    const Frame moved = TwoEyes(0, c.shift);
    // Called directly and not through Feed, because the result to check is what Detect writes into
    // the positions.
    detector->Detect(moved.pixels.data(), 0, kWidth, kHeight, 0, eyes.v, At120(1), 1);
    const Eyes before;
    EXPECT_FLOAT_EQ(eyes.v[0], before.v[0] + c.moved) << c.shift;
    EXPECT_FLOAT_EQ(eyes.v[2], before.v[2] + c.moved) << c.shift;
    EXPECT_FLOAT_EQ(eyes.v[1], before.v[1]) << c.shift;
    EXPECT_FLOAT_EQ(eyes.v[3], before.v[3]) << c.shift;
  }
}

TEST(EyeDetectorTest, ClipEdgeValueOnAMap) {
  uint8_t map[2][4] = {{0, 5, 10, 19}, {20, 21, 30, 255}};
  // The last two arguments are the upper bound 20 and the lower bound 10. Values below 10 become
  // 0, values above 20 become 20, and both bounds themselves stay: 5 gives 0, 10 stays 10, 21
  // gives 20.
  CEyeDetector::ClipEdgeValue(&map[0][0], 4, 2, 20, 10);
  const uint8_t expected[2][4] = {{0, 0, 10, 19}, {20, 20, 20, 20}};
  EXPECT_EQ(std::memcmp(map, expected, sizeof(map)), 0);
  uint8_t untouched[3] = {1, 2, 3};
  CEyeDetector::ClipEdgeValue(untouched, 2, 1, 0, 0);  // only the first row's two bytes
  EXPECT_EQ(untouched[0], 0);
  EXPECT_EQ(untouched[2], 3);
}

TEST(EyeDetectorTest, HalfResolutionMapsAreBuiltOnce) {
  auto detector = std::make_unique<CEyeDetector>();
  Feed(detector.get(), Stripes(60), 0, 0);
  // Clips record 0 in place, so the gradients of 60 become 25 in the full map, and then builds the
  // half map from 2 x 2 blocks with the fraction dropped: 50 / 4 = 12.
  detector->ClipEdgeValue(0, 25, 15);
  const CEyeDetector::FrameRecord& r = detector->record(0);
  EXPECT_TRUE(r.halfBuilt);
  EXPECT_EQ(r.edges[0][9], 25);
  // Columns 8, 9 hold 0 and 25; columns 12, 13 hold 0 and 25: every such block is 50 / 4.
  EXPECT_EQ(r.halfEdges[0][4], 12);
  EXPECT_EQ(r.halfEdges[0][6], 12);
  EXPECT_EQ(r.halfEdges[0][5], 0);
  EXPECT_EQ(r.halfEdges[0][15 * 36 + 4], 6);  // the last row pairs 25 with the empty row 31
  // Once the half map exists, a second call with other bounds must change neither map; otherwise
  // the 25 would fall to 5.
  detector->ClipEdgeValue(0, 5, 1);
  EXPECT_EQ(r.edges[0][9], 25);
  EXPECT_EQ(r.halfEdges[0][4], 12);
  detector->ClipEdgeValue(CEyeDetector::kRingSize, 5, 1);  // no such record: ignored
  detector->ClipEdgeValue(-1, 5, 1);
}

TEST(EyeDetectorTest, DisplayLayout) {
  auto detector = std::make_unique<CEyeDetector>();
  EXPECT_EQ(detector->screenX(0, 0), 100);
  // The first index is the row and the second the column: 14 columns of 35 pixels from 100 give
  // 590. Rows lie 50 pixels apart.
  EXPECT_EQ(detector->screenX(2, 14), 590);
  EXPECT_EQ(detector->screenY(0, 3), 1050);
  EXPECT_EQ(detector->screenY(1, 3), 1100);
  EXPECT_EQ(detector->screenY(2, 3), 1150);
  EXPECT_EQ(detector->status(1, 14), CEyeDetector::kEmpty);
  EXPECT_EQ(detector->Final(), 0);
  EXPECT_GT(sizeof(CEyeDetector), 1700000u);
}

TEST(EyeDetectorDrawingTest, WriteBufferEnlargesInPlace) {
  const uint32_t src[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
  std::vector<uint32_t> canvas(12 * 8, 0xdeadbeefu);
  // The 2 x 2 source is drawn at (3, 2) with scale 2 into a canvas 12 pixels wide, so it covers
  // columns 3 to 6 and rows 2 to 5.
  writeBufferToImage(src, 3, 2, 2, 2, canvas.data(), 12, 0, 2);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 3 && x < 7 && y >= 2 && y < 6;
      // Integer division finds the source pixel of an enlarged one: canvas pixel (5, 4) gives row
      // 1 and column 1, so src[3].
      const uint32_t expected = inside ? src[((y - 2) / 2) * 2 + (x - 3) / 2] : 0xdeadbeefu;
      EXPECT_EQ(canvas[y * 12 + x], expected) << x << "," << y;
    }
  }
  // No scale, or one whose enlarged size no int can count: nothing is drawn.
  writeBufferToImage(src, 0, 0, 2, 2, canvas.data(), 12, 0, 0);
  writeBufferToImage(src, 0, 0, 2, 2, canvas.data(), 12, 0, 1 << 30);
  drawMonochromeImage(reinterpret_cast<const uint8_t*>(src), 0, 0, 2, 2, canvas.data(), 12, 0,
                      1 << 30, 1.0f);
  // The refused calls were aimed at the corner (0, 0), so this is the first pixel they would have
  // overwritten.
  EXPECT_EQ(canvas[0], 0xdeadbeefu);
}

TEST(EyeDetectorDrawingTest, MonochromeImageWithGain) {
  const uint8_t src[4] = {0, 10, 100, 200};
  std::vector<uint32_t> canvas(8 * 8, 0u);
  // Scale 3 from (1, 1) covers columns and rows 1 to 6, which is why the corners (0, 0) and (7, 7)
  // must stay 0. A grey of 0 is still written as opaque black and so differs from an untouched
  // pixel.
  drawMonochromeImage(src, 1, 1, 2, 2, canvas.data(), 8, 0, 3, 2.0f);
  EXPECT_EQ(canvas[1 * 8 + 1], 0xff000000u);
  EXPECT_EQ(canvas[3 * 8 + 6], 0xff141414u);  // 10 * 2
  EXPECT_EQ(canvas[6 * 8 + 3], 0xffc8c8c8u);  // 100 * 2
  EXPECT_EQ(canvas[6 * 8 + 6], 0xffffffffu);  // 400: white
  EXPECT_EQ(canvas[0], 0u);
  EXPECT_EQ(canvas[7 * 8 + 7], 0u);
}

TEST(EyeDetectorDrawingTest, PixelAverage3) {
  // The factor multiplies the sum of the three values, byte by byte: (100 + 200 + 40) * 0.25 = 85.
  EXPECT_EQ(pixelAverage3(0x64646464u, 0xc8c8c8c8u, 0x28282828u, 0.25f), 0x55555555u);  // 85
  // 200 + 100 + 50 = 350 saturates at 255 and carries nothing into the next byte.
  EXPECT_EQ(pixelAverage3(0x000000c8u, 0x00000064u, 0x00000032u, 1.0f), 0x000000ffu);
  EXPECT_EQ(pixelAverage3(0x0a000000u, 0x14000000u, 0x1f000000u, 0.5f), 0x1e000000u);  // 30.5
}

// The quotient a / b may lie between r and 1 / r, ends included: for r = 0.8 that is 0.8 to 1.25,
// so 8 and 12.5 against 10 pass while 7.9 and 12.6 do not. A value of zero or below is not
// reported as outside.
TEST(EyeDetectorDrawingTest, OutsideTheRatio) {
  struct Case {
    float a, b, r;
    bool outside;
  } cases[] = {
      {10, 10, 0.8f, false}, {8, 10, 0.8f, false},  {7.9f, 10, 0.8f, true},
      {12.5f, 10, 0.8f, false}, {12.6f, 10, 0.8f, true}, {0, 10, 0.8f, false},
      {10, -1, 0.8f, false},  {1000, 1, 0.7f, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outsideTheRatio(c.a, c.b, c.r), c.outside) << c.a << "/" << c.b;
  }
}

}  // namespace eye_detector_test
