// Shape and name of one network tensor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine_types.h"

namespace qoral {
namespace kovis {

struct TensorDesc {
  // The layout follows the number of extents: 1 C, 2 NC, 3 CHW, 4 BCHW,
  // 5 LNHWC. Any other count is an assertion error.
  TensorDesc(const std::string& tensorName, const std::vector<uint32_t>& dims);

  // Fills the extents from `dims` in the order of `layout`. A layout that does
  // not fit three to five extents leaves every extent at 1 and returns false;
  // a wrong count, or a layout that does not fit one or two extents, throws.
  bool Init(const std::string& tensorName, const std::vector<uint32_t>& dims, TensorShape layout);

  // The extents in the order of the layout; empty or throwing when the layout
  // does not fit the number of dimensions.
  std::vector<uint32_t> GetDims() const;

  // Copied with the descriptor; nothing reads them.
  uint8_t reserved[2] = {0, 2};
  uint32_t nDim = 0;
  uint32_t N = 1;
  uint32_t C = 1;
  uint32_t H = 1;
  uint32_t W = 1;
  uint32_t L = 1;
  std::string name;
  TensorShape shape = TensorShape::kC;
  uint32_t elementCount = 1;
};

}  // namespace kovis
}  // namespace qoral
