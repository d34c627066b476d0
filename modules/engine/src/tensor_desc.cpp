/*
 * Maps a list of extents to the named axes of a tensor and back again. The constructor picks a
 * default layout from the number of extents and passes it to Init, which checks the pairing and
 * fills the axis fields. GetDims reads those fields back in the order of the layout, so shape,
 * nDim and the axes have to be kept consistent with one another.
 */
#include "tensor_desc.h"

#include "engine_failures.h"

namespace qoral {
namespace kovis {

namespace {

TensorShape LayoutForCount(size_t count) {
  switch (count) {
    case 1:
      return TensorShape::kC;
    case 2:
      return TensorShape::kNC;
    case 3:
      return TensorShape::kCHW;
    case 4:
      return TensorShape::kBCHW;
    default:
      // Counts of 0 and those above 5 land here as well; the count itself is checked in Init.
      return TensorShape::kLNHWC;
  }
}

bool LayoutFits(uint32_t nDim, TensorShape layout) {
  switch (nDim) {
    case 1:
      return layout == TensorShape::kC;
    case 2:
      return layout == TensorShape::kNC;
    case 3:
      return layout == TensorShape::kCHW || layout == TensorShape::kHWC;
    case 4:
      return layout == TensorShape::kBCHW || layout == TensorShape::kBHWC;
    case 5:
      return layout == TensorShape::kLNHWC;
    default:
      return false;
  }
}

const char* LayoutMismatchText(uint32_t nDim) {
  switch (nDim) {
    case 1:
      return "nDim = 1, shape should be C";
    case 2:
      return "nDim = 2, shape should be NC";
    case 3:
      return "nDim = 3, shape should be CHW, HWC";
    case 4:
      return "nDim = 4, shape should be BCHW, BHWC";
    default:
      return "nDim = 5, shape should be LNHWC";
  }
}

}  // namespace

TensorDesc::TensorDesc(const std::string& tensorName, const std::vector<uint32_t>& dims) {
  if (dims.empty() || dims.size() > TensorMaxDims) {
    QORAL_LOG_SYSTEM(err, "Invalid dimension");
  }
  // The default layouts are channel-first for three and four extents; a channel-last tensor needs
  // Init with an explicit layout.
  shape = LayoutForCount(dims.size());
  Init(tensorName, dims, shape);
}

bool TensorDesc::Init(const std::string& tensorName, const std::vector<uint32_t>& dims,
                      TensorShape layout) {
  if (dims.empty()) QORAL_ENGINE_ASSERT_FAIL("Empty dimension is not valid");
  if (dims.size() > TensorMaxDims) {
    QORAL_ENGINE_ASSERT_FAIL("Assigned nDim {} > {}", dims.size(), TensorMaxDims);
  }
  name = tensorName;
  shape = layout;
  nDim = static_cast<uint32_t>(dims.size());
  // Axes the layout lacks stay 1 and so are neutral in the product below: {3, 8, 8} as kCHW gives
  // 3 * 8 * 8 = 192 elements.
  N = C = H = W = L = 1;
  elementCount = 1;
  // The name, shape and nDim are already replaced at this point, so a false return leaves the
  // rejected pair stored with all axes at 1.
  if (!LayoutFits(nDim, layout)) {
    if (nDim <= 2) QORAL_ENGINE_ASSERT_FAIL(LayoutMismatchText(nDim));
    QORAL_LOG_SYSTEM(err, LayoutMismatchText(nDim));
    return false;
  }
  switch (layout) {
    case TensorShape::kC:
      C = dims[0];
      break;
    case TensorShape::kNC:
      N = dims[0], C = dims[1];
      break;
    case TensorShape::kCHW:
      C = dims[0], H = dims[1], W = dims[2];
      break;
    case TensorShape::kHWC:
      H = dims[0], W = dims[1], C = dims[2];
      break;
    case TensorShape::kBCHW:
      N = dims[0], C = dims[1], H = dims[2], W = dims[3];
      break;
    case TensorShape::kBHWC:
      N = dims[0], H = dims[1], W = dims[2], C = dims[3];
      break;
    case TensorShape::kLNHWC:
      L = dims[0], N = dims[1], H = dims[2], W = dims[3], C = dims[4];
      break;
  }
  elementCount = C * H * W * N * L;
  return true;
}

std::vector<uint32_t> TensorDesc::GetDims() const {
  // A pair that Init turned down is still stored, so it is tested again here; with three or four
  // dimensions the caller then gets an empty list.
  if (LayoutFits(nDim, shape)) {
    switch (shape) {
      case TensorShape::kC:
        return {C};
      case TensorShape::kNC:
        return {N, C};
      case TensorShape::kCHW:
        return {C, H, W};
      case TensorShape::kHWC:
        return {H, W, C};
      case TensorShape::kBCHW:
        return {N, C, H, W};
      case TensorShape::kBHWC:
        return {N, H, W, C};
      case TensorShape::kLNHWC:
        return {L, N, H, W, C};
    }
  }
  if (nDim == 3 || nDim == 4) {
    QORAL_LOG_SYSTEM(err, LayoutMismatchText(nDim));
    return {};
  }
  QORAL_ENGINE_NOT_IMPLEMENTED("GetDims");
}

}  // namespace kovis
}  // namespace qoral
