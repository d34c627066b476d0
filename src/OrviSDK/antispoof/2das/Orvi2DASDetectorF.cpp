/*
 * Turns the plug-in's quadrilateral of each frame into a running spoof flag. Detect checks its
 * arguments and times the run, DetectFrame calls the plug-in and sorts its answer, and
 * JudgeQuadrilateral counts hits from isSlopeStable and isFaceInSquareEdge. The hit count, the
 * spoof flag and the previous quadrilateral carry over from frame to frame under one recursive
 * mutex. InitializeDetector has to succeed before Detect, which takes the held plug-in as its sign
 * of readiness, and Finalize lets go of it again. The remaining helpers are integer geometry and a
 * bitmap writer.
 */
#include "Orvi2DASDetectorF.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "Orvi2DASContract.h"

namespace {

constexpr const char* kFrPluginFile = "./libHVFDetector.so";
constexpr const char* kFrFactory = "OVDCreateInstance";
constexpr int32_t kFrPluginKind = 1;
// Used in both directions: the plug-in answers with it when it finds no quadrilateral, and Detect
// returns it then and also when the confidence is too low.
constexpr int32_t kFrNoFrame = -10;
constexpr uint32_t kFrCorners = 4;
// The float 0.15 as the slopes are compared in double.
constexpr double kFrSlopeTolerance = static_cast<double>(0.15f);

// A zero denominator gives the infinite or undefined slope of IEEE division, spelled out so that
// no division by zero is ever executed.
double FrSlope(int64_t numerator, int64_t denominator) {
  if (denominator == 0) {
    // Both ends of the edge coincide, as in a cleared Square. NaN fails every later comparison, so
    // a cleared previous quadrilateral never matches a new one.
    if (numerator == 0) return std::numeric_limits<double>::quiet_NaN();
    return numerator > 0 ? std::numeric_limits<double>::infinity()
                         : -std::numeric_limits<double>::infinity();
  }
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

// The side tests work in 32-bit arithmetic; it wraps instead of overflowing.
int32_t FrWrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

int32_t FrMul32(int64_t a, int64_t b) {
  // Both factors are cut to 32 bits and multiplied unsigned, where wrapping is defined: 65536
  // times 32768 is 2147483648 and comes back as -2147483648.
  return FrWrap32(static_cast<int64_t>(static_cast<uint32_t>(FrWrap32(a)) *
                                       static_cast<uint32_t>(FrWrap32(b))));
}

// The sign tells on which side of the line through a and b the point p lies, and 0 means on it.
// Coordinates from 0 to 32767 keep each product below 2^30, so the difference fits and the sign is
// exact; larger ones may wrap and flip it.
int32_t FrCross(const POINT& a, const POINT& b, const POINT& p) {
  return FrWrap32(static_cast<int64_t>(FrMul32(a.x - b.x, p.y - b.y)) -
                  FrMul32(p.x - b.x, a.y - b.y));
}

// Yields the same number as FrCross for the same three points, but p comes first in the argument
// list, so the two cannot be swapped without reordering.
int32_t FrSide(const POINT& p, const POINT& a, const POINT& b) {
  return FrWrap32(static_cast<int64_t>(FrMul32(p.x - a.x, b.y - a.y)) -
                  FrMul32(b.x - a.x, p.y - a.y));
}

// Saturates where a plain cast would wrap: 40000 becomes 32767 and not -25536, so a far edge stays
// on its own side.
int16_t FrNarrow(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

POINT FrPointOf(const OVD_LineInfo& corner) { return {corner.x, corner.y}; }

// Low byte first, as bitmap headers are laid out: 0x1234 is stored as 34 12.
void FrPutU16(std::vector<uint8_t>* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

void FrPutU32(std::vector<uint8_t>* out, uint32_t value) {
  FrPutU16(out, value & 0xffffu);
  FrPutU16(out, value >> 16);
}

}  // namespace

double Square::getTopHorizontalSlope() const {
  return FrSlope(topLeft.y - topRight.y, topLeft.x - topRight.x);
}

double Square::getBottomHorizontalSlope() const {
  return FrSlope(bottomLeft.y - bottomRight.y, bottomLeft.x - bottomRight.x);
}

// The upright edges divide x by y, the reverse of the horizontal ones, so they too have slopes
// near 0: an edge from (10, 0) to (12, 100) has 0.02.
double Square::getLeftVerticalSlope() const {
  return FrSlope(topLeft.x - bottomLeft.x, topLeft.y - bottomLeft.y);
}

double Square::getRightVerticalSlope() const {
  return FrSlope(topRight.x - bottomRight.x, topRight.y - bottomRight.y);
}

void Square::setSquare(const Square& other) { *this = other; }

Orvi2DASDetectorFR::~Orvi2DASDetectorFR() { Finalize(); }

int32_t Orvi2DASDetectorFR::InitializeDetector(const FR_2DASDetectorConfig& config) {
  // The plug-in comes from the bundle folder only: no folder opens nothing (-9).
  std::shared_ptr<PluginLibrary> library;
  OVDFactory factory = nullptr;
  const int32_t opened = PluginLibrary::OpenFactory(config.appBundlePath, kFrPluginFile, kFrFactory,
                                                    &library, &factory);
  if (opened != 0) return opened;
  // The new plug-in stays in locals until it has initialised, so a failure leaves the members' old
  // plug-in in place. The locals are destroyed in reverse order, the plug-in before its library.
  IOVDFrameDetector* made = nullptr;
  if (factory(kFrPluginKind, &made) < 0 || made == nullptr) {
    ORVI_LOG(VERBOSE) << "the frame detector of " << library->path() << " was not made";
    return -8;
  }
  // The factory's reference passes to the holder.
  BaseObject::scoped_refptr<IOVDFrameDetector> plugin(made);
  made->Release();
  const OVD_InitConfig init{sizeof(OVD_InitConfig)};
  if (plugin->Initialize(&init) < 0) {
    ORVI_LOG(VERBOSE) << "the frame detector did not initialise";
    return -8;
  }
  Reset(0);
  // The object is replaced before the library, so an earlier plug-in is released while its own
  // library is still held.
  plugin_ = std::move(plugin);
  library_ = std::move(library);
  return 0;
}

// With the stability check on, the first quadrilateral after this has nothing to match and sets
// the count to 0. Three required hits then take four enclosing frames in a row: 0, 1, 2, 3.
void Orvi2DASDetectorFR::ClearHits() {
  hitCount_ = 0;
  spoof_ = 0;
  previous_ = Square();
}

int32_t Orvi2DASDetectorFR::Reset(int32_t /*type*/) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ClearHits();
  confidence_ = 0.0f;
  return 0;
}

int32_t Orvi2DASDetectorFR::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Reset locks the mutex a second time on this thread, which works only because it is recursive.
  Reset(0);
  if (plugin_) {
    try {
      plugin_->Finalize();
    } catch (...) {
      // A plug-in that throws while finishing is still let go of.
    }
  }
  plugin_ = nullptr;
  library_.reset();
  return 0;
}

int32_t Orvi2DASDetectorFR::SetProperty(const char* key, void* value, void* /*extra*/) {
  using Orvi2DAS::KeyIs;
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (KeyIs(key, "Profiling")) {
    profiling_ = *static_cast<const uint8_t*>(value);
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:F:CheckStable")) {
    checkStable_ = *static_cast<const uint8_t*>(value);
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:FR:mHIT")) {
    const int32_t hits = *static_cast<const int32_t*>(value);
    // With 0 required hits the test hitCount_ >= requiredHits_ would hold at once and flag every
    // judged frame.
    if (hits <= 0) return -4;
    requiredHits_ = hits;
    return 0;
  }
  const bool frame = KeyIs(key, "FR:2DAS:F:mThreshold");
  if (frame || KeyIs(key, "FR:2DAS:F:mThreshold:S")) {
    const float threshold = *static_cast<const float*>(value);
    // Written so that NaN is refused too.
    if (!(threshold > 0.0f)) return -4;
    (frame ? frameThreshold_ : strongThreshold_) = threshold;
    return 0;
  }
  return -4;
}

int32_t Orvi2DASDetectorFR::GetPerformance(FR_PerformanceStatus* status) {
  return profiler_.Get(status);
}

int32_t Orvi2DASDetectorFR::GetProperty(const char* key, void* value, void* extra) {
  using Orvi2DAS::KeyIs;
  if (key == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Handled before the null test on value, so the profiler itself answers for a null record.
  if (KeyIs(key, "Performance")) return GetPerformance(static_cast<FR_PerformanceStatus*>(value));
  if (value == nullptr) return -4;
  if (KeyIs(key, "FR:2DAS:F:CONFIDENCE")) {
    *static_cast<float*>(value) = confidence_;
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:FR:CORNERS")) {
    if (extra == nullptr) return -4;
    // The count goes both ways: the caller states how many corners it has room for, and a number
    // above 4 is cut to 4. A caller asking for 2 gets the first two as four int16 values.
    int32_t* count = static_cast<int32_t*>(value);
    if (*count > static_cast<int32_t>(kFrCorners)) *count = kFrCorners;
    // Clockwise from the top-left, as the plug-in gives them.
    const POINT corners[kFrCorners] = {previous_.topLeft, previous_.topRight,
                                       previous_.bottomRight, previous_.bottomLeft};
    // previous_ is the latest judged quadrilateral, since JudgeQuadrilateral copies it at its end;
    // after a frame without one the corners are all 0.
    int16_t* pairs = static_cast<int16_t*>(extra);
    for (int32_t i = 0; i < *count; ++i) {
      pairs[2 * i] = static_cast<int16_t>(corners[i].x);
      pairs[2 * i + 1] = static_cast<int16_t>(corners[i].y);
    }
    return 0;
  }
  return -4;
}

int32_t Orvi2DASDetectorFR::Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                                   int32_t* verdict) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const int32_t checked = Orvi2DAS::CheckDetectArgs(static_cast<bool>(plugin_), config, image);
  if (checked != 0) return checked;
  if (verdict == nullptr || config->faceInfo == nullptr) return -4;
  if (config->faceInfo->size < sizeof(FR_FaceInfo)) return -7;
  Orvi2DASProfiler::Run run;
  if (profiler_.Start(profiling_ != 0, &run) != 0) {
    ORVI_2DAS_LOG_FAILURE(-2);
    return -2;
  }
  bool measured = false;
  int32_t result = -1;
  try {
    result = DetectFrame(*config, *image, verdict, &measured);
  } catch (...) {
    // A plug-in that throws fails the frame, never the client; the hit state stays as it was.
    measured = true;
    result = -1;
  }
  // Only runs that reached the plug-in and were not cut short by an incomplete quadrilateral enter
  // the statistics.
  if (measured) profiler_.Finish(&run);
  // A frame without a quadrilateral is an ordinary outcome and would flood the log.
  if (result != 0 && result != kFrNoFrame) ORVI_2DAS_LOG_FAILURE(result);
  return result;
}

int32_t Orvi2DASDetectorFR::DetectFrame(const FR_2DASDetectConfig& config, const FR_Image& image,
                                        int32_t* verdict, bool* measured) {
  const FR_FaceInfo& face = *config.faceInfo;
  // The face box clipped to the image, for the plug-in only: -20 to 700 on a 640-wide image
  // becomes 0 to 640. JudgeQuadrilateral works with the unclipped face.
  const OVD_Rectangle box{
      std::max<int16_t>(face.left, 0), std::max<int16_t>(face.top, 0),
      FrNarrow(std::min<int64_t>(face.right, image.width)),
      FrNarrow(std::min<int64_t>(face.bottom, image.height))};
  if (const int32_t checked = Orvi2DAS::CheckPixels(image); checked != 0) return checked;
  const OVD_DetectInput input{sizeof(OVD_DetectInput), 1, &box, 0, 0};
  // A copy, so that the size can be set without writing to the caller's record.
  FR_Image record = image;
  record.size = sizeof(FR_Image);
  OVD_LineInfo corners[kFrCorners];
  for (OVD_LineInfo& corner : corners) corner = {sizeof(OVD_LineInfo), 0, 0, {0, 0, 0, 0}};
  uint32_t count = kFrCorners;
  *measured = true;
  // The confidence goes straight into the member, so the CONFIDENCE property shows what the
  // plug-in wrote last even if the frame is rejected below.
  const int32_t found = plugin_->Detect(&input, &record, corners, &count, &confidence_);
  // Tested ahead of the general failure below, because this code is negative too.
  if (found == kFrNoFrame) {
    ClearHits();
    *verdict = FR_2DAS_VERDICT_NONE;
    return kFrNoFrame;
  }
  if (found < 0) return -1;
  // Written so that a confidence that is no number counts as no frame.
  if (!(confidence_ > frameThreshold_)) {
    // A weak frame keeps the hit count but recomputes the flag from it, so a flag that came only
    // from one strong confidence ends here. Clearing the previous quadrilateral makes the next one
    // unstable while the check is on.
    spoof_ = hitCount_ >= requiredHits_ ? 1 : 0;
    previous_ = Square();
    *verdict = spoof_;
    return kFrNoFrame;
  }
  // The flag is set but never cleared by a judged frame; it lasts until a weak frame recomputes it
  // or ClearHits runs.
  if (confidence_ > strongThreshold_) spoof_ = 1;
  if (count != kFrCorners) {
    *measured = false;
    return -1;
  }
  JudgeQuadrilateral(corners, face);
  *verdict = spoof_;
  return 0;
}

void Orvi2DASDetectorFR::JudgeQuadrilateral(const OVD_LineInfo* corners,
                                               const FR_FaceInfo& face) {
  // The plug-in goes clockwise; the square keeps its bottom corners left to right.
  current_.topLeft = FrPointOf(corners[0]);
  current_.topRight = FrPointOf(corners[1]);
  current_.bottomRight = FrPointOf(corners[2]);
  current_.bottomLeft = FrPointOf(corners[3]);
  // Hits must be consecutive: an unstable shape or a face that is not enclosed starts the count
  // again from 0.
  if (checkStable_ != 0 && !isSlopeStable()) {
    hitCount_ = 0;
  } else if (isFaceInSquareEdge(face)) {
    // Stops at the largest value, since overflowing a signed counter is undefined.
    if (hitCount_ < std::numeric_limits<int32_t>::max()) ++hitCount_;
  } else {
    hitCount_ = 0;
  }
  if (hitCount_ >= requiredHits_) spoof_ = 1;
  // Stored even when the frame was unstable, so each frame is compared with its direct
  // predecessor. Slow drift passes: slopes of 0.00, 0.10 and 0.20 differ by 0.10 each time.
  previous_.setSquare(current_);
}

bool Orvi2DASDetectorFR::isSlopeStable() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // NaN and infinite differences fail the comparison, so an edge without a slope is unstable.
  const auto close = [](double a, double b) { return std::fabs(a - b) < kFrSlopeTolerance; };
  // Only slopes are compared, not position or size: a top edge from (0, 0) to (100, 10) and one
  // from (50, 40) to (150, 50) both have 0.1 and match.
  return close(current_.getTopHorizontalSlope(), previous_.getTopHorizontalSlope()) &&
         close(current_.getBottomHorizontalSlope(), previous_.getBottomHorizontalSlope()) &&
         close(current_.getLeftVerticalSlope(), previous_.getLeftVerticalSlope()) &&
         close(current_.getRightVerticalSlope(), previous_.getRightVerticalSlope());
}

bool Orvi2DASDetectorFR::isFaceInSquareEdge(const FR_FaceInfo& box) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Only the midpoints of the box's edges are tested, so its corners may stick out of a slanted
  // quadrilateral.
  const int64_t midX = (static_cast<int32_t>(box.left) + box.right) / 2;
  const int64_t midY = (static_cast<int32_t>(box.top) + box.bottom) / 2;
  const POINT left{box.left, midY};
  const POINT right{box.right, midY};
  const POINT top{midX, box.top};
  const POINT bottom{midX, box.bottom};
  const Square& s = current_;
  // With y growing downwards, inside is positive for the left and bottom edges and negative for
  // the right and top. For a left edge from (10, 10) to (10, 90) the point (30, 50) gives 1600. A
  // point on an edge gives 0 and fails.
  return FrCross(s.topLeft, s.bottomLeft, left) > 0 &&
         FrCross(s.topRight, s.bottomRight, right) < 0 &&
         FrCross(s.topLeft, s.topRight, top) < 0 &&
         FrCross(s.bottomLeft, s.bottomRight, bottom) > 0;
}

bool Orvi2DASDetectorFR::IntersectRect(OVD_Rectangle* a, const OVD_Rectangle& b) {
  if (a == nullptr) return false;
  // Strict comparisons: rectangles that merely touch, such as 0 to 10 and 10 to 20, do not
  // overlap.
  if (!(a->left < b.right && b.left < a->right && a->top < b.bottom && b.top < a->bottom)) {
    return false;
  }
  *a = {std::max(a->left, b.left), std::max(a->top, b.top), std::min(a->right, b.right),
        std::min(a->bottom, b.bottom)};
  return true;
}

OVD_Rectangle Orvi2DASDetectorFR::EnlargeBoundingBox(const OVD_Rectangle& box,
                                                     const OVD_Rectangle& bound, int32_t dx,
                                                     int32_t dy) {
  // Taken in 64 bits so that doubling a large negative dx cannot overflow. A width of 10 accepts
  // dx = -5 and shrinks to 0, while dx = -6 is dropped and leaves the width alone.
  const int64_t width = static_cast<int64_t>(box.right) - box.left;
  const int64_t height = static_cast<int64_t>(box.bottom) - box.top;
  // A shrink that would turn the box inside out is not applied.
  const int64_t x = dx >= 0 || width >= 2 * -static_cast<int64_t>(dx) ? dx : 0;
  const int64_t y = dy >= 0 || height >= 2 * -static_cast<int64_t>(dy) ? dy : 0;
  OVD_Rectangle result{FrNarrow(box.left - x), FrNarrow(box.top - y), FrNarrow(box.right + x),
                       FrNarrow(box.bottom + y)};
  // The answer is not needed: without an overlap the widened box is returned unclipped.
  IntersectRect(&result, bound);
  return result;
}

int32_t Orvi2DASDetectorFR::pointToLineHorizontal(const POINT& p, const POINT& a,
                                                  const POINT& b) {
  // For a line running left to right, 1 means p is above it in the image: a (0, 0), b (10, 0) and
  // p (5, -3) give 30. Swapping a and b swaps 1 and 0.
  const int32_t side = FrSide(p, a, b);
  return side > 0 ? 1 : side == 0 ? 4 : 0;
}

int32_t Orvi2DASDetectorFR::pointToLineVertical(const POINT& p, const POINT& a, const POINT& b) {
  // For a line running downwards, 3 means p is to its right and 2 to its left.
  const int32_t side = FrSide(p, a, b);
  return side > 0 ? 3 : side == 0 ? 4 : 2;
}

bool Orvi2DASDetectorFR::dumpBRGImage(const uint8_t* pixels, int32_t width, int32_t height,
                                      const char* path) {
  constexpr uint32_t kHeaders = 54;
  // Kept well below the 4 GiB a bitmap's size field can state.
  constexpr int64_t kMaxPixels = int64_t{1} << 28;
  if (pixels == nullptr || path == nullptr || width <= 0 || height <= 0 ||
      static_cast<int64_t>(width) * height > kMaxPixels) {
    return false;
  }
  // Source rows are expected tightly packed, while bitmap rows end on a multiple of 4 bytes: a
  // width of 5 has 15 bytes and 1 of padding, a width of 4 has 12 and none, thanks to the outer
  // remainder.
  const size_t row = static_cast<size_t>(width) * 3;
  const size_t padding = (4 - row % 4) % 4;
  try {
    std::vector<uint8_t> file;
    file.reserve(kHeaders + (row + padding) * static_cast<size_t>(height));
    file.push_back('B');
    file.push_back('M');
    FrPutU32(&file, kHeaders + static_cast<uint32_t>(row) * static_cast<uint32_t>(height));
    FrPutU32(&file, 0);  // the two reserved words
    FrPutU32(&file, kHeaders);
    FrPutU32(&file, 40);
    FrPutU32(&file, static_cast<uint32_t>(width));
    FrPutU32(&file, static_cast<uint32_t>(height));
    FrPutU16(&file, 1);
    FrPutU16(&file, 24);
    for (int i = 0; i < 6; ++i) FrPutU32(&file, 0);  // compression to the important colours
    // A positive height in the header means the bottom row is stored first.
    for (int32_t y = height - 1; y >= 0; --y) {
      const uint8_t* line = pixels + row * static_cast<size_t>(y);
      file.insert(file.end(), line, line + row);
      file.insert(file.end(), padding, 0);
    }
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // The close comes first in the condition so that it runs even after a short write; it also
    // reports data that failed to flush.
    return std::fclose(out) == 0 && written;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
