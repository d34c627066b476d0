/*
 * Works on raw 32-bit pixel buffers and keeps no state between calls. Rectangle functions that are
 * given the image size test the rectangle before reading a pixel, while those given just pointers
 * and pitches rely on the caller for valid memory. The comparisons share one row-difference sum,
 * and the smooth, black and significance tests share one measuring pass and differ in the
 * statistic they compare. Painting runs downwards: floats and numbers are split into digits, a
 * digit becomes a box or line strokes, and these end in single pixel writes.
 */
#include "P3C4R.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// The sums are widened to 64 bits so that a huge x or y cannot overflow and pass. With x =
// 2147483647 and w = 1 the sum is 2147483648, which exceeds any width. Callers also rely on w and
// h being positive here, because they divide by w * h.
bool P3C4RInside(int width, int height, int x, int y, int w, int h) {
  return x >= 0 && y >= 0 && w > 0 && h > 0 && static_cast<int64_t>(x) + w <= width &&
         static_cast<int64_t>(y) + h <= height;
}

// The casts come before the multiplications, so large images do not overflow int. With pitch 5120,
// the pixel at (3, 2) lies at 10240 + 12 = 10252 bytes.
const uint8_t* P3C4RAt(const uint8_t* image, int pitch, int x, int y) {
  return image + static_cast<std::ptrdiff_t>(y) * pitch + static_cast<std::ptrdiff_t>(x) * 4;
}

uint8_t* P3C4RAt(uint8_t* image, int pitch, int x, int y) {
  return image + static_cast<std::ptrdiff_t>(y) * pitch + static_cast<std::ptrdiff_t>(x) * 4;
}

// Sum of absolute differences over blue, green and red of two runs of `count` pixels.
int64_t P3C4RRowAbsDiff(const uint8_t* a, const uint8_t* b, int count) {
  // A pixel adds up to 765, so a 32-bit sum could overflow after about 2.8 million pixels.
  int64_t sum = 0;
  // Steps by whole pixels and reads offsets 0 to 2, so alpha never counts as a difference.
  for (int i = 0; i < count * 4; i += 4) {
    sum += std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]);
  }
  return sum;
}

struct P3C4RChannelStats {
  double mean[3] = {0, 0, 0};
  double absDeviation[3] = {0, 0, 0};
  double variance[3] = {0, 0, 0};
};

// Takes two passes, because the absolute deviation needs the finished mean. The rectangle must be
// inside the image and not empty, or the divisions by count fail. For channel values 10 and 20 the
// mean is 15, the variance (100 + 400) / 2 - 225 = 25 and the deviation 5.
P3C4RChannelStats P3C4RMeasure(const uint8_t* image, int pitch, int x, int y, int w, int h) {
  P3C4RChannelStats stats;
  int64_t sums[3] = {0, 0, 0};
  // A square reaches 65025, so 32 bits could overflow after some 33,000 pixels.
  int64_t squares[3] = {0, 0, 0};
  for (int row = 0; row < h; ++row) {
    const uint8_t* pixel = P3C4RAt(image, pitch, x, y + row);
    for (int i = 0; i < w * 4; i += 4) {
      for (int c = 0; c < 3; ++c) {
        sums[c] += pixel[i + c];
        squares[c] += pixel[i + c] * pixel[i + c];
      }
    }
  }
  const double count = static_cast<double>(w) * h;
  for (int c = 0; c < 3; ++c) {
    stats.mean[c] = static_cast<double>(sums[c]) / count;
    stats.variance[c] = static_cast<double>(squares[c]) / count - stats.mean[c] * stats.mean[c];
  }
  for (int row = 0; row < h; ++row) {
    const uint8_t* pixel = P3C4RAt(image, pitch, x, y + row);
    for (int i = 0; i < w * 4; i += 4) {
      for (int c = 0; c < 3; ++c) stats.absDeviation[c] += std::fabs(pixel[i + c] - stats.mean[c]);
    }
  }
  for (double& deviation : stats.absDeviation) deviation /= count;
  return stats;
}

// Copies bytes because the address need not be aligned for a uint32_t. Nothing is checked here, so
// the caller must know that the pixel is inside.
void P3C4RPut(uint8_t* image, int pitch, int x, int y, uint32_t colour) {
  std::memcpy(P3C4RAt(image, pitch, x, y), &colour, 4);
}

void P3C4RPutChecked(uint8_t* image, int width, int height, int pitch, int x, int y,
                     uint32_t colour) {
  if (x >= 0 && y >= 0 && x < width && y < height) P3C4RPut(image, pitch, x, y, colour);
}

// Segments a (top), b (upper right), c (lower right), d (bottom), e (lower left), f (upper left)
// and g (middle) as bits 0 to 6.
constexpr uint8_t kP3C4RSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

}  // namespace

// Alpha is mixed like the colours. Bytes 10 and 21 at t = 0.5 give 15.5, stored as 15. Keep t
// within 0 to 1: outside it the mask keeps the low eight bits of the result and does not clamp.
uint32_t pixelAverage(uint32_t a, uint32_t b, float t) {
  uint32_t mixed = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float from = static_cast<float>((a >> shift) & 0xff);
    const float to = static_cast<float>((b >> shift) & 0xff);
    const int value = static_cast<int>((1.0f - t) * from + t * to);
    mixed |= static_cast<uint32_t>(value & 0xff) << shift;
  }
  return mixed;
}

float rgbDistance(const uint8_t* a, const uint8_t* b) {
  const int d0 = a[0] - b[0];
  const int d1 = a[1] - b[1];
  const int d2 = a[2] - b[2];
  // The divisor is close to the square root of 3. Black to white is 441.67 / 1.731, or about
  // 255.2, so the result can slightly exceed 255.
  return std::sqrt(static_cast<float>(d0 * d0 + d1 * d1 + d2 * d2)) / 1.731f;
}

float P3C4R_RectDiff3(int width, int height, int pitch, int w, int h, const uint8_t* a, int xa,
                      int ya, const uint8_t* b, int xb, int yb) {
  // One width, height and pitch describe both images, so each block is tested against the same
  // bounds. The result -1 cannot be mistaken for a measurement, since a mean of absolute values is
  // never negative.
  if (a == nullptr || b == nullptr || !P3C4RInside(width, height, xa, ya, w, h) ||
      !P3C4RInside(width, height, xb, yb, w, h)) {
    return -1.0f;
  }
  int64_t sum = 0;
  for (int row = 0; row < h; ++row) {
    sum += P3C4RRowAbsDiff(P3C4RAt(a, pitch, xa, ya + row), P3C4RAt(b, pitch, xb, yb + row), w);
  }
  // Divides by channel values, not pixels: a 2 x 1 block with a sum of 12 gives 12 / 6 = 2.
  return static_cast<float>(static_cast<double>(sum) / (static_cast<double>(w) * h * 3));
}

// No image size is passed, so both pointers must lead to h readable rows of w pixels. A uniform
// brightness shift cancels out: if A is 10 above B everywhere, the mean is 10, the mean square 100
// and the result 0.
float P3C4R_RectDiffVar(int w, int h, const uint8_t* a, int pitchA, const uint8_t* b, int pitchB) {
  if (a == nullptr || b == nullptr || w <= 0 || h <= 0) return 0.0f;
  int64_t sum = 0;
  int64_t squares = 0;
  for (int row = 0; row < h; ++row) {
    const uint8_t* pa = a + static_cast<std::ptrdiff_t>(row) * pitchA;
    const uint8_t* pb = b + static_cast<std::ptrdiff_t>(row) * pitchB;
    // Starting at byte 1 with a step of 4 visits just the green bytes.
    for (int i = 1; i < w * 4; i += 4) {
      const int d = pa[i] - pb[i];
      sum += d;
      squares += d * d;
    }
  }
  const double count = static_cast<double>(w) * h;
  const double mean = static_cast<double>(sum) / count;
  const double variance = static_cast<double>(squares) / count - mean * mean;
  // Rounding can leave a flat difference slightly below zero, and its square root would be NaN.
  return static_cast<float>(std::sqrt(variance > 0.0 ? variance : 0.0));
}

float P3C4R_RectDiff2(const uint8_t* a, const uint8_t* b, int width, int height, int pitch, int x,
                      int y, int w, int h) {
  if (a == nullptr || b == nullptr || !P3C4RInside(width, height, x, y, w, h)) return 0.0f;
  const float diff = P3C4R_RectDiff3(width, height, pitch, w, h, a, x, y, b, x, y);
  // Failure is reported as 0 here, not -1, so a caller cannot tell identical rectangles from ones
  // that were not measured.
  return diff < 0.0f ? 0.0f : diff;
}

// Treats the run as a single row, so it suits pixels without padding between rows.
float P3C4R_RectDiff(const uint8_t* a, const uint8_t* b, int count) {
  if (a == nullptr || b == nullptr || count <= 0) return 0.0f;
  return static_cast<float>(static_cast<double>(P3C4RRowAbsDiff(a, b, count)) /
                            (static_cast<double>(count) * 3));
}

float P3C4R_GetRectAvg(const uint8_t* image, int width, int height, int x, int y, int w, int h) {
  if (image == nullptr || !P3C4RInside(width, height, x, y, w, h)) return -1.0f;
  int64_t sum = 0;
  for (int row = 0; row < h; ++row) {
    const uint8_t* pixel = P3C4RAt(image, width * 4, x, y + row);
    for (int i = 0; i < w * 4; i += 4) sum += pixel[i] + pixel[i + 1] + pixel[i + 2];
  }
  // Divides by pixels and not by channels, so white gives 765. Divide by 3 for a mean on the 0 to
  // 255 scale.
  return static_cast<float>(static_cast<double>(sum) / (static_cast<double>(w) * h));
}

bool P3C4R_IsRectSmooth(const uint8_t* image, int width, int height, int pitch, int x, int y, int w,
                        int h, float threshold) {
  if (image == nullptr || !P3C4RInside(width, height, x, y, w, h)) return false;
  const P3C4RChannelStats stats = P3C4RMeasure(image, pitch, x, y, w, h);
  for (double deviation : stats.absDeviation) {
    // The comparison is negated so that a NaN threshold is refused. It is also strict: with
    // threshold 0 even a flat rectangle is not smooth.
    if (!(deviation < threshold)) return false;
  }
  return true;
}

bool P3C4R_IsRectBlack(const uint8_t* image, int width, int height, int pitch, int x, int y, int w,
                       int h, float threshold) {
  if (image == nullptr || !P3C4RInside(width, height, x, y, w, h)) return false;
  const P3C4RChannelStats stats = P3C4RMeasure(image, pitch, x, y, w, h);
  for (int c = 0; c < 3; ++c) {
    // The mean alone would let a dark area with a bright spot pass. Nine values of 0 and one of 80
    // have a mean of 8 but a deviation of 14.4, so a threshold of 10 refuses them.
    if (!(stats.mean[c] < threshold) || !(stats.absDeviation[c] < threshold)) return false;
  }
  return true;
}

bool P3C4R_IsRectSignificat(uint8_t* image, int width, int height, int pitch, int x, int y, int w,
                            int h, float threshold, bool clear) {
  if (image == nullptr || !P3C4RInside(width, height, x, y, w, h)) return false;
  const P3C4RChannelStats stats = P3C4RMeasure(image, pitch, x, y, w, h);
  bool significant = false;
  // The threshold is in squared units: values half 0 and half 20 have variance 100. Equality
  // counts, so a threshold of 0 accepts a flat rectangle too.
  for (double variance : stats.variance) significant = significant || variance >= threshold;
  if (significant && clear) {
    // Clears row by row to leave the pixels beside the rectangle alone. Alpha becomes 0 as well.
    for (int row = 0; row < h; ++row) std::memset(P3C4RAt(image, pitch, x, y + row), 0, w * 4u);
  }
  return significant;
}

bool P3C4R_CopyRect(const uint8_t* image, int width, int height, int pitch, int x, int y, int w,
                    int h, uint8_t* out) {
  if (image == nullptr || out == nullptr || !P3C4RInside(width, height, x, y, w, h)) return false;
  // The target pitch of w * 4 packs the rows, so `out` must hold w * h * 4 bytes.
  P3C4R_RectCopy(w, h, P3C4RAt(image, pitch, x, y), pitch, out, w * 4);
  return true;
}

// Bounds are the caller's duty. Source and target rows must not overlap, as memcpy requires; bytes
// between target rows stay unchanged.
void P3C4R_RectCopy(int w, int h, const uint8_t* source, int sourcePitch, uint8_t* target,
                    int targetPitch) {
  if (source == nullptr || target == nullptr || w <= 0 || h <= 0) return;
  for (int row = 0; row < h; ++row) {
    std::memcpy(target + static_cast<std::ptrdiff_t>(row) * targetPitch,
                source + static_cast<std::ptrdiff_t>(row) * sourcePitch, w * 4u);
  }
}

void P3C4R_PaintRect(uint8_t* image, int width, int height, int /*pitch*/, int x, int y, int w,
                     int h, uint32_t colour, int style) {
  if (image == nullptr || !P3C4RInside(width, height, x, y, w, h)) return;
  const int pitch = width * 4;
  for (int row = 0; row < h; ++row) {
    const bool edgeRow = row == 0 || row == h - 1;
    for (int col = 0; col < w; ++col) {
      const bool edgeCol = col == 0 || col == w - 1;
      bool paint = false;
      switch (style) {
        case 1:
          paint = true;
          break;
        case 2:
          // The diagonals start in the two top corners and move one column per row, so they meet
          // the bottom corners just when w equals h. In a 10 x 5 box the first ends at column 4.
          paint = edgeRow || edgeCol || col == row || col == w - 1 - row;
          break;
        case 3:
          // Grid lines count from the box's own corner, and the closing edge may cut the last cell
          // short: w = 20 gives columns 0, 8, 16 and 19.
          paint = edgeRow || row % 8 == 0 || edgeCol || col % 8 == 0;
          break;
        // Unknown styles fall back to the outline.
        default:
          paint = edgeRow || edgeCol;
          break;
      }
      if (paint) P3C4RPut(image, pitch, x + col, y + row, colour);
    }
  }
}

void P3C4R_PaintLine(uint8_t* image, int width, int height, int pitch, int x0, int y0, int x1,
                     int y1, uint32_t colour, int /*unused*/) {
  if (image == nullptr) return;
  // Straight runs are clipped like stepped lines, so no pixel lands outside the image.
  if (x0 == x1) {
    // Both ends are drawn, and min and max let them come in either order.
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y) {
      P3C4RPutChecked(image, width, height, pitch, x0, y, colour);
    }
    return;
  }
  if (y0 == y1) {
    for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) {
      P3C4RPutChecked(image, width, height, pitch, x, y0, colour);
    }
    return;
  }
  const int dx = x1 - x0;
  const int dy = y1 - y0;
  // Stepping along the longer axis paints one pixel per step, so the line has no gaps. The divisor
  // cannot be 0, since straight lines have returned above.
  if (std::abs(dx) >= std::abs(dy)) {
    const int step = dx > 0 ? 1 : -1;
    for (int x = x0;; x += step) {
      // Computed afresh from the start point, so errors do not build up. From (0, 0) to (4, 2) the
      // rounded rows are 0, 1, 1, 2, 2.
      const double y = y0 + static_cast<double>(dy) * (x - x0) / dx;
      P3C4RPutChecked(image, width, height, pitch, x, static_cast<int>(std::floor(y + 0.5)),
                      colour);
      // Tested after painting, so the end point is included in either direction.
      if (x == x1) break;
    }
  } else {
    const int step = dy > 0 ? 1 : -1;
    for (int y = y0;; y += step) {
      const double x = x0 + static_cast<double>(dx) * (y - y0) / dy;
      P3C4RPutChecked(image, width, height, pitch, static_cast<int>(std::floor(x + 0.5)), y,
                      colour);
      if (y == y1) break;
    }
  }
}

void P3C4R_PaintDigit(uint8_t* image, int width, int height, int pitch, int x, int y, int w, int h,
                      int digit, uint32_t colour, int style) {
  // The remainder keeps the sign of `digit`, so -3 gives -3, then 7 after adding 10.
  const int value = ((digit % 10) + 10) % 10;
  if (value == 0) {
    // Zero is a box inset by 4 pixels, and the one digit that `style` affects. The box needs w and
    // h above 8, or nothing is drawn.
    P3C4R_PaintRect(image, width, height, pitch, x + 4, y + 4, w - 8, h - 8, colour, style);
    return;
  }
  const int left = x + 4;
  // This matches the last column of the zero box: x + 4 + (w - 8) - 1.
  const int right = x + w - 5;
  const int top = y + 4;
  const int bottom = y + h - 5;
  const int middle = (top + bottom) / 2;
  const uint8_t segments = kP3C4RSegments[value];
  const struct {
    int x0, y0, x1, y1;
  } strokes[7] = {{left, top, right, top},        {right, top, right, middle},
                  {right, middle, right, bottom}, {left, bottom, right, bottom},
                  {left, middle, left, bottom},   {left, top, left, middle},
                  {left, middle, right, middle}};
  for (int s = 0; s < 7; ++s) {
    // The order of `strokes` must match the bit order of the segment table.
    if ((segments >> s) & 1) {
      P3C4R_PaintLine(image, width, height, pitch, strokes[s].x0, strokes[s].y0, strokes[s].x1,
                      strokes[s].y1, colour, 0);
    }
  }
}

void P3C4R_PaintDigits(uint8_t* image, int width, int height, int pitch, int x, int y, int w, int h,
                       int count, int value, uint32_t colour, int style) {
  // Widened first, because the absolute value of the smallest int does not fit an int. The sign is
  // not painted.
  int64_t rest = std::llabs(static_cast<int64_t>(value));
  // Fills cells from the right: with count 3, 1234 shows as 234 and 7 as 007.
  for (int i = count - 1; i >= 0; --i) {
    P3C4R_PaintDigit(image, width, height, pitch, x + i * w, y, w, h, static_cast<int>(rest % 10),
                     colour, style);
    rest /= 10;
  }
}

// Each character uses one cell, and `used` counts them against `count`. The value -12.5 with count
// 6 becomes minus, 1, 2, point, 5, 0; with count 2 just the minus and the 1 remain.
void P3C4R_PaintFloat(uint8_t* image, int width, int height, int pitch, int x, int y, int w, int h,
                      float value, int count, uint32_t colour, int style) {
  if (!std::isfinite(value) || count <= 0) return;
  int used = 0;
  const int middle = (y + 4 + y + h - 5) / 2;
  if (value < 0.0f) {
    P3C4R_PaintLine(image, width, height, pitch, x + 4, middle, x + w - 5, middle, colour, 0);
    ++used;
    value = -value;
  }
  const double whole = std::floor(static_cast<double>(value));
  int digits = 1;
  for (double limit = 10.0; whole >= limit && digits < 10; limit *= 10.0) ++digits;
  // Keeps the lowest ten integer digits, so that even the largest float fits the 64-bit cast.
  const int64_t integer = static_cast<int64_t>(std::fmod(whole, 1e10));
  for (int i = digits - 1; i >= 0 && used < count; --i, ++used) {
    int64_t divisor = 1;
    for (int k = 0; k < i; ++k) divisor *= 10;
    P3C4R_PaintDigit(image, width, height, pitch, x + used * w, y, w, h,
                     static_cast<int>(integer / divisor % 10), colour, style);
  }
  if (used >= count) return;
  // The point takes a cell of its own, a dot at the bottom of it.
  P3C4R_PaintRect(image, width, height, pitch, x + used * w + w / 2 - 2, y + h - 5 - 3, 4, 4,
                  colour, 1);
  ++used;
  double fraction = static_cast<double>(value) - whole;
  for (; used < count; ++used) {
    fraction *= 10.0;
    // Digits are cut off, not rounded: 0.99 with one fraction digit shows 0.9.
    const int digit = static_cast<int>(fraction);
    fraction -= digit;
    P3C4R_PaintDigit(image, width, height, pitch, x + used * w, y, w, h, digit, colour, style);
  }
}
