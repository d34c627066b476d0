// The screen-frame detector FR: the frame-detector plug-in finds a straight-edged quadrilateral
// around the face in each frame. A quadrilateral that encloses the face and keeps its shape over
// enough frames in a row, or one the plug-in is very sure of, marks a screen or a printed photo
// held up to the camera. It only ever reports spoof or nothing; a live face is never confirmed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "OVDFrameDetector.h"
#include "Orvi2DASDetectorBase.h"
#include "Orvi2DASProfiler.h"
#include "PluginLibrary.h"

struct POINT {
  int64_t x;
  int64_t y;
};

// A quadrilateral in the order top-left, top-right, bottom-left, bottom-right. A slope over a
// zero difference is infinite or undefined, which no stability test passes.
struct Square {
  POINT topLeft{0, 0};
  POINT topRight{0, 0};
  POINT bottomLeft{0, 0};
  POINT bottomRight{0, 0};

  double getTopHorizontalSlope() const;
  double getBottomHorizontalSlope() const;
  double getLeftVerticalSlope() const;
  double getRightVerticalSlope() const;
  void setSquare(const Square& other);
};

class Orvi2DASDetectorFR : public Orvi2DASDetectorBase<Orvi2DASDetectorFR> {
 public:
  Orvi2DASDetectorFR() = default;

  // Forgets the hits, the spoof flag, the confidence and the previous quadrilateral.
  int32_t Reset(int32_t type) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  // 0 when a quadrilateral was judged, -10 when the frame holds none, -1 when the plug-in failed
  // or found an incomplete one (the verdict is then left alone), -4 for pixels that cannot be
  // read as their format says (the plug-in never sees them).
  int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                 int32_t* verdict) override;
  // The same as GetProperty("Performance"), without waiting for a running Detect.
  int32_t GetPerformance(FR_PerformanceStatus* status);

  // The current quadrilateral against the previous one: every edge slope within 0.15.
  bool isSlopeStable();
  // Whether the midpoints of the box's four edges lie inside the current quadrilateral.
  bool isFaceInSquareEdge(const FR_FaceInfo& box);

  // `a` becomes the overlap of both and true when they overlap; else false and `a` stays.
  static bool IntersectRect(OVD_Rectangle* a, const OVD_Rectangle& b);
  // `box` widened by dx left and right and dy at top and bottom (a shrink only where the box is
  // at least twice its size), clipped to `bound` when the two overlap.
  static OVD_Rectangle EnlargeBoundingBox(const OVD_Rectangle& box, const OVD_Rectangle& bound,
                                          int32_t dx, int32_t dy);
  // The side of the line a-b that p lies on: 1 / 0 (horizontal) or 3 / 2 (vertical), 4 on it.
  static int32_t pointToLineHorizontal(const POINT& p, const POINT& a, const POINT& b);
  static int32_t pointToLineVertical(const POINT& p, const POINT& a, const POINT& b);
  // Writes 3-byte pixels as an uncompressed 24-bit bitmap file; false when the arguments are
  // unusable or the file cannot be written.
  static bool dumpBRGImage(const uint8_t* pixels, int32_t width, int32_t height,
                           const char* path);

 protected:
  ~Orvi2DASDetectorFR() override;

 private:
  friend class Orvi2DASDetectorBase<Orvi2DASDetectorFR>;

  int32_t InitializeDetector(const FR_2DASDetectorConfig& config);
  int32_t DetectFrame(const FR_2DASDetectConfig& config, const FR_Image& image, int32_t* verdict,
                      bool* measured);
  void JudgeQuadrilateral(const OVD_LineInfo* corners, const FR_FaceInfo& face);
  void ClearHits();

  Orvi2DASProfiler profiler_;
  // The object is released before the library it came from.
  std::shared_ptr<PluginLibrary> library_;
  BaseObject::scoped_refptr<IOVDFrameDetector> plugin_;
  uint8_t profiling_ = 0;
  int32_t hitCount_ = 0;
  int32_t requiredHits_ = 3;
  uint8_t spoof_ = 0;
  float frameThreshold_ = 0.15f;
  float strongThreshold_ = 0.4f;
  float confidence_ = 0.0f;
  uint8_t checkStable_ = 1;
  Square current_;
  Square previous_;
};
