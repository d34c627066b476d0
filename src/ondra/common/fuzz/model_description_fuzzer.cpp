// libFuzzer target for the readers of the person and object model descriptions. The input is
// written as the description file and read through the descriptor's Initialize and every getter,
// as a detector reads it. MODEL_DESCRIPTION_FUZZ_KIND picks the reader: 1 "ylx.json",
// 2 "ylxo.json", 3 "PersonDetector.json".
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hv_utility/logging/log_message.h"
#include "hv_utility/logging/log_sink.h"
#include "ondra/object_detector/yolox_object/yolox_object_model_descriptor.h"
#include "ondra/person_detector/centernet/centernet_model_descriptor.h"
#include "ondra/person_detector/yolox/yolox_model_descriptor.h"

namespace {

// Drops log messages: a refused description can log an error (a root that is not an object, for
// one), and a fuzz run makes many of those.
class SilentSink : public hv_utility::LogSink {
 public:
  void OnLogMessage(const char*, hv_utility::LoggingSeverity) override {}
};

const char* const kFuzzFileNames[] = {"ylx.json", "ylxo.json", "PersonDetector.json"};

// Holds the folder path for FuzzFolder and the exit handler. FuzzFolder constructs the string
// before it registers RemoveFuzzFolder, so at exit the handler runs while the string still exists.
std::string& FuzzFolderSlot() {
  static std::string folder;
  return folder;
}

// Tries all three names whichever reader is built, since removing an absent file merely fails. The
// files go first because rmdir only removes an empty folder.
void RemoveFuzzFolder() {
  const std::string& folder = FuzzFolderSlot();
  for (const char* name : kFuzzFileNames) std::remove((folder + name).c_str());
  rmdir(folder.c_str());
}

// The first call makes the folder, installs the sink and registers the cleanup; a non-empty slot
// marks that as done, so later inputs reuse the folder.
const std::string& FuzzFolder() {
  std::string& folder = FuzzFolderSlot();
  if (folder.empty()) {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/model_description_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    static SilentSink sink;
    hv_utility::LogMessage::SetLogSink(&sink);
    folder = std::string(made) + "/";
    std::atexit(RemoveFuzzFolder);
  }
  return folder;
}

// Mode "wb" truncates, so a short input leaves no tail of a longer one before it. A failed open or
// write aborts, so that no reader runs on stale or partial data.
void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

#if MODEL_DESCRIPTION_FUZZ_KIND != 3
void ReadYoloXShared(const HVF::YoloXModelDescription& d) {
  std::string text;
  uint32_t a = 0, b = 0, c = 0;
  float threshold = 0;
  std::vector<uint32_t> strides;
  d.GetModelName(&text);
  d.GetBatchSize(&a);
  d.GetDynamicBatch(&a, &b);
  d.GetThreshold(&threshold);
  d.GetInputSizeParameters(&a, &b, &c);
  d.GetStrideList(&strides);
}
#endif

}  // namespace

// The descriptor is a local, so nothing it parsed carries over to the next input. A description
// that Initialize refuses is an ordinary outcome and returns 0 before the getters run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = FuzzFolder();
#if MODEL_DESCRIPTION_FUZZ_KIND == 1
  WriteFile(folder + "ylx.json", data, size);
  HVF::YoloXModelDescriptor d;
  if (!d.Initialize(folder)) return 0;
  ReadYoloXShared(d);
  std::string input;
  std::vector<std::string> conf, reg;
  d.GetNetInOutName(&input, &conf, &reg);
#elif MODEL_DESCRIPTION_FUZZ_KIND == 2
  WriteFile(folder + "ylxo.json", data, size);
  HVF::YoloXObjectModelDescriptor d;
  if (!d.Initialize(folder)) return 0;
  ReadYoloXShared(d);
  std::string input, output;
  d.GetNetInOutName(&input, &output);
#else
  WriteFile(folder + "PersonDetector.json", data, size);
  HVF::CenternetModelDescriptor d;
  if (!d.Initialize(folder)) return 0;
  uint32_t value = 0;
  std::string text;
  float threshold = 0;
  d.GetModelVersion(&value);
  d.GetBatchSize(&value);
  d.GetModelName(&text);
  d.GetInputName(&text);
  d.GetThreshold(&threshold);
  d.GetStride(&value);
  d.GetKernelSize(&value);
  d.GetInputImageHeight(&value);
  d.GetInputImageWidth(&value);
#endif
  return 0;
}
