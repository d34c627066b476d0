/*
 * Does the geometry around box detection. Before a run it picks the network input size for a
 * frame; afterwards it maps box corners back to the frame, suppresses overlaps, and filters or
 * orders what is left. Surviving boxes can then be turned into square crops, enlarged for tracking
 * and cut to the frame. The functions share no state and work on the caller's vectors and
 * rectangles, and conversions to integers saturate so that extreme coordinates stay defined.
 */
#include "ondra/common/detection_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "hv_utility/logging/log_message.h"
#include "ondra/common/math_utils.h"

namespace HVF {

namespace {

// Float to unsigned without the undefined behaviour of an out-of-range conversion.
uint32_t ToUnsigned(float value) {
  // The negated test also catches NaN, which would pass a plain value <= 0 check.
  if (!(value > 0.0f)) return 0;
  // The bound is 2^32 because float cannot hold 2^32 - 1 exactly.
  if (value >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// Signed counterpart of ToUnsigned: NaN gives 0 and values out of range saturate. -2^31 is exact
// in float and converts directly, hence the strict comparison on the lower side.
int32_t ToInt(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Value 100 with stride 32 gives 131 / 32 * 32 = 128. The sum is formed in 64 bits so that it
// cannot wrap, and a stride of 0 means no rounding.
uint32_t RoundUpToStride(uint32_t value, uint32_t stride) {
  if (stride == 0) return value;
  const uint64_t rounded = (static_cast<uint64_t>(value) + stride - 1) / stride * stride;
  return static_cast<uint32_t>(std::min<uint64_t>(rounded, std::numeric_limits<uint32_t>::max()));
}

// The minimum is applied last, so it wins if the two limits ever cross.
uint32_t ClampInput(uint32_t value, uint32_t min_input_size, uint32_t max_input_size) {
  return std::max(std::min(value, max_input_size), min_input_size);
}

template <typename Box>
void ScaleBoxesToFrame(std::vector<Box>* boxes, uint32_t input_w, uint32_t input_h,
                       const CropRect& crop) {
  // The larger ratio belongs to the side that fills the input; the other side may have been padded
  // by stride rounding. A 1920 x 1080 crop in a 768 x 448 input gives max(2.5, 2.41) = 2.5, so x =
  // 100 maps to 250 + left. Both input sides must be nonzero.
  const float s = std::max(static_cast<float>(crop.w) / static_cast<float>(input_w),
                           static_cast<float>(crop.h) / static_cast<float>(input_h));
  const float left = static_cast<float>(crop.x);
  const float top = static_cast<float>(crop.y);
  for (Box& box : *boxes) {
    box.x = std::fma(s, box.x, left);
    box.y = std::fma(s, box.y, top);
    box.xe = std::fma(s, box.xe, left);
    box.ye = std::fma(s, box.ye, top);
  }
}

// Mode 1 divides the intersection by the smaller area, any other mode by the union. Two 10 x 10
// boxes shifted by 5 along x intersect in 50: mode 1 gives 50 / 100 = 0.5, the others 50 / 150 =
// 0.33.
template <typename Box>
float Overlap(const Box& a, float area_a, const Box& b, float area_b, int32_t mode) {
  const float iw = std::min(a.xe, b.xe) - std::max(a.x, b.x);
  const float ih = std::min(a.ye, b.ye) - std::max(a.y, b.y);
  // Each extent is clamped on its own, since two negative extents would multiply to a positive
  // area for boxes that are apart.
  const float inter = std::max(iw, 0.0f) * std::max(ih, 0.0f);
  if (mode == 1) return inter / std::min(area_a, area_b);
  return inter / (area_a + area_b - inter);
}

// Greedy suppression: the best remaining box is kept and removes those that overlap it by more
// than the threshold. Results are appended to `kept` by falling score without clearing it, and
// `boxes` is left sorted by rising score. Scores must not be NaN, or the sort loses its ordering.
template <typename Box>
void Nms(std::vector<Box>* boxes, int32_t mode, std::vector<Box>* kept, float threshold) {
  std::stable_sort(boxes->begin(), boxes->end(),
                   [](const Box& a, const Box& b) { return a.score < b.score; });
  std::vector<float> areas(boxes->size());
  std::vector<size_t> order(boxes->size());
  for (size_t i = 0; i < boxes->size(); ++i) {
    const Box& box = (*boxes)[i];
    areas[i] = (box.xe - box.x) * (box.ye - box.y);
    order[i] = i;
  }
  while (!order.empty()) {
    // The best box sits at the back, where removal is cheap. Among equal scores the one that came
    // later in the input is taken first.
    const size_t k = order.back();
    order.pop_back();
    const Box& best = (*boxes)[k];
    kept->push_back(best);
    // remove_if preserves the order of the survivors, so the back is again the best one in the
    // next round.
    order.erase(std::remove_if(order.begin(), order.end(),
                               [&](size_t j) {
                                 return Overlap((*boxes)[j], areas[j], best, areas[k], mode) >
                                        threshold;
                               }),
                order.end());
  }
}

float Area(const FaceBox& box) { return std::fabs(box.xe - box.x) * std::fabs(box.ye - box.y); }

}  // namespace

// Sizes the input so that a face of min_face pixels shrinks or grows to about min_anchor_size; a
// min_face of 0 asks for the largest input. With a 1920 x 1080 frame, min_face 40, anchor 16,
// stride 32 and limits 32 to 1024, the target is 16 / 40 * 1920 = 768, the scale 0.4, and the
// result 768 x 448, as 432 rounds up to 448.
bool CalculateDetectionSize(uint32_t frame_w, uint32_t frame_h, uint32_t min_face,
                            uint32_t min_anchor_size, uint32_t min_input_size,
                            uint32_t max_input_size, uint32_t input_size_stride, uint32_t* resize_w,
                            uint32_t* resize_h, float* resize_scale) {
  const float long_side = static_cast<float>(std::max(frame_w, frame_h));
  uint32_t target = max_input_size;
  if (min_face != 0) {
    target =
        ToUnsigned(static_cast<float>(min_anchor_size) / static_cast<float>(min_face) * long_side);
  }
  target = ClampInput(RoundUpToStride(target, input_size_stride), min_input_size, max_input_size);
  // Taken from the rounded and clamped target, not the ideal one, so the long side fits the input.
  // An empty frame gets 1 instead of a division by zero.
  const float scale = long_side > 0.0f ? static_cast<float>(target) / long_side : 1.0f;
  *resize_scale = scale;
  *resize_w = ClampInput(
      RoundUpToStride(ToUnsigned(static_cast<float>(frame_w) * scale), input_size_stride),
      min_input_size, max_input_size);
  *resize_h = ClampInput(
      RoundUpToStride(ToUnsigned(static_cast<float>(frame_h) * scale), input_size_stride),
      min_input_size, max_input_size);
  HV_LOG(INFO) << "input h = " << frame_h << ", input w = " << frame_w
               << ", min face = " << min_face << ", min_anchor_size = " << min_anchor_size
               << ", min_input_size = " << min_input_size << ", max_input_size = " << max_input_size
               << ", input_size_stride = " << input_size_stride << ", resize scale = " << scale
               << ", resize h = " << *resize_h << ", resize w = " << *resize_w;
  return true;
}

void ScaleFaceBoxesToFrame(std::vector<FaceBox>* boxes, uint32_t input_w, uint32_t input_h,
                           const CropRect& crop) {
  ScaleBoxesToFrame(boxes, input_w, input_h, crop);
}

void ScalePersonBoxesToFrame(std::vector<PersonBox>* boxes, uint32_t input_w, uint32_t input_h,
                             const CropRect& crop) {
  ScaleBoxesToFrame(boxes, input_w, input_h, crop);
}

void NmsFaceBoxes(std::vector<FaceBox>* boxes, int32_t mode, std::vector<FaceBox>* kept,
                  float threshold) {
  Nms(boxes, mode, kept, threshold);
}

void NmsPersonBoxes(std::vector<PersonBox>* boxes, int32_t mode, std::vector<PersonBox>* kept,
                    float threshold) {
  Nms(boxes, mode, kept, threshold);
}

// A box goes only if its longer side is under the minimum or its shorter side over the maximum.
// With limits 20 and 100, 30 x 10 and 150 x 90 stay while 150 x 120 is dropped.
void FilterBoxesBySize(std::vector<FaceBox>* boxes, uint32_t min_size, uint32_t max_size) {
  const float min_side = static_cast<float>(min_size);
  const float max_side = static_cast<float>(max_size);
  boxes->erase(std::remove_if(boxes->begin(), boxes->end(),
                              [&](const FaceBox& box) {
                                const float w = box.xe - box.x;
                                const float h = box.ye - box.y;
                                return std::max(w, h) < min_side || std::min(w, h) > max_side;
                              }),
               boxes->end());
}

size_t DropBoxesOutsideFrame(std::vector<FaceBox>* boxes, float width, float height) {
  // Written so that a NaN on either side makes the comparison false. An infinite corner would
  // pass it, as the frame edge bounds it, and then has no crop of its own.
  const auto covers_a_pixel = [](float start, float end, float limit) {
    return std::isfinite(start) && std::isfinite(end) &&
           std::min(end, limit) - std::max(start, 0.0f) >= 1.0f;
  };
  const size_t before = boxes->size();
  boxes->erase(std::remove_if(boxes->begin(), boxes->end(),
                              [&](const FaceBox& box) {
                                return !covers_a_pixel(box.x, box.xe, width) ||
                                       !covers_a_pixel(box.y, box.ye, height);
                              }),
               boxes->end());
  return before - boxes->size();
}

bool BoxWithinFrameBound(double box_w, double box_h, uint32_t frame_w, uint32_t frame_h) {
  // Written so that a NaN side fails the comparison.
  return box_w <= double{kMaxBoxInFrameSides} * frame_w &&
         box_h <= double{kMaxBoxInFrameSides} * frame_h;
}

void LogBoxesBeyondFrameBound(size_t count, uint32_t frame_w, uint32_t frame_h) {
  HV_LOG(INFO) << "dropped " << count << " boxes beyond " << kMaxBoxInFrameSides
               << " frame sides of a frame " << frame_w << " x " << frame_h;
}

// The sorts are stable, so ties keep their incoming order. An unknown order leaves the boxes as
// they are and returns false.
bool ReorderBoxes(std::vector<FaceBox>* boxes, int32_t order) {
  switch (order) {
    case HVF_DETECT_OUTPUT_AS_DETECTED:
      return true;
    case HVF_DETECT_OUTPUT_BY_SCORE:
      std::stable_sort(boxes->begin(), boxes->end(),
                       [](const FaceBox& a, const FaceBox& b) { return a.score > b.score; });
      return true;
    case HVF_DETECT_OUTPUT_BY_AREA:
      std::stable_sort(boxes->begin(), boxes->end(),
                       [](const FaceBox& a, const FaceBox& b) { return Area(a) > Area(b); });
      return true;
    default:
      HV_LOG(WARNING) << "unsupported order";
      return false;
  }
}

// Builds a square on the box's centre with the longer side as its length. Corners (10, 20) and
// (30, 60) give x = 0, y = 20 and side 40. The square may reach outside the frame. An empty,
// reversed or non-finite box fails and leaves `crop` untouched.
bool BoxToCropRect(const FaceBox& box, CropRect* crop) {
  if (!(box.x < box.xe && box.y < box.ye) || !std::isfinite(box.x) || !std::isfinite(box.y) ||
      !std::isfinite(box.xe) || !std::isfinite(box.ye)) {
    HV_LOG(ERROR) << "got a invalid box";
    PrintBox(hv_utility::LS_WARNING, box);
    return false;
  }
  // Corners are bounded before subtracting, because the difference of two huge finite floats can
  // overflow to infinity.
  const float x = Clamp(box.x, -kCropCornerLimit, kCropCornerLimit);
  const float y = Clamp(box.y, -kCropCornerLimit, kCropCornerLimit);
  const float w = Clamp(box.xe, -kCropCornerLimit, kCropCornerLimit) - x;
  const float h = Clamp(box.ye, -kCropCornerLimit, kCropCornerLimit) - y;
  const float side = std::max(w, h);
  // Negative on purpose: the fma below then yields (w - side) / 2, which is 0 along the longer
  // axis and shifts the start back along the shorter one.
  const float half_side = -side * 0.5f;
  crop->x = ToInt(RoundTowardZero(x + std::fma(w, 0.5f, half_side)));
  crop->y = ToInt(RoundTowardZero(y + std::fma(h, 0.5f, half_side)));
  crop->w = ToInt(RoundTowardZero(side));
  crop->h = crop->w;
  return true;
}

// Doubles the crop square around its centre: {0, 20, 40, 40} becomes {-20, 0, 80, 80}.
bool BoxToTrackRect(const FaceBox& box, CropRect* rect) {
  if (!BoxToCropRect(box, rect)) {
    HV_LOG(ERROR) << "failed in BoxToCropRect";
    return false;
  }
  // In 64 bits, so that a square near the integer limits saturates instead of wrapping.
  const auto saturate = [](int64_t value) {
    return static_cast<int32_t>(
        std::max<int64_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()),
                          std::numeric_limits<int32_t>::min()));
  };
  const int64_t w = rect->w;
  const int64_t h = rect->h;
  rect->x = saturate(rect->x - w / 2);
  rect->y = saturate(rect->y - h / 2);
  rect->w = saturate(2 * w);
  rect->h = saturate(2 * h);
  return true;
}

// Intersects the rectangle with the frame: {-20, 0, 80, 80} in a 50 x 60 frame gives {0, 0, 50,
// 60}. Merely touching an edge does not count, and `part` is written only on success.
bool CropRectPartInFrame(const CropRect& rect, uint32_t width, uint32_t height, CropRect* part) {
  // In 64 bits: the far edges of a rectangle near the integer limits lie beyond them.
  const int64_t left = std::max<int64_t>(rect.x, 0);
  const int64_t top = std::max<int64_t>(rect.y, 0);
  const int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.w, width);
  const int64_t bottom = std::min<int64_t>(int64_t{rect.y} + rect.h, height);
  if (right <= left || bottom <= top) return false;
  *part = CropRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                   static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
  return true;
}

bool CropRectMeetsFrame(const CropRect& rect, uint32_t width, uint32_t height) {
  CropRect part{};
  return CropRectPartInFrame(rect, width, height, &part);
}

void PrintBox(hv_utility::LoggingSeverity severity, const FaceBox& box) {
  const FaceLandmarks& l = box.landmarks;
  // The severity is a runtime value, so the message is built directly; the logged position is this
  // one, not the caller's.
  hv_utility::LogMessage(__FILE__, __func__, __LINE__, severity).stream()
      << "x = " << box.x << ", y = " << box.y << ", xe = " << box.xe << ", ye = " << box.ye
      << ", score = " << box.score << ", eyeLeft = " << l.eyeLeft.x << " " << l.eyeLeft.y
      << ", eyeRight = " << l.eyeRight.x << " " << l.eyeRight.y << ", nose = " << l.nose.x << " "
      << l.nose.y << ", mouthLeft = " << l.mouthLeft.x << " " << l.mouthLeft.y
      << ", mouthRight = " << l.mouthRight.x << " " << l.mouthRight.y;
}

void PrintBoxes(hv_utility::LoggingSeverity severity, const std::vector<FaceBox>& boxes) {
  for (const FaceBox& box : boxes) PrintBox(severity, box);
}

}  // namespace HVF
