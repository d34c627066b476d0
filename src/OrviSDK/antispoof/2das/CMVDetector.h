// The motion and blur analysis behind the MV detector. A ring of 11 x 3 blocks is laid around the
// head; one earlier frame is remembered per eye-line angle range. Once the face has moved far
// enough, every row's block is compared with the remembered frame face-relatively and at the same
// image place: a block that moved with the face while the image at its place changed is spoof
// evidence (a photo or screen carried around), one whose face-relative content changed a lot is
// live evidence (the background stayed). Frames with camera motion, blurred eyes or a changed
// capture environment are not judged. Works on 32-bit BGRA pixels; all state is of fixed size
// except one pixel copy per angle range, made once.
#pragma once

#include <cstddef>
#include <cstdint>

// The frame record Detect reads.
struct M_Param {
  uint32_t size;          // 80
  int32_t version;        // at most 1
  const uint8_t* pixels;  // BGRA
  uint32_t reserved;
  int32_t width;
  int32_t height;
  int32_t pitch;  // bytes per row
  float eye1X, eye1Y;
  float eye2X, eye2Y;
  float faceWidth;
  float yaw, pitch_, roll;  // carried, not read
  float environment[3];
  uint32_t tail;
};
static_assert(sizeof(M_Param) == 80 && offsetof(M_Param, pixels) == 8 &&
                  offsetof(M_Param, width) == 20 && offsetof(M_Param, eye1X) == 32 &&
                  offsetof(M_Param, faceWidth) == 48 && offsetof(M_Param, environment) == 64,
              "M_Param layout");

// Whether a frame counts as sharp (blur value from which) and after how many sharp frames any
// frame below that value counts as blurred (-1: never). Shared by every detector of the process.
extern int th_bd_cut_value;
extern int th_bd_cut_value_barrier;

class CMVDetector {
 public:
  static constexpr int kRows = 11;
  static constexpr int kBlocksPerRow = 3;
  static constexpr int kBins = 7;
  static constexpr int kBlockSide = 32;
  static constexpr int kAnchors = 7;
  static constexpr int kBlurHistory = 100;

  enum BlockState { kNotMeasured = 0, kMeasured = 1, kMovedWithFace = 2, kStayed = 3 };

  struct Block {
    float x = 0, y = 0;  // top-left corner
    bool textured = false;
    float faceRelativeDiff = -1.0f;  // -1: not measured
    int state = kNotMeasured;
  };

  // The geometry of one frame (get_pic_info 0) or of a remembered one.
  struct PicInfo {
    float eye1X = 0, eye1Y = 0, eye2X = 0, eye2Y = 0;
    float centreX = 0, centreY = 0;
    float eyeDistance = 0;
    float angle = 0;  // eye line, radians
    float scale = 0;
    float faceWidth = 0;
    float environment[3] = {0, 0, 0};
    int frameNumber = 0;
    int blurValue = 0;
    float blockX[kRows][kBlocksPerRow] = {};
    float blockY[kRows][kBlocksPerRow] = {};
  };

  CMVDetector();
  ~CMVDetector();
  CMVDetector(const CMVDetector&) = delete;
  CMVDetector& operator=(const CMVDetector&) = delete;

  // 1 spoof, -1 live, 0 no answer (also for a bad record, which changes nothing).
  int Detect(const M_Param* p);
  // Starts a new judgement; `full` also forgets the remembered frames. Reference pixel copies are
  // released in every case.
  int Reset(int full);
  // Releases the reference pixel copies.
  int Final();
  // 0 the current frame, 1 the reference used for it, else null.
  const PicInfo* get_pic_info(int which) const;

  // True when the camera itself moved since the previous frame.
  bool DetectGlobalMotion(const uint8_t* pixels, int width, int height, int pitch);
  // The same test between the current frame and a remembered one of the same geometry.
  bool DetectGlobalMotion_CurRef(const uint8_t* current, const uint8_t* reference, int width,
                                 int height, int pitch);
  // 1 when the eye regions are blurred (or unusable), else 0.
  int DetectBlur(const uint8_t* pixels, int width, int height, int pitch, float eye1X, float eye1Y,
                 float eye2X, float eye2Y);
  // The split of `values` into two groups of least squared spread; -1 when there is none.
  static int get_k_mean_pos(const int* values, int n);

  const Block& block(int row, int b) const { return blocks_[row][b]; }
  bool blurFlag() const { return blurFlag_; }
  bool globalMotionFlag() const { return globalMotionFlag_; }
  bool environmentFlag() const { return environmentFlag_; }
  bool compared() const { return compared_; }
  int comparisons() const { return comparisons_; }
  int blurValue() const { return blurValue_; }
  int frameCount() const { return frameCount_; }

 private:
  struct Reference {
    PicInfo info;
    bool valid = false;
    uint8_t* pixels = nullptr;
    int width = 0, height = 0, pitch = 0;
  };
  struct Anchor {
    int index = 0;
    bool inside = false;
    uint8_t pixels[kBlockSide * kBlockSide * 4] = {};
  };

  bool UpdateEnvironment(const M_Param& p);
  void FillFrameRecord(const M_Param& p);
  static int BinOf(float angle, float scale);
  // The bin's pixel copy, made on first use; null when it cannot be made.
  bool PrepareReference(Reference* reference, const M_Param& p);
  void PlaceBlocks(const PicInfo& info, float (*x)[kBlocksPerRow], float (*y)[kBlocksPerRow]);
  void MeasureBlocks(const M_Param& p, const Reference& reference);
  int Compare(const M_Param& p, Reference* reference);
  void Remember(const M_Param& p, Reference* reference);
  bool GlobalMotionRule(const float* differences) const;
  void ReleaseReferencePixels();

  int frameCount_ = 0;
  bool compared_ = false;
  int comparisons_ = 0;
  int lastResult_ = 0;
  int liveCount_ = 0;
  bool blurFlag_ = false;
  bool globalMotionFlag_ = false;
  bool environmentFlag_ = false;
  float environmentHistory_[3][3] = {};  // [frame][value], frame 0 the newest

  PicInfo current_;
  PicInfo referenceCopy_;
  bool referenceUsed_ = false;
  Reference references_[kBins];

  Block blocks_[kRows][kBlocksPerRow];
  float referenceX_[kRows][kBlocksPerRow] = {};
  float referenceY_[kRows][kBlocksPerRow] = {};
  Anchor anchors_[kRows];

  uint8_t savedAnchors_[kAnchors][kBlockSide * kBlockSide * 4] = {};
  bool savedAnchorValid_[kAnchors] = {};
  float anchorDifferences_[kAnchors] = {};

  int strongestEdges_[8] = {};
  int edgeCount_ = 0;
  int blurValue_ = 0;
  int blurHistory_[kBlurHistory] = {};
  int blurHistoryCount_ = 0;
  int blurHistoryPos_ = 0;
  int blurSorted_[kBlurHistory] = {};
  int sharpCount_ = 0;
  struct {
    int state = 0;
    int index = 0;
    float bestGap = 0;
    int score = 0;
  } knee_;
};
