/*
 * Judges whether the surroundings of a face move together with it from frame to frame: 1 when they
 * do, -1 when they repeatedly stay behind while the face moves, 0 while nothing is decided. Detect
 * takes one frame at a time and first checks it for motion of the whole picture and for blurred
 * eyes; a frame failing either check keeps the last answer. Otherwise the frame is paired with a
 * stored copy of similar head tilt, blocks around the face are measured in both, and Compare votes
 * on them and stores the frame as the new copy. Histories, counters and copies carry over between
 * calls, so frames must arrive in order.
 */
#include "CMVDetector.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "P3C4R.h"

// Sharpness from which DetectBlur counts a frame as sharp; once enough sharp frames were seen,
// anything below it is blurred.
int th_bd_cut_value = 30;
// Number of sharp frames that arms this fixed limit; -1 switches the rule off.
int th_bd_cut_value_barrier = 3;

namespace {

constexpr float kMvPi = 3.1415925f;
// Direction of each row of blocks as a multiple of pi, before the offset in radians is added: 0
// points right, 0.5 straight up, and 1.25 and 1.75 below the face.
constexpr float kMvDirectionFactor[CMVDetector::kRows] = {0.5f,  0.375f, 0.25f, 0.0f,  0.0f,  1.75f,
                                                          1.25f, 1.0f,   1.0f,  0.75f, 0.625f};
constexpr float kMvDirectionOffset[CMVDetector::kRows] = {0.0f,  0.0f,  0.0f,  0.3f, -0.15f, 0.3f,
                                                          -0.3f, 0.15f, -0.3f, 0.0f, 0.0f};
// Distance of a row from the point between the eyes, in units of the face scale; the block factors
// then push the second and third block further out.
constexpr float kMvRadiusFactor[CMVDetector::kRows] = {3.9f, 4.0f, 4.0f, 3.5f, 3.6f, 4.2f,
                                                       4.2f, 3.6f, 3.5f, 4.0f, 4.0f};
constexpr float kMvBlockFactor[CMVDetector::kBlocksPerRow] = {1.0f, 1.2f, 1.4f};
constexpr float kMvEnvironmentStep = 0.45f;
constexpr float kMvTexturedVariance = 100.0f;
// Differences up to kMvMatched count as the same content and from kMvChanged on as different; a
// value between them, such as 40, gives no vote.
constexpr float kMvMatched = 20.0f;
constexpr float kMvChanged = 60.0f;
constexpr float kMvAnchorMoved = 18.0f;
constexpr int kMvSamplesX = 72;
constexpr int kMvSamplesY = 32;
constexpr int kMvEdgeFloor = 15;
// Coordinates beyond this are no place in any frame; they stay clear of integer overflow.
constexpr float kMvFarAway = 1.0e6f;

// A coordinate as a whole pixel; a value no frame can hold becomes a place outside every frame.
int MvPixel(float value) {
  // INT_MIN / 4 fails the bounds test as a negative coordinate, yet is far enough from the integer
  // limit that adding a block side cannot overflow. The range test must precede the cast, because
  // converting an out-of-range float to int is undefined.
  if (!std::isfinite(value) || std::fabs(value) > kMvFarAway) return INT_MIN / 4;
  return static_cast<int>(std::floor(value));
}

bool MvBlockInside(int width, int height, int x, int y) {
  // The sums are made in 64 bits so that a large coordinate cannot wrap round and pass as inside.
  return x >= 0 && y >= 0 && static_cast<int64_t>(x) + CMVDetector::kBlockSide <= width &&
         static_cast<int64_t>(y) + CMVDetector::kBlockSide <= height;
}

const uint8_t* MvAt(const uint8_t* pixels, int pitch, int x, int y) {
  return pixels + static_cast<std::ptrdiff_t>(y) * pitch + static_cast<std::ptrdiff_t>(x) * 4;
}

// The last row is counted without its padding, because the caller's buffer may end right after the
// last pixel.
size_t MvFrameBytes(int height, int pitch, int width) {
  return static_cast<size_t>(height - 1) * static_cast<size_t>(pitch) +
         static_cast<size_t>(width) * 4;
}

uint32_t MvPixelAt(const uint8_t* pixels, int pitch, int x, int y) {
  uint32_t value;
  // Copied byte by byte, since nothing guarantees that the rows are aligned for 32-bit access.
  std::memcpy(&value, MvAt(pixels, pitch, x, y), 4);
  return value;
}

struct MvAnchorPlace {
  int x, y;
};

// Seven places along the top edge and upper sides, where the face is least likely to be. For 640 x
// 480 they are (0, 44), (0, 0), (144, 0), (304, 0), (464, 0), (608, 0) and (608, 44). Below a
// height of 128 the two side places get a negative y and drop out through the bounds test.
void MvAnchorPlaces(int w, int h, MvAnchorPlace* places) {
  const MvAnchorPlace anchors[CMVDetector::kAnchors] = {
      {0, h / 8 - 16},     {0, 0},      {w / 4 - 16, 0},     {w / 2 - 16, 0},
      {3 * w / 4 - 16, 0}, {w - 32, 0}, {w - 32, h / 8 - 16}};
  std::copy(anchors, anchors + CMVDetector::kAnchors, places);
}

// Requires the exact structure size, known version and a pitch that holds a full row. The limit of
// 32768 per side also keeps the integer arithmetic on width and height in range.
bool MvValidRecord(const M_Param* p) {
  return p != nullptr && p->size == sizeof(M_Param) && p->version <= 1 && p->pixels != nullptr &&
         p->width > 0 && p->height > 0 && p->width <= (1 << 15) && p->height <= (1 << 15) &&
         static_cast<int64_t>(p->pitch) >= static_cast<int64_t>(p->width) * 4;
}

}  // namespace

CMVDetector::CMVDetector() = default;

CMVDetector::~CMVDetector() { Final(); }

void CMVDetector::ReleaseReferencePixels() {
  // Clearing each pointer makes a second release harmless and tells PrepareReference to allocate
  // again.
  for (Reference& reference : references_) {
    std::free(reference.pixels);
    reference.pixels = nullptr;
  }
}

int CMVDetector::Final() {
  ReleaseReferencePixels();
  return 0;
}

// Starts a new sequence. Even without full the pixel copies are freed, and PrepareReference marks
// a fresh copy invalid, so no later comparison uses pixels from before the reset. The environment
// history stays, but UpdateEnvironment ignores it until three new frames have replaced it.
int CMVDetector::Reset(int full) {
  frameCount_ = 0;
  compared_ = false;
  comparisons_ = 0;
  lastResult_ = 0;
  liveCount_ = 0;
  blurFlag_ = globalMotionFlag_ = environmentFlag_ = false;
  std::fill(std::begin(blurHistory_), std::end(blurHistory_), 0);
  blurHistoryCount_ = 0;
  blurHistoryPos_ = 0;
  sharpCount_ = 0;
  std::fill(std::begin(savedAnchorValid_), std::end(savedAnchorValid_), false);
  std::fill(std::begin(anchorDifferences_), std::end(anchorDifferences_), 0.0f);
  if (full != 0) {
    for (Reference& reference : references_) reference.valid = false;
  }
  ReleaseReferencePixels();
  return 0;
}

const CMVDetector::PicInfo* CMVDetector::get_pic_info(int which) const {
  if (which == 0) return &current_;
  if (which == 1) return &referenceCopy_;
  return nullptr;
}

// Reports a jump of more than kMvEnvironmentStep in one of the three values between neighbouring
// frames of the last three. Row 0 is the newest; FillFrameRecord reads it, so this must run first.
bool CMVDetector::UpdateEnvironment(const M_Param& p) {
  std::memmove(environmentHistory_[1], environmentHistory_[0], sizeof(float) * 3 * 2);
  for (int k = 0; k < 3; ++k) {
    const float value = p.environment[k];
    // A non-finite value would make later comparisons false and hide a change, so it is stored as
    // 0.
    environmentHistory_[0][k] = std::isfinite(value) ? value : 0.0f;
  }
  if (frameCount_ < 3) return false;
  for (int frame = 0; frame < 2; ++frame) {
    for (int k = 0; k < 3; ++k) {
      if (std::fabs(environmentHistory_[frame][k] - environmentHistory_[frame + 1][k]) >
          kMvEnvironmentStep) {
        return true;
      }
    }
  }
  return false;
}

// Decides from the seven anchor differences whether the whole picture moved. A change at either
// top corner is enough by itself; one at an inner top place needs support from a side, and the two
// side places count only together. So places 2 and 3 alone give false, while 2 with 6, or 0 with
// 6, give true.
bool CMVDetector::GlobalMotionRule(const float* differences) const {
  bool moved[kAnchors];
  for (int i = 0; i < kAnchors; ++i) moved[i] = differences[i] >= kMvAnchorMoved;
  const bool left = moved[0] || moved[1];
  const bool top = moved[1] || moved[2] || moved[3] || moved[4];
  if (top) return moved[5] || left || moved[6];
  return moved[5] || (left && moved[6]);
}

// Compares the anchor blocks with those of the preceding accepted frame and then saves the new
// ones. The difference must be taken before the copy overwrites the saved block. A place without a
// saved block, as in the first frame, counts as unmoved.
bool CMVDetector::DetectGlobalMotion(const uint8_t* pixels, int width, int height, int pitch) {
  MvAnchorPlace places[kAnchors];
  MvAnchorPlaces(width, height, places);
  for (int i = 0; i < kAnchors; ++i) {
    const bool inside = MvBlockInside(width, height, places[i].x, places[i].y);
    const uint8_t* block = inside ? MvAt(pixels, pitch, places[i].x, places[i].y) : nullptr;
    anchorDifferences_[i] = inside && savedAnchorValid_[i]
                                ? P3C4R_RectDiffVar(kBlockSide, kBlockSide, block, pitch,
                                                    savedAnchors_[i], kBlockSide * 4)
                                : 0.0f;
    if (inside)
      P3C4R_RectCopy(kBlockSide, kBlockSide, block, pitch, savedAnchors_[i], kBlockSide * 4);
    savedAnchorValid_[i] = inside;
  }
  return GlobalMotionRule(anchorDifferences_);
}

// Same rule between two whole frames that may lie far apart in time. Both are read with one pitch,
// which holds because PrepareReference discards copies of another geometry.
bool CMVDetector::DetectGlobalMotion_CurRef(const uint8_t* current, const uint8_t* reference,
                                            int width, int height, int pitch) {
  MvAnchorPlace places[kAnchors];
  MvAnchorPlaces(width, height, places);
  float differences[kAnchors];
  for (int i = 0; i < kAnchors; ++i) {
    const bool inside = MvBlockInside(width, height, places[i].x, places[i].y);
    differences[i] =
        inside ? P3C4R_RectDiffVar(kBlockSide, kBlockSide,
                                   MvAt(current, pitch, places[i].x, places[i].y), pitch,
                                   MvAt(reference, pitch, places[i].x, places[i].y), pitch)
               : 0.0f;
  }
  return GlobalMotionRule(differences);
}

// Returns 1 for a blurred or unusable frame and 0 for a sharp one. A 0 therefore also assures
// Detect that the eyes are finite, inside the frame and more than 40 pixels apart.
int CMVDetector::DetectBlur(const uint8_t* pixels, int width, int height, int pitch, float eye1X,
                            float eye1Y, float eye2X, float eye2Y) {
  edgeCount_ = 0;
  std::fill(std::begin(strongestEdges_), std::end(strongestEdges_), 0);
  knee_ = {};
  const float eyes[2][2] = {{eye1X, eye1Y}, {eye2X, eye2Y}};
  for (const auto& eye : eyes) {
    if (!std::isfinite(eye[0]) || !std::isfinite(eye[1]) || std::fabs(eye[0]) > kMvFarAway ||
        std::fabs(eye[1]) > kMvFarAway) {
      return 1;
    }
  }
  const float d = std::hypot(eye2X - eye1X, eye2Y - eye1Y);
  // The eye rectangle is 0.45 by 0.2 of the eye distance: 45 x 20 pixels for a distance of 100.
  const float halfWidth = (d * 0.45f) / 2;
  const float halfHeight = (d * 0.2f) / 2;
  int rects[2][4];
  for (int e = 0; e < 2; ++e) {
    rects[e][0] = static_cast<int>(eyes[e][0] - halfWidth);
    rects[e][1] = static_cast<int>(eyes[e][1] - halfHeight);
    rects[e][2] = static_cast<int>(eyes[e][0] + halfWidth);
    rects[e][3] = static_cast<int>(eyes[e][1] + halfHeight);
    // One spare pixel is demanded at the right and bottom because the interpolation below also
    // reads x0 + 1 and y0 + 1.
    if (rects[e][0] < 0 || rects[e][1] < 0 || rects[e][2] + 1 >= width ||
        rects[e][3] + 1 >= height) {
      return 1;
    }
  }
  if (d <= 40.0f) return 1;

  // Both eyes are resampled to the same 72 x 32 grid, so edge strengths stay comparable whatever
  // the face size.
  uint32_t samples[kMvSamplesY][kMvSamplesX];
  for (const auto& rect : rects) {
    const float rectWidth = static_cast<float>(rect[2] - rect[0]);
    const float rectHeight = static_cast<float>(rect[3] - rect[1]);
    for (int row = 0; row < kMvSamplesY; ++row) {
      const float sy = rect[1] + row * rectHeight / kMvSamplesY;
      const int y0 = static_cast<int>(sy);
      const float fy = sy - y0;
      for (int col = 0; col < kMvSamplesX; ++col) {
        const float sx = rect[0] + col * rectWidth / kMvSamplesX;
        const int x0 = static_cast<int>(sx);
        const float fx = sx - x0;
        const uint32_t upper = pixelAverage(MvPixelAt(pixels, pitch, x0, y0),
                                            MvPixelAt(pixels, pitch, x0 + 1, y0), fx);
        const uint32_t lower = pixelAverage(MvPixelAt(pixels, pitch, x0, y0 + 1),
                                            MvPixelAt(pixels, pitch, x0 + 1, y0 + 1), fx);
        samples[row][col] = pixelAverage(upper, lower, fy);
      }
    }
    // Each step looks at the left neighbour and the pixel below that neighbour, hence the start at
    // column 1 and the stop one row early.
    for (int row = 0; row + 1 < kMvSamplesY; ++row) {
      for (int col = 1; col < kMvSamplesX; ++col) {
        const auto* here = reinterpret_cast<const uint8_t*>(&samples[row][col]);
        const auto* left = reinterpret_cast<const uint8_t*>(&samples[row][col - 1]);
        const auto* below = reinterpret_cast<const uint8_t*>(&samples[row + 1][col - 1]);
        const int edge = static_cast<int>(
            std::lround(std::max(rgbDistance(here, left), rgbDistance(left, below))));
        if (edge < kMvEdgeFloor) continue;
        ++edgeCount_;
        // Insertion into a descending list of the eight strongest edges of both eyes together.
        // Once it is full, a new edge must beat the eighth, which it then pushes out.
        const int kept = std::min(edgeCount_, 8);
        int at = kept - 1;
        if (edgeCount_ > 8 && edge <= strongestEdges_[7]) continue;
        while (at > 0 && strongestEdges_[at - 1] < edge) {
          strongestEdges_[at] = strongestEdges_[at - 1];
          --at;
        }
        strongestEdges_[at] = edge;
      }
    }
  }

  // The sharpness is the fourth strongest edge, so up to three outliers cannot make a blurred
  // frame look sharp. Edges 61, 50, 42, 38 give 38; with one to three edges the weakest is taken,
  // and with none the floor of 15.
  int v = kMvEdgeFloor;
  if (edgeCount_ >= 1 && edgeCount_ <= 3) v = strongestEdges_[edgeCount_ - 1];
  if (edgeCount_ > 3) v = strongestEdges_[3];
  blurValue_ = v;
  // Counted before the early return so that very sharp frames also arm the fixed limit.
  if (v >= th_bd_cut_value) ++sharpCount_;
  // Clearly sharp frames stay out of the history, which thus holds values from 15 to 49.
  if (v > 49) return 0;

  blurHistory_[blurHistoryPos_] = v;
  blurHistoryPos_ = (blurHistoryPos_ + 1) % kBlurHistory;
  blurHistoryCount_ = std::min(blurHistoryCount_ + 1, kBlurHistory);
  std::copy(blurHistory_, blurHistory_ + blurHistoryCount_, blurSorted_);
  std::sort(blurSorted_, blurSorted_ + blurHistoryCount_, [](int a, int b) { return a > b; });

  int result = 0;
  if (v <= 20) {
    result = 1;
  } else if (blurHistoryCount_ >= 10) {
    const int* s = blurSorted_;
    const int count = blurHistoryCount_;
    int64_t total = 0;
    for (int i = 0; i < count; ++i) total += s[i];
    int64_t head = s[0] + s[1];
    // Searches the descending history for a gap between a sharp and a blurred group, cut before
    // index j. The values 45, 44, 44, 43, 43, 28, 27, 27, 26, 26 split at j = 5 with means 43.8
    // and 26.8; a current value of 27 is then blurred and 43 is not.
    for (int j = 2; j < count; ++j) {
      const float p = static_cast<float>(head) / j;
      const float n = static_cast<float>(total - head) / (count - j);
      const float o = static_cast<float>(s[j - 1]);
      const float m = static_cast<float>(s[j]);
      const float e = static_cast<float>(s[0]);
      const float last = static_cast<float>(s[count - 1]);
      // p and n are the group means, o and m the values on either side of the cut. Each group must
      // spread less around its own mean than the other group's nearest value is away from it, and
      // the means must differ by more than 8. Among the cuts that qualify, the widest gap wins.
      if (std::max(m - n, n - last) < o - n && std::max(e - p, p - o) < p - m && p - n > 8 &&
          (o - n) + (p - m) > 10 && p - n > knee_.bestGap) {
        knee_.state = 1;
        knee_.index = j;
        knee_.bestGap = p - n;
      }
      head += s[j];
    }
    if (knee_.state != 0) {
      knee_.score = s[knee_.index];
      // The knee value is the highest of the lower group, so a current value no greater than it
      // belongs to the blurred side.
      result = s[knee_.index] >= v ? 1 : 0;
    }
  }
  // Overrides the history: after three frames of at least 30, a value of 28 is blurred even when
  // no gap was found.
  if (th_bd_cut_value_barrier != -1 && sharpCount_ >= th_bd_cut_value_barrier &&
      v < th_bd_cut_value) {
    result = 1;
  }
  return result;
}

// Splits the list into two runs with the smallest total squared deviation from their means and
// returns the start of the second. {9, 9, 2, 1} gives 2: the cut there costs 0.5, the one at 3
// about 32.7. Returns -1 for null, fewer than two values or all equal.
int CMVDetector::get_k_mean_pos(const int* values, int n) {
  if (n < 2 || values == nullptr) return -1;
  bool allEqual = true;
  for (int i = 1; i < n; ++i) allEqual = allEqual && values[i] == values[0];
  if (allEqual) return -1;
  auto spread = [values](int from, int to) {
    double mean = 0;
    for (int i = from; i < to; ++i) mean += values[i];
    mean /= (to - from);
    double sum = 0;
    for (int i = from; i < to; ++i) sum += (values[i] - mean) * (values[i] - mean);
    return sum;
  };
  int best = -1;
  double bestSum = 0;
  for (int j = 1; j < n; ++j) {
    // Equal neighbours are never separated; since not all values are equal, at least one cut
    // remains.
    if (values[j] == values[j - 1]) continue;
    const double sum = spread(0, j) + spread(j, n);
    // The <= lets the later cut win a tie.
    if (best < 0 || sum <= bestSum) {
      best = j;
      bestSum = sum;
    }
  }
  return best;
}

// Needs the results of UpdateEnvironment and DetectBlur for this frame, whose newest environment
// row and sharpness it stores.
void CMVDetector::FillFrameRecord(const M_Param& p) {
  current_.eye1X = p.eye1X;
  current_.eye1Y = p.eye1Y;
  current_.eye2X = p.eye2X;
  current_.eye2Y = p.eye2Y;
  current_.centreX = (p.eye1X + p.eye2X) / 2;
  current_.centreY = (p.eye1Y + p.eye2Y) / 2;
  current_.eyeDistance = std::hypot(p.eye2X - p.eye1X, p.eye2Y - p.eye1Y);
  const float half = current_.eyeDistance / 2;
  current_.angle = std::atan2(p.eye2Y - p.eye1Y, p.eye2X - p.eye1X);
  current_.faceWidth = p.faceWidth;
  for (int k = 0; k < 3; ++k) current_.environment[k] = environmentHistory_[0][k];
  current_.frameNumber = frameCount_;
  current_.blurValue = blurValue_;
  // The scale sizes the block layout: a quarter of the face width, or half the eye distance when
  // the face width is not larger than that half. Eye distance 100 and face width 180 give 45.
  current_.scale = half < p.faceWidth ? p.faceWidth * 0.25f : half;
}

// Sorts head tilt into bins so that a frame is compared with a copy of similar tilt. Upper limits
// are exclusive: -5 degrees gives bin 2, 0 gives 3 and exactly 3 gives 4. A NaN angle or a huge or
// NaN scale falls into bin 0.
int CMVDetector::BinOf(float angle, float scale) {
  const float degrees = angle * 180.0f / kMvPi;
  if (std::isnan(degrees) || !(scale < 99999.9f)) return 0;
  const float limits[] = {-12.0f, -7.0f, -3.0f, 3.0f, 7.0f, 12.0f, 99999.9f};
  for (int bin = 0; bin < kBins; ++bin) {
    if (degrees < limits[bin]) return bin;
  }
  return 0;
}

// Ensures a pixel buffer that fits this frame. When it returns false, Detect skips the comparison
// and keeps the last answer.
bool CMVDetector::PrepareReference(Reference* reference, const M_Param& p) {
  // A copy made for another frame geometry cannot be compared with this one.
  if (reference->pixels != nullptr &&
      (reference->width != p.width || reference->height != p.height ||
       reference->pitch != p.pitch)) {
    std::free(reference->pixels);
    reference->pixels = nullptr;
  }
  if (reference->pixels != nullptr) return true;
  const size_t bytes = static_cast<size_t>(p.height) * static_cast<size_t>(p.pitch);
  errno = 0;
  // aligned_alloc wants a size that is a multiple of the alignment, so 1000 bytes become 1008.
  void* copy = std::aligned_alloc(16, (bytes + 15) / 16 * 16);
  if (copy == nullptr) {
    std::printf("memory alloc fail: %d\n", errno);
    std::fflush(stdout);
    return false;
  }
  // Counted invalid until a frame fills it, so nothing is ever compared with an empty copy.
  std::memset(copy, 0, bytes);
  reference->pixels = static_cast<uint8_t*>(copy);
  reference->width = p.width;
  reference->height = p.height;
  reference->pitch = p.pitch;
  reference->valid = false;
  return true;
}

// Lays the blocks out on rays from the point between the eyes, turned with the head tilt and
// scaled with the face. The same face-relative spot is thus found in both frames. With no tilt and
// scale 50, row 0 has its block centres 195, 234 and 273 pixels above that point; the 16 moves
// from centre to corner.
void CMVDetector::PlaceBlocks(const PicInfo& info, float (*x)[kBlocksPerRow],
                              float (*y)[kBlocksPerRow]) {
  for (int r = 0; r < kRows; ++r) {
    const float theta = kMvDirectionFactor[r] * kMvPi + kMvDirectionOffset[r];
    for (int b = 0; b < kBlocksPerRow; ++b) {
      const float distance = kMvRadiusFactor[r] * kMvBlockFactor[b] * info.scale;
      x[r][b] = info.centreX + std::cos(theta - info.angle) * distance - 16;
      y[r][b] = info.centreY - std::sin(theta - info.angle) * distance - 16;
    }
  }
}

// Fills blocks_ and anchors_ for Compare, so it must run before it and while the copy still holds
// the earlier frame. Each row gets one anchor, the block that votes: the nearest textured one of
// the first two, otherwise the third.
void CMVDetector::MeasureBlocks(const M_Param& p, const Reference& reference) {
  PlaceBlocks(current_, current_.blockX, current_.blockY);
  PlaceBlocks(reference.info, referenceX_, referenceY_);
  uint8_t* pixels = const_cast<uint8_t*>(p.pixels);  // read only: clear is never asked
  for (int r = 0; r < kRows; ++r) {
    bool anchored = false;
    for (int b = 0; b < kBlocksPerRow; ++b) {
      Block& block = blocks_[r][b];
      block = Block();
      block.x = current_.blockX[r][b];
      block.y = current_.blockY[r][b];
      const int x = MvPixel(block.x);
      const int y = MvPixel(block.y);
      const bool inside = MvBlockInside(p.width, p.height, x, y);
      // Until a row is settled, each block replaces the previous candidate, so the third can end
      // up as anchor without texture; Compare then skips the row.
      if (!anchored) {
        Anchor& anchor = anchors_[r];
        anchor.index = b;
        anchor.inside = inside;
        if (inside) {
          P3C4R_RectCopy(kBlockSide, kBlockSide, MvAt(p.pixels, p.pitch, x, y), p.pitch,
                         anchor.pixels, kBlockSide * 4);
        }
      }
      block.textured =
          inside && P3C4R_IsRectSignificat(pixels, p.width, p.height, p.pitch, x, y, kBlockSide,
                                           kBlockSide, kMvTexturedVariance, false);
      // Flat blocks are left unmeasured because they would match almost anywhere and prove
      // nothing.
      if (block.textured && anchors_[r].inside) {
        block.state = kMeasured;
        block.faceRelativeDiff = P3C4R_RectDiff3(
            p.width, p.height, p.pitch, kBlockSide, kBlockSide, p.pixels, x, y, reference.pixels,
            MvPixel(referenceX_[r][b]), MvPixel(referenceY_[r][b]));
        if (b <= 1) anchored = true;
      }
    }
  }
}

void CMVDetector::Remember(const M_Param& p, Reference* reference) {
  std::memcpy(reference->pixels, p.pixels, MvFrameBytes(p.height, p.pitch, p.width));
}

// Votes on the row anchors and then makes this frame the reference of its bin. Without a usable
// reference, or after a scale change of 8 or more or a change of light or scene, it only replaces
// the reference and returns the last answer.
int CMVDetector::Compare(const M_Param& p, Reference* reference) {
  bool environmentChange = false;
  for (int k = 0; k < 3; ++k) {
    environmentChange =
        environmentChange ||
        std::fabs(current_.environment[k] - reference->info.environment[k]) > kMvEnvironmentStep;
  }
  // Neighbouring frames were already checked by DetectGlobalMotion, so the direct check is needed
  // only when frames lie between the reference and this one.
  const bool sceneChange =
      reference->valid && reference->info.frameNumber + 1 < frameCount_ &&
      DetectGlobalMotion_CurRef(p.pixels, reference->pixels, p.width, p.height, p.pitch);
  int answer = lastResult_;
  if (!reference->valid || std::fabs(current_.scale - reference->info.scale) >= 8.0f ||
      environmentChange || sceneChange) {
    Remember(p, reference);
  } else {
    compared_ = true;
    ++comparisons_;
    int moved = 0;
    int stayed = 0;
    for (int r = 0; r < kRows; ++r) {
      Block& anchor = blocks_[r][anchors_[r].index];
      if (!anchor.textured || anchor.state == kNotMeasured || anchor.faceRelativeDiff == -1.0f) {
        continue;
      }
      if (anchor.faceRelativeDiff <= kMvMatched) {
        const int x = MvPixel(anchor.x);
        const int y = MvPixel(anchor.y);
        // A match relative to the face proves movement only if the fixed place changed too. A
        // repeating or uniform background matches in both and gets no vote.
        const float atPlace = P3C4R_RectDiff3(p.width, p.height, p.pitch, kBlockSide, kBlockSide,
                                              p.pixels, x, y, reference->pixels, x, y);
        if (atPlace > kMvMatched) {
          anchor.state = kMovedWithFace;
          ++moved;
        }
      } else if (anchor.faceRelativeDiff >= kMvChanged) {
        anchor.state = kStayed;
        ++stayed;
      }
    }
    // Overwrites the earlier pixels, so it must follow the measurements above.
    Remember(p, reference);
    // Needs at least five votes, a majority and four on the winning side: 4 to 1 decides, 3 to 2
    // does not.
    if (moved + stayed >= 5 && moved > stayed && moved > 3) {
      liveCount_ = 0;
      answer = 1;
    } else if (moved + stayed >= 5 && stayed > moved && stayed > 3) {
      // -1 takes two such votes with no other vote result between them; the first leaves the last
      // answer standing. Frames that merely replace the reference do not clear the count.
      ++liveCount_;
      answer = liveCount_ > 1 ? -1 : lastResult_;
    } else {
      liveCount_ = 0;
    }
  }
  reference->info = current_;
  reference->valid = true;
  return answer;
}

// Runs one frame through all stages. An invalid record returns 0 and leaves all state as it was,
// including the frame count.
int CMVDetector::Detect(const M_Param* p) {
  if (!MvValidRecord(p)) return 0;
  ++frameCount_;
  compared_ = false;
  blurFlag_ = globalMotionFlag_ = environmentFlag_ = false;
  referenceUsed_ = false;

  environmentFlag_ = UpdateEnvironment(*p);
  // Run for every accepted frame, even one rejected later, because the saved anchors must always
  // come from the frame just before.
  globalMotionFlag_ = DetectGlobalMotion(p->pixels, p->width, p->height, p->pitch);
  blurFlag_ = DetectBlur(p->pixels, p->width, p->height, p->pitch, p->eye1X, p->eye1Y, p->eye2X,
                         p->eye2Y) != 0;
  int answer = lastResult_;
  if (!globalMotionFlag_ && !blurFlag_) {
    FillFrameRecord(*p);
    Reference& reference = references_[BinOf(current_.angle, current_.scale)];
    referenceCopy_ = reference.info;
    referenceUsed_ = true;
    if (PrepareReference(&reference, *p)) {
      MeasureBlocks(*p, reference);
      const float displacement = std::hypot(current_.centreX - reference.info.centreX,
                                            current_.centreY - reference.info.centreY);
      // Compares only a nearly upright head (below 0.3 radians) that moved more than 8 pixels and
      // 15 percent of the scale: 8 pixels at scale 50, 15 at scale 100. Until then the reference
      // stays, so slow movement adds up over several frames.
      if (std::fabs(current_.angle) < 0.3f && displacement > 0.15f * current_.scale &&
          displacement > 8.0f) {
        answer = Compare(*p, &reference);
      }
    }
  }
  lastResult_ = answer;
  // The first four frames report 0 and also clear the stored answer, so an early vote cannot carry
  // over.
  if (frameCount_ <= 4) {
    lastResult_ = 0;
    answer = 0;
  }
  return answer;
}
