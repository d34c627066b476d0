// Drives the built libOrviSDK.so through dlopen in a process of its own, so that each scenario
// sees the library's first call. Usage: orvi_sdk_probe <library> <scenario>; exit status 0 when
// every check held, otherwise the number of the first failed check (also printed). With
// PROBE_START_GATE the scenario waits, once the library is loaded, for the test's start signal.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_Records.h"
#include "OrviSDK/IOrvi2DASManager.h"
#include "OrviSDK/IOrviActiveActionDetector.h"
#include "OrviSDK/IOrviDataManager.h"
#include "OrviSDK/IOrviFaceFeatureHelper.h"
#include "hv_utility/logging/log_sink.h"
#include "probe_start_gate.h"

namespace {

using CreateInstanceFn = int32_t (*)(int32_t, void**);
using SetLogSinkFn = int32_t (*)(hv_utility::LogSink*);

class ProbeSink : public hv_utility::LogSink {
 public:
  void OnLogMessage(const char* text, hv_utility::LoggingSeverity severity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.emplace_back(text);
    severities_.push_back(severity);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.size();
  }
  // Whether the only record so far is `head`, a line number, then `tail`, at `severity`.
  bool HoldsOnly(const std::string& head, const std::string& tail,
                 hv_utility::LoggingSeverity severity) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (texts_.size() != 1 || severities_[0] != severity) return false;
    const std::string& text = texts_[0];
    if (text.size() <= head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
      return false;
    }
    const std::string line = text.substr(head.size(), text.size() - head.size() - tail.size());
    return line.find_first_not_of("0123456789") == std::string::npos;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::vector<hv_utility::LoggingSeverity> severities_;
};

int Fail(int check, const char* what) {
  std::fprintf(stderr, "probe check %d failed: %s\n", check, what);
  return check;
}

// The first call alone, which sets up the library's logging.
int FirstCall(CreateInstanceFn create) {
  void* out = nullptr;
  return create(0, &out) == -4 ? 0 : Fail(104, "first call");
}

int CheckIdTable(CreateInstanceFn create) {
  void* const kSentinel = reinterpret_cast<void*>(0x5a5a);
  struct Row {
    int32_t id;
    int32_t result;
  };
  const Row unknown[] = {{0, -4}, {-1, -4}, {5, -4}, {56, -4}, {58, -4}, {400, -4}, {403, -4},
                         {2, -7}, {3, -7},  {6, -7}, {7, -7},  {15, -7}, {16, -7},  {25, -12}};
  for (const Row& row : unknown) {
    void* out = kSentinel;
    if (create(row.id, &out) != row.result) return Fail(1, std::to_string(row.id).c_str());
    if (out != kSentinel) return Fail(2, std::to_string(row.id).c_str());
  }
  const int32_t classes[] = {4, 9, 12, 14, 27, 28, 29, 31, 34, 37, 38, 43, 57, 401, 402};
  for (int32_t id : classes) {
    if (create(id, nullptr) != -1) return Fail(3, std::to_string(id).c_str());
    void* first = nullptr;
    void* second = nullptr;
    if (create(id, &first) != 0 || create(id, &second) != 0) return Fail(4, "create");
    if (first == nullptr || first == second) return Fail(5, std::to_string(id).c_str());
    auto* a = static_cast<BaseObject::IRefCountedObject*>(first);
    auto* b = static_cast<BaseObject::IRefCountedObject*>(second);
    if (a->AddRef() != 2 || a->Release() != 1) return Fail(6, std::to_string(id).c_str());
    void* base = nullptr;
    if (!a->QueryInterface(0, &base) || base != first) return Fail(7, std::to_string(id).c_str());
    if (a->Release() != 1 || a->Release() != 0 || b->Release() != 0) return Fail(8, "release");
  }
  return 0;
}

// Eight threads make their first objects at once; the log set-up must happen once.
int ConcurrentFirstCalls(CreateInstanceFn create) {
  std::vector<std::thread> threads;
  std::vector<int32_t> results(8, 1);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      void* out = nullptr;
      results[i] = create(27, &out);
      if (out != nullptr) static_cast<BaseObject::IRefCountedObject*>(out)->Release();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int32_t result : results) {
    if (result != 0) return Fail(10, "create");
  }
  return 0;
}

// A sink installed before the first call is replaced by the library sink at that call.
int SinkBeforeFirstCall(CreateInstanceFn create, SetLogSinkFn set_sink) {
  ProbeSink sink;
  if (set_sink(&sink) != 1) return Fail(20, "set sink");
  void* out = nullptr;
  if (create(9, &out) != 0) return Fail(21, "create");
  static_cast<BaseObject::IRefCountedObject*>(out)->Release();
  if (sink.Count() != 0) return Fail(22, "records reached the replaced sink");
  if (set_sink(nullptr) != 1) return Fail(23, "null sink");
  return 0;
}

// The helper's Initialize logs its folders at INFO before it refuses empty ones (-9); the bundle
// folder's text marks the record.
int LogFolders(IOrviFaceFeatureHelper* helper, const char* bundle) {
  FR_FaceFeatureHelperConfig config{sizeof(config), bundle, "", ""};
  return helper->Initialize(&config);
}

bool HoldsFolderRecord(ProbeSink& sink, const std::string& bundle) {
  return sink.HoldsOnly("[OrviSDK][INFO][Initialize][",
                        "]appBundlePath=" + bundle + ",appDataPath=,appCachePath=\n",
                        hv_utility::LS_INFO);
}

// Sinks installed after the first call replace the library sink and then each other; null
// leaves no sink. Records of the bundle folders "before", "first", "second" and "none" tell the
// caller's test which ones reached the library's file.
int SinkAfterFirstCall(CreateInstanceFn create, SetLogSinkFn set_sink) {
  void* out = nullptr;
  if (create(402, &out) != 0) return Fail(50, "create");
  auto* helper = static_cast<IOrviFaceFeatureHelper*>(out);
  if (LogFolders(helper, "before") != -9) return Fail(51, "initialize");

  ProbeSink first;
  ProbeSink second;
  // A failed check must not leave these sinks installed past their end.
  struct Uninstall {
    SetLogSinkFn set;
    ~Uninstall() { set(nullptr); }
  } uninstall{set_sink};
  if (set_sink(&first) != 1) return Fail(52, "set first sink");
  LogFolders(helper, "first");
  if (!HoldsFolderRecord(first, "first")) return Fail(53, "first sink");

  if (set_sink(&second) != 1) return Fail(54, "set second sink");
  LogFolders(helper, "second");
  if (first.Count() != 1) return Fail(55, "replaced sink still receives records");
  if (!HoldsFolderRecord(second, "second")) return Fail(56, "second sink");

  if (set_sink(nullptr) != 1) return Fail(57, "null sink");
  LogFolders(helper, "none");
  if (first.Count() != 1 || second.Count() != 1) return Fail(58, "records after removal");
  if (helper->Release() != 0) return Fail(59, "release");
  return 0;
}

// The face database through the interfaces only, in the folder named by PROBE_DATA_DIR.
int DataManagerThroughInterfaces(CreateInstanceFn create) {
  const char* folder = std::getenv("PROBE_DATA_DIR");
  if (folder == nullptr) return Fail(31, "PROBE_DATA_DIR");
  void* out = nullptr;
  if (create(29, &out) != 0) return Fail(32, "create");
  auto* object = static_cast<BaseObject::IRefCountedObject*>(out);
  IOrviDataManager* manager = nullptr;
  IOrviDataManagerEx* ex = nullptr;
  void* none = nullptr;
  if (!object->QueryInterface(1, reinterpret_cast<void**>(&manager)) ||
      !object->QueryInterface(2, reinterpret_cast<void**>(&ex)) ||
      object->QueryInterface(3, &none)) {
    return Fail(33, "interfaces");
  }
  object->Release();
  FR_DataManagerConfig config{};
  config.size = sizeof(config);
  config.appBundlePath = config.appDataPath = config.appCachePath = folder;
  FR_FaceFeatureScheme scheme{};
  scheme.size = sizeof(scheme);
  scheme.featureType = 9;
  if (manager->Initialize(&config, &scheme) != 0) return Fail(34, "Initialize");
  int64_t collection = 0;
  if (manager->CreateFaceCollection("probe", &collection) != 0) return Fail(35, "collection");
  std::vector<FR_FaceFeature> features(3);
  int64_t ids[3] = {};
  for (int i = 0; i < 3; ++i) {
    features[i] = FR_FaceFeature{};
    features[i].size = sizeof(FR_FaceFeature);
    features[i].featureType = 9;
    features[i].featureSize = 512;
    features[i].featureData[i] = 1.0f;
    if (manager->AddFace(collection, &features[i], &ids[i]) != 0) return Fail(36, "AddFace");
  }
  if (ex->DeleteFaces(ids, 2) != 0) return Fail(37, "DeleteFaces");
  bool on = true;
  if (manager->SetProperty("Profiling", &on, nullptr) != 0) return Fail(38, "Profiling");
  FR_SimilarFaceResult result{};
  result.size = sizeof(result);
  int count = 1;
  if (manager->SearchSimilarFace(0.9f, -1, &features[0], &result, &count) != -10) {
    return Fail(39, "deleted face found");
  }
  count = 1;
  if (manager->SearchSimilarFace(0.9f, -1, &features[2], &result, &count) != 0 ||
      result.faceId != ids[2]) {
    return Fail(40, "search");
  }
  FR_PerformanceStatus status{};
  status.size = sizeof(status);
  if (manager->GetProperty("Performance", &status, nullptr) != 0 || status.size != 56) {
    return Fail(41, "Performance");
  }
  ex->Release();
  if (manager->Release() != 0) return Fail(42, "last reference");
  return 0;
}

// One frame through each anti-spoofing type over the fake plug-ins of the bundle folder named
// by ORVI_PROBE_BUNDLE; caches and dumps go below ORVI_PROBE_DATA.
int AntiSpoofingTypes(CreateInstanceFn create) {
  const char* bundle = std::getenv("ORVI_PROBE_BUNDLE");
  const char* data = std::getenv("ORVI_PROBE_DATA");
  if (bundle == nullptr || data == nullptr) return Fail(30, "folders");
  FR_FaceInfo face{sizeof(FR_FaceInfo), 0.9f, 0, 60, 40, 260, 240, 0};
  static FR_FaceLandmark landmark{};
  landmark.size = sizeof(landmark);
  landmark.pointCount = 2;
  landmark.points[0] = {120, 120};
  landmark.points[1] = {200, 120};
  static FR_FaceAttribute attribute{};
  attribute.size = sizeof(attribute);
  FR_2DASEnvironmentInfo environment{};
  FR_2DASDetectConfig frame{sizeof(frame), &face, nullptr, &landmark, &attribute, &environment};
  std::vector<uint8_t> pixels(320 * 300 * 3, 100);
  FR_Image image{sizeof(FR_Image), pixels.data(), 320, 300, 320 * 3, 3, FR_PIXEL_FORMAT_BGR};
  FR_2DASDetectorConfig config{sizeof(config), bundle, data, "", {}, 0};

  const struct {
    int32_t type;
    int32_t mask;
  } managers[] = {{12, 0x800 | 0x200 | 0x1000 | 0x2 | 0x40}, {34, 0x800 | 0x200}};
  for (const auto& entry : managers) {
    void* out = nullptr;
    if (create(entry.type, &out) != 0) return Fail(31, "create manager");
    auto* manager = static_cast<IOrvi2DASManager*>(out);
    int32_t mask = entry.mask;
    int32_t verdict = -1;
    if (manager->Initialize(&config) != 0) return Fail(32, std::to_string(entry.type).c_str());
    if (manager->SetProperty("FR:2DAS:Manager:DetEnabled", &mask, nullptr) != 0 ||
        manager->Detect(&frame, &image, &verdict, 0.0) != 0 || verdict != 0) {
      return Fail(33, std::to_string(entry.type).c_str());
    }
    manager->Release();
  }

  void* out = nullptr;
  if (create(57, &out) != 0) return Fail(34, "create 57");
  auto* turnHead = static_cast<IOrvi2DASDetector*>(out);
  int32_t action = 1;
  int32_t verdict = -1;
  if (turnHead->Initialize(&config) != 0 ||
      turnHead->SetProperty("FR:2DAS:Y:A", &action, nullptr) != 0 ||
      turnHead->Detect(&frame, &image, &verdict) != 0 || verdict != 0) {
    return Fail(35, "type 57");
  }
  turnHead->Release();

  if (create(38, &out) != 0) return Fail(36, "create 38");
  auto* nod = static_cast<IOrviActiveActionDetector*>(out);
  FR_ActiveActionDetectorConfig nodConfig{sizeof(nodConfig),         bundle, data, "/cache",
                                          FR_ACTIVE_ACTION_NOD_HEAD, 0,      0};
  FR_ActiveActionDetectConfig nodFrame{sizeof(nodFrame), &face, &landmark, &attribute, &image};
  int32_t result = -1;
  if (nod->Initialize(&nodConfig) != 0 || nod->Detect(&nodFrame, &result) != 0 || result != 0) {
    return Fail(37, "type 38");
  }
  nod->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The file-creation mask to run under, in octal: the library's files must not depend on it.
  if (const char* mask = std::getenv("PROBE_UMASK")) {
    ::umask(static_cast<mode_t>(std::strtoul(mask, nullptr, 8)));
  }
  if (argc != 3) return Fail(100, "usage");
  void* library = ::dlopen(argv[1], RTLD_NOW);
  if (library == nullptr) return Fail(101, ::dlerror());
  auto create = reinterpret_cast<CreateInstanceFn>(::dlsym(library, "OrviCreateInstance"));
  auto set_sink = reinterpret_cast<SetLogSinkFn>(::dlsym(library, "OrviSetFRLogSink"));
  if (create == nullptr || set_sink == nullptr) return Fail(102, "exports");
  const std::string scenario = argv[2];
  // Only whether this process can load the library at all, as another user for instance.
  if (scenario == "load") return 0;
  orvi_probe::WaitAtStartGate();
  if (scenario == "ids") return CheckIdTable(create);
  if (scenario == "first-call") return FirstCall(create);
  if (scenario == "first-calls") return ConcurrentFirstCalls(create);
  if (scenario == "sink-before") return SinkBeforeFirstCall(create, set_sink);
  if (scenario == "sink-after") return SinkAfterFirstCall(create, set_sink);
  if (scenario == "data-manager") return DataManagerThroughInterfaces(create);
  if (scenario == "2das") return AntiSpoofingTypes(create);
  return Fail(103, "unknown scenario");
}
