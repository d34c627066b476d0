// The flash-reflection detector R on synthetic frames: a scene of flat random tiles is the frame
// before the flash, and flash frames brighten chosen areas of its blue channel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "2das/Orvi2DASDetectorR.h"

namespace {

constexpr int kRWidth = 320;
constexpr int kRHeight = 240;
// The eyes are 60 pixels apart and a block is a fifth of that, 12 pixels. Moving either eye
// changes the block size, the grid and the eye rectangles, so the constants below and the expected
// counts have to change with it.
const FR_FacePoint kRLeftEye = {130, 100};
const FR_FacePoint kRRightEye = {190, 100};
// With these eyes and the face box below: blocks of 12 pixels, the grid (70, 34)-(250, 226).
constexpr int kRBlock = 12;
// The grid spans 180 by 192 pixels, so it has 15 columns and 16 rows. These constants are worked
// out by hand from the eyes and from the default face box in RFrame, and they do not follow a
// change to either.
constexpr int kRGridLeft = 70;
constexpr int kRGridTop = 34;

// Detectors are given back through Release() and not with delete, because the interface counts
// references. As the deleter of RPtr this drops the reference that CreateInstance handed out.
struct RRelease {
  void operator()(IOrvi2DASDetector* detector) const { detector->Release(); }
};
using RPtr = std::unique_ptr<IOrvi2DASDetector, RRelease>;

// Smoothed noise, equalised to 30..150: structure of about 20 pixels, so that the coarse steps of
// the alignment find the right neighbourhood and the fine steps the exact shift.
cv::Mat RTexture(int width, int height, uint64_t seed) {
  // The seed fixes the whole picture: two calls with the same size and seed give identical pixels.
  // FrameOfAnotherSizeBecomesTheReference builds its reference and its lit frame separately and
  // depends on this.
  cv::RNG rng(seed);
  cv::Mat noise(height, width, CV_32F);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0f, 255.0f);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 8.0);
  cv::Mat texture;
  // Blurring pulls the noise towards its mean, so the range is stretched again before the
  // conversion to 8 bits, which equalizeHist needs as input.
  cv::normalize(noise, texture, 0.0, 255.0, cv::NORM_MINMAX, CV_8U);
  cv::equalizeHist(texture, texture);
  // Maps 0..255 to 30..150, for example 0 to 30 and 255 to 150. The headroom above 150 lets a
  // brightening of 60 end at 210 at most, so no pixel saturates and the lit area rises by the same
  // amount throughout.
  texture.convertTo(texture, CV_8U, 120.0 / 255.0, 30.0);
  return texture;
}

// 60 is bright enough everywhere in 30..150, and little enough not to outweigh the scene's
// structure when the alignment compares a lit frame with the reference.
cv::Mat RBrighten(const cv::Mat& blue, const cv::Rect& area, int amount = 60) {
  // Copying a cv::Mat shares its pixels, so without clone() the light would also be added to the
  // caller's picture, usually scene_, and reference and lit frame would become equal.
  cv::Mat lit = blue.clone();
  // The area is cut to the picture first, because taking a cv::Mat region that reaches past the
  // edge throws.
  lit(area & cv::Rect(0, 0, blue.cols, blue.rows)) += cv::Scalar(amount);
  return lit;
}

// The block rectangle of grid columns [c0, c1) and rows [r0, r1).
cv::Rect RBlocks(int c0, int r0, int c1, int r1) {
  // The end column and row are exclusive. RBlocks(1, 12, 14, 16) starts at x = 70 + 12 = 82 and y
  // = 34 + 144 = 178 and is 13 * 12 = 156 pixels wide and 4 * 12 = 48 high, ending at (238, 226),
  // the lower edge of the grid.
  return cv::Rect(kRGridLeft + c0 * kRBlock, kRGridTop + r0 * kRBlock, (c1 - c0) * kRBlock,
                  (r1 - r0) * kRBlock);
}

// Columns 1 to 13 and rows 12 to 15 of the grid: 52 blocks below the eyes and below the rows
// that the alignment samples.
const cv::Rect kRLitArea = RBlocks(1, 12, 14, 16);
constexpr int kRLitBlocks = 52;

// One complete input for Detect: the pixels together with the structures that describe them. The
// image and config members hold raw pointers into the same object, so the frame has to outlive the
// call that uses it, and a test can change a member such as face or environment after construction
// and the detector will see it.
struct RFrame {
  cv::Mat pixels;
  FR_Image image{};
  FR_FaceInfo face{sizeof(FR_FaceInfo), 0.9f, 0, 80, 40, 240, 220, 0};
  FR_FaceLandmark landmark{};
  // The baseline of the environment values. Tests shift or replace single entries of a flash
  // frame, and the detector compares them with those of the reference frame.
  FR_2DASEnvironmentInfo environment{sizeof(FR_2DASEnvironmentInfo),
                                     {0.2f, 0.3f, 0.4f, 100.0f, 100.0f}};
  FR_2DASDetectConfig config{};

  // The blue channel is `blue`; red runs against it, so a detector reading the wrong channel
  // sees the flash darken the face.
  explicit RFrame(const cv::Mat& blue, uint32_t format = FR_PIXEL_FORMAT_BGRA,
                  FR_FacePoint eye0 = kRLeftEye, FR_FacePoint eye1 = kRRightEye) {
    const cv::Mat green(blue.size(), CV_8U, cv::Scalar(90));
    // Where blue gains 60, red loses 60. Reading red in place of blue would therefore find no
    // brightening, and the format test would fail.
    const cv::Mat red = cv::Scalar(255) - blue;
    const cv::Mat alpha(blue.size(), CV_8U, cv::Scalar(255));
    std::vector<cv::Mat> planes;
    const bool blueFirst = format == FR_PIXEL_FORMAT_BGRA || format == FR_PIXEL_FORMAT_BGR;
    planes = blueFirst ? std::vector<cv::Mat>{blue, green, red}
                       : std::vector<cv::Mat>{red, green, blue};
    // The four-channel formats get an opaque alpha plane last. The number of planes becomes the
    // channel count given in image, which has to fit the format or Detect refuses the frame.
    if (format == FR_PIXEL_FORMAT_BGRA || format == FR_PIXEL_FORMAT_RGBA) planes.push_back(alpha);
    cv::merge(planes, pixels);
    // Filled in after merge, which allocates the buffer. The image borrows that buffer, and the
    // stride is taken from the matrix, not computed from the width.
    image = {sizeof(FR_Image),
             pixels.data,
             static_cast<uint32_t>(pixels.cols),
             static_cast<uint32_t>(pixels.rows),
             static_cast<uint32_t>(pixels.step[0]),
             static_cast<uint32_t>(pixels.channels()),
             format};
    landmark.size = sizeof(FR_FaceLandmark);
    // Five points are announced although just the first two, the eyes, are set; the others stay
    // zero. DetectArgumentChecks shows that two points are enough and one is refused.
    landmark.pointCount = 5;
    landmark.points[0] = eye0;
    landmark.points[1] = eye1;
    config.size = sizeof(FR_2DASDetectConfig);
    config.faceInfo = &face;
    config.faceLandmark = &landmark;
    config.environment = &environment;
  }
  // A copy would keep pointers to the face, landmark and environment of the frame it was copied
  // from, and would dangle once that frame is gone. Deleting the copy operations also leaves the
  // type without implicit moves.
  RFrame(const RFrame&) = delete;
  RFrame& operator=(const RFrame&) = delete;
};

// Gives each test a freshly initialised detector and a reference scene. Tests that loop over cases
// keep using the same detector and call Reset between passes, so what a pass sets or decides can
// matter to the next one unless Reset clears it.
class RDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IOrvi2DASDetector* made = nullptr;
    ASSERT_TRUE(Orvi2DASDetectorR::CreateInstance(&made));
    // Ownership passes to detector_ before Initialize is checked, so the detector is released even
    // when that assertion ends the set-up early.
    detector_.reset(made);
    FR_2DASDetectorConfig config{};
    config.size = sizeof(config);
    config.appDataPath = "data";
    ASSERT_EQ(detector_->Initialize(&config), 0);
    scene_ = RTexture(kRWidth, kRHeight, 47);
  }

  // The property is passed by address as a single byte. A failing ASSERT here leaves this helper
  // but not the calling test, which continues with the property unset.
  void SetByte(const char* key, uint8_t value) {
    ASSERT_EQ(detector_->SetProperty(key, &value, nullptr), 0);
  }
  int32_t GetInt(const char* key) {
    // -100 is neither a count nor the -1 that stands for "nothing measured yet", so a property
    // that was not written shows up in the comparison. EyeOffset starts from 7 for the same
    // reason, as its expected values are 0 and 1.
    int32_t value = -100;
    EXPECT_EQ(detector_->GetProperty(key, &value, nullptr), 0);
    return value;
  }
  uint8_t EyeOffset() {
    uint8_t value = 7;
    EXPECT_EQ(detector_->GetProperty("FR:2DAS:R:EOTH", &value, nullptr), 0);
    return value;
  }
  std::vector<FR_2DAS_Roi> Blocks(int32_t asked = 100000) {
    std::vector<FR_2DAS_Roi> blocks(static_cast<size_t>(std::max(asked, 0)));
    // The count goes both ways: it enters as the capacity of the array and returns as the number
    // of blocks filled in. The vector is then cut to that number, which is how an empty result is
    // recognised.
    int32_t count = asked;
    EXPECT_EQ(detector_->GetProperty("FR:2DAS:R:ROI", &count, blocks.data()), 0);
    blocks.resize(static_cast<size_t>(std::max(count, 0)));
    return blocks;
  }
  // Checks that Detect succeeds and returns its verdict: 1 for spoof, 2 for live when the L
  // property allows it, and 0 when there is no such answer. Calls expected to fail go to Detect
  // directly, since a non-zero status is a test failure here.
  int32_t Run(RFrame& frame) {
    int32_t verdict = -1;
    EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, &verdict), 0);
    return verdict;
  }
  // The reference frame with the flash off, then the flash on.
  void StartFlash(const cv::Mat& before, uint32_t format = FR_PIXEL_FORMAT_BGRA,
                  FR_FacePoint eye0 = kRLeftEye, FR_FacePoint eye1 = kRRightEye) {
    // The order matters: frames that arrive with the flash off become the reference, so this one
    // has to run before the property is set. The frame and its pixels are destroyed on return, so
    // later comparisons cannot lean on the caller's buffer.
    RFrame reference(before, format, eye0, eye1);
    EXPECT_EQ(Run(reference), 0);
    SetByte("FR:2DAS:R:FLASH", 1);
  }

  RPtr detector_;
  cv::Mat scene_;
};

TEST_F(RDetectorTest, BrightFlatPatchGivesSpoofInEveryFormat) {
  for (uint32_t format : {FR_PIXEL_FORMAT_BGRA, FR_PIXEL_FORMAT_RGBA, FR_PIXEL_FORMAT_BGR,
                          FR_PIXEL_FORMAT_RGB}) {
    SCOPED_TRACE(format);
    // A decided verdict is repeated for later frames, so without the reset the second format would
    // merely return the result of the first.
    ASSERT_EQ(detector_->Reset(0), 0);
    StartFlash(scene_, format);
    RFrame lit(RBrighten(scene_, kRLitArea), format);
    EXPECT_EQ(Run(lit), 1);
    EXPECT_EQ(GetInt("FR:2DAS:R:cC"), kRLitBlocks);
    // cC holds the count of the latest evaluated frame and 1stMCC that of the first flash frame.
    // After one flash frame they agree; ResetTypeSelectsTheBlocksNeeded shows them drifting apart.
    EXPECT_EQ(GetInt("FR:2DAS:R:1stMCC"), kRLitBlocks);
    EXPECT_EQ(EyeOffset(), 0);
    const std::vector<FR_2DAS_Roi> blocks = Blocks();
    ASSERT_EQ(blocks.size(), static_cast<size_t>(kRLitBlocks));
    for (const FR_2DAS_Roi& block : blocks) {
      EXPECT_EQ(block.right - block.left, kRBlock);
      EXPECT_EQ(block.bottom - block.top, kRBlock);
      // The blocks must lie on the grid and not just somewhere in the lit area: the first lit
      // column starts at x = 82, and (82 - 70) % 12 is 0.
      EXPECT_EQ((block.left - kRGridLeft) % kRBlock, 0);
      EXPECT_GE(block.top, kRGridTop + 12 * kRBlock);
      EXPECT_EQ(block.kind, Orvi2DASDetectorR::kBlockMarker);
    }
    // Decided: an unlit frame repeats the verdict without being looked at.
    RFrame unlit(scene_, format);
    EXPECT_EQ(Run(unlit), 1);
    EXPECT_EQ(GetInt("FR:2DAS:R:cC"), kRLitBlocks);
  }
}

TEST_F(RDetectorTest, NoBrightPixelGivesNoReflectionVerdict) {
  for (uint8_t liveAllowed : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(liveAllowed));
    ASSERT_EQ(detector_->Reset(0), 0);
    SetByte("FR:2DAS:R:L", liveAllowed);
    StartFlash(scene_);
    RFrame same(scene_);
    // Without a single bright block the face counts as live, but this is reported as 2 only if the
    // L property is on. Otherwise the result is 0, which looks like "undecided" although the test
    // is finished: the lit frame below no longer changes it.
    const int32_t live = liveAllowed != 0 ? 2 : 0;
    EXPECT_EQ(Run(same), live);
    EXPECT_EQ(GetInt("FR:2DAS:R:cC"), 0);
    EXPECT_TRUE(Blocks().empty());
    // Later frames repeat it, a lit one too.
    RFrame lit(RBrighten(scene_, kRLitArea));
    EXPECT_EQ(Run(lit), live);
    EXPECT_EQ(GetInt("FR:2DAS:R:cC"), 0);
    EXPECT_TRUE(Blocks().empty());
  }
}

// Frames in which no block of the grid lies on the frame: eyes 1 pixel apart give blocks of 0
// pixels; eyes 2500 pixels apart give blocks of 500 pixels, taller than a frame of 40 rows. No
// bright block can be found there, so the frame decides nothing and leaves the flash test as it
// was (a drift of the environment that would abort it included); the next measurable frame is
// judged on its own.
TEST_F(RDetectorTest, FramesWithoutABlockOnTheFrameLeaveTheTestUndecided) {
  struct Case {
    const char* name;
    int width, height;
    FR_FacePoint eye0, eye1;
  };
  // The distances are chosen around the division by 5: 1 / 5 gives blocks of 0 pixels and 2500 / 5
  // gives 500, against a frame height of 40.
  const Case cases[] = {
      {"eyes too close", kRWidth, kRHeight, {160, 100}, {161, 100}},
      {"blocks taller than the frame", 3000, 40, {250, 20}, {2750, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(detector_->Reset(0), 0);
    // With live verdicts allowed, mistaking "nothing could be measured" for "nothing brightened"
    // would return 2. The expected 0 tells the two apart.
    SetByte("FR:2DAS:R:L", 1);
    const bool usual = c.width == kRWidth && c.height == kRHeight;
    const cv::Mat scene = usual ? scene_ : RTexture(c.width, c.height, 21);
    // The default face box belongs to the 320 by 240 scene, so the wide frame gets a box covering
    // all of it. Its size of 3000 by 40 fits the 16-bit coordinates.
    FR_FaceInfo whole = {sizeof(FR_FaceInfo), 0.9f, 0, 0, 0, 0, 0, 0};
    whole.right = static_cast<int16_t>(c.width);
    whole.bottom = static_cast<int16_t>(c.height);
    if (usual) {
      StartFlash(scene_);
    } else {
      RFrame before(scene, FR_PIXEL_FORMAT_BGRA, c.eye0, c.eye1);
      before.face = whole;
      EXPECT_EQ(Run(before), 0);
      SetByte("FR:2DAS:R:FLASH", 1);
    }
    // The whole frame is lit, so if blocks could be placed there would be plenty of light to find.
    // The zero count is due to the geometry alone.
    RFrame unmeasurable(RBrighten(scene, cv::Rect(0, 0, c.width, c.height)), FR_PIXEL_FORMAT_BGRA,
                        c.eye0, c.eye1);
    if (!usual) unmeasurable.face = whole;
    EXPECT_EQ(Run(unmeasurable), 0);
    // A shift of 0.6 ends the flash test on a measurable frame, as
    // EnvironmentDriftAbortsTheFlashTest shows. Here it must have no effect, or the lit frame at
    // the end of the loop could not reach verdict 1.
    unmeasurable.environment.values[0] += 0.6f;
    EXPECT_EQ(Run(unmeasurable), 0);
    EXPECT_EQ(GetInt("FR:2DAS:R:cC"), 0);
    EXPECT_EQ(GetInt("FR:2DAS:R:1stMCC"), -1);
    EXPECT_EQ(EyeOffset(), 0);
    if (!usual) {
      // After the wide frames, a frame of the usual size does not match the stored reference. It
      // replaces it even though the flash is on, and the lit frame that follows is compared with
      // this one.
      RFrame reference(scene_);
      EXPECT_EQ(Run(reference), 0);
    }
    RFrame lit(RBrighten(scene_, kRLitArea));
    EXPECT_EQ(Run(lit), 1);
    EXPECT_EQ(GetInt("FR:2DAS:R:cC"), kRLitBlocks);
    EXPECT_EQ(GetInt("FR:2DAS:R:1stMCC"), kRLitBlocks);
  }
}

TEST_F(RDetectorTest, FlashOffFramesReplaceTheReference) {
  RFrame first(scene_);
  EXPECT_EQ(Run(first), 0);
  const cv::Mat lit = RBrighten(scene_, kRLitArea);
  RFrame second(lit);
  EXPECT_EQ(Run(second), 0);
  EXPECT_EQ(GetInt("FR:2DAS:R:cC"), 0);
  // -1 means that no flash frame has been measured. It turns into 0 below, once one has been
  // measured and no bright block was found.
  EXPECT_EQ(GetInt("FR:2DAS:R:1stMCC"), -1);
  SetByte("FR:2DAS:R:FLASH", 1);
  // Compared with the lit frame, which became the reference, nothing brightened.
  RFrame again(lit);
  EXPECT_EQ(Run(again), 0);
  EXPECT_EQ(GetInt("FR:2DAS:R:1stMCC"), 0);
}

TEST_F(RDetectorTest, FrameOfAnotherSizeBecomesTheReference) {
  StartFlash(scene_);
  // 304 by 240 pixels instead of 320 by 240. Such a frame cannot be compared pixel by pixel with
  // the reference, so it takes its place and leaves the first count at -1.
  RFrame smaller(RTexture(kRWidth - 16, kRHeight, 5));
  EXPECT_EQ(Run(smaller), 0);
  EXPECT_EQ(GetInt("FR:2DAS:R:1stMCC"), -1);
  // Same size and seed as the frame above, so the two differ in the lit area alone. That area ends
  // at x = 238 and still lies inside the narrower frame.
  RFrame lit(RBrighten(RTexture(kRWidth - 16, kRHeight, 5), kRLitArea));
  EXPECT_EQ(Run(lit), 1);
}

TEST_F(RDetectorTest, EnvironmentDriftAbortsTheFlashTest) {
  struct Case {
    float drift;
    bool aborts;
  };
  // The first environment value goes from 0.2 to about 0.7, which is tolerated, or to about 0.8,
  // which is not. The light is the same in both passes, so the drift alone makes the difference.
  for (const Case& c : {Case{0.5f, false}, Case{0.6f, true}}) {
    SCOPED_TRACE(c.drift);
    ASSERT_EQ(detector_->Reset(0), 0);
    StartFlash(scene_);
    RFrame lit(RBrighten(scene_, kRLitArea));
    lit.environment.values[0] += c.drift;
    EXPECT_EQ(Run(lit), c.aborts ? 0 : 1);
    EXPECT_EQ(GetInt("FR:2DAS:R:cC"), c.aborts ? 0 : kRLitBlocks);
    RFrame next(RBrighten(scene_, kRLitArea));
    EXPECT_EQ(Run(next), c.aborts ? 0 : 1);
    // The next frame has the normal environment and the same light, and would give 1 if the old
    // reference were still in use. Verdict 0 and a count of -1 show that the aborted test left
    // nothing to compare with.
    EXPECT_EQ(GetInt("FR:2DAS:R:cC"), c.aborts ? -1 : kRLitBlocks);
  }
}

TEST_F(RDetectorTest, OverExposureAndUnmeasurableEnvironmentAbort) {
  struct Case {
    int index;
    float value;
  };
  // Each case replaces one value: index 4 falls from 100 to 50, index 3 rises from 100 to 450, and
  // index 1 becomes NaN. NaN makes every ordered comparison false, so a plain "greater than the
  // limit" check would let it pass; it has to end the test all the same.
  for (const Case& c : {Case{4, 50.0f}, Case{3, 450.0f}, Case{1, NAN}}) {
    SCOPED_TRACE(c.index);
    ASSERT_EQ(detector_->Reset(0), 0);
    StartFlash(scene_);
    RFrame lit(RBrighten(scene_, kRLitArea));
    lit.environment.values[c.index] = c.value;
    EXPECT_EQ(Run(lit), 0);
    RFrame next(RBrighten(scene_, kRLitArea));
    EXPECT_EQ(Run(next), 0);
    EXPECT_EQ(GetInt("FR:2DAS:R:cC"), -1);
    EXPECT_EQ(GetInt("FR:2DAS:R:1stMCC"), -1);
  }
}

TEST_F(RDetectorTest, ResetTypeSelectsTheBlocksNeeded) {
  // 16 connected blocks: columns 1 to 8, rows 12 and 13.
  const cv::Mat lit = RBrighten(scene_, RBlocks(1, 12, 9, 14));
  struct Case {
    int32_t type;
    int32_t verdict;
  };
  // The order is part of the test. Type 12 asks for more than 16 blocks, and the 0 after it gives
  // the same result, while the 0 at the start accepts 16. So Reset(0) keeps the requirement chosen
  // before it, and types 11 and 10 bring the lower one back.
  const Case cases[] = {{0, 1}, {12, 0}, {0, 0}, {11, 1}, {12, 0}, {10, 1}, {5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(detector_->Reset(c.type), 0);
    StartFlash(scene_);
    RFrame frame(lit);
    EXPECT_EQ(Run(frame), c.verdict);
    EXPECT_EQ(GetInt("FR:2DAS:R:cC"), 16);
    if (c.verdict == 0) {
      // Undecided: the next flash frame is evaluated again.
      RFrame unlit(scene_);
      EXPECT_EQ(Run(unlit), 0);
      EXPECT_EQ(GetInt("FR:2DAS:R:cC"), 0);
      // The first count keeps the 16 blocks of the first flash frame while cC has already dropped
      // to 0 for the unlit one. That frame leaves the verdict at 0 too.
      EXPECT_EQ(GetInt("FR:2DAS:R:1stMCC"), 16);
    }
  }
}

TEST_F(RDetectorTest, ShiftedFlashFramesAreAlignedBack) {
  struct Case {
    int dx, dy;
    bool lit;
    int32_t verdict;
  };
  const Case cases[] = {{6, -4, false, 2}, {-13, 9, false, 2}, {6, -4, true, 1}, {0, 7, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    ASSERT_EQ(detector_->Reset(0), 0);
    // Allowing live verdicts makes the unlit cases strict: 2 requires that no block at all looks
    // brighter, so a shift that was not undone would show through the texture.
    SetByte("FR:2DAS:R:L", 1);
    StartFlash(scene_);
    // warpAffine applies this as a forward move: the scene pixel at (x, y) lands at (x + dx, y +
    // dy). With whole-pixel shifts and nearest-neighbour sampling the values are copied unchanged,
    // and the uncovered border repeats the edge pixels.
    const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, c.dx, 0, 1, c.dy);
    cv::Mat moved;
    cv::warpAffine(scene_, moved, move, scene_.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    // The light is added after the move, so it stays at the same place in the frame while the
    // scene beneath it has shifted.
    if (c.lit) moved = RBrighten(moved, kRLitArea);
    const FR_FacePoint eye0 = {static_cast<int16_t>(kRLeftEye.x + c.dx),
                               static_cast<int16_t>(kRLeftEye.y + c.dy)};
    const FR_FacePoint eye1 = {static_cast<int16_t>(kRRightEye.x + c.dx),
                               static_cast<int16_t>(kRRightEye.y + c.dy)};
    RFrame frame(moved, FR_PIXEL_FORMAT_BGRA, eye0, eye1);
    EXPECT_EQ(Run(frame), c.verdict);
    if (!c.lit) {
      EXPECT_EQ(GetInt("FR:2DAS:R:cC"), 0);
    }
    // The eyes moved by more than 10 pixels in all.
    EXPECT_EQ(EyeOffset(), 1);
  }
}

// The left eye right of the right eye is refused like a missing eye, before the detector looks
// at the frame: a reference or a flash frame with such eyes leaves the flash test as it was.
TEST_F(RDetectorTest, MirroredEyesAreRefused) {
  for (bool flash : {false, true}) {
    SCOPED_TRACE(flash);
    ASSERT_EQ(detector_->Reset(0), 0);
    StartFlash(scene_);
    // StartFlash leaves the flash on, so the first pass turns it off again and offers the mirrored
    // frame as a reference; the second offers it as a flash frame.
    SetByte("FR:2DAS:R:FLASH", flash ? 1 : 0);
    RFrame mirrored(RBrighten(scene_, kRLitArea), FR_PIXEL_FORMAT_BGRA, kRRightEye, kRLeftEye);
    int32_t verdict = -100;
    EXPECT_EQ(detector_->Detect(&mirrored.config, &mirrored.image, &verdict), -4);
    // The output still has its starting value, so a refused call does not write a verdict.
    EXPECT_EQ(verdict, -100);
    EXPECT_EQ(GetInt("FR:2DAS:R:1stMCC"), -1);
    SetByte("FR:2DAS:R:FLASH", 1);
    RFrame lit(RBrighten(scene_, kRLitArea));
    // The refused frame has the same light as this one. Had it become the reference, nothing would
    // have brightened and the verdict could not be 1.
    EXPECT_EQ(Run(lit), 1) << "the reference before the refused frame is kept";
    EXPECT_EQ(GetInt("FR:2DAS:R:cC"), kRLitBlocks);
  }
}

TEST_F(RDetectorTest, BrighteningAroundTheEyesIsNotCounted) {
  // The two eye rectangles of the usual eyes, (94, 88)-(154, 124) and (166, 88)-(226, 124), are
  // lit. The face box starts at row 100, so the alignment samples no lit row. With the eyes
  // elsewhere the same light makes two areas of 5 by 3 blocks.
  cv::Mat lit = RBrighten(scene_, cv::Rect(94, 88, 60, 36));
  lit = RBrighten(lit, cv::Rect(166, 88, 60, 36));
  struct Case {
    int16_t eyeRow;
    int32_t verdict, count;
  };
  // With the eyes on row 190 their rectangles start at row 178 and no longer cover the light at
  // rows 88 to 124. Each lit patch is 60 by 36 pixels, or 5 * 3 = 15 blocks. The patches are
  // separated by the column from x = 154 to 166, so the count is 15 and not 30: the largest area
  // counts, not the sum.
  for (const Case& c : {Case{100, 0, 0}, Case{190, 1, 15}}) {
    SCOPED_TRACE(c.eyeRow);
    ASSERT_EQ(detector_->Reset(0), 0);
    const FR_FacePoint eye0 = {kRLeftEye.x, c.eyeRow};
    const FR_FacePoint eye1 = {kRRightEye.x, c.eyeRow};
    {
      RFrame before(scene_, FR_PIXEL_FORMAT_BGRA, eye0, eye1);
      // The box top has to be the same in the reference and the flash frame, and low enough that
      // the alignment samples no lit row; otherwise the light itself would disturb the search for
      // the shift.
      before.face.top = 100;
      EXPECT_EQ(Run(before), 0);
    }
    SetByte("FR:2DAS:R:FLASH", 1);
    RFrame frame(lit, FR_PIXEL_FORMAT_BGRA, eye0, eye1);
    frame.face.top = 100;
    EXPECT_EQ(Run(frame), c.verdict);
    EXPECT_EQ(GetInt("FR:2DAS:R:cC"), c.count);
  }
}

TEST_F(RDetectorTest, ManySmallBlocksInOneAreaAreCounted) {
  // Eyes 10 pixels apart give blocks of 2 pixels: a grid of 600 by 450 blocks from (0, 0). The
  // lowest quarter of the frame, below the rows the alignment samples, is lit: one area of
  // 600 by 112 blocks.
  const cv::Mat big = RTexture(1200, 900, 11);
  const FR_FacePoint eye0 = {595, 300};
  const FR_FacePoint eye1 = {605, 300};
  const FR_FaceInfo whole = {sizeof(FR_FaceInfo), 0.9f, 0, 0, 0, 1200, 900, 0};
  {
    RFrame before(big, FR_PIXEL_FORMAT_BGR, eye0, eye1);
    before.face = whole;
    EXPECT_EQ(Run(before), 0);
  }
  SetByte("FR:2DAS:R:FLASH", 1);
  RFrame lit(RBrighten(big, cv::Rect(0, 676, 1200, 224)), FR_PIXEL_FORMAT_BGR, eye0, eye1);
  lit.face = whole;
  EXPECT_EQ(Run(lit), 1);
  // The median filter softens the first lit row, so blocks of the top row may miss.
  EXPECT_GE(GetInt("FR:2DAS:R:cC"), 600 * 111);
  EXPECT_LE(GetInt("FR:2DAS:R:cC"), 600 * 112);
  // A capacity far below the number of blocks found: the list must stop at five entries, with the
  // first one at the left edge of the frame.
  const std::vector<FR_2DAS_Roi> five = Blocks(5);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[0].left, 0);
  EXPECT_GE(five[0].top, 676);
  EXPECT_EQ(five[0].right, 2);
  EXPECT_EQ(five[0].bottom - five[0].top, 2);
}

// Breaks one input at a time and restores it before the next, so each status belongs to a single
// cause. The codes seen here are -4 for a missing or unsuitable argument, -7 for a wrong structure
// size and -8 for a detector that is not initialised.
TEST_F(RDetectorTest, DetectArgumentChecks) {
  RFrame frame(scene_);
  int32_t verdict = 0;
  EXPECT_EQ(detector_->Detect(nullptr, &frame.image, &verdict), -4);
  frame.config.size = 47;
  EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, &verdict), -7);
  frame.config.size = sizeof(FR_2DASDetectConfig);
  frame.landmark.size = 400;
  EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, &verdict), -7);
  frame.landmark.size = sizeof(FR_FaceLandmark);
  frame.landmark.pointCount = 1;
  EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, &verdict), -4);
  frame.landmark.pointCount = 2;
  EXPECT_EQ(detector_->Detect(&frame.config, nullptr, &verdict), -4);
  frame.image.size = 39;
  EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, &verdict), -7);
  frame.image.size = sizeof(FR_Image);
  void* data = frame.image.data;
  frame.image.data = nullptr;
  EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, &verdict), -4);
  frame.image.data = data;
  EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, nullptr), -4);
  frame.config.faceInfo = nullptr;
  EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, &verdict), -4);
  frame.config.faceInfo = &frame.face;
  frame.config.environment = nullptr;
  EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, &verdict), -4);
  frame.config.environment = &frame.environment;
  frame.config.faceLandmark = nullptr;
  EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, &verdict), -4);
  frame.config.faceLandmark = &frame.landmark;
  // Pixel formats: an unknown one, and channels that do not fit the format.
  frame.image.pixelFormat = 7;
  EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, &verdict), -4);
  // BGR means three channels while the frame carries four. The format is a known one, so it is the
  // mismatch that gets refused.
  frame.image.pixelFormat = FR_PIXEL_FORMAT_BGR;
  EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, &verdict), -4);
  frame.image.pixelFormat = FR_PIXEL_FORMAT_BGRA;
  // Success here also proves that every field changed above has been put back.
  EXPECT_EQ(detector_->Detect(&frame.config, &frame.image, &verdict), 0);
  // Not initialised comes first.
  ASSERT_EQ(detector_->Finalize(), 0);
  // All arguments are null, which alone would give -4. The -8 shows that the state is checked
  // before the arguments.
  EXPECT_EQ(detector_->Detect(nullptr, nullptr, nullptr), -8);
}

TEST_F(RDetectorTest, TinyFramesAndFacesOutsideTheFrameAreSafe) {
  struct Case {
    int width, height;
    FR_FaceInfo face;
    FR_FacePoint eye0, eye1;
  };
  // In order: a frame of 2 by 2 pixels with the eyes 1 pixel apart; face and eyes wholly outside
  // the frame; a box over the full 16-bit range with eyes 60000 pixels apart, a distance that no
  // longer fits in 16 bits; and a box whose right and bottom edges lie before left and top, with
  // both eyes on one point.
  const Case cases[] = {
      {2, 2, {sizeof(FR_FaceInfo), 0, 0, 0, 0, 2, 2, 0}, {0, 0}, {1, 1}},
      {kRWidth, kRHeight, {sizeof(FR_FaceInfo), 0, 0, 500, 500, 700, 700, 0}, {550, 550},
       {650, 550}},
      {kRWidth, kRHeight, {sizeof(FR_FaceInfo), 0, 0, -32768, -32768, 32767, 32767, 0},
       {-30000, 10}, {30000, 10}},
      {kRWidth, kRHeight, {sizeof(FR_FaceInfo), 0, 0, 200, 200, 100, 100, 0}, {130, 100},
       {130, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ASSERT_EQ(detector_->Reset(0), 0);
    const cv::Mat blue = RTexture(c.width, c.height, 3);
    RFrame before(blue, FR_PIXEL_FORMAT_BGRA, c.eye0, c.eye1);
    before.face = c.face;
    EXPECT_EQ(Run(before), 0);
    SetByte("FR:2DAS:R:FLASH", 1);
    RFrame lit(RBrighten(blue, cv::Rect(0, 0, c.width, c.height)), FR_PIXEL_FORMAT_BGRA, c.eye0,
               c.eye1);
    lit.face = c.face;
    const int32_t verdict = Run(lit);
    // The exact verdict is left open, since these shapes differ in whether any block can be
    // measured. What counts is that the calls succeed and that the result stays within the values
    // possible without live verdicts.
    EXPECT_TRUE(verdict == 0 || verdict == 1) << verdict;
  }
}

TEST_F(RDetectorTest, PropertyKeys) {
  uint8_t byte = 1;
  EXPECT_EQ(detector_->SetProperty(nullptr, &byte, nullptr), -4);
  EXPECT_EQ(detector_->SetProperty("FR:2DAS:R:FLASH", nullptr, nullptr), -4);
  // Keys work in one direction: cC can be read but not set, and FLASH, further down, can be set
  // but not read. A key with another detector's letter is refused as well.
  EXPECT_EQ(detector_->SetProperty("FR:2DAS:R:cC", &byte, nullptr), -4);
  int32_t value = 0;
  int32_t count = 3;
  FR_2DAS_Roi blocks[3] = {};
  EXPECT_EQ(detector_->GetProperty(nullptr, &value, nullptr), -4);
  EXPECT_EQ(detector_->GetProperty("FR:2DAS:R:cC", nullptr, nullptr), -4);
  EXPECT_EQ(detector_->GetProperty("FR:2DAS:R:ROI", &count, nullptr), -4);
  EXPECT_EQ(detector_->GetProperty("FR:2DAS:R:ROI", nullptr, blocks), -4);
  EXPECT_EQ(detector_->GetProperty("FR:2DAS:R:ROI", &count, blocks), 0);
  // The count went in as a capacity of 3 and comes back as 0, because no frame has been measured
  // yet.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(detector_->GetProperty("FR:2DAS:R:FLASH", &value, nullptr), -4);
  EXPECT_EQ(detector_->GetProperty("FR:2DAS:M:ROI", &count, blocks), -4);
  EXPECT_EQ(GetInt("FR:2DAS:R:1stMCC"), -1);

  FR_PerformanceStatus status{};
  status.size = sizeof(status);
  // Performance data is refused with -6 until profiling is switched on and a frame has run. The
  // structure size is checked even then, which gives -7 for 55.
  EXPECT_EQ(detector_->GetProperty("Performance", &status, nullptr), -6);
  status.size = 55;
  EXPECT_EQ(detector_->GetProperty("Performance", &status, nullptr), -7);
  SetByte("Profiling", 1);
  StartFlash(scene_);
  RFrame lit(RBrighten(scene_, kRLitArea));
  EXPECT_EQ(Run(lit), 1);
  status.size = sizeof(status);
  EXPECT_EQ(detector_->GetProperty("Performance", &status, nullptr), 0);
  EXPECT_EQ(status.size, sizeof(status));

  detector_->SetStatus(5);
  EXPECT_EQ(detector_->GetStatus(), 5);
  void* view = nullptr;
  EXPECT_TRUE(detector_->QueryInterface(1, &view));
  EXPECT_EQ(view, detector_.get());
  // Gives back the reference obtained through QueryInterface. The one held by detector_ remains,
  // so the detector can still be used on the next line and is released again when the fixture is
  // destroyed.
  detector_->Release();
  EXPECT_FALSE(detector_->QueryInterface(2, &view));
}

TEST(RDetectorInitTest, InitializeChecks) {
  IOrvi2DASDetector* made = nullptr;
  ASSERT_TRUE(Orvi2DASDetectorR::CreateInstance(&made));
  RPtr detector(made);
  EXPECT_FALSE(Orvi2DASDetectorR::CreateInstance(nullptr));
  FR_2DASDetectorConfig config{};
  EXPECT_EQ(detector->Initialize(nullptr), -4);
  config.size = 47;
  config.appDataPath = "data";
  EXPECT_EQ(detector->Initialize(&config), -7);
  config.size = sizeof(config);
  config.appDataPath = "";
  EXPECT_EQ(detector->Initialize(&config), -9);
  config.appDataPath = nullptr;
  EXPECT_EQ(detector->Initialize(&config), -9);
  config.appDataPath = "data";
  // The refused attempts above leave the object usable: the same detector still initialises once
  // the configuration is complete.
  EXPECT_EQ(detector->Initialize(&config), 0);
}

TEST(RDetectorHelpersTest, EyeRegionsAndGrid) {
  const FR_Rectangle bound = {0, 0, 320, 240};
  struct EyeCase {
    FR_FacePoint e0, e1;
    FR_Rectangle left, right;
  };
  // The rectangles scale with the horizontal eye distance d: 0.6 d outwards, 0.4 d towards the
  // other eye, 0.2 d above and 0.4 d below. For d = 60 the left eye at (130, 100) gets 130 - 36 =
  // 94, 100 - 12 = 88, 130 + 24 = 154 and 100 + 24 = 124. In the second case d is 300, giving 10 +
  // 120 = 130 before the clamping of the other edges.
  const EyeCase eyeCases[] = {
      {{130, 100}, {190, 100}, {94, 88, 154, 124}, {166, 88, 226, 124}},
      // Clamped into the bound.
      {{10, 5}, {310, 235}, {0, 0, 130, 125}, {190, 175, 320, 240}},
      // A distance below 5 gives empty rectangles.
      {{100, 100}, {104, 100}, {100, 100, 100, 100}, {104, 100, 104, 100}},
  };
  for (const EyeCase& c : eyeCases) {
    const Orvi2DASDetectorR::EyeRegions eyes = Orvi2DASDetectorR::GetEyesRegion(bound, c.e0, c.e1);
    EXPECT_EQ(eyes.left.left, c.left.left);
    EXPECT_EQ(eyes.left.top, c.left.top);
    EXPECT_EQ(eyes.left.right, c.left.right);
    EXPECT_EQ(eyes.left.bottom, c.left.bottom);
    EXPECT_EQ(eyes.right.left, c.right.left);
    EXPECT_EQ(eyes.right.top, c.right.top);
    EXPECT_EQ(eyes.right.right, c.right.right);
    EXPECT_EQ(eyes.right.bottom, c.right.bottom);
  }

  struct GridCase {
    int block;
    FR_Rectangle box, expected;
  };
  // The grid is laid out so that one block is centred on the midpoint of the eyes, here (154,
  // 94)-(166, 106), and grows from it in whole blocks past the box. Seven blocks to the left give
  // 154 - 84 = 70, and ten downwards give 106 + 120 = 226. Clamping to the bound can cut the outer
  // blocks, as in the second case.
  const GridCase gridCases[] = {
      {12, {80, 40, 240, 220}, {70, 34, 250, 226}},
      {12, {0, 0, 320, 240}, {0, 0, 320, 240}},
      // Outside the bound: returned as it is.
      {12, {400, 300, 500, 400}, {382, 286, 502, 406}},
  };
  for (const GridCase& c : gridCases) {
    const FR_Rectangle grid = Orvi2DASDetectorR::EnlargeFaceBoundingBox(
        {130, 100}, {190, 100}, c.block, c.box, bound);
    EXPECT_EQ(grid.left, c.expected.left);
    EXPECT_EQ(grid.top, c.expected.top);
    EXPECT_EQ(grid.right, c.expected.right);
    EXPECT_EQ(grid.bottom, c.expected.bottom);
  }
}

TEST(RDetectorHelpersTest, PointsAndRectangles) {
  const FR_Rectangle rect = {10, 20, 30, 40};
  struct Case {
    FR_FacePoint point;
    bool inside;
  };
  // Left and top edges belong to the rectangle, right and bottom do not: (29, 39) is the last
  // point inside. It follows that a rectangle of zero width contains nothing, not even a point on
  // its left edge.
  for (const Case& c : {Case{{10, 20}, true}, Case{{29, 39}, true}, Case{{30, 20}, false},
                        Case{{10, 40}, false}, Case{{9, 25}, false}}) {
    EXPECT_EQ(Orvi2DASDetectorR::PointInRect(rect, c.point), c.inside)
        << c.point.x << "," << c.point.y;
  }
  EXPECT_FALSE(Orvi2DASDetectorR::PointInRect({10, 20, 10, 40}, {10, 25}));
  const Orvi2DASDetectorR::EyeRegions eyes = {{0, 0, 5, 5}, {10, 0, 15, 5}};
  EXPECT_TRUE(Orvi2DASDetectorR::IsAroundEyes(eyes, {12, 2}));
  EXPECT_TRUE(Orvi2DASDetectorR::IsAroundEyes(eyes, {0, 0}));
  // The point lies between the two rectangles. Being near the eyes means being inside one of them,
  // not inside the box around both.
  EXPECT_FALSE(Orvi2DASDetectorR::IsAroundEyes(eyes, {7, 2}));

  FR_Rectangle a = {0, 0, 100, 100};
  // The first rectangle is overwritten with the overlap, so callers that still need the original
  // have to keep a copy.
  EXPECT_TRUE(Orvi2DASDetectorR::IntersectRect(&a, {50, -10, 200, 60}));
  EXPECT_EQ(a.left, 50);
  EXPECT_EQ(a.top, 0);
  EXPECT_EQ(a.right, 100);
  EXPECT_EQ(a.bottom, 60);
  FR_Rectangle b = {0, 0, 100, 100};
  // The two share just the edge x = 100, and with exclusive right edges that is no overlap.
  EXPECT_FALSE(Orvi2DASDetectorR::IntersectRect(&b, {100, 0, 200, 100}));
  EXPECT_EQ(b.right, 100);
}

TEST(RDetectorHelpersTest, ConnectedBlocks) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;  // '#' flagged, one text per row
    int largest;
  };
  // Neighbours across a corner count as connected: the chequer has 3 + 2 + 3 + 2 + 3 = 13 flagged
  // blocks that touch only diagonally, and all form one area. In "two areas" the square of 4 is
  // the largest beside areas of 2 and 1.
  const Case cases[] = {
      {"empty", {"...", "..."}, 0},
      {"single", {"...", ".#."}, 1},
      {"diagonal chequer", {"#.#.#", ".#.#.", "#.#.#", ".#.#.", "#.#.#"}, 13},
      {"two areas", {"##..#", "##..#", ".....", "#...."}, 4},
      {"ring", {"#####", "#...#", "#####"}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int rows = static_cast<int>(c.rows.size());
    const int columns = static_cast<int>(c.rows[0].size());
    Orvi2DASDetectorR::BlockTable flagged(columns, rows);
    for (int r = 0; r < rows; ++r) {
      for (int col = 0; col < columns; ++col) flagged.at(col, r) = c.rows[r][col] == '#';
    }
    // Shared by all calls of one scan. CountContinuousBlocks marks the blocks it has counted, so a
    // later start inside the same area returns 0; a fresh table for each start would count areas
    // repeatedly.
    Orvi2DASDetectorR::BlockTable visited(columns, rows);
    int largest = 0;
    int total = 0;
    for (int col = 0; col < columns; ++col) {
      for (int r = 0; r < rows; ++r) {
        const int area = Orvi2DASDetectorR::CountContinuousBlocks(flagged, &visited, col, r);
        largest = std::max(largest, area);
        total += area;
      }
    }
    EXPECT_EQ(largest, c.largest);
    int flaggedCount = 0;
    // The cells hold 0 or 1, so their sum is the number of flagged blocks. Comparing it with the
    // total catches blocks counted twice as well as blocks missed.
    for (uint8_t cell : flagged.cells) flaggedCount += cell;
    EXPECT_EQ(total, flaggedCount) << "every block is counted in one area only";
    // A start outside the table, on either side, counts as an empty area and needs no check by the
    // caller.
    EXPECT_EQ(Orvi2DASDetectorR::CountContinuousBlocks(flagged, &visited, -1, 0), 0);
    EXPECT_EQ(Orvi2DASDetectorR::CountContinuousBlocks(flagged, &visited, columns, 0), 0);
  }
  Orvi2DASDetectorR::BlockTable flagged(2, 2);
  Orvi2DASDetectorR::BlockTable wrong(3, 2);
  // The start block is flagged on purpose, so that the 0 returned below comes from the visited
  // table, which has the wrong size or is null, and not from an empty block.
  flagged.at(0, 0) = 1;
  EXPECT_EQ(Orvi2DASDetectorR::CountContinuousBlocks(flagged, &wrong, 0, 0), 0);
  EXPECT_EQ(Orvi2DASDetectorR::CountContinuousBlocks(flagged, nullptr, 0, 0), 0);
}

}  // namespace
