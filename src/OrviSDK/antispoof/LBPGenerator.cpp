/*
 * Turns a 16-bit image into texture codes and the codes into a normalised histogram. Initialize
 * places the neighbours on a circle and tabulates the code of every comparison pattern when there
 * are 1 to 16 of them; GenerateLBPImg then compares each pixel with its interpolated neighbours
 * and looks the pattern up, or decodes pixel by pixel when the table is empty. Both routes must
 * give the same codes, so a change to sampling, bit order or the comparison has to be made in
 * both. GenerateLBPHistVector sizes its output through GetLBPHistVectorSize, whose bin count
 * follows from the code range of CodeOfBits.
 */
#include "LBPGenerator.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

double LbpRound5(double value) { return std::round(value * 100000.0) / 100000.0; }

double LbpPixel(const uint16_t* image, int rows, int cols, int row, int col) {
  if (row < 0 || col < 0 || row >= rows || col >= cols) return 0;
  return image[static_cast<size_t>(row) * cols + col];
}

// Bilinear value at (t, v) from the pixels at floor and ceil. Written as steps from the
// top-left pixel, so a flat neighbourhood interpolates to exactly its value.
double LbpInterpolate(const uint16_t* image, int rows, int cols, double t, double v) {
  // On a whole coordinate floor and ceil are equal and the weight is 0, so the result is exactly
  // that pixel.
  const int r0 = static_cast<int>(std::floor(t));
  const int r1 = static_cast<int>(std::ceil(t));
  const int c0 = static_cast<int>(std::floor(v));
  const int c1 = static_cast<int>(std::ceil(v));
  const double dr = t - r0;
  const double dc = v - c0;
  const double tl = LbpPixel(image, rows, cols, r0, c0);
  const double tr = LbpPixel(image, rows, cols, r0, c1);
  const double bl = LbpPixel(image, rows, cols, r1, c0);
  const double br = LbpPixel(image, rows, cols, r1, c1);
  const double top = tl + dc * (tr - tl);
  const double bottom = bl + dc * (br - bl);
  return top + dr * (bottom - top);
}

// Where one neighbour samples along one axis, for every position on it: the pixels at floor and
// ceil and the weight of the second, exactly as LbpInterpolate derives them.
struct LbpAxisTaps {
  std::vector<int> low;
  std::vector<int> high;
  std::vector<double> weight;
};

// With offset -0.70711, position 0 gets low -1, high 0 and weight 0.29289; the negative index is
// resolved later by the padding.
LbpAxisTaps LbpTapsAlong(int length, double offset) {
  LbpAxisTaps taps;
  taps.low.resize(static_cast<size_t>(length));
  taps.high.resize(taps.low.size());
  taps.weight.resize(taps.low.size());
  for (int k = 0; k < length; ++k) {
    const double at = k + offset;
    const int low = static_cast<int>(std::floor(at));
    taps.low[k] = low;
    taps.high[k] = static_cast<int>(std::ceil(at));
    taps.weight[k] = at - low;
  }
  return taps;
}

// How far the taps reach before the first and past the last position of the axis.
int LbpMargin(const std::vector<LbpAxisTaps>& axis, int length) {
  // Low never exceeds high, so testing low at the start and high at the end covers both taps. For
  // length 5 and offset 0.70711, position 4 has high 5, which asks for a margin of 1.
  int margin = 0;
  for (const LbpAxisTaps& taps : axis) {
    for (int k = 0; k < length; ++k) {
      margin = std::max({margin, -taps.low[k], taps.high[k] - (length - 1)});
    }
  }
  return margin;
}

// The image as doubles inside a zero border, so that every tap reads a pixel or the 0 that
// LbpPixel gives outside the image.
cv::Mat LbpPadded(const uint16_t* image, int rows, int cols, int rowMargin, int colMargin) {
  // The Mat only wraps the caller's pixels, and the const_cast is harmless because the border copy
  // writes to a separate Mat.
  const cv::Mat source(rows, cols, CV_16U, const_cast<uint16_t*>(image));
  cv::Mat padded;
  cv::copyMakeBorder(source, padded, rowMargin, rowMargin, colMargin, colMargin,
                     cv::BORDER_CONSTANT, cv::Scalar(0));
  padded.convertTo(padded, CV_64F);
  return padded;
}

}  // namespace

bool LBPGenerator::Initialize(int radius, int neighbours, int method) {
  radius_ = radius;
  neighbours_ = neighbours;
  method_ = method;
  // A negative neighbour count is clamped to 0 here, since the cast to size_t would otherwise ask
  // for an enormous vector.
  rowOffsets_.assign(static_cast<size_t>(std::max(neighbours, 0)), 0.0);
  colOffsets_.assign(rowOffsets_.size(), 0.0);
  const double twoPi = static_cast<double>(static_cast<float>(2.0 * M_PI));
  for (int i = 0; i < neighbours; ++i) {
    const double angle = i * twoPi / neighbours;
    // Rows grow downwards, so the minus sign makes the neighbours run counter-clockwise from the
    // right. Radius 1 with 4 neighbours gives (row, column) offsets (0, 1), (-1, 0), (0, -1), (1,
    // 0).
    rowOffsets_[i] = LbpRound5(-radius * std::sin(angle));
    colOffsets_[i] = LbpRound5(radius * std::cos(angle));
  }
  // Needs neighbours_ and method_ already set, as CodeOfBits reads both.
  BuildPatternCodes();
  initialized_ = true;
  return true;
}

bool LBPGenerator::Finalize() {
  rowOffsets_.clear();
  colOffsets_.clear();
  patternCodes_.clear();
  initialized_ = false;
  return true;
}

uint8_t LBPGenerator::Code(const uint16_t* image, int rows, int cols, int row, int col) const {
  const double centre = image[static_cast<size_t>(row) * cols + col];
  std::vector<uint8_t> bits(static_cast<size_t>(neighbours_));
  for (int r = 0; r < neighbours_; ++r) {
    const double value =
        LbpInterpolate(image, rows, cols, row + rowOffsets_[r], col + colOffsets_[r]);
    // A tie counts as 1, so a flat area away from the border yields all ones.
    bits[r] = centre <= value ? 1 : 0;
  }
  return CodeOfBits(bits);
}

uint8_t LBPGenerator::CodeOfBits(const std::vector<uint8_t>& bits) const {
  const int p = neighbours_;
  int ones = 0;
  int changes = 0;
  int previous = 0;
  int firstZero = -1;
  int firstOne = -1;
  int bit0 = 0;
  for (int r = 0; r < p; ++r) {
    const int bit = bits[r];
    ones += bit;
    if (r == 0) bit0 = bit;
    // The step from the last bit back to the first is not counted. The limit of 2 still selects
    // the circular patterns with at most two changes, because a circle has an even number of them:
    // 3 here means 4 around it.
    if (r > 0 && bit != previous) ++changes;
    if (bit == 0 && firstZero < 0) firstZero = r;
    if (bit == 1 && firstOne < 0) firstOne = r;
    previous = bit;
  }
  if (method_ == kUniform) return static_cast<uint8_t>(changes <= 2 ? ones : p + 1);
  if (method_ != kNonRotationInvariantUniform) return 0;
  if (changes > 2) return static_cast<uint8_t>(p * (p - 1) + 2);
  if (ones == 0) return 0;
  if (ones == p) return static_cast<uint8_t>(p * (p - 1) + 1);
  // Gives each rotation of a run of ones its own number from 0 to p - 1: runs covering bit 0 take
  // 0 to ones - 1, the others take the rest. With p = 8, bits 00111000 have firstOne 2, so rot is
  // 6 and the code 1 + 2 * 8 + 6 = 23.
  const int rot = bit0 == 1 ? ones - firstZero : p - firstOne;
  return static_cast<uint8_t>(1 + (ones - 1) * p + rot);
}

// A table of every pattern's code lets the image pass skip the per-pixel decoding; above 16
// neighbours the table would outgrow its use and the pixels are decoded one by one.
void LBPGenerator::BuildPatternCodes() {
  // Cleared before the early return, so no table of an earlier Initialize survives; GenerateLBPImg
  // takes an empty table as the sign to decode per pixel.
  patternCodes_.clear();
  if (neighbours_ <= 0 || neighbours_ > 16) return;
  const uint32_t patterns = 1u << neighbours_;
  patternCodes_.resize(patterns);
  std::vector<uint8_t> bits(static_cast<size_t>(neighbours_));
  for (uint32_t pattern = 0; pattern < patterns; ++pattern) {
    for (int r = 0; r < neighbours_; ++r) bits[r] = (pattern >> r) & 1u;
    patternCodes_[pattern] = CodeOfBits(bits);
  }
}

// The same samples and arithmetic as Code, with the floor, ceil and weight of every tap worked
// out once per row and column instead of once per pixel, and the border read from zero padding.
void LBPGenerator::GenerateWithPatternCodes(const uint16_t* image, int rows, int cols,
                                            uint8_t* out) const {
  std::vector<LbpAxisTaps> rowTaps;
  std::vector<LbpAxisTaps> colTaps;
  for (int r = 0; r < neighbours_; ++r) {
    rowTaps.push_back(LbpTapsAlong(rows, rowOffsets_[r]));
    colTaps.push_back(LbpTapsAlong(cols, colOffsets_[r]));
  }
  const int rowMargin = LbpMargin(rowTaps, rows);
  const int colMargin = LbpMargin(colTaps, cols);
  const cv::Mat padded = LbpPadded(image, rows, cols, rowMargin, colMargin);
  std::vector<uint32_t> pattern(static_cast<size_t>(cols));
  for (int i = 0; i < rows; ++i) {
    std::fill(pattern.begin(), pattern.end(), 0u);
    // Shifting by both margins lets image coordinates index the padded data directly, including
    // taps down to -colMargin.
    const double* centre = padded.ptr<double>(i + rowMargin) + colMargin;
    for (int r = 0; r < neighbours_; ++r) {
      const double* top = padded.ptr<double>(rowTaps[r].low[i] + rowMargin) + colMargin;
      const double* bottom = padded.ptr<double>(rowTaps[r].high[i] + rowMargin) + colMargin;
      const double dr = rowTaps[r].weight[i];
      const int* low = colTaps[r].low.data();
      const int* high = colTaps[r].high.data();
      const double* weight = colTaps[r].weight.data();
      for (int j = 0; j < cols; ++j) {
        const double upper = top[low[j]] + weight[j] * (top[high[j]] - top[low[j]]);
        const double lower = bottom[low[j]] + weight[j] * (bottom[high[j]] - bottom[low[j]]);
        const double value = upper + dr * (lower - upper);
        // Bit r must stand for neighbour r, as in BuildPatternCodes. The row's patterns are
        // complete only after the last neighbour, hence the separate lookup loop.
        pattern[j] |= (centre[j] <= value ? 1u : 0u) << r;
      }
    }
    uint8_t* line = out + static_cast<size_t>(i) * cols;
    for (int j = 0; j < cols; ++j) line[j] = patternCodes_[pattern[j]];
  }
}

bool LBPGenerator::GenerateLBPImg(const uint16_t* image, unsigned rows, unsigned cols,
                                  uint8_t* out) const {
  if (!initialized_ || image == nullptr || out == nullptr) return false;
  if (!patternCodes_.empty()) {
    if (rows > 0 && cols > 0) {
      GenerateWithPatternCodes(image, static_cast<int>(rows), static_cast<int>(cols), out);
    }
    return true;
  }
  for (unsigned i = 0; i < rows; ++i) {
    for (unsigned j = 0; j < cols; ++j) {
      out[static_cast<size_t>(i) * cols + j] =
          Code(image, static_cast<int>(rows), static_cast<int>(cols), static_cast<int>(i),
               static_cast<int>(j));
    }
  }
  return true;
}

bool LBPGenerator::GenerateLBPHistVector(const uint8_t* lbp, unsigned rows, unsigned cols,
                                         float* out) const {
  unsigned bins = 0;
  if (!GetLBPHistVectorSize(&bins) || lbp == nullptr || out == nullptr) return false;
  // An unknown method has 0 bins; that and an empty image count as success, with `out` left
  // unwritten.
  if (bins == 0 || rows == 0 || cols == 0) return true;
  const cv::Mat image(static_cast<int>(rows), static_cast<int>(cols), CV_8U,
                      const_cast<uint8_t*>(lbp));
  const int histSize = static_cast<int>(bins);
  // The upper bound is exclusive in calcHist, so 0 to bins makes each bin one code wide.
  const float range[] = {0.0f, static_cast<float>(bins)};
  const float* ranges[] = {range};
  const int channel = 0;
  cv::Mat hist;
  cv::calcHist(&image, 1, &channel, cv::Mat(), hist, 1, &histSize, ranges);
  // The cast makes the pixel count a double product, which cannot wrap as an unsigned one could.
  // In a 4 x 5 image, 5 pixels of one code give 0.25.
  hist /= static_cast<double>(rows) * cols;
  for (unsigned b = 0; b < bins; ++b) out[b] = hist.at<float>(static_cast<int>(b));
  return true;
}

bool LBPGenerator::GetLBPHistVectorSize(unsigned* size) const {
  if (!initialized_ || size == nullptr) return false;
  const int p = neighbours_;
  // For 8 neighbours this is 10 bins (codes 0 to 9), or 59 (codes 0 to 58) with the other method.
  if (method_ == kUniform) {
    *size = static_cast<unsigned>(p + 2);
  } else if (method_ == kNonRotationInvariantUniform) {
    *size = static_cast<unsigned>(p * (p - 1) + 3);
  } else {
    *size = 0;
  }
  return true;
}
