// Geometry shared by the box detectors and the face pipeline: network input sizing, mapping
// boxes back to the frame, suppression of overlapping candidates, size filters, output order,
// and the square crops that the extractors and the face searcher cut from a frame.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hv_utility/logging/logging_severity.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

// The network input for a frame: the long side that makes a face of `min_face` pixels
// `min_anchor_size` pixels tall, on the stride and inside the input limits. Always true. A
// `min_face` of 0 asks for the largest input; a stride of 0 means no rounding.
bool CalculateDetectionSize(uint32_t frame_w, uint32_t frame_h, uint32_t min_face,
                            uint32_t min_anchor_size, uint32_t min_input_size,
                            uint32_t max_input_size, uint32_t input_size_stride, uint32_t* resize_w,
                            uint32_t* resize_h, float* resize_scale);

// Maps boxes of an input_w x input_h network input, made from `crop` of a frame, onto the frame.
void ScaleFaceBoxesToFrame(std::vector<FaceBox>* boxes, uint32_t input_w, uint32_t input_h,
                           const CropRect& crop);
void ScalePersonBoxesToFrame(std::vector<PersonBox>* boxes, uint32_t input_w, uint32_t input_h,
                             const CropRect& crop);

// Non-maximum suppression. `boxes` is sorted in place; the survivors are appended to `kept` in
// descending score order. Mode 1 measures overlap against the smaller box, any other mode is
// intersection over union. A box is dropped when the overlap is above `threshold`.
void NmsFaceBoxes(std::vector<FaceBox>* boxes, int32_t mode, std::vector<FaceBox>* kept,
                  float threshold);
// The box type plays no part: persons of different types suppress each other.
void NmsPersonBoxes(std::vector<PersonBox>* boxes, int32_t mode, std::vector<PersonBox>* kept,
                    float threshold);

// Drops boxes whose longer side is below `min_size` or whose shorter side is above `max_size`.
void FilterBoxesBySize(std::vector<FaceBox>* boxes, uint32_t min_size, uint32_t max_size);

// Drops boxes that cover less than one pixel of a width x height frame along either axis
// (boxes wholly outside it and reversed boxes) and boxes with a corner that is not finite.
// Returns how many went.
size_t DropBoxesOutsideFrame(std::vector<FaceBox>* boxes, float width, float height);

// How far a box may reach, in frame sides: a face or person at the frame's edge lies partly past
// it, but a box several frames wide comes of a broken network output, and every crop cut around
// it (landmarks, alignment, attributes) would lie far off the frame.
constexpr uint32_t kMaxBoxInFrameSides = 4;

// The line that tells how many boxes DropBoxesBeyondFrameBound dropped.
void LogBoxesBeyondFrameBound(size_t count, uint32_t frame_w, uint32_t frame_h);

// Whether a box of box_w x box_h frame pixels is at most kMaxBoxInFrameSides frame widths wide
// and as many frame heights high; false for a side that is not a number.
bool BoxWithinFrameBound(double box_w, double box_h, uint32_t frame_w, uint32_t frame_h);

// Removes the boxes of a frame_w x frame_h frame that BoxWithinFrameBound refuses, their sides
// measured in pixels of which `pixels_per_frame_pixel` make one frame pixel (a network input
// scaled from the frame), without a line in the log. Returns how many went.
template <typename Box>
size_t RemoveBoxesBeyondFrameBound(std::vector<Box>* boxes, uint32_t frame_w, uint32_t frame_h,
                                   double pixels_per_frame_pixel) {
  const size_t before = boxes->size();
  boxes->erase(std::remove_if(boxes->begin(), boxes->end(),
                              [&](const Box& box) {
                                return !BoxWithinFrameBound(
                                    (static_cast<double>(box.xe) - box.x) / pixels_per_frame_pixel,
                                    (static_cast<double>(box.ye) - box.y) / pixels_per_frame_pixel,
                                    frame_w, frame_h);
                              }),
               boxes->end());
  return before - boxes->size();
}

// Drops the boxes (in frame pixels) of a frame_w x frame_h frame that BoxWithinFrameBound
// refuses, before anything is cut around them. Returns how many went.
template <typename Box>
size_t DropBoxesBeyondFrameBound(std::vector<Box>* boxes, uint32_t frame_w, uint32_t frame_h) {
  const size_t dropped = RemoveBoxesBeyondFrameBound(boxes, frame_w, frame_h, 1.0);
  if (dropped != 0) LogBoxesBeyondFrameBound(dropped, frame_w, frame_h);
  return dropped;
}

// `order` is an HVF_DETECT_OUTPUT_ORDER; false (boxes unchanged) for any other value.
bool ReorderBoxes(std::vector<FaceBox>* boxes, int32_t order);

// The square of the box's longer side centred on the box; it may reach past the frame. False for
// a box without area or with a corner that is not finite. Corners further than kCropCornerLimit
// from the origin are taken at that limit, so that the square keeps its far edges within the
// integer range.
bool BoxToCropRect(const FaceBox& box, CropRect* crop);
// The crop square doubled about its centre: where the face searcher looks for the face again.
bool BoxToTrackRect(const FaceBox& box, CropRect* rect);
// The part of `rect` inside a width x height frame; false (`part` unchanged) when they share no
// pixel.
bool CropRectPartInFrame(const CropRect& rect, uint32_t width, uint32_t height, CropRect* part);
// Whether `rect` shares at least one pixel with a width x height frame: a frame crop of it has
// something to show.
bool CropRectMeetsFrame(const CropRect& rect, uint32_t width, uint32_t height);

// 2^29 pixels: far beyond any frame, and small enough that a crop square and the search square
// doubled from it fit the int32 rectangle.
constexpr float kCropCornerLimit = 536870912.0f;

void PrintBox(hv_utility::LoggingSeverity severity, const FaceBox& box);
void PrintBoxes(hv_utility::LoggingSeverity severity, const std::vector<FaceBox>& boxes);

}  // namespace HVF
