// The flash-reflection detector R. The client lights the face with a flash while the camera keeps
// running; the last frame before the flash is the reference, every flash frame is aligned to it,
// and a wide connected area of the face that became much brighter, away from the eyes, tells of a
// flat medium (screen or photo): spoof. Almost no such area tells of a real face.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "Orvi2DASDetectorBase.h"
#include "Orvi2DASProfiler.h"
#include "OrviSDK/FR_FaceRecords.h"

class Orvi2DASDetectorR : public Orvi2DASDetectorBase<Orvi2DASDetectorR> {
 public:
  static constexpr int16_t kBlockMarker = 12;

  // The flagged blocks of one flash frame, column by column.
  struct BlockTable {
    int columns = 0;
    int rows = 0;
    std::vector<uint8_t> cells;  // cells[column * rows + row]

    BlockTable(int columnCount, int rowCount);
    bool Inside(int column, int row) const;
    uint8_t& at(int column, int row) { return cells[Index(column, row)]; }
    uint8_t at(int column, int row) const { return cells[Index(column, row)]; }

   private:
    size_t Index(int column, int row) const;
  };

  struct EyeRegions {
    FR_Rectangle left;
    FR_Rectangle right;
  };

  Orvi2DASDetectorR() = default;

  // Starts the next flash test; type 10, 11 and 12 select 7, 10 and 32 connected blocks for a
  // spoof verdict, other types keep the number.
  int32_t Reset(int32_t type) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                 int32_t* verdict) override;
  // The same as GetProperty("Performance").
  int32_t GetPerformance(FR_PerformanceStatus* status);

  // The two eye rectangles around the eye centres, inside `bound`.
  static EyeRegions GetEyesRegion(const FR_Rectangle& bound, FR_FacePoint leftEye,
                                  FR_FacePoint rightEye);
  // A grid of blocks of side `block` centred between the eyes that covers `box`, inside `bound`
  // when it overlaps it. `block` must be positive.
  static FR_Rectangle EnlargeFaceBoundingBox(FR_FacePoint leftEye, FR_FacePoint rightEye, int block,
                                             const FR_Rectangle& box, const FR_Rectangle& bound);
  // The size of the area of flagged blocks, joined across sides and corners, that holds
  // (column, row); 0 when that block is outside, visited or not flagged. Marks the area visited.
  static int CountContinuousBlocks(const BlockTable& flagged, BlockTable* visited, int column,
                                   int row);
  static bool PointInRect(const FR_Rectangle& rect, FR_FacePoint point);
  static bool IsAroundEyes(const EyeRegions& eyes, FR_FacePoint point);
  // When the two overlap, `a` becomes their intersection and the answer is true.
  static bool IntersectRect(FR_Rectangle* a, const FR_Rectangle& b);

 protected:
  ~Orvi2DASDetectorR() override;

 private:
  friend class Orvi2DASDetectorBase<Orvi2DASDetectorR>;

  struct Shift {
    int dx = 0;
    int dy = 0;
  };
  struct Evaluation {
    std::vector<FR_2DAS_Roi> blocks;
    int continuousCount = 0;
  };
  // The blocks in which bright pixels are counted: `columns` by `rows` blocks from the top-left
  // of `rect`, which lies on the frame.
  struct Grid {
    FR_Rectangle rect{};
    int columns = 0;
    int rows = 0;
  };

  int32_t InitializeDetector(const FR_2DASDetectorConfig& config);
  int32_t CheckFrame(const FR_2DASDetectConfig* config, const FR_Image* image,
                     const int32_t* verdict) const;
  // The frame's blue channel, median filtered: 0, -4 for another format or bad sizes.
  static int32_t BlueChannel(const FR_Image& image, cv::Mat* grey);
  // Sets the aborted flag when the environment moved too far from the reference or is
  // over-exposed; otherwise the environment becomes the reference.
  void CheckEnvironment(const FR_2DASDetectConfig& config);
  Shift Align(const cv::Mat& grey, const FR_Rectangle& face) const;
  int64_t AlignmentCost(const cv::Mat& grey, const FR_Rectangle& face, Shift shift) const;
  // False when no block of side `block` around `face` lies on the frame.
  static bool BlockGrid(FR_FacePoint leftEye, FR_FacePoint rightEye, int block,
                        const FR_Rectangle& face, const FR_Rectangle& frame, Grid* grid);
  bool EyesMoved(const FR_FacePoint* points) const;
  static FR_Rectangle InnerFace(const FR_Rectangle& face, const FR_Rectangle& frame);
  Evaluation Evaluate(const cv::Mat& grey, Shift shift, const EyeRegions& eyes, int block,
                      const Grid& grid) const;
  int32_t DetectLocked(const FR_2DASDetectConfig& config, const FR_Image& image, int32_t* verdict);
  int32_t Judge(int continuousCount);

  uint8_t profiling_ = 0;
  Orvi2DASProfiler profiler_;
  bool initialised_ = false;
  int blockThreshold_ = 10;
  uint8_t flash_ = 0;
  uint8_t liveAllowed_ = 0;
  FR_FacePoint referenceEyes_[2] = {};
  float referenceMeasures_[3] = {};
  uint8_t aborted_ = 0;
  cv::Mat reference_;
  int continuousCount_ = 0;
  int firstContinuousCount_ = -1;
  uint8_t eyeOffset_ = 0;
  std::vector<FR_2DAS_Roi> blocks_;
  int decision_ = 0;
};
