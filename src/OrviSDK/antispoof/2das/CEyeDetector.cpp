/*
 * Looks for change around the eyes across a run of frames and answers -1, 0 or 1 for each one.
 * Detect checks the eye positions, optionally steadies them against the frame before, samples a
 * patch around each eye, and stores its green gradient map in a ring of records. That map is then
 * compared with earlier records at most two seconds old, and Decide turns the scores into the
 * answer. History collection sets the clip bounds for the comparisons, the decision and the next
 * frame's position correction, so the order of steps in Detect matters. Counters and the sticky -1
 * outlive a frame; Reset clears them.
 */
#include "CEyeDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// When false, Detect uses the eye positions exactly as handed in, and the caller's array is not
// changed.
bool g_bEyePosCorrectionEnabled = true;
bool is_use_canny = false;

namespace {

constexpr int kEyePatchW = CEyeDetector::kPatchWidth;
constexpr int kEyePatchH = CEyeDetector::kPatchHeight;
constexpr int kEyeHalfW = CEyeDetector::kHalfWidth;
constexpr int kEyeHalfH = CEyeDetector::kHalfHeight;
constexpr int kEyeSide = CEyeDetector::kCorrectionSide;
// The gradient needs a right and a lower neighbour, so the last column and row have none.
constexpr int kEyeSideGradient = kEyeSide - 1;
constexpr int kEyeGreen = 1;  // byte of green in an RGBA pixel
// One more than the correction reach, so the 81 x 81 block starting 40 pixels before the eye stays
// inside the image: an accepted x is above 40, which puts the first column at 0 or later.
constexpr int kEyeWindowReach = 41;
constexpr int kEyeCorrectionReach = 40;
// Counted in cells of 3 pixels, so a jump of up to 33 pixels can be found. At the full shift 15 of
// the 26 cells on an axis still overlap.
constexpr int kEyeCorrectionShift = 11;
// Counted in pixels of the halved map, so 3 here is 6 pixels of the patch.
constexpr int kEyeAlignShift = 3;
constexpr int kEyeStrongGradient = 15;
constexpr int kEyeLargestKept = 288;
constexpr int kEyeHistoryMs = 2000;
constexpr float kEyeMinEyeDistance = 90.0f;
// In radians, about 15 degrees of head tilt.
constexpr float kEyeMaxAngle = 0.263f;
// Starting cost of the shift search. If no shift costs less, the result stays (0, 0).
constexpr double kEyeNoMatch = 1000000.0;

// Adding the ring size before the remainder keeps index 0 from going negative; it wraps to the
// last slot.
int EyePrev(int index) { return (index + CEyeDetector::kRingSize - 1) % CEyeDetector::kRingSize; }

// Earlier-or-equal and at most two seconds before; a record from the future is not history.
bool EyeWithinHistory(uint64_t earlier, uint64_t current) {
  // The order test must come first: the values are unsigned, so a later time subtracted from an
  // earlier one would wrap to a huge number.
  return earlier <= current && current - earlier <= kEyeHistoryMs;
}

// Takes the larger of the absolute steps to the right and lower pixel: centre 100, right 90, below
// 130 gives 30. Callers must stop one column and one row early.
int EyeGreenGradient(const uint8_t* patch, int width, int x, int y) {
  const uint8_t* p = patch + (y * width + x) * 4 + kEyeGreen;
  const int centre = p[0];
  return std::max(std::abs(p[4] - centre), std::abs(p[width * 4] - centre));
}

// Held to the image with one pixel to spare on the right and bottom, judged before any
// conversion so that no coordinate (NaN, huge) reaches an integer cast out of range.
bool EyeReachInside(float x, float y, float reach, int width, int height) {
  // A NaN makes each comparison false, so it is refused here too.
  return x - reach > -1.0f && y - reach > -1.0f && x + reach < static_cast<float>(width - 1) &&
         y + reach < static_cast<float>(height - 1);
}

bool EyeBoxInside(const CEyeDetector::Box& box, int width, int height) {
  return box.x0 >= 0 && box.y0 >= 0 && box.x1 < width - 1 && box.y1 < height - 1;
}

// 3 x 3 blocks of the 81 x 81 pixels at (x0, y0) into 27 x 27; each row of a block is averaged
// first, both steps truncating.
void EyeReduceBlocks(const uint8_t* image, int width, int x0, int y0, uint8_t* out) {
  // Averaging by rows is not the same as one mean over nine pixels: row sums 29, 30 and 31 give 9,
  // 10 and 10, then 29 / 3 = 9, where the direct mean would be 10.
  for (int by = 0; by < kEyeSide; ++by) {
    for (int bx = 0; bx < kEyeSide; ++bx) {
      for (int c = 0; c < 4; ++c) {
        int rows = 0;
        for (int r = 0; r < 3; ++r) {
          const uint8_t* p = image + ((static_cast<size_t>(y0) + by * 3 + r) * width + x0 +
                                      bx * 3) * 4 + c;
          rows += (p[0] + p[4] + p[8]) / 3;
        }
        out[(by * kEyeSide + bx) * 4 + c] = static_cast<uint8_t>(rows / 3);
      }
    }
  }
}

void EyeCorrectionGradient(const uint8_t* patch, int lower, uint8_t* map) {
  // The loops leave out the last row and column, so they must be zeroed here.
  std::memset(map, 0, kEyeSide * kEyeSide);
  for (int y = 0; y < kEyeSideGradient; ++y) {
    for (int x = 0; x < kEyeSideGradient; ++x) {
      const int g = EyeGreenGradient(patch, kEyeSide, x, y);
      // Steps below the bound become 0, so faint texture does not weigh in the shift search.
      map[y * kEyeSide + x] = static_cast<uint8_t>(g < lower ? 0 : g);
    }
  }
}

// The part of `a` that meets `b` shifted by (dx, dy), and that part of `b`.
void EyeOverlap(const cv::Mat& a, const cv::Mat& b, int dx, int dy, cv::Mat* partA,
                cv::Mat* partB) {
  // With dx = 2, column 0 of `a` is paired with column 2 of `b`; with dx = -2, column 2 of `a`
  // with column 0 of `b`. Both parts have the same size, which the difference needs.
  const int w = a.cols - std::abs(dx), h = a.rows - std::abs(dy);
  *partA = a(cv::Rect(std::max(0, -dx), std::max(0, -dy), w, h));
  *partB = b(cv::Rect(std::max(0, dx), std::max(0, dy), w, h));
}

// The shift of `previous` under `current` of least cost (dy outer, dx inner; a strictly lower
// cost wins). Cost is the sum of absolute differences, or its mean over the overlap.
void EyeBestShift(const cv::Mat& current, const cv::Mat& previous, int reach, bool mean,
                  int* bestDx, int* bestDy) {
  double best = kEyeNoMatch;
  *bestDx = 0;
  *bestDy = 0;
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      cv::Mat a, b;
      EyeOverlap(current, previous, dx, dy, &a, &b);
      double cost = cv::norm(a, b, cv::NORM_L1);
      // Overlaps shrink as the shift grows, from 26 x 26 cells to 15 x 15 in the position
      // correction. Dividing by the area keeps a large shift from winning merely by summing fewer
      // cells.
      if (mean) cost /= static_cast<double>(a.total());
      if (cost < best) {
        best = cost;
        *bestDx = dx;
        *bestDy = dy;
      }
    }
  }
}

// Blends the four pixels around (fx, fy) and truncates: halfway between 10 and 13 gives 11. The
// coordinates must not be negative, and a right and a lower neighbour must exist.
uint8_t EyeBilinear(const uint8_t* image, int width, float fx, float fy, int c) {
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  const float ax = fx - ix, ay = fy - iy;
  const uint8_t* p = image + (static_cast<size_t>(iy) * width + ix) * 4 + c;
  const uint8_t* q = p + static_cast<size_t>(width) * 4;
  const float top = (1 - ax) * p[0] + ax * p[4];
  const float bottom = (1 - ax) * q[0] + ax * q[4];
  return static_cast<uint8_t>((1 - ay) * top + ay * bottom);
}

void EyeResample(const uint8_t* image, int width, const CEyeDetector::Box& box, uint8_t* patch) {
  // The last sample falls one step short of x1 and y1. Together with the spare pixel demanded by
  // EyeBoxInside, this keeps the blend's neighbours in the image.
  const float stepX = static_cast<float>(box.x1 - box.x0) / kEyePatchW;
  const float stepY = static_cast<float>(box.y1 - box.y0) / kEyePatchH;
  for (int y = 0; y < kEyePatchH; ++y) {
    for (int x = 0; x < kEyePatchW; ++x) {
      const float fx = box.x0 + x * stepX, fy = box.y0 + y * stepY;
      for (int c = 0; c < 4; ++c) {
        patch[(y * kEyePatchW + x) * 4 + c] = EyeBilinear(image, width, fx, fy, c);
      }
    }
  }
}

// Sum of the `count` largest values of a histogram, taking them from the top.
int EyeSumOfLargest(const int* histogram, int count, int* out, int outSize) {
  // If the histogram holds fewer than `count` entries, all of them are summed. `out` may be null
  // when `outSize` is 0, and otherwise receives the values in descending order.
  int sum = 0, taken = 0;
  for (int v = 255; v >= 0 && taken < count; --v) {
    for (int k = 0; k < histogram[v] && taken < count; ++k) {
      if (taken < outSize) out[taken] = v;
      sum += v;
      ++taken;
    }
  }
  return sum;
}

// Inserts into a descending list of at most `capacity` values.
void EyeInsertDescending(int* list, int* count, int capacity, int value) {
  // When the list is full, the smallest value gives way: 35 put into 40, 30, 20 with capacity 3
  // leaves 40, 35, 30. A value not above the smallest is then dropped.
  int i = std::min(*count, capacity - 1);
  if (*count == capacity && value <= list[i]) return;
  while (i > 0 && list[i - 1] < value) {
    list[i] = list[i - 1];
    --i;
  }
  list[i] = value;
  *count = std::min(*count + 1, capacity);
}

// A value equal to the pivot counts as being on the lower side.
bool EyeSameSide(int a, int b, int pivot) { return (a > pivot) == (b > pivot); }

// Caps strong edges and erases weak ones. With hi 20 and lo 12, 40 becomes 20, 15 stays and 5
// becomes 0.
uint8_t EyeClipValue(int v, int hi, int lo) {
  if (v > hi) return static_cast<uint8_t>(std::clamp(hi, 0, 255));
  if (v < lo) return 0;
  return static_cast<uint8_t>(v);
}

void EyeHalveMap(const uint8_t* map, uint8_t* half) {
  for (int y = 0; y < kEyeHalfH; ++y) {
    for (int x = 0; x < kEyeHalfW; ++x) {
      const uint8_t* p = map + (y * 2) * kEyePatchW + x * 2;
      const int sum = p[0] + p[1] + p[kEyePatchW] + p[kEyePatchW + 1];
      half[y * kEyeHalfW + x] = static_cast<uint8_t>(sum / 4);
    }
  }
}

uint8_t EyeSaturate(float v) {
  // Written as a negation so that NaN also gives 0 and never reaches the integer cast.
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

// The enlarged size must be countable in int as well.
bool EyeDrawable(const void* src, const void* canvas, int width, int height, int scale) {
  constexpr int64_t kLimit = 1 << 30;
  return src != nullptr && canvas != nullptr && width > 0 && height > 0 && scale >= 1 &&
         static_cast<int64_t>(width) * scale < kLimit &&
         static_cast<int64_t>(height) * scale < kLimit;
}

}  // namespace

// The stride counts pixels, while OpenCV wants bytes, hence the factor 4 below. Position and room
// on the canvas are not checked, so the caller must make the enlarged image fit.
void writeBufferToImage(const uint32_t* src, int x, int y, int width, int height, uint32_t* canvas,
                        int canvasStride, int /*unused*/, int scale) {
  if (!EyeDrawable(src, canvas, width, height, scale)) return;
  const cv::Mat from(height, width, CV_8UC4, const_cast<uint32_t*>(src));
  // This header wraps the canvas memory. As its size and type already match the result, resize
  // writes straight into the canvas instead of allocating a new image.
  cv::Mat to(height * scale, width * scale, CV_8UC4,
             canvas + static_cast<size_t>(y) * canvasStride + x,
             static_cast<size_t>(canvasStride) * 4);
  // Nearest neighbour at an integer scale repeats every pixel exactly scale x scale times.
  cv::resize(from, to, to.size(), 0, 0, cv::INTER_NEAREST);
}

void drawMonochromeImage(const uint8_t* src, int x, int y, int width, int height,
                         uint32_t* canvas, int canvasStride, int /*unused*/, int scale,
                         float gain) {
  if (!EyeDrawable(src, canvas, width, height, scale)) return;
  for (int sy = 0; sy < height; ++sy) {
    for (int sx = 0; sx < width; ++sx) {
      // The gain can push a value past a byte, so it is capped: 70 at gain 4 would be 280 and is
      // drawn as 255.
      const uint32_t grey = EyeSaturate(src[sy * width + sx] * gain);
      const uint32_t pixel = grey | grey << 8 | grey << 16 | 0xff000000u;
      for (int r = 0; r < scale; ++r) {
        uint32_t* row = canvas + static_cast<size_t>(y + sy * scale + r) * canvasStride + x;
        std::fill(row + sx * scale, row + (sx + 1) * scale, pixel);
      }
    }
  }
}

// Each byte is the sum of the three inputs times the same weight, so a true average needs w = 1/3.
// Saturating each byte keeps a large sum from spilling into the next channel.
uint32_t pixelAverage3(uint32_t a, uint32_t b, uint32_t c, float w) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float mixed = w * ((a >> shift) & 0xff) + w * ((b >> shift) & 0xff) +
                        w * ((c >> shift) & 0xff);
    out |= static_cast<uint32_t>(EyeSaturate(mixed)) << shift;
  }
  return out;
}

// Symmetric in a and b: with r = 0.7, 60 against 100 is outside and so is 100 against 60, while 80
// against 100 is not. A value that is zero, negative or NaN cannot be judged and counts as not
// outside.
bool outsideTheRatio(float a, float b, float r) {
  if (!(a > 0.0f) || !(b > 0.0f)) return false;
  const float ratio = a / b;
  return ratio < r || ratio > 1.0f / r;
}

CEyeDetector::CEyeDetector() {
  Reset();
  for (int row = 0; row < kGridRows; ++row) {
    for (int column = 0; column < kGridColumns; ++column) {
      screenX_[row * kGridColumns + column] = 100 + column * 35;
      screenY_[row * kGridColumns + column] = 1050 + row * 50;
    }
  }
}

int CEyeDetector::Reset() {
  std::memset(patches_, 0, sizeof(patches_));
  std::memset(correction_, 0, sizeof(correction_));
  // Zeroing also marks each record as not valid, which is what stops the walks back through the
  // ring from using empty slots.
  std::memset(ring_, 0, sizeof(ring_));
  ringIndex_ = 0;
  sticky_ = false;
  firstActive_ = false;
  activeFlag_ = false;
  remainingActive_ = kActiveBudget;
  // Starting bounds, needed because the position correction reads the lower one before the first
  // history has been collected.
  lowerBound_ = 15;
  upperBound_ = 25;
  framesSeen_ = 0;
  rejectedFrames_ = 0;
  mediumChanges_ = 0;
  std::memset(boxes_, 0, sizeof(boxes_));
  ClearFrameResults();
  return 0;
}

int CEyeDetector::Final() { return 0; }

// Clears only what belongs to one frame. The ring, the clip bounds, the sticky flag and the
// running counters must survive, as later frames build on them.
void CEyeDetector::ClearFrameResults() {
  std::memset(strong_, 0, sizeof(strong_));
  strongCount_ = 0;
  std::memset(history_, 0, sizeof(history_));
  historyCount_ = 0;
  splitFound_ = false;
  splitIndex_ = 0;
  splitGap_ = 0;
  comparisons_ = 0;
  std::memset(scores_, 0, sizeof(scores_));
  changed_[0] = changed_[1] = false;
  result_ = 0;
  for (auto& row : grid_) std::fill(std::begin(row), std::end(row), static_cast<int>(kEmpty));
}

// The active phase ends after its budget; the first frame of a phase only seeds the tracking.
bool CEyeDetector::EnterFrame(int active) {
  bool isActive = active == 1;
  if (isActive) {
    if (!activeFlag_) firstActive_ = true;
    // The budget is shared by all active phases and refilled only by Reset. The count stops at -1,
    // so further active frames are treated as inactive without running it down further.
    if (remainingActive_ >= 0) --remainingActive_;
    if (remainingActive_ < 0) isActive = false;
  }
  activeFlag_ = isActive;
  ++framesSeen_;
  ClearFrameResults();
  return isActive;
}

// `eyes` holds x and y of one eye, then of the other, and may be corrected in place. Null or empty
// input returns 0 without counting as a frame; a frame that fails a position check returns 0 too,
// but has been counted and leaves the ring untouched.
int CEyeDetector::Detect(const uint32_t* pixels, int /*unused1*/, int width, int height,
                         int /*unused2*/, float* eyes, uint64_t timestamp, int active) {
  if (pixels == nullptr || eyes == nullptr || width <= 0 || height <= 0) return 0;
  const bool isActive = EnterFrame(active);
  for (int e = 0; e < 2; ++e) {
    if (!EyeReachInside(eyes[2 * e], eyes[2 * e + 1], kEyeWindowReach, width, height)) return 0;
  }
  const auto* image = reinterpret_cast<const uint8_t*>(pixels);
  if (isActive && g_bEyePosCorrectionEnabled) CorrectEyePositions(image, width, eyes);
  // Must follow the correction, which may have moved the eyes, and precede FillRecord, which
  // samples the boxes set here.
  if (!MeasureGeometry(eyes, width, height)) return 0;

  FrameRecord& current = ring_[ringIndex_];
  FillRecord(&current, image, width, eyes, timestamp);
  // Sets the history and the clip bounds that Rejected and the comparisons below rely on.
  CollectHistory(current);
  if (Rejected(current.edgeStrength)) {
    // The record slot is taken again by the next frame.
    ++rejectedFrames_;
  } else {
    current.valid = true;
    if (isActive) {
      CompareWithHistory(current);
    } else {
      sticky_ = false;
    }
    // Advance only after the comparisons, since they find the current record through ringIndex_.
    ringIndex_ = (ringIndex_ + 1) % kRingSize;
  }
  result_ = Decide();
  return sticky_ ? -1 : result_;
}

// Matches the gradient window at each handed-in eye position with that of the previous active
// frame. If the picture seems to have jumped inside the window, the eye position jumped, and it is
// moved back.
void CEyeDetector::CorrectEyePositions(const uint8_t* image, int width, float* eyes) {
  for (int e = 0; e < 2; ++e) {
    const int x0 = static_cast<int>(eyes[2 * e] - kEyeCorrectionReach);
    const int y0 = static_cast<int>(eyes[2 * e + 1] - kEyeCorrectionReach);
    EyeReduceBlocks(image, width, x0, y0, correction_[e].patch);
    EyeCorrectionGradient(correction_[e].patch, lowerBound_, correction_[e].gradient);
  }
  int shift[2][2] = {};
  bool moved = false;
  for (int e = 0; e < 2 && !firstActive_; ++e) {
    Correction& c = correction_[e];
    const cv::Mat now(kEyeSideGradient, kEyeSideGradient, CV_8UC1, c.gradient, kEyeSide);
    const cv::Mat before(kEyeSideGradient, kEyeSideGradient, CV_8UC1, c.previousGradient, kEyeSide);
    EyeBestShift(now, before, kEyeCorrectionShift, true, &shift[e][0], &shift[e][1]);
    // A shift of one cell is taken as no movement. Once either eye shifts by two cells or more on
    // an axis, both eyes are corrected, each by its own shift.
    moved = moved || std::abs(shift[e][0]) >= 2 || std::abs(shift[e][1]) >= 2;
  }
  firstActive_ = false;
  // What is kept is the window at the positions as handed in, not as corrected, so the next frame
  // is measured against these.
  for (Correction& c : correction_) {
    std::memcpy(c.previousPatch, c.patch, sizeof(c.patch));
    std::memcpy(c.previousGradient, c.gradient, sizeof(c.gradient));
  }
  if (!moved) return;
  for (int e = 0; e < 2; ++e) {
    // A cell is 3 pixels wide. If a position jumps 6 pixels to the right, the picture in its
    // window moves 2 cells left, the best dx is 2, and x is reduced by 6.
    eyes[2 * e] -= 3.0f * shift[e][0];
    eyes[2 * e + 1] -= 3.0f * shift[e][1];
  }
}

bool CEyeDetector::MeasureGeometry(const float* eyes, int width, int height) {
  const float dx = eyes[2] - eyes[0], dy = eyes[3] - eyes[1];
  const float d = std::sqrt(dx * dx + dy * dy);
  // The guard also avoids dividing by zero when both eyes have the same x.
  const float angle = eyes[2] > eyes[0] ? std::atan(dy / dx) : 0.0f;
  // The correction keeps the centres near their checked windows, so every value here is finite
  // and of the image's order.
  for (int e = 0; e < 2; ++e) {
    const float x = eyes[2 * e], y = eyes[2 * e + 1];
    // The box is 0.45 d wide and 0.2 d high around the eye. For an eye at (200, 300) and d = 100
    // it runs from 177 to 222 and from 290 to 310.
    boxes_[e] = {static_cast<int>(x - 0.45f * d / 2), static_cast<int>(y - 0.2f * d / 2),
                 static_cast<int>(x + 0.45f * d / 2), static_cast<int>(y + 0.2f * d / 2)};
    if (!EyeBoxInside(boxes_[e], width, height)) return false;
  }
  return d > kEyeMinEyeDistance && std::fabs(angle) <= kEyeMaxAngle;
}

void CEyeDetector::FillRecord(FrameRecord* record, const uint8_t* image, int width,
                              const float* eyes, uint64_t timestamp) {
  // The slot may still hold an old record once the ring has wrapped. Both flags must be cleared,
  // or ClipEdgeValue would keep the old halved maps.
  record->valid = false;
  record->halfBuilt = false;
  const float dx = eyes[2] - eyes[0], dy = eyes[3] - eyes[1];
  record->eyeDistance = std::sqrt(dx * dx + dy * dy);
  record->angle = eyes[2] > eyes[0] ? std::atan(dy / dx) : 0.0f;
  for (int e = 0; e < 2; ++e) {
    record->eyeX[e] = eyes[2 * e];
    record->eyeY[e] = eyes[2 * e + 1];
    EyeResample(image, width, boxes_[e], patches_[e]);
  }
  record->timestamp = timestamp;
  MeasureEdges(record);
}

// Both eyes go into the same histograms, so brightness, meanLargest and edgeStrength describe the
// pair rather than one eye.
void CEyeDetector::MeasureEdges(FrameRecord* record) {
  int histogram[256] = {};
  int strongHistogram[256] = {};
  long brightness = 0;
  for (int e = 0; e < 2; ++e) {
    uint8_t* map = record->edges[e];
    std::memset(map, 0, sizeof(record->edges[e]));
    record->edgeCount[e] = 0;
    for (int y = 0; y < kEyePatchH - 1; ++y) {
      for (int x = 0; x < kEyePatchW - 1; ++x) {
        const int g = EyeGreenGradient(patches_[e], kEyePatchW, x, y);
        brightness += patches_[e][(y * kEyePatchW + x) * 4 + kEyeGreen];
        ++histogram[g];
        if (g >= kEyeStrongGradient) ++strongHistogram[g];
        map[y * kEyePatchW + x] = static_cast<uint8_t>(g);
        record->edgeCount[e] += g != 0;
      }
    }
  }
  constexpr int kVisited = 2 * (kEyePatchW - 1) * (kEyePatchH - 1);
  record->brightness = static_cast<float>(brightness) / kVisited;
  const int largest = EyeSumOfLargest(histogram, kEyeLargestKept, nullptr, 0);
  // Mean of the 288 largest gradients, rounded: a sum of 5800 gives 20.
  record->meanLargest = static_cast<int>(static_cast<float>(largest) / kEyeLargestKept + 0.5f);
  EyeSumOfLargest(strongHistogram, kStrongMax, strong_, kStrongMax);
  int strongTotal = 0;
  for (int v : strongHistogram) strongTotal += v;
  strongCount_ = std::min(strongTotal, kStrongMax);
  if (strongCount_ == 0) {
    record->edgeStrength = kEyeStrongGradient;
  } else {
    // The fourth strongest gradient, or the weakest of fewer, so that one stray pixel does not set
    // the strength: 60, 55, 52, 48, 40 gives 48, and 60, 30 gives 30.
    record->edgeStrength = strong_[std::min(strongCount_, 4) - 1];
  }
}

// Bounded both ways: no record is read twice and the list never outgrows its buffer, whatever
// the frame rate.
void CEyeDetector::CollectHistory(const FrameRecord& current) {
  float sum = 0;
  int index = ringIndex_;
  for (int visited = 0; visited < kRingSize && historyCount_ < kHistoryMax; ++visited) {
    const FrameRecord& r = ring_[index];
    // The current record comes first and is not marked valid yet, so it skips this test. It is
    // thus counted in the mean, which keeps the division below from being by zero.
    if (visited > 0 && (!r.valid || !EyeWithinHistory(r.timestamp, current.timestamp))) break;
    EyeInsertDescending(history_, &historyCount_, kHistoryMax, r.edgeStrength);
    sum += static_cast<float>(r.meanLargest);
    index = EyePrev(index);
  }
  const float mean = sum / static_cast<float>(historyCount_);
  // A mean of 40 gives the bounds 12 and 20.
  lowerBound_ = static_cast<int>(std::floor(0.3f * mean + 0.5f));
  upperBound_ = static_cast<int>(std::floor(0.5f * mean + 0.5f));
}

// Looks for a clean break between a group of strong and a group of weak edge strengths.
void CEyeDetector::FindSplit() {
  const int n = historyCount_;
  const int* l = history_;
  float total = 0;
  for (int i = 0; i < n; ++i) total += static_cast<float>(l[i]);
  float top = static_cast<float>(l[0]);
  // k is the size of the strong group, at least two; the weak group keeps at least one value. Each
  // group's spread must be smaller than its distance to the other. For 45, 44, 43, 25, 24 the
  // widest gap is at k = 3: means 44 and 24.5, gap 18.5 + 19 = 37.5.
  for (int k = 2; k <= n - 1; ++k) {
    top += static_cast<float>(l[k - 1]);
    const float a = top / static_cast<float>(k);
    const float b = (total - top) / static_cast<float>(n - k);
    const float gapTop = std::max(l[0] - a, a - l[k - 1]);
    const float gapBottom = std::max(b - l[n - 1], l[k] - b);
    const float d1 = l[k - 1] - b, d2 = a - l[k];
    const float gap = d1 + d2;
    const bool best = !splitFound_ || gap > splitGap_;
    if (gapBottom < d1 && gapTop < d2 && a - b > 8 && gap > 10 && best) {
      splitFound_ = true;
      splitIndex_ = k;
      splitGap_ = gap;
    }
  }
}

bool CEyeDetector::Rejected(int strength) {
  // Also catches frames without any strong gradient, whose strength was set to 15.
  if (strength <= 20) return true;
  if (strength < 50 && historyCount_ > 4) FindSplit();
  // splitIndex_ points at the strongest value of the weak group. In the example of FindSplit that
  // is 25, so a frame of strength 25 is rejected and one of 43 is kept.
  return splitFound_ && strength <= history_[splitIndex_];
}

// Only frames taken under similar conditions are compared, so that tilt, blur, lighting or
// distance is not mistaken for a change at the eyes. The angle may differ by 0.08 radians, under 5
// degrees.
bool CEyeDetector::Comparable(const FrameRecord& earlier, const FrameRecord& current) const {
  if (std::fabs(earlier.angle - current.angle) > 0.08f) return false;
  if (splitFound_) {
    const int pivot = history_[splitIndex_];
    if (!EyeSameSide(earlier.edgeStrength, current.edgeStrength, pivot)) return false;
  } else if (outsideTheRatio(earlier.edgeStrength, current.edgeStrength, 0.7f)) {
    return false;
  }
  if (outsideTheRatio(earlier.meanLargest, current.meanLargest, 0.75f) ||
      outsideTheRatio(earlier.brightness, current.brightness, 0.6f) ||
      outsideTheRatio(earlier.eyeDistance, current.eyeDistance, 0.8f)) {
    return false;
  }
  const float dx = earlier.eyeX[0] - current.eyeX[0], dy = earlier.eyeY[0] - current.eyeY[0];
  return std::sqrt(dx * dx + dy * dy) <= 100.0f;
}

// Walks from the newest record backwards, so when the number of comparisons is limited the most
// recent frames are used.
void CEyeDetector::CompareWithHistory(const FrameRecord& current) {
  int index = ringIndex_;
  // The current record is never its own history: at most the other 299 are visited.
  for (int visited = 1; visited < kRingSize && comparisons_ < kMaxComparisons; ++visited) {
    index = EyePrev(index);
    const FrameRecord& earlier = ring_[index];
    if (!earlier.valid) continue;
    if (!EyeWithinHistory(earlier.timestamp, current.timestamp)) break;
    if (Comparable(earlier, current)) ComparePair(index);
  }
}

void CEyeDetector::ComparePair(int earlierIndex) {
  // Both records need their halved maps before the search. An earlier record that already has them
  // keeps the bounds of its first comparison.
  ClipEdgeValue(earlierIndex, upperBound_, lowerBound_);
  ClipEdgeValue(ringIndex_, upperBound_, lowerBound_);
  const int c = comparisons_++;
  for (int e = 0; e < 2; ++e) {
    const cv::Mat now(kEyeHalfH, kEyeHalfW, CV_8UC1, ring_[ringIndex_].halfEdges[e]);
    const cv::Mat before(kEyeHalfH, kEyeHalfW, CV_8UC1, ring_[earlierIndex].halfEdges[e]);
    int dx = 0, dy = 0;
    EyeBestShift(now, before, kEyeAlignShift, false, &dx, &dy);
    cv::Mat a, b;
    EyeOverlap(now, before, dx, dy, &a, &b);
    // These headers lend fixed buffers to OpenCV, which writes into them without allocating
    // because size and type already match.
    cv::Mat difference(a.rows, a.cols, CV_8UC1, difference_);
    cv::Mat band(a.rows, a.cols, CV_8UC1, band_);
    cv::absdiff(a, b, difference);
    const int differing = cv::countNonZero(difference);
    cv::inRange(difference, cv::Scalar(lowerBound_ + 1), cv::Scalar(upperBound_), band);
    const int inBand = cv::countNonZero(band);
    // Share of the differing pixels whose difference lies above the lower and up to the upper
    // bound. With 200 differing and 36 of them in the band the score is 0.18, a change. Identical
    // maps score 0 rather than dividing by zero.
    scores_[c][e] = differing == 0 ? 0.0f : static_cast<float>(inBand) / differing;
    const bool changed = scores_[c][e] > 0.15f;
    changed_[e] = changed_[e] || changed;
    grid_[e][c] = changed ? kChanged : kNoChange;
  }
}

// Each comparison counts by the lower score of the two eyes, so a change in one eye alone does not
// count. With the sharp limits, 0.18 and 0.09 make a medium change.
int CEyeDetector::Decide() {
  const bool sharp = upperBound_ > 20;
  const float first = sharp ? 0.15f : 0.18f;
  const float second = sharp ? 0.08f : 0.1f;
  const float third = sharp ? 0.06f : 0.075f;
  int strong = 0, medium = 0, weak = 0;
  for (int c = 0; c < comparisons_; ++c) {
    const float low = std::min(scores_[c][0], scores_[c][1]);
    if (low >= first) {
      ++strong;
    } else if (low >= second) {
      ++medium;
    } else if (low >= third) {
      ++weak;
    }
  }
  // Added up over frames, even when there are too few comparisons to decide. One medium change
  // rules out the answer 1 until Reset.
  mediumChanges_ += medium;
  const float n = static_cast<float>(comparisons_);
  if (comparisons_ <= 4) return 0;
  // With 9 comparisons, two strong and one medium are enough; with 8, any six changes; with 10,
  // six medium ones. The flag then keeps Detect at -1 for measured frames until an accepted
  // inactive frame or Reset.
  if ((strong > 1 && n / 3 <= strong + medium) || (3 * n / 4 <= weak + strong + medium) ||
      (6 * n / 10 <= medium)) {
    sticky_ = true;
    return -1;
  }
  // Both counts run since Reset, and EnterFrame has already counted this frame, so the divisor is
  // at least 1. 3 rejected frames out of 30 still allow the answer 1.
  const float rejectedShare = static_cast<float>(rejectedFrames_) / framesSeen_;
  return mediumChanges_ == 0 && rejectedShare <= 0.15f ? 1 : 0;
}

void CEyeDetector::ClipEdgeValue(uint8_t* map, int width, int height, int hi, int lo) {
  if (map == nullptr) return;
  for (int i = 0; i < width * height; ++i) map[i] = EyeClipValue(map[i], hi, lo);
}

void CEyeDetector::ClipEdgeValue(int record, int hi, int lo) {
  if (record < 0 || record >= kRingSize) return;
  FrameRecord& r = ring_[record];
  // The edge map is clipped in place and its original values are lost, so this must happen once
  // per record. Clipping comes before halving, so the averages are taken from clipped values.
  if (r.halfBuilt) return;
  for (int e = 0; e < 2; ++e) {
    ClipEdgeValue(r.edges[e], kEyePatchW, kEyePatchH, hi, lo);
    EyeHalveMap(r.edges[e], r.halfEdges[e]);
  }
  r.halfBuilt = true;
}
