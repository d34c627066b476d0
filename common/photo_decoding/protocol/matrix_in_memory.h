// A matrix laid over memory shared by the library and a decoding process:
// its rows back to back from the start, as the decode messages lay pixels
// out. For the cv::MatAllocator of either side that hands such memory to the
// matrix a decoder makes, or to the picture the library gives out.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

namespace photo_decoding {

// The data of a matrix of `dims` sides `sizes` and `type` at `memory`
// (`capacity` bytes), owned by `allocator`, its steps written to `step`;
// nullptr, and `step` untouched, when the matrix does not fit.
inline cv::UMatData* PlaceMatrix(const cv::MatAllocator* allocator, unsigned char* memory,
                                 size_t capacity, int dims, const int* sizes, int type,
                                 size_t* step) {
  size_t total = CV_ELEM_SIZE(type);
  for (int i = dims - 1; i >= 0; --i) total *= static_cast<size_t>(sizes[i]);
  if (total > capacity) return nullptr;
  size_t row = CV_ELEM_SIZE(type);
  for (int i = dims - 1; i >= 0; --i) {
    if (step != nullptr) step[i] = row;
    row *= static_cast<size_t>(sizes[i]);
  }
  auto* u = new cv::UMatData(allocator);
  u->data = u->origdata = memory;
  u->size = total;
  return u;
}

}  // namespace photo_decoding
