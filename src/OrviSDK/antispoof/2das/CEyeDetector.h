// Rule-based watch over the two eye regions of one face in a stream of 32-bit RGBA frames: during
// an active phase named by the caller it tells whether the eyes change between frames (blinks,
// reflections, movement) or stay stable. Each eye region becomes a fixed 72 x 32 patch and then
// an edge map; the current frame is compared with up to ten earlier frames of the last two seconds
// taken under alike conditions (head angle, eye distance, brightness, edge strength). Every buffer
// lies inside the object (about 1.8 MB, so keep it on the heap) and Detect allocates nothing. No
// lock: one thread at a time.
#pragma once

#include <cstdint>

// The eye centres are tracked from frame to frame in the active phase (switch for the process).
extern bool g_bEyePosCorrectionEnabled;
// Asks for an edge detector this library does not have; the gradient edge maps are always used.
extern bool is_use_canny;

// Copies a width x height image of 32-bit pixels to (x, y) of a canvas whose rows are
// `canvasStride` pixels apart, every pixel enlarged to scale x scale; nothing for a scale below 1
// or a null buffer. The canvas must hold the enlarged image.
void writeBufferToImage(const uint32_t* src, int x, int y, int width, int height, uint32_t* canvas,
                        int canvasStride, int unused, int scale);
// The same for an 8-bit image drawn as grey: value * gain (truncated) in the three colour bytes,
// white from 255 on; the fourth byte is 255.
void drawMonochromeImage(const uint8_t* src, int x, int y, int width, int height,
                         uint32_t* canvas, int canvasStride, int unused, int scale, float gain);
// Per byte of the three pixels, w * a + w * b + w * c truncated (and held to 0..255).
uint32_t pixelAverage3(uint32_t a, uint32_t b, uint32_t c, float w);
// True when both values are positive and a / b lies outside [r, 1 / r].
bool outsideTheRatio(float a, float b, float r);

class CEyeDetector {
 public:
  static constexpr int kRingSize = 300;
  static constexpr int kPatchWidth = 72;
  static constexpr int kPatchHeight = 32;
  static constexpr int kHalfWidth = kPatchWidth / 2;
  static constexpr int kHalfHeight = kPatchHeight / 2;
  static constexpr int kCorrectionSide = 27;
  static constexpr int kHistoryMax = 128;
  static constexpr int kMaxComparisons = 10;
  static constexpr int kStrongMax = 8;
  static constexpr int kGridRows = 3;
  static constexpr int kGridColumns = 15;
  static constexpr int kActiveBudget = 18;

  // Status grid values: rows 0 and 1 are the eyes per comparison, row 2 is unused.
  enum Status { kNoChange = 2, kChanged = 3, kEmpty = 4 };

  struct FrameRecord {
    bool valid;
    uint8_t edges[2][kPatchWidth * kPatchHeight];
    uint8_t halfEdges[2][kHalfWidth * kHalfHeight];
    bool halfBuilt;
    float angle;  // eye line, radians
    float eyeX[2], eyeY[2];
    uint64_t timestamp;  // milliseconds
    int edgeCount[2];    // non-zero edge bytes per eye
    int edgeStrength;    // 4th largest strong gradient
    int meanLargest;     // mean of the 288 largest gradients
    float brightness;    // mean green of both patches
    float eyeDistance;
  };

  struct Box {
    int x0, y0, x1, y1;
  };

  CEyeDetector();
  CEyeDetector(const CEyeDetector&) = delete;
  CEyeDetector& operator=(const CEyeDetector&) = delete;

  int Reset();
  int Final();
  // pixels: width RGBA values per row; eyes: (x, y) of eye 0 then eye 1, corrected in place when
  // the eyes are tracked; active 1 marks a frame of the active phase. -1 the eyes changed, 1 they
  // are stable, 0 no decision or an unusable frame (null buffers included).
  int Detect(const uint32_t* pixels, int unused1, int width, int height, int unused2, float* eyes,
             uint64_t timestamp, int active);

  // Values above hi become hi, values below lo become 0, over height rows of width bytes.
  static void ClipEdgeValue(uint8_t* map, int width, int height, int hi, int lo);
  // Clips both edge maps of the record and builds its half-resolution maps, once.
  void ClipEdgeValue(int record, int hi, int lo);

  const FrameRecord& record(int index) const { return ring_[index]; }
  int ringIndex() const { return ringIndex_; }
  int framesSeen() const { return framesSeen_; }
  int rejectedFrames() const { return rejectedFrames_; }
  int lowerEdgeBound() const { return lowerBound_; }
  int upperEdgeBound() const { return upperBound_; }
  int historyCount() const { return historyCount_; }
  int history(int i) const { return history_[i]; }
  bool splitFound() const { return splitFound_; }
  int splitIndex() const { return splitIndex_; }
  float splitGap() const { return splitGap_; }
  int strongCount() const { return strongCount_; }
  int strongGradient(int i) const { return strong_[i]; }
  int comparisons() const { return comparisons_; }
  float score(int comparison, int eye) const { return scores_[comparison][eye]; }
  bool eyeChanged(int eye) const { return changed_[eye]; }
  bool sticky() const { return sticky_; }
  int lastResult() const { return result_; }
  bool activeFlag() const { return activeFlag_; }
  int remainingActiveFrames() const { return remainingActive_; }
  int accumulatedMediumChanges() const { return mediumChanges_; }
  const Box& eyeBox(int eye) const { return boxes_[eye]; }
  const uint8_t* eyePatch(int eye) const { return patches_[eye]; }
  int status(int row, int column) const { return grid_[row][column]; }
  int screenX(int row, int column) const { return screenX_[row * kGridColumns + column]; }
  int screenY(int row, int column) const { return screenY_[row * kGridColumns + column]; }

 private:
  struct Correction {
    uint8_t patch[kCorrectionSide * kCorrectionSide * 4];
    uint8_t gradient[kCorrectionSide * kCorrectionSide];
    uint8_t previousPatch[kCorrectionSide * kCorrectionSide * 4];
    uint8_t previousGradient[kCorrectionSide * kCorrectionSide];
  };

  bool EnterFrame(int active);
  void ClearFrameResults();
  void CorrectEyePositions(const uint8_t* image, int width, float* eyes);
  bool MeasureGeometry(const float* eyes, int width, int height);
  void FillRecord(FrameRecord* record, const uint8_t* image, int width, const float* eyes,
                  uint64_t timestamp);
  void MeasureEdges(FrameRecord* record);
  void CollectHistory(const FrameRecord& current);
  void FindSplit();
  bool Rejected(int strength);
  bool Comparable(const FrameRecord& earlier, const FrameRecord& current) const;
  void CompareWithHistory(const FrameRecord& current);
  void ComparePair(int earlier);
  int Decide();

  uint8_t patches_[2][kPatchWidth * kPatchHeight * 4];
  Correction correction_[2];
  FrameRecord ring_[kRingSize];
  int ringIndex_;

  int strong_[kStrongMax];
  int strongCount_;
  int lowerBound_;
  int upperBound_;

  int history_[kHistoryMax];
  int historyCount_;
  bool splitFound_;
  int splitIndex_;
  float splitGap_;

  bool activeFlag_;
  bool firstActive_;
  int remainingActive_;

  int framesSeen_;
  int rejectedFrames_;
  int mediumChanges_;

  Box boxes_[2];
  int comparisons_;
  float scores_[kMaxComparisons][2];
  bool changed_[2];
  bool sticky_;
  int result_;

  int screenX_[kGridRows * kGridColumns];
  int screenY_[kGridRows * kGridColumns];
  int grid_[kGridRows][kGridColumns];

  // Scratch of one comparison: pixel differences and the mask of those in the changed band.
  uint8_t difference_[kHalfWidth * kHalfHeight];
  uint8_t band_[kHalfWidth * kHalfHeight];
};
