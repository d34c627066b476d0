// A stand-in for the in-house face library with the same five C functions,
// driven by the photo file's text so that tests of the service's binding can
// choose every library answer:
// - FetchFaceFeature writes the photo's bytes as the template; a photo whose
//   text starts with "fail" (or that cannot be read) gives -1;
// - ImageQualityDetection reads "rc count quality size degrees mask blurness"
//   as numbers from the photo and fills the record with them.
// A few extra functions let the tests look inside, such as the path it was
// last given a photo by. Built a second time
// without ImageQualityDetection to stand for a library that lacks it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct StandInArg {
  const char* modelPath;
  int32_t maxFrameWidth;
  int32_t maxFrameHeight;
  double minFace;
};

struct StandInResp {
  uint32_t faceCount;
  bool quality;
  bool size;
  bool degrees;
  bool mask;
  bool blurness;
};

struct StandInHandle {
  std::string log_dir;
};

// The service never drops its handles; owning them here keeps them from
// counting as leaks until the library is closed.
std::vector<std::unique_ptr<StandInHandle>> handles;
std::atomic<int> live_handles{0};
std::atomic<bool> refuse_handles{false};
std::mutex last_mutex;
std::string last_log_dir;
std::string last_init;

std::string last_image_path;

bool ReadPhoto(const char* path, std::string* text) {
  if (path == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(last_mutex);
    last_image_path = path;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  text->assign(std::istreambuf_iterator<char>(file), {});
  return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* NewSerializer(const char* log_dir) {
  if (refuse_handles) return nullptr;
  std::lock_guard<std::mutex> lock(last_mutex);
  last_log_dir = log_dir == nullptr ? "(null)" : log_dir;
  ++live_handles;
  handles.push_back(std::make_unique<StandInHandle>(StandInHandle{last_log_dir}));
  return handles.back().get();
}

__attribute__((visibility("default"))) void DropSerializer(void* handle) {
  std::lock_guard<std::mutex> lock(last_mutex);
  auto owned = std::find_if(handles.begin(), handles.end(),
                            [&](const auto& held) { return held.get() == handle; });
  if (owned == handles.end()) return;
  handles.erase(owned);
  --live_handles;
}

__attribute__((visibility("default"))) void InitializeSerializer(void* handle, StandInArg arg) {
  if (handle == nullptr) return;
  std::ostringstream text;
  text << (arg.modelPath == nullptr ? "(null)" : arg.modelPath) << " " << arg.maxFrameWidth << "x"
       << arg.maxFrameHeight << " " << arg.minFace;
  std::lock_guard<std::mutex> lock(last_mutex);
  last_init = text.str();
}

__attribute__((visibility("default"))) int FetchFaceFeature(void* handle, const char* image_path,
                                                            const char* template_path) {
  std::string photo;
  if (handle == nullptr || template_path == nullptr || !ReadPhoto(image_path, &photo) ||
      photo.rfind("fail", 0) == 0) {
    return -1;
  }
  std::ofstream(template_path, std::ios::binary) << photo;
  return 0;
}

#ifndef STAND_IN_WITHOUT_QUALITY
__attribute__((visibility("default"))) int ImageQualityDetection(void* handle,
                                                                 const char* image_path,
                                                                 StandInResp* resp) {
  std::string photo;
  if (handle == nullptr || resp == nullptr || !ReadPhoto(image_path, &photo)) return -1;
  std::istringstream fields(photo);
  int rc = 0, quality = 0, size = 0, degrees = 0, mask = 0, blurness = 0;
  uint32_t count = 0;
  fields >> rc >> count >> quality >> size >> degrees >> mask >> blurness;
  *resp = StandInResp{count, quality != 0, size != 0, degrees != 0, mask != 0, blurness != 0};
  return rc;
}
#endif

// Test hooks.
__attribute__((visibility("default"))) int StandInLiveHandles() { return live_handles; }
__attribute__((visibility("default"))) void StandInRefuseHandles(bool refuse) {
  refuse_handles = refuse;
}
__attribute__((visibility("default"))) const char* StandInLastLogDir() {
  return last_log_dir.c_str();
}
__attribute__((visibility("default"))) const char* StandInLastInit() { return last_init.c_str(); }
__attribute__((visibility("default"))) const char* StandInLastImagePath() {
  return last_image_path.c_str();
}

}  // extern "C"
