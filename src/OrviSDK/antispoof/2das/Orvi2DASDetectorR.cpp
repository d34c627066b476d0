/*
 * Compares a frame with an earlier reference frame and judges how large a connected area in and
 * around the face has become brighter. While flash_ is zero an undecided frame just becomes the
 * reference; once it is set, DetectLocked lays a block grid over the face, checks the environment,
 * aligns the frame with the reference, flags brightened blocks and lets Judge weigh the largest
 * group of touching ones. A decision or an abort holds until Reset, and later frames are answered
 * from it. The flash property must therefore be set after Reset and after at least one reference
 * frame.
 */
#include "Orvi2DASDetectorR.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "Orvi2DASContract.h"
#include "Orvi2DASUtils.h"

namespace {

constexpr int kRMedianKernel = 7;
constexpr double kRMaxEnvironmentDrift = 0.55;
// For a face of 400 by 400 on the frame, AlignmentCost adds 50 rows of 100 samples, at most
// 1275000, so this penalty outweighs any coarse shift there.
constexpr int64_t kRUnshiftedPenalty = 10000000;
constexpr int kRAlignmentStep = 4;
constexpr int kREyeMovementLimit = 10;
constexpr int kRMinBrightening = 10;
constexpr float kRBrighteningShare = 0.25f;
constexpr float kRFlaggedShare = 0.35428f;

int16_t RShort(int value) {
  constexpr int kLow = std::numeric_limits<int16_t>::min();
  constexpr int kHigh = std::numeric_limits<int16_t>::max();
  return static_cast<int16_t>(std::min(std::max(value, kLow), kHigh));
}

// Zero is applied last, so it also wins when last is negative.
int RClamp(int value, int last) { return std::max(std::min(value, last), 0); }

// The first value of start, start + step, ... that is not below 0.
int RFirstOnFrame(int start, int step) {
  // Moves forward in whole steps so that the sampling pattern stays the same: -5 with step 4 gives
  // 3, the value the series -5, -1, 3 would reach.
  if (start >= 0) return start;
  return start + (-start + step - 1) / step * step;
}

}  // namespace

// The cells are sized from the clamped members, not the arguments, so a negative count gives an
// empty table. This relies on columns and rows being declared before cells.
Orvi2DASDetectorR::BlockTable::BlockTable(int columnCount, int rowCount)
    : columns(std::max(columnCount, 0)),
      rows(std::max(rowCount, 0)),
      cells(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0) {}

bool Orvi2DASDetectorR::BlockTable::Inside(int column, int row) const {
  return column >= 0 && column < columns && row >= 0 && row < rows;
}

// Cells are stored column by column: column 2, row 1 in a table of 5 rows is cell 11. Evaluate
// indexes its pixel counts the same way.
size_t Orvi2DASDetectorR::BlockTable::Index(int column, int row) const {
  return static_cast<size_t>(column) * static_cast<size_t>(rows) + static_cast<size_t>(row);
}

Orvi2DASDetectorR::~Orvi2DASDetectorR() { Finalize(); }

int32_t Orvi2DASDetectorR::InitializeDetector(const FR_2DASDetectorConfig& /*config*/) {
  Reset(0);
  initialised_ = true;
  return 0;
}

// Clears the reference, the result, the abort and also flash_, so the next frame is a reference
// again. The profiling and live switches survive, and so does the block threshold unless the type
// chooses one.
int32_t Orvi2DASDetectorR::Reset(int32_t type) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  reference_.release();
  blocks_.clear();
  flash_ = 0;
  std::memset(referenceEyes_, 0, sizeof(referenceEyes_));
  std::memset(referenceMeasures_, 0, sizeof(referenceMeasures_));
  aborted_ = 0;
  continuousCount_ = 0;
  eyeOffset_ = 0;
  decision_ = 0;
  // Marks that no frame has been evaluated since the reset; Detect fills it once.
  firstContinuousCount_ = -1;
  // Types 10, 11 and 12 select how many touching blocks make a spoof; the smaller the number, the
  // sooner that verdict comes. Other types, such as the 0 used by Finalize, keep the present
  // threshold.
  if (type == 10) blockThreshold_ = 7;
  if (type == 11) blockThreshold_ = 10;
  if (type == 12) blockThreshold_ = 32;
  return 0;
}

int32_t Orvi2DASDetectorR::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Reset(0);
  initialised_ = false;
  return 0;
}

int32_t Orvi2DASDetectorR::SetProperty(const char* key, void* value, void* /*extra*/) {
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Read before the key is known, so value must point to at least one byte even for a key that is
  // then refused.
  const uint8_t byte = *static_cast<const uint8_t*>(value);
  if (Orvi2DAS::KeyIs(key, "Profiling")) {
    profiling_ = byte;
  } else if (Orvi2DAS::KeyIs(key, "FR:2DAS:R:FLASH")) {
    // Zero keeps renewing the reference with each undecided frame; any other value freezes it and
    // starts the comparison.
    flash_ = byte;
  } else if (Orvi2DAS::KeyIs(key, "FR:2DAS:R:L")) {
    // Takes effect at once, even on a live decision already made, because Detect consults it again
    // when it repeats a decision.
    liveAllowed_ = byte;
  } else {
    return -4;
  }
  return 0;
}

int32_t Orvi2DASDetectorR::GetPerformance(FR_PerformanceStatus* status) {
  return profiler_.Get(status);
}

int32_t Orvi2DASDetectorR::GetProperty(const char* key, void* value, void* extra) {
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Orvi2DAS::KeyIs(key, "Performance")) {
    return GetPerformance(static_cast<FR_PerformanceStatus*>(value));
  }
  if (Orvi2DAS::KeyIs(key, "FR:2DAS:R:ROI")) {
    if (extra == nullptr) return -4;
    int32_t* count = static_cast<int32_t*>(value);
    const int32_t held = static_cast<int32_t>(blocks_.size());
    // On entry the count is the room in extra, on return the number copied. A zero or negative
    // room copies nothing and comes back unchanged.
    const int32_t n = std::min(*count, held);
    if (n > 0) std::memcpy(extra, blocks_.data(), sizeof(FR_2DAS_Roi) * static_cast<size_t>(n));
    *count = n;
    return 0;
  }
  // Reads -1 after a Detect call that found the test already aborted.
  if (Orvi2DAS::KeyIs(key, "FR:2DAS:R:cC")) {
    *static_cast<int32_t*>(value) = continuousCount_;
    return 0;
  }
  if (Orvi2DAS::KeyIs(key, "FR:2DAS:R:1stMCC")) {
    *static_cast<int32_t*>(value) = firstContinuousCount_;
    return 0;
  }
  if (Orvi2DAS::KeyIs(key, "FR:2DAS:R:EOTH")) {
    *static_cast<uint8_t*>(value) = eyeOffset_;
    return 0;
  }
  return -4;
}

// The right and bottom edges are outside: a rectangle from 10 to 20 holds 10 but not 20. An empty
// or inverted one holds no point.
bool Orvi2DASDetectorR::PointInRect(const FR_Rectangle& rect, FR_FacePoint point) {
  if (rect.left >= rect.right || rect.top >= rect.bottom) return false;
  return rect.left <= point.x && point.x < rect.right && rect.top <= point.y &&
         point.y < rect.bottom;
}

bool Orvi2DASDetectorR::IsAroundEyes(const EyeRegions& eyes, FR_FacePoint point) {
  return PointInRect(eyes.left, point) || PointInRect(eyes.right, point);
}

// Rectangles that merely touch do not intersect. On false the first rectangle is left as it was,
// which callers that ignore the result depend on.
bool Orvi2DASDetectorR::IntersectRect(FR_Rectangle* a, const FR_Rectangle& b) {
  if (!(a->left < b.right && b.left < a->right && a->top < b.bottom && b.top < a->bottom)) {
    return false;
  }
  *a = {std::max(a->left, b.left), std::max(a->top, b.top), std::min(a->right, b.right),
        std::min(a->bottom, b.bottom)};
  return true;
}

Orvi2DASDetectorR::EyeRegions Orvi2DASDetectorR::GetEyesRegion(const FR_Rectangle& bound,
                                                               FR_FacePoint leftEye,
                                                               FR_FacePoint rightEye) {
  // A fifth of the horizontal eye distance is the unit for both regions. Eyes at (100, 100) and
  // (200, 100) give 20, so the left region spans x 40 to 140, the right one 160 to 260, and both y
  // 80 to 140. The gap between them, 20, later becomes the block size.
  const int g = (rightEye.x - leftEye.x) / 5;
  auto x = [&bound](int value) {
    return RShort(std::min<int>(std::max<int>(value, bound.left), bound.right));
  };
  auto y = [&bound](int value) {
    return RShort(std::min<int>(std::max<int>(value, bound.top), bound.bottom));
  };
  EyeRegions eyes;
  eyes.left = {x(leftEye.x - 3 * g), y(leftEye.y - g), x(leftEye.x + 2 * g), y(leftEye.y + 2 * g)};
  eyes.right = {x(rightEye.x - 2 * g), y(rightEye.y - g), x(rightEye.x + 3 * g),
                y(rightEye.y + 2 * g)};
  return eyes;
}

// One block is centred between the eyes and whole blocks are added on each side until the box is
// covered, with one to spare. With centre 150, block 20 and a box from 60 to 250, the left edge is
// 140 - 5 * 20 = 40 and the right edge 160 + 5 * 20 = 260, which makes 11 blocks. An odd block
// would break this count, as half is rounded down. Clipping to the bound may still cut a block.
FR_Rectangle Orvi2DASDetectorR::EnlargeFaceBoundingBox(FR_FacePoint leftEye,
                                                       FR_FacePoint rightEye, int block,
                                                       const FR_Rectangle& box,
                                                       const FR_Rectangle& bound) {
  if (block <= 0) return box;
  const int cx = (leftEye.x + rightEye.x) / 2;
  const int cy = (leftEye.y + rightEye.y) / 2;
  const int half = block / 2;
  auto blocks = [block](int span) {
    return static_cast<int>(static_cast<float>(span) / static_cast<float>(block));
  };
  FR_Rectangle grid = {RShort(cx - half - block * (blocks(cx - half - box.left) + 1)),
                       RShort(cy - half - block * (blocks(cy - half - box.top) + 1)),
                       RShort(cx + half + block * (blocks(box.right - cx - half) + 1)),
                       RShort(cy + half + block * (blocks(box.bottom - cy - half) + 1))};
  IntersectRect(&grid, bound);
  return grid;
}

// Measures the area of flagged blocks that touch by side or corner, starting from one block. The
// caller keeps one visited table for all starts, so an area is counted from its first block and
// later starts inside it give 0.
int Orvi2DASDetectorR::CountContinuousBlocks(const BlockTable& flagged, BlockTable* visited,
                                             int column, int row) {
  if (visited == nullptr || visited->columns != flagged.columns || visited->rows != flagged.rows) {
    return 0;
  }
  if (!flagged.Inside(column, row) || visited->at(column, row) != 0 ||
      flagged.at(column, row) == 0) {
    return 0;
  }
  // An explicit stack: one area may span every block of a large frame.
  std::vector<std::pair<int, int>> pending{{column, row}};
  // Blocks are marked when they are put on the stack, not when taken off; otherwise one with
  // several flagged neighbours would be stacked and counted more than once.
  visited->at(column, row) = 1;
  int count = 0;
  static const int kNeighbours[8][2] = {{-1, 0}, {0, -1}, {1, 0},  {0, 1},
                                        {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  while (!pending.empty()) {
    const std::pair<int, int> at = pending.back();
    pending.pop_back();
    ++count;
    for (const auto& step : kNeighbours) {
      const int c = at.first + step[0];
      const int r = at.second + step[1];
      if (flagged.Inside(c, r) && visited->at(c, r) == 0 && flagged.at(c, r) != 0) {
        visited->at(c, r) = 1;
        pending.emplace_back(c, r);
      }
    }
  }
  return count;
}

// Sizes are tested before the fields behind them are read, and everything DetectLocked
// dereferences without a test is checked here.
int32_t Orvi2DASDetectorR::CheckFrame(const FR_2DASDetectConfig* config, const FR_Image* image,
                                      const int32_t* verdict) const {
  if (!initialised_) return -8;
  if (config == nullptr) return -4;
  if (config->size < FR_2DAS_DETECT_CONFIG_MIN_SIZE) return -7;
  if (config->faceLandmark == nullptr) return -4;
  if (config->faceLandmark->size < sizeof(FR_FaceLandmark)) return -7;
  if (image == nullptr || config->faceLandmark->pointCount < 2) return -4;
  // The left eye (point 0) must not lie right of the right eye: the eye regions and the block
  // size are measured from the left eye rightwards.
  const FR_FacePoint* eyes = config->faceLandmark->points;
  if (eyes[0].x > eyes[1].x) return -4;
  if (image->size < sizeof(FR_Image)) return -7;
  if (image->data == nullptr) return -4;
  // The face box and the environment are read on every frame.
  if (config->faceInfo == nullptr || config->environment == nullptr || verdict == nullptr) {
    return -4;
  }
  return 0;
}

int32_t Orvi2DASDetectorR::BlueChannel(const FR_Image& image, cv::Mat* grey) {
  const Orvi2DAS::PixelLayout* layout = nullptr;
  cv::Mat source;
  if (const int32_t wrapped = Orvi2DAS::WrapPixels(image, &layout, &source); wrapped != 0) {
    return wrapped;
  }
  // The median of each channel alone: filtering the blue channel only gives the same pixels.
  cv::Mat blue;
  cv::extractChannel(source, blue, layout->blueChannel);
  cv::medianBlur(blue, *grey, kRMedianKernel);
  return 0;
}

// Adds up how far the three measures moved: changes of 0.2, 0.2 and 0.1 pass, three of 0.2 make
// 0.6 and abort the test. An abort stays until Reset.
void Orvi2DASDetectorR::CheckEnvironment(const FR_2DASDetectConfig& config) {
  const float* measures = config.environment->values;
  double drift = 0.0;
  for (int k = 0; k < 3; ++k) {
    drift += std::fabs(static_cast<double>(measures[k]) - referenceMeasures_[k]);
  }
  // A measure that is not a number spoils the test as a large drift does.
  if (!(drift <= kRMaxEnvironmentDrift)) {
    aborted_ = 1;
  } else {
    // Accepted measures become the new reference, so a slow change over many frames is followed
    // and only a jump between two frames aborts.
    std::memcpy(referenceMeasures_, measures, sizeof(referenceMeasures_));
  }
  if (Orvi2DASUtils::IsEnvironmentOverExposure(&config) == 1) aborted_ = 1;
}

// Sums absolute differences on every fourth pixel of the middle half of the face height: a face
// from row 100 to 300 is sampled in rows 150 to 246. The bounds keep the reference reads on the
// frame even for a face that was not clipped.
int64_t Orvi2DASDetectorR::AlignmentCost(const cv::Mat& grey, const FR_Rectangle& face,
                                         Shift shift) const {
  const int height = face.bottom - face.top;
  const int lastRow = grey.rows - 1;
  const int lastColumn = grey.cols - 1;
  const int rowEnd = std::min<int>(face.bottom - height / 4, grey.rows);
  const int columnEnd = std::min<int>(face.right, grey.cols);
  int64_t cost = 0;
  for (int y = RFirstOnFrame(face.top + height / 4, kRAlignmentStep); y < rowEnd;
       y += kRAlignmentStep) {
    const uint8_t* reference = reference_.ptr<uint8_t>(y);
    // Shifted positions beyond the border repeat the edge pixel. Each shift thus sums the same
    // number of samples, which keeps the costs comparable.
    const uint8_t* shifted = grey.ptr<uint8_t>(RClamp(y + shift.dy, lastRow));
    for (int x = RFirstOnFrame(face.left, kRAlignmentStep); x < columnEnd;
         x += kRAlignmentStep) {
      cost += std::abs(static_cast<int>(reference[x]) -
                       static_cast<int>(shifted[RClamp(x + shift.dx, lastColumn)]));
    }
  }
  return cost;
}

// Searches from coarse to fine around the best shift so far, 36, 36 and 24 candidates, instead of
// trying every offset. The coarse grid is -50, -30, -10, 10, 30, 50 and has no 0, but a coarse 10
// can return to 0 in the second level, this time without the penalty.
Orvi2DASDetectorR::Shift Orvi2DASDetectorR::Align(const cv::Mat& grey,
                                                  const FR_Rectangle& face) const {
  static const int kLevels[3][2] = {{50, 20}, {10, 4}, {2, 1}};
  Shift best;
  // The unshifted frame only wins when no shift of the coarse level comes near it.
  int64_t bestCost = AlignmentCost(grey, face, best) + kRUnshiftedPenalty;
  for (const auto& level : kLevels) {
    const int radius = level[0];
    const int step = level[1];
    // The centre is copied because best changes while the level is still being searched.
    const Shift centre = best;
    for (int dx = centre.dx - radius; dx <= centre.dx + radius; dx += step) {
      for (int dy = centre.dy - radius; dy <= centre.dy + radius; dy += step) {
        if (dx == centre.dx && dy == centre.dy) continue;
        const int64_t cost = AlignmentCost(grey, face, {dx, dy});
        // A tie keeps the shift found first.
        if (cost < bestCost) bestCost = cost, best = {dx, dy};
      }
    }
  }
  return best;
}

// Only whole blocks count: a clipped grid 230 wide with block 20 has 11 columns and its last 10
// pixels are left out. False means that the grid has no usable block; its contents are then not to
// be used.
bool Orvi2DASDetectorR::BlockGrid(FR_FacePoint leftEye, FR_FacePoint rightEye, int block,
                                  const FR_Rectangle& face, const FR_Rectangle& frame, Grid* grid) {
  if (block <= 0) return false;
  grid->rect = EnlargeFaceBoundingBox(leftEye, rightEye, block, face, frame);
  grid->columns = (grid->rect.right - grid->rect.left) / block;
  grid->rows = (grid->rect.bottom - grid->rect.top) / block;
  return grid->columns > 0 && grid->rows > 0 && IntersectRect(&grid->rect, frame);
}

// Counts brightened pixels per block, flags the blocks with enough of them and finds the largest
// touching group. The grid must lie on the frame and the reference must have the size of grey,
// because reference pixels are read without clamping; BlockGrid and DetectLocked see to both.
Orvi2DASDetectorR::Evaluation Orvi2DASDetectorR::Evaluate(const cv::Mat& grey, Shift shift,
                                                          const EyeRegions& eyes, int block,
                                                          const Grid& blockGrid) const {
  Evaluation evaluation;
  const FR_Rectangle& grid = blockGrid.rect;
  const int columns = blockGrid.columns;
  const int rows = blockGrid.rows;
  std::vector<int> counts(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0);
  const int lastRow = grey.rows - 1;
  const int lastColumn = grey.cols - 1;
  for (int y = grid.top; y < grid.bottom; ++y) {
    const uint8_t* reference = reference_.ptr<uint8_t>(y);
    const uint8_t* shifted = grey.ptr<uint8_t>(RClamp(y + shift.dy, lastRow));
    const int row = (y - grid.top) / block;
    // Rows below the last whole block belong to no counter; the matching test for columns follows
    // further down.
    if (row >= rows) break;
    for (int x = grid.left; x < grid.right; ++x) {
      const int before = reference[x];
      const int brightening = shifted[RClamp(x + shift.dx, lastColumn)] - before;
      // A pixel must gain more than 10 levels and more than a quarter of the room left up to 255.
      // From 55 the room is 200, so it takes a gain of 51; from 215 a gain of 11 is enough.
      if (brightening <= kRMinBrightening ||
          brightening <= static_cast<int>(kRBrighteningShare * static_cast<float>(255 - before))) {
        continue;
      }
      // Pixels near the eyes are not counted, yet the share below is still taken of the full
      // block, so a block partly covered by an eye region needs its bright pixels in the rest.
      if (IsAroundEyes(eyes, {static_cast<int16_t>(x), static_cast<int16_t>(y)})) continue;
      const int column = (x - grid.left) / block;
      if (column < columns) ++counts[static_cast<size_t>(column) * rows + row];
    }
  }

  BlockTable flagged(columns, rows);
  const float area = static_cast<float>(block) * static_cast<float>(block);
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      // With a block of 20 the area is 400, and 142 bright pixels flag it while 141 do not.
      if (static_cast<float>(counts[static_cast<size_t>(c) * rows + r]) / area < kRFlaggedShare) {
        continue;
      }
      flagged.at(c, r) = 1;
      evaluation.blocks.push_back({RShort(grid.left + c * block), RShort(grid.top + r * block),
                                   RShort(grid.left + (c + 1) * block),
                                   RShort(grid.top + (r + 1) * block), kBlockMarker});
    }
  }
  BlockTable visited(columns, rows);
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      evaluation.continuousCount =
          std::max(evaluation.continuousCount, CountContinuousBlocks(flagged, &visited, c, r));
    }
  }
  return evaluation;
}

// With a threshold of 7, a count of 7 or more is a spoof, 0 or 1 is live, and 2 to 6 leaves the
// decision open for the next frame. A live decision is remembered even when live verdicts are
// switched off, though the caller then sees none.
int32_t Orvi2DASDetectorR::Judge(int continuousCount) {
  if (continuousCount >= blockThreshold_) {
    decision_ = 1;
    return FR_2DAS_VERDICT_SPOOF;
  }
  if (continuousCount <= 1) {
    decision_ = 2;
    return liveAllowed_ != 0 ? FR_2DAS_VERDICT_LIVE : FR_2DAS_VERDICT_NONE;
  }
  decision_ = 0;
  return FR_2DAS_VERDICT_NONE;
}

int32_t Orvi2DASDetectorR::Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                                  int32_t* verdict) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (const int32_t checked = CheckFrame(config, image, verdict); checked != 0) return checked;
  // An aborted test still returns success, with no verdict and a count of -1, until Reset.
  if (aborted_ != 0) {
    *verdict = FR_2DAS_VERDICT_NONE;
    continuousCount_ = -1;
    return 0;
  }
  try {
    const int32_t result = DetectLocked(*config, *image, verdict);
    if (result != 0) ORVI_2DAS_LOG_FAILURE(result);
    return result;
  } catch (const std::bad_alloc&) {
    ORVI_2DAS_LOG_FAILURE(-2);
    return -2;
  } catch (const cv::Exception&) {
    ORVI_2DAS_LOG_FAILURE(-1);
    return -1;
  }
}

// Adds the horizontal and vertical movement of both eyes since the reference: a total of 10 still
// counts as still, 11 as moved.
bool Orvi2DASDetectorR::EyesMoved(const FR_FacePoint* points) const {
  int movement = 0;
  for (int k = 0; k < 2; ++k) {
    movement +=
        std::abs(points[k].x - referenceEyes_[k].x) + std::abs(points[k].y - referenceEyes_[k].y);
  }
  return movement > kREyeMovementLimit;
}

// Moved eyes mean a moved head, whose outline no longer lines up with the reference even after
// the alignment: the edges of the box are left out.
FR_Rectangle Orvi2DASDetectorR::InnerFace(const FR_Rectangle& face, const FR_Rectangle& frame) {
  // A twentieth is cut from the left, right and top, and the bottom is kept: a face of 200 by 240
  // loses 10 pixels on either side and 12 above.
  const int width = face.right - face.left;
  const int height = face.bottom - face.top;
  FR_Rectangle inner = {RShort(face.left + width / 20), RShort(face.top + height / 20),
                        RShort(face.right - width / 20), face.bottom};
  IntersectRect(&inner, frame);
  return inner;
}

int32_t Orvi2DASDetectorR::DetectLocked(const FR_2DASDetectConfig& config, const FR_Image& image,
                                        int32_t* verdict) {
  Orvi2DASProfiler::Run run;
  if (const int32_t started = profiler_.Start(profiling_ != 0, &run); started != 0) return started;
  // Rectangles hold 16-bit coordinates, so larger frames are limited before the cast, and only
  // this part of them is examined.
  const int frameWidth = static_cast<int>(std::min<uint32_t>(image.width, 32767));
  const int frameHeight = static_cast<int>(std::min<uint32_t>(image.height, 32767));
  const FR_Rectangle frame = {0, 0, RShort(frameWidth), RShort(frameHeight)};
  FR_Rectangle face = {config.faceInfo->left, config.faceInfo->top, config.faceInfo->right,
                       config.faceInfo->bottom};
  IntersectRect(&face, frame);
  const FR_FacePoint* points = config.faceLandmark->points;
  const EyeRegions eyes = GetEyesRegion(frame, points[0], points[1]);

  // A decided test is answered without touching the pixels. The stored number is handed out as the
  // verdict, so 1 and 2 must stay equal to the spoof and live constants.
  if (decision_ != 0) {
    *verdict = decision_ == 2 && liveAllowed_ == 0 ? FR_2DAS_VERDICT_NONE : decision_;
    return 0;
  }
  cv::Mat grey;
  if (const int32_t converted = BlueChannel(image, &grey); converted != 0) return converted;
  // A frame of another size also becomes the reference, even with flash_ set, because the
  // comparison reads both pictures at the same positions.
  if (flash_ == 0 || reference_.empty() || reference_.size() != grey.size()) {
    // Shares the pixels instead of copying them; that works because grey is a new matrix in each
    // call, so the next frame cannot overwrite the reference.
    reference_ = grey;
    referenceEyes_[0] = points[0];
    referenceEyes_[1] = points[1];
    std::memcpy(referenceMeasures_, config.environment->values, sizeof(referenceMeasures_));
    *verdict = FR_2DAS_VERDICT_NONE;
    return 0;
  }
  const bool eyesMoved = EyesMoved(points);
  // The block side is the gap between the two eye regions rounded down to an even number, 25
  // giving 24, so that half a block on each side of the centre is exact.
  const int block = (eyes.right.left - eyes.left.right) / 2 * 2;
  Grid grid;
  if (!BlockGrid(points[0], points[1], block, eyesMoved ? InnerFace(face, frame) : face, frame,
                 &grid)) {
    // No block lies on the frame (eyes this close give blocks without pixels, a block larger
    // than the frame gives no row or column). Finding no bright block there says nothing of the
    // face, so the frame decides nothing and the flash test goes on as it was.
    *verdict = FR_2DAS_VERDICT_NONE;
    return 0;
  }
  // Comes after the grid test, so a frame without a usable grid neither aborts the test nor
  // replaces the reference measures.
  CheckEnvironment(config);
  if (aborted_ != 0) {
    *verdict = FR_2DAS_VERDICT_NONE;
    return 0;
  }
  // The alignment uses the whole face even when the eyes moved; only the grid was narrowed in that
  // case.
  Evaluation evaluation = Evaluate(grey, Align(grey, face), eyes, block, grid);

  blocks_ = std::move(evaluation.blocks);
  *verdict = Judge(evaluation.continuousCount);
  continuousCount_ = evaluation.continuousCount;
  // Keeps the count of the first evaluated frame after a reset, whatever later frames give.
  if (firstContinuousCount_ == -1) firstContinuousCount_ = continuousCount_;
  eyeOffset_ = eyesMoved ? 1 : 0;
  // Reached only by a frame that was fully evaluated; the earlier returns leave their run
  // unfinished.
  profiler_.Finish(&run);
  return 0;
}
