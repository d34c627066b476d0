/*
 * Flattens a ParseArg into the adapter's C record; set OrviDataPath and the other texts before
 * calling ToC, since changing a string afterwards can invalidate the copied pointer.
 */
#include "face_sdk/orvi_impl/parse_arg.h"

namespace marlo {

OrviParseArg ParseArg::ToC() const {
  OrviParseArg arg{};
  arg.fdm = Fdm.c_str();
  arg.frm = Frm.c_str();
  arg.is_log = IsLog;
  arg.maxFrameWidth = MaxFrameWidth;
  arg.maxFrameHeight = MaxFrameHeight;
  arg.min_face = MinFace;
  arg.far_word = FarWord.c_str();
  arg.chip = Chip.c_str();
  arg.extract_feature = ExtractFeature.c_str();
  arg.thread = Thread;
  arg.min_quality_level = MinQualityLevel.c_str();
  arg.orvi_data_path = OrviDataPath.c_str();
  return arg;
}

}  // namespace marlo
