// Feeds arbitrary bytes as "Detect.json" to both face detector description readers and asks
// every question of each. Nothing may crash, throw, hang or write past an output.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ondra/face_detector/retinaface/retinaface_model_descriptor.h"
#include "ondra/face_detector/ssdlite/ssdlite_model_descriptor.h"

namespace {

// The folder is created on the first call and reused for the rest of the process, so an input
// costs one file write and no new directory. The path ends in a slash because the file name is
// appended to it directly.
std::string& FuzzFolder() {
  static std::string folder = [] {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/ondra_detect_json_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    return std::string(made) + "/";
  }();
  return folder;
}

// Results are ignored because any answer is acceptable. A description that fails to initialize is
// asked nothing further.
void AskRetinaface(const std::string& folder) {
  HVF::RetinafaceModelDescriptor desc;
  if (!desc.Initialize(folder)) return;
  float threshold = 0.0f;
  desc.GetThreshold(&threshold);
  uint32_t a = 0, b = 0, c = 0;
  desc.GetInputSizeParameters(&a, &b, &c);
  std::string names[10];
  if (desc.GetNetInOutName(&names[0], &names[1], &names[2], &names[3], &names[4], &names[5],
                           &names[6], &names[7], &names[8], &names[9])) {
    // The names come from the input itself, so looking them up drives the name table with strings
    // the input controls.
    for (const std::string& name : names) {
      int32_t index = 0;
      desc.GetNameToID(name, &index);
    }
  }
  std::string text;
  desc.GetModelName(&text);
  desc.GetImageInputName(&text);
  desc.GetLocOutputName(&text);
  desc.GetConfOutputName(&text);
  desc.GetExtensionName(&text);
  // The same variables serve one getter after another, so a getter may find an earlier answer in
  // its output instead of 0.
  desc.GetInputSize(&a);
  desc.GetBatchSize(&a);
  desc.GetDynamicBatch(&a, &b);
  desc.GetCacheSize(&a);
  int32_t color = 0;
  desc.GetColorType(&color);
  desc.GetStrideNum(&a);
  std::vector<uint32_t> list_a, list_b, list_c;
  desc.GetStrideList(&list_a);
  desc.GetTfLiteResizeItemCount(&a);
  desc.GetTfLiteResizeItemArgs(&list_a, &list_b, &list_c);
  bool flag = false;
  desc.GetPreferRawInput(&flag);
  desc.GetModelVersion(&a);
  desc.GetNeedDebugMode(&flag);
  desc.GetSupportDSP(&flag);
  desc.GetSupportLandmark(&flag);
}

// Follows the pattern of AskRetinaface, with this reader's own signatures: seven names, an
// unsigned index and six output channel counts.
void AskSsdlite(const std::string& folder) {
  HVF::SSDLiteModelDescriptor desc;
  if (!desc.Initialize(folder)) return;
  std::string names[7];
  if (desc.GetNetInOutName(&names[0], &names[1], &names[2], &names[3], &names[4], &names[5],
                           &names[6])) {
    for (const std::string& name : names) {
      uint32_t index = 0;
      desc.GetNameToID(name, &index);
    }
  }
  uint32_t channels[6];
  desc.GetNetOutChannel(&channels[0], &channels[1], &channels[2], &channels[3], &channels[4],
                        &channels[5]);
  float threshold = 0.0f;
  desc.GetThreshold(&threshold);
  int32_t a = 0, b = 0, c = 0;
  desc.GetInputSizeParameters(&a, &b, &c);
  std::vector<int32_t> counts, strides;
  std::vector<std::vector<int32_t>> sizes;
  desc.GetAnchorSettings(3, &counts, &strides, &sizes);
  std::string text;
  desc.GetModelName(&text);
  uint32_t batch = 0;
  desc.GetBatchSize(&batch);
  desc.GetColorType(&a);
  bool flag = false;
  desc.GetIsDoSoftmax(&flag);
  desc.GetNeedDebugMode(&flag);
  desc.GetSupportDsp(&flag);
  desc.GetSupportInputSameNormalization(&flag);
}

}  // namespace

// Each input replaces the file of the previous one: opening with "wb" truncates it, so no bytes of
// a longer earlier input remain. Failing to open or write aborts, because the readers would
// otherwise be tested on something other than the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = FuzzFolder();
  const std::string path = folder + "Detect.json";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  // An input of size 0 skips the write and leaves an empty file, which is a case worth reading
  // too.
  if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
  // Closing flushes the buffered bytes, so it has to come before the readers open the file.
  std::fclose(file);
  AskRetinaface(folder);
  AskSsdlite(folder);
  return 0;
}
