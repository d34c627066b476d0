// Face alignment: the similarity transform that brings a face's five landmarks onto a model's
// reference anchors.
#pragma once

#include <cstdint>

#include "ondra/api/hvf_records.h"

namespace HVF {

class ImageUtils {
 public:
  // Least-squares similarity between two point arrays of `count` floats each ((x, y) pairs;
  // `first` holds the reference anchors, `second` the face's landmarks).
  //
  // The two methods give matrices in opposite directions:
  // - old method: maps `first` onto `second` (reference to face), so a warp must apply it as an
  //   inverse map (output pixel to frame pixel);
  // - new method (Umeyama): maps `second` onto `first` (face to reference), a forward map.
  //
  // False, with `warp` untouched, when `count` is odd or holds fewer than two points.
  static bool computeSimilarityTransform(const float* first, uint32_t count, const float* second,
                                         WarpParameters* warp, bool use_old_warp_method);

  // The inverse of an affine matrix, so that a matrix of the old method can be applied as a
  // forward map. A singular matrix gives all zeros.
  static WarpParameters InvertWarpParameters(const WarpParameters& warp);
};

}  // namespace HVF
