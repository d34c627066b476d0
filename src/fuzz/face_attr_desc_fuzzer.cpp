// The attribute model description (FaceAttr.json), read as both the engine's
// and the general description, then every key asked for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "description_fuzz_file.h"
#include "ondra/attribute_engine/face_attr_model_desc.h"

// Stores the input in the process's own folder, replacing the previous one, and passes that folder
// to Initialize for both paths. A description that is refused ends the run there, so the getters
// see only one that loaded. Their results are ignored and the output variables reused, since the
// run only exercises the reading.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  description_fuzz::WriteInput("FaceAttr.json", data, size);
  HVF::FaceAttrModelDesc desc;
  const std::string& folder = description_fuzz::Folder();
  if (!desc.Initialize(folder, folder, "M")) return 0;
  uint32_t a = 0;
  uint32_t b = 0;
  bool flag = false;
  float value = 0.0f;
  // GetAnchors receives no capacity, so the array is sized by the class's own maximum.
  float anchors[HVF::FaceAttrModelDesc::kMaxAnchorCount];
  uint32_t anchor_count = 0;
  std::string text;
  std::vector<uint32_t> sizes;
  std::vector<std::string> names;
  desc.GetFaceSize(&a, &b);
  desc.GetUseWarp(&flag);
  desc.GetUseWarpAndCrop(&flag);
  desc.GetUseWarpAndEclipseNormalize(&flag);
  desc.GetUseOldWarpMethod(&flag);
  desc.GetAnchors(anchors, &anchor_count);
  desc.GetOutputSizeList(&sizes);
  desc.GetInputName(&text);
  desc.GetOutputNameList(&names);
  desc.GetPreferRGB(&flag);
  desc.GetBatchSize(&a);
  desc.GetDynamicBatch(&a, &b);
  desc.GetNeedInputNormalization(&flag);
  desc.GetNeedDebugMode(&flag);
  desc.GetSupportDsp(&flag);
  desc.GetInputChannelDim(&a);
  desc.GetMtkNpOutputScale(&value);
  desc.GetMtkNpOutputZeroPoint(&value);
  desc.GetModelName(&text);
  desc.GetModelFolder(&text);
  return 0;
}
