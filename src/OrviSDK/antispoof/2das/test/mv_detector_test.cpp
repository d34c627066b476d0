// The motion and blur detector MV on synthetic BGRA frames: a flat scene with sharp eye regions
// and textured patches in chosen rows of the block ring, which either move with the face (a
// photo carried around) or stay where they were (the background behind a live head).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "2das/CMVDetector.h"
#include "2das/Orvi2DASDetectorM.h"
#include "face_test/temp_dir.h"

namespace {

// Tests the motion and blur logic in two layers: CMVDetector fed with M_Param records, and
// Orvi2DASDetectorMV fed with client images. MvFrame draws a scene around a face centre, Rows
// chooses what each ring row shows, and RunAlternating moves the face to and fro and collects the
// answers: 1 for spoof, -1 for live, 0 for undecided. MvClientFrame wraps the same scene in the
// public records. A detector remembers earlier frames, so the order of frames is part of each
// test, and sequences start with a new detector. The blur settings are shared by the process and
// are put back by BlurSettings.
constexpr int kMvWidth = 640;
constexpr int kMvHeight = 480;
constexpr float kMvFaceWidth = 100.0f;  // scale 25
constexpr float kMvEyeDistance = 50.0f;
constexpr float kMvPiTest = 3.1415925f;
// Row directions in units of pi, measured counter-clockwise from the right. Row 0 has 0.5,
// straight above the face.
const float kRowDirection[11] = {0.5f, 0.375f, 0.25f, 0, 0, 1.75f, 1.25f, 1, 1, 0.75f, 0.625f};
// Corrections in radians, added to the direction after it has been multiplied by pi.
const float kRowOffset[11] = {0, 0, 0, 0.3f, -0.15f, 0.3f, -0.3f, 0.15f, -0.3f, 0, 0};
// Distances in units of the scale. Row 0 at 3.9 * 25 = 97.5 pixels above a centre of (300, 260)
// puts its patch corner at (284, 146).
const float kRowRadius[11] = {3.9f, 4.0f, 4.0f, 3.5f, 3.6f, 4.2f, 4.2f, 3.6f, 3.5f, 4.0f, 4.0f};

// Both textured kinds are drawn at places that follow the face. kMoves repeats the same noise in
// each frame, while kStays gets new noise per frame, so nothing the face carries along matches.
enum class RowKind { kFlat, kMoves, kStays };

// Restores the process-wide blur settings a test changes.
struct BlurSettings {
  // The members read the globals at construction, so the object must be created before a test
  // changes them.
  int cut = th_bd_cut_value, barrier = th_bd_cut_value_barrier;
  // A destructor restores the values even when a failed ASSERT leaves the test early.
  ~BlurSettings() { th_bd_cut_value = cut, th_bd_cut_value_barrier = barrier; }
};

void NoisePatch(cv::Mat& frame, int x, int y, int w, int h, unsigned seed) {
  const cv::Rect rect = cv::Rect(x, y, w, h) & cv::Rect(0, 0, frame.cols, frame.rows);
  if (rect.empty()) return;
  // The whole patch is generated first and only its visible part copied, so a patch cut off by the
  // frame edge keeps the same noise in the part that shows. With x = -10, for example, copying
  // starts at patch column 10.
  cv::Mat patch(h, w, CV_8UC4);
  // Seeding just before the fill makes the noise depend on the seed and size alone, not on earlier
  // random calls.
  cv::theRNG().state = seed;
  cv::randu(patch, 0, 256);
  patch(cv::Rect(rect.x - x, rect.y - y, rect.width, rect.height)).copyTo(frame(rect));
}

// One synthetic frame and its record.
struct MvFrame {
  cv::Mat pixels;  // may be a view with padded rows
  cv::Mat storage;
  M_Param param{};

  MvFrame(float centreX, float centreY, const std::vector<RowKind>& rows, unsigned frameSeed,
          int pad = 0, float angle = 0.0f) {
    // Rows are allocated as plain bytes so that `pad` can be any number of bytes; 36 gives rows of
    // 640 * 4 + 36 = 2596 bytes. `pixels` is only a view onto this buffer, which `storage` keeps
    // alive.
    storage = cv::Mat(kMvHeight, kMvWidth * 4 + pad, CV_8UC1, cv::Scalar(128));
    pixels = cv::Mat(kMvHeight, kMvWidth, CV_8UC4, storage.data, storage.step[0]);
    const float half = kMvEyeDistance / 2;
    // Image y grows downwards, so a positive angle lowers the first eye and raises the second. At
    // centre 300 with no tilt the eyes are at x = 275 and 325.
    const float eyes[2][2] = {{centreX - std::cos(angle) * half, centreY + std::sin(angle) * half},
                              {centreX + std::cos(angle) * half, centreY - std::sin(angle) * half}};
    // Sharp eye regions, carried with the face.
    for (const auto& eye : eyes) {
      // The seed 99 is the same in every frame, so the eye regions look identical wherever the
      // face stands.
      NoisePatch(pixels, static_cast<int>(eye[0]) - 15, static_cast<int>(eye[1]) - 8, 30, 16, 99);
    }
    const float scale = kMvFaceWidth * 0.25f;
    for (int r = 0; r < 11 && r < static_cast<int>(rows.size()); ++r) {
      if (rows[r] == RowKind::kFlat) continue;
      const float theta = kRowDirection[r] * kMvPiTest + kRowOffset[r];
      const float distance = kRowRadius[r] * scale;
      // Subtracting 16 turns the centre of the 32 x 32 patch into its top left corner.
      const int x = static_cast<int>(std::floor(centreX + std::cos(theta + angle) * distance - 16));
      const int y = static_cast<int>(std::floor(centreY - std::sin(theta + angle) * distance - 16));
      // Row 2 gets seed 1002 in every frame when it moves, but 302 in frame 3 when it stays. Frame
      // seeds should stay below 10 where both kinds are used, since 10 * 100 + r equals the moving
      // seed.
      const unsigned seed = rows[r] == RowKind::kMoves ? 1000 + r : frameSeed * 100 + r;
      NoisePatch(pixels, x, y, 32, 32, seed);
    }
    param.size = sizeof(M_Param);
    param.version = 1;
    // The record points into this frame's buffer and is valid only as long as that buffer lives.
    param.pixels = pixels.data;
    param.width = kMvWidth;
    param.height = kMvHeight;
    param.pitch = static_cast<int32_t>(pixels.step[0]);
    param.eye1X = eyes[0][0], param.eye1Y = eyes[0][1];
    param.eye2X = eyes[1][0], param.eye2Y = eyes[1][1];
    param.faceWidth = kMvFaceWidth;
  }
};

std::vector<RowKind> Rows(int moves, int stays) {
  // Rows far enough apart that their patches never reach a neighbour's blocks.
  const int order[11] = {0, 2, 4, 6, 8, 10, 5, 3, 1, 7, 9};
  std::vector<RowKind> rows(11, RowKind::kFlat);
  // The sum of `moves` and `stays` must not exceed 11. Rows(5, 4) makes rows 0, 2, 4, 6 and 8
  // move, rows 10, 5, 3 and 1 stay, and leaves 7 and 9 flat.
  for (int i = 0; i < moves + stays; ++i)
    rows[order[i]] = i < moves ? RowKind::kMoves : RowKind::kStays;
  return rows;
}

// Alternates the face between two places 20 pixels apart; the answers of every frame.
std::vector<int> RunAlternating(CMVDetector& mv, const std::vector<RowKind>& rows, int frames,
                                int pad = 0, float shift = 20.0f) {
  std::vector<int> answers;
  for (int i = 0; i < frames; ++i) {
    // Even turns stand at 300 and odd ones at 300 + shift. Seeds start at 1 and differ per frame,
    // which is what changes the kStays patches.
    MvFrame frame(300 + (i % 2) * shift, 260, rows, static_cast<unsigned>(i + 1), pad);
    answers.push_back(mv.Detect(&frame.param));
  }
  return answers;
}

// Looks at all 33 blocks, three to a row. Each textured row carries one patch, so the tests expect
// as many blocks in a state as rows drawn that way.
int CountState(const CMVDetector& mv, int state) {
  int count = 0;
  for (int r = 0; r < 11; ++r) {
    for (int b = 0; b < 3; ++b) count += mv.block(r, b).state == state;
  }
  return count;
}

TEST(MvDetectorTest, BadRecordsChangeNothing) {
  auto mv = std::make_unique<CMVDetector>();
  MvFrame frame(300, 260, Rows(11, 0), 1);
  M_Param wrongSize = frame.param;
  wrongSize.size = 79;
  M_Param wrongVersion = frame.param;
  wrongVersion.version = 2;
  EXPECT_EQ(mv->Detect(&wrongSize), 0);
  EXPECT_EQ(mv->Detect(&wrongVersion), 0);
  EXPECT_EQ(mv->Detect(nullptr), 0);
  // A good first frame also answers 0, so only the frame count shows that the three bad records
  // were turned away before changing anything.
  EXPECT_EQ(mv->frameCount(), 0);
  EXPECT_EQ(mv->Detect(&frame.param), 0);
  EXPECT_EQ(mv->frameCount(), 1);
}

// Four frames pass without a decision even though the face moves from the second one on; the fifth
// is the first that may answer.
TEST(MvDetectorTest, APictureCarriedWithTheFaceIsSpoofAfterTheFirstFourFrames) {
  auto mv = std::make_unique<CMVDetector>();
  const std::vector<int> answers = RunAlternating(*mv, Rows(11, 0), 6);
  EXPECT_EQ(answers, (std::vector<int>{0, 0, 0, 0, 1, 1}));
  EXPECT_TRUE(mv->compared());
  EXPECT_EQ(CountState(*mv, CMVDetector::kMovedWithFace), 11);
}

TEST(MvDetectorTest, AStillBackgroundIsLive) {
  auto mv = std::make_unique<CMVDetector>();
  const std::vector<int> answers = RunAlternating(*mv, Rows(0, 11), 6);
  EXPECT_EQ(answers, (std::vector<int>{0, 0, 0, 0, -1, -1}));
  EXPECT_EQ(CountState(*mv, CMVDetector::kStayed), 11);
}

TEST(MvDetectorTest, RowCountsDecide) {
  const struct {
    int moves, stays;
    std::vector<int> answers;  // frames 5 to 8
  } cases[] = {
      {5, 4, {1, 1, 1, 1}},  // five moved, four stayed: spoof
      {4, 4, {0, 0, 0, 0}},  // four and four: no decision
      {1, 3, {0, 0, 0, 0}},  // fewer than five rows
      {0, 4, {0, 0, 0, 0}},  // four stayed alone are fewer than five rows
  };
  for (const auto& c : cases) {
    auto mv = std::make_unique<CMVDetector>();
    // Eight frames give four answers after the warm-up, which also shows that an undecided result
    // stays undecided when repeated.
    std::vector<int> answers = RunAlternating(*mv, Rows(c.moves, c.stays), 8);
    EXPECT_EQ(CountState(*mv, CMVDetector::kMovedWithFace), c.moves);
    EXPECT_EQ(CountState(*mv, CMVDetector::kStayed), c.stays);
    EXPECT_EQ(std::vector<int>(answers.begin() + 4, answers.end()), c.answers)
        << c.moves << " moved, " << c.stays << " stayed";
  }
}

TEST(MvDetectorTest, FourStayedAndOneMovedIsLiveOnlyOnTheSecondDecision) {
  auto mv = std::make_unique<CMVDetector>();
  const std::vector<RowKind> rows = Rows(1, 4);
  // Four frames of the face standing still: nothing is compared.
  for (int i = 0; i < 4; ++i) {
    // The same place and seed give identical frames, which use up the four-frame warm-up without
    // any comparison.
    MvFrame still(300, 260, rows, 1);
    EXPECT_EQ(mv->Detect(&still.param), 0);
  }
  // The first comparison finds four rows stayed and one moved, enough rows but not yet an answer.
  // The same finding on the next move gives -1.
  MvFrame first(320, 260, rows, 2);
  EXPECT_EQ(mv->Detect(&first.param), 0);
  EXPECT_TRUE(mv->compared());
  MvFrame second(300, 260, rows, 3);
  EXPECT_EQ(mv->Detect(&second.param), -1);
}

TEST(MvDetectorTest, MovesOfEightPixelsAreNotCompared) {
  for (const float shift : {8.0f, 9.0f}) {
    auto mv = std::make_unique<CMVDetector>();
    RunAlternating(*mv, Rows(11, 0), 3, 0, shift);
    // The limit is exclusive: a move of exactly 8 pixels is skipped and 9 is compared. Three
    // frames contain two moves, hence two comparisons.
    EXPECT_EQ(mv->compared(), shift > 8.0f) << shift;
    EXPECT_EQ(mv->comparisons(), shift > 8.0f ? 2 : 0);
  }
}

TEST(MvDetectorTest, ATiltedEyeLineIsNeverCompared) {
  // The two angles, in radians, lie on either side of the 0.3 limit. The patches turn with the
  // eyes, so the tilt is the only thing that can stop the comparison.
  for (const float angle : {0.29f, 0.31f}) {
    auto mv = std::make_unique<CMVDetector>();
    for (int i = 0; i < 4; ++i) {
      MvFrame frame(300 + (i % 2) * 20, 260, Rows(11, 0), 1, 0, angle);
      mv->Detect(&frame.param);
    }
    EXPECT_EQ(mv->comparisons() > 0, angle < 0.3f) << angle;
  }
}

TEST(MvDetectorTest, CloseEyesCountAsBlurredAndRepeatTheVerdict) {
  auto mv = std::make_unique<CMVDetector>();
  RunAlternating(*mv, Rows(11, 0), 6);
  MvFrame close(300, 260, Rows(11, 0), 7);
  // Only the record is changed, not the pixels. The eyes are now 40 apart instead of 50, which is
  // enough to call the frame blurred and repeat the earlier 1.
  close.param.eye1X = 280, close.param.eye2X = 320;  // 40 pixels apart
  EXPECT_EQ(mv->Detect(&close.param), 1);
  EXPECT_TRUE(mv->blurFlag());
  EXPECT_FALSE(mv->compared());
}

TEST(MvDetectorTest, GlobalMotionRule) {
  // Anchor blocks: 0 left, 1 top-left corner, 2 to 4 along the top, 5 top-right corner, 6 right.
  const struct {
    // Taken together, the cases say that a top corner is enough by itself. A side block needs a
    // partner, such as the other side or a block along the top, and the three top blocks without a
    // side or corner don't count as camera motion.
    std::vector<int> moved;
    bool motion;
  } cases[] = {
      {{}, false},  {{5}, true},    {{0}, false},   {{0, 6}, true},
      {{2}, false}, {{2, 0}, true}, {{3, 6}, true}, {{4, 5}, true},
      {{6}, false}, {{1}, true},    {{1, 6}, true}, {{2, 3, 4}, false},
  };
  for (const auto& c : cases) {
    auto mv = std::make_unique<CMVDetector>();
    cv::Mat first(kMvHeight, kMvWidth, CV_8UC4, cv::Scalar(128, 128, 128, 0));
    cv::Mat second = first.clone();
    const int w = kMvWidth, h = kMvHeight;
    // The index is the anchor number given above. For 640 x 480 the side blocks start at y = 44
    // and the top ones at x = 144, 304 and 464.
    const int places[7][2] = {
        {0, h / 8 - 16},     {0, 0},      {w / 4 - 16, 0},     {w / 2 - 16, 0},
        {3 * w / 4 - 16, 0}, {w - 32, 0}, {w - 32, h / 8 - 16}};
    for (int i : c.moved) NoisePatch(second, places[i][0], places[i][1], 32, 32, 50 + i);
    // The first call has nothing to compare with and only supplies the reference, so the second
    // call gives the real answer.
    EXPECT_FALSE(mv->DetectGlobalMotion(first.data, w, h, static_cast<int>(first.step[0])));
    EXPECT_EQ(mv->DetectGlobalMotion(second.data, w, h, static_cast<int>(second.step[0])), c.motion)
        << ::testing::PrintToString(c.moved);
    // The variant that takes both frames as arguments must reach the same result without a
    // previous call.
    EXPECT_EQ(mv->DetectGlobalMotion_CurRef(second.data, first.data, w, h,
                                            static_cast<int>(first.step[0])),
              c.motion);
  }
}

TEST(MvDetectorTest, CameraMotionRepeatsTheLastAnswer) {
  auto mv = std::make_unique<CMVDetector>();
  RunAlternating(*mv, Rows(11, 0), 6);
  MvFrame shaken(320, 260, Rows(0, 11), 7);
  // Fills the top right corner block, which by the rule tested above is enough for camera motion.
  // The answer must then be the old 1, although the ring now shows the pattern of a live face.
  NoisePatch(shaken.pixels, kMvWidth - 32, 0, 32, 32, 77);
  EXPECT_EQ(mv->Detect(&shaken.param), 1);
  EXPECT_TRUE(mv->globalMotionFlag());
  EXPECT_FALSE(mv->compared());
}

// Eye regions holding one vertical step of `contrast` grey levels.
M_Param StepEyes(cv::Mat& frame, int contrast) {
  // Assigning a new matrix can free the old buffer, so a record from an earlier call must not have
  // its pixels read after the next StepEyes on the same matrix.
  frame = cv::Mat(200, 300, CV_8UC4, cv::Scalar(100, 100, 100, 0));
  for (int eye : {100, 200}) {
    // The left edge of the bright area lies exactly on the eye's x. The contrast can go up to 155
    // before 100 + contrast is clipped at 255; the tests use at most 150.
    frame(cv::Rect(eye, 80, 20, 40)) =
        cv::Scalar(100 + contrast, 100 + contrast, 100 + contrast, 0);
  }
  M_Param p{};
  p.size = sizeof(M_Param);
  p.version = 1;
  p.pixels = frame.data;
  p.width = frame.cols;
  p.height = frame.rows;
  p.pitch = static_cast<int32_t>(frame.step[0]);
  p.eye1X = 100, p.eye1Y = 100, p.eye2X = 200, p.eye2Y = 100;
  p.faceWidth = 150;
  return p;
}

TEST(MvDetectorTest, BlurValuesAndTheKnee) {
  BlurSettings restore;
  // Set to -1 here, unlike the 3 in BlurBarrierAfterSharpFrames, so that the test concerns the
  // knee.
  th_bd_cut_value_barrier = -1;
  auto mv = std::make_unique<CMVDetector>();
  cv::Mat frame;
  // A flat eye region has no edges: value 15, blurred.
  M_Param flat = StepEyes(frame, 0);
  EXPECT_EQ(mv->DetectBlur(frame.data, 300, 200, flat.pitch, 100, 100, 200, 100), 1);
  EXPECT_EQ(mv->blurValue(), 15);
  // Eyes 40 apart, or a region leaving the frame: blurred.
  EXPECT_EQ(mv->DetectBlur(frame.data, 300, 200, flat.pitch, 100, 100, 140, 100), 1);
  EXPECT_EQ(mv->DetectBlur(frame.data, 300, 200, flat.pitch, 5, 100, 200, 100), 1);

  // Find step contrasts that give a sharp and a soft value below the immediate cut of 49.
  int sharpContrast = 0, softContrast = 0, sharp = 0, soft = 0;
  for (int contrast = 20; contrast <= 150; contrast += 2) {
    // A new detector for each contrast makes the value depend on this one frame and not on the
    // history of the scan.
    auto probe = std::make_unique<CMVDetector>();
    M_Param p = StepEyes(frame, contrast);
    probe->DetectBlur(frame.data, 300, 200, p.pitch, 100, 100, 200, 100);
    const int v = probe->blurValue();
    // Keeps the first contrast whose value falls in 23..27, while the next line keeps the last one
    // in 40..48. The two are thus at least 13 apart and both below 49, where the history decides.
    if (softContrast == 0 && v >= 23 && v <= 27) softContrast = contrast, soft = v;
    if (v >= 40 && v <= 48) sharpContrast = contrast, sharp = v;
  }
  ASSERT_GT(softContrast, 0);
  ASSERT_GT(sharpContrast, 0);
  // Ten sharp frames, then soft ones: the soft values fall below the knee and count as blurred.
  for (int i = 0; i < 10; ++i) {
    M_Param p = StepEyes(frame, sharpContrast);
    EXPECT_EQ(mv->DetectBlur(frame.data, 300, 200, p.pitch, 100, 100, 200, 100), 0) << i;
  }
  int lastSoft = -1;
  for (int i = 0; i < 10; ++i) {
    M_Param p = StepEyes(frame, softContrast);
    // Only the last of the ten answers is kept, so the test does not fix how many soft frames it
    // takes before they count as blurred.
    lastSoft = mv->DetectBlur(frame.data, 300, 200, p.pitch, 100, 100, 200, 100);
  }
  EXPECT_EQ(lastSoft, 1) << "sharp " << sharp << " soft " << soft;
  // One sharp frame directly after the soft ones is accepted again, so the blurred state does not
  // stick.
  M_Param p = StepEyes(frame, sharpContrast);
  EXPECT_EQ(mv->DetectBlur(frame.data, 300, 200, p.pitch, 100, 100, 200, 100), 0);
}

TEST(MvDetectorTest, BlurBarrierAfterSharpFrames) {
  BlurSettings restore;
  th_bd_cut_value_barrier = 3;
  auto mv = std::make_unique<CMVDetector>();
  cv::Mat frame;
  M_Param p = StepEyes(frame, 150);
  // Three frames match the barrier of 3. The check that follows makes sure that their value really
  // reaches the cut, since otherwise they would not count as sharp.
  for (int i = 0; i < 3; ++i) mv->DetectBlur(frame.data, 300, 200, p.pitch, 100, 100, 200, 100);
  ASSERT_GE(mv->blurValue(), th_bd_cut_value);
  // A value between 20 and the cut value is blurred once three sharp frames were seen.
  int contrast = 150;
  // Goes down from the strongest contrast and stops at the first value strictly between 20 and the
  // cut. If none is found, the loop ends at 0 and the ASSERT below reports it.
  for (; contrast > 0; contrast -= 2) {
    auto probe = std::make_unique<CMVDetector>();
    M_Param q = StepEyes(frame, contrast);
    probe->DetectBlur(frame.data, 300, 200, q.pitch, 100, 100, 200, 100);
    if (probe->blurValue() > 20 && probe->blurValue() < th_bd_cut_value) break;
  }
  ASSERT_GT(contrast, 0);
  M_Param q = StepEyes(frame, contrast);
  EXPECT_EQ(mv->DetectBlur(frame.data, 300, 200, q.pitch, 100, 100, 200, 100), 1);
}

TEST(MvDetectorTest, EnvironmentFlagAloneBlocksNothing) {
  auto mv = std::make_unique<CMVDetector>();
  // One value per frame, written to the first environment field alone. The face moves in each
  // frame, so a missing comparison on the third frame comes from the environment and not from a
  // face at rest.
  const float values[] = {0.0f, 0.0f, 0.5f, 0.4f};
  for (int i = 0; i < 4; ++i) {
    MvFrame frame(300 + (i % 2) * 20, 260, Rows(11, 0), 1);
    frame.param.environment[0] = values[i];
    mv->Detect(&frame.param);
    if (i == 2) {
      // Changed by 0.5 since the previous frame, and by more than 0.45 against the reference.
      EXPECT_TRUE(mv->environmentFlag());
      EXPECT_FALSE(mv->compared());
    }
  }
  // 0.4 against the reference's 0.0 is close enough; the flag still stands.
  EXPECT_TRUE(mv->environmentFlag());
  EXPECT_TRUE(mv->compared());
}

TEST(MvDetectorTest, FullResetForgetsTheReferences) {
  auto mv = std::make_unique<CMVDetector>();
  RunAlternating(*mv, Rows(11, 0), 4);
  // The four frames before this end at 320. Without the reset, the next face at 300 would be 20
  // pixels away and would be compared.
  mv->Reset(1);
  // The last remembered face stood at 320; this one moved away from it.
  MvFrame moved(300, 260, Rows(11, 0), 5);
  mv->Detect(&moved.param);
  EXPECT_FALSE(mv->compared());
  // The face at 300 has become the new reference, so going back to 320 is a move that can be
  // compared.
  MvFrame back(320, 260, Rows(11, 0), 6);
  mv->Detect(&back.param);
  EXPECT_TRUE(mv->compared());
}

TEST(MvDetectorTest, PaddedRowsGiveTheSameAnswers) {
  for (const auto& rows : {Rows(11, 0), Rows(0, 11), Rows(5, 4)}) {
    auto packed = std::make_unique<CMVDetector>();
    auto padded = std::make_unique<CMVDetector>();
    // Both runs use the same seeds and places and differ only in the 36 extra bytes per row, so
    // different answers would mean that the pitch was ignored somewhere.
    EXPECT_EQ(RunAlternating(*packed, rows, 7, 0), RunAlternating(*padded, rows, 7, 36));
    EXPECT_EQ(packed->blurValue(), padded->blurValue());
    EXPECT_EQ(CountState(*packed, CMVDetector::kMovedWithFace),
              CountState(*padded, CMVDetector::kMovedWithFace));
  }
}

// The detector object over client images.
struct MvClientFrame {
  MvFrame frame;
  FR_FaceInfo face{sizeof(FR_FaceInfo), 0.9f, 0, 250, 200, 350, 330, 0};
  FR_FaceLandmark landmark{};
  FR_FaceAttribute attribute{};
  FR_2DASEnvironmentInfo environment{sizeof(FR_2DASEnvironmentInfo), {0, 0, 0, 0, 0}};
  FR_2DASDetectConfig config{};
  cv::Mat converted;
  FR_Image image{};

  MvClientFrame(float centreX, const std::vector<RowKind>& rows, unsigned seed,
                uint32_t format = FR_PIXEL_FORMAT_BGR)
      : frame(centreX, 260, rows, seed) {
    landmark.size = sizeof(FR_FaceLandmark);
    landmark.pointCount = 5;
    // Landmarks are 16-bit integers. With centres of 300 and 320 the eyes fall on whole pixels, so
    // the cast loses nothing.
    landmark.points[0] = {static_cast<int16_t>(frame.param.eye1X), static_cast<int16_t>(260)};
    landmark.points[1] = {static_cast<int16_t>(frame.param.eye2X), static_cast<int16_t>(260)};
    attribute.size = sizeof(FR_FaceAttribute);
    config.size = sizeof(FR_2DASDetectConfig);
    // The configuration points at members of this object. A copied MvClientFrame therefore still
    // refers to the original's face, landmarks, attribute and environment.
    config.faceInfo = &face;
    config.faceLandmark = &landmark;
    config.faceAttribute = &attribute;
    config.environment = &environment;
    if (format == FR_PIXEL_FORMAT_BGRA) {
      // For BGRA this shares the frame's pixels without copying; the other formats get a converted
      // buffer of their own.
      converted = frame.pixels;
    } else {
      cv::cvtColor(frame.pixels, converted,
                   format == FR_PIXEL_FORMAT_BGR ? cv::COLOR_BGRA2BGR : cv::COLOR_BGRA2RGBA);
    }
    image = {sizeof(FR_Image),
             converted.data,
             kMvWidth,
             kMvHeight,
             static_cast<uint32_t>(converted.step[0]),
             static_cast<uint32_t>(converted.channels()),
             format};
  }
};

struct MvRelease {
  void operator()(IOrvi2DASDetector* detector) const { detector->Release(); }
};

std::unique_ptr<IOrvi2DASDetector, MvRelease> InitializedMv(const char* data) {
  IOrvi2DASDetector* made = nullptr;
  EXPECT_TRUE(Orvi2DASDetectorMV::CreateInstance(&made));
  FR_2DASDetectorConfig config{};
  config.size = sizeof(config);
  config.appDataPath = data;
  EXPECT_EQ(made->Initialize(&config), 0);
  return std::unique_ptr<IOrvi2DASDetector, MvRelease>(made);
}

// Runs the same scenes through the public interface in three pixel formats. Six frames get past
// the four-frame warm-up, and the answers 1 and -1 must come out as the spoof and live verdicts.
TEST(MvDetectorTest, DetectorTurnsAnswersIntoVerdicts) {
  face_test::TempDir data;
  const std::string folder = data.path().string();
  for (const uint32_t format : {FR_PIXEL_FORMAT_BGR, FR_PIXEL_FORMAT_BGRA, FR_PIXEL_FORMAT_RGBA}) {
    for (const bool spoof : {true, false}) {
      auto detector = InitializedMv(folder.c_str());
      int32_t verdict = -1;
      for (int i = 0; i < 6; ++i) {
        MvClientFrame frame(300 + (i % 2) * 20, spoof ? Rows(11, 0) : Rows(0, 11), i + 1, format);
        ASSERT_EQ(detector->Detect(&frame.config, &frame.image, &verdict), 0);
      }
      EXPECT_EQ(verdict, spoof ? FR_2DAS_VERDICT_SPOOF : FR_2DAS_VERDICT_LIVE) << format;
    }
  }
}

TEST(MvDetectorTest, DetectorArguments) {
  face_test::TempDir data;
  const std::string folder = data.path().string();
  IOrvi2DASDetector* raw = nullptr;
  ASSERT_TRUE(Orvi2DASDetectorMV::CreateInstance(&raw));
  std::unique_ptr<IOrvi2DASDetector, MvRelease> fresh(raw);
  int32_t verdict = 0;
  EXPECT_EQ(fresh->Detect(nullptr, nullptr, nullptr), -8);
  FR_2DASDetectorConfig config{};
  config.size = 47;
  EXPECT_EQ(fresh->Initialize(&config), -7);
  config.size = sizeof(config);
  // The size is now right, but appDataPath is still null from the zeroed record, which gives -9.
  EXPECT_EQ(fresh->Initialize(&config), -9);

  auto detector = InitializedMv(folder.c_str());
  MvClientFrame frame(300, Rows(11, 0), 1);
  // The copy's configuration can lose a pointer without touching `frame.config`, which is used
  // again below with faulty images.
  MvClientFrame missing = frame;
  missing.config.environment = nullptr;
  EXPECT_EQ(detector->Detect(&missing.config, &frame.image, &verdict), -4);
  missing = frame;
  missing.config.faceLandmark = nullptr;
  EXPECT_EQ(detector->Detect(&missing.config, &frame.image, &verdict), -4);
  FR_Image odd = frame.image;
  odd.pixelFormat = 9;
  EXPECT_EQ(detector->Detect(&frame.config, &odd, &verdict), -4);
  odd = frame.image;
  odd.size = 39;
  EXPECT_EQ(detector->Detect(&frame.config, &odd, &verdict), -7);
  EXPECT_EQ(detector->SetProperty("FR:2DAS:M:Unknown", &verdict, nullptr), -4);
}

TEST(MvDetectorTest, RegionListAndPerformance) {
  face_test::TempDir data;
  const std::string folder = data.path().string();
  auto detector = InitializedMv(folder.c_str());
  FR_PerformanceStatus performance{};
  performance.size = sizeof(performance);
  EXPECT_EQ(detector->GetProperty("Performance", &performance, nullptr), -6);
  uint8_t on = 1;
  // Must be switched on before the frames, because only frames detected with profiling on supply
  // the measurements read below.
  ASSERT_EQ(detector->SetProperty("Profiling", &on, nullptr), 0);
  int32_t verdict = 0;
  for (int i = 0; i < 6; ++i) {
    MvClientFrame frame(300 + (i % 2) * 20, Rows(11, 0), i + 1);
    ASSERT_EQ(detector->Detect(&frame.config, &frame.image, &verdict), 0);
  }
  EXPECT_EQ(detector->GetProperty("Performance", &performance, nullptr), 0);
  // A wrong size is refused even though measurements are now available.
  performance.size = 48;
  EXPECT_EQ(detector->GetProperty("Performance", &performance, nullptr), -7);

  FR_2DAS_Roi regions[60] = {};
  // On input this is the number of entries asked for. The reply is 48, which the 60 slots can
  // hold.
  int32_t count = 100;
  ASSERT_EQ(detector->GetProperty("FR:2DAS:M:ROI", &count, regions), 0);
  EXPECT_EQ(count, 48);
  // 33 blocks, the spoof box, then the three check boxes (all passed).
  int movedBlocks = 0;
  for (int i = 0; i < 33; ++i) {
    EXPECT_EQ(regions[i].right - regions[i].left, 32);
    // Kind 5 marks a block that moved with the face, and the same kind is used for the spoof box.
    // One patch per row gives 11 of the 33.
    movedBlocks += regions[i].kind == 5;
  }
  EXPECT_EQ(movedBlocks, 11);
  EXPECT_EQ(regions[33].kind, 5);
  EXPECT_EQ(regions[33].right - regions[33].left, 64);
  // The top is 328: 100 pixels below the eye line at 260, less 32, which is half the box's width
  // of 64.
  EXPECT_EQ(regions[33].top, 260 - 32 + 100);
  for (int i = 34; i < 37; ++i) EXPECT_EQ(regions[i].kind, 3) << i;
  // The used entries are 33 + 1 + 3 = 37, so index 37 is the first empty one.
  EXPECT_EQ(regions[37].kind, 0);
  EXPECT_EQ(regions[37].right, 0);

  // The sevens show whether anything was written: with a count of 0 the call succeeds and leaves
  // the array alone.
  FR_2DAS_Roi untouched[2] = {{7, 7, 7, 7, 7}, {7, 7, 7, 7, 7}};
  count = 0;
  ASSERT_EQ(detector->GetProperty("FR:2DAS:M:ROI", &count, untouched), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(untouched[0].kind, 7);
  // A null array is refused even though the count is still 0 and nothing would be written.
  EXPECT_EQ(detector->GetProperty("FR:2DAS:M:ROI", &count, nullptr), -4);
}

}  // namespace
