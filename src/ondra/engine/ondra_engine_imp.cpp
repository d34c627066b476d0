/*
 * Gives out the workers, frame pools and renderers behind the engine interface and reads face
 * feature thresholds from a model folder. Three small helpers carry most operations: one makes an
 * object behind an out pointer, one deletes, and one decides from the configured engine kind
 * whether frames can live in main memory. Only the probe, the non-DNN face detector pair and the
 * TRT builder pair look at the initialised flag; the other operations ignore it. Operations that
 * take a model folder open its catalogue afresh on each call, so nothing read from disk is kept
 * between calls.
 */
#include "ondra/engine/ondra_engine_imp.h"

#include <json/json.h>

#include <string>

#include "hv_utility/json/json_utility.h"
#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/face_attribute_extractor/async_face_extractor/async_face_attr_extractor_imp.h"
#include "ondra/face_detector/async_face_detector/async_face_detector_imp.h"
#include "ondra/face_detector/face_box_detector.h"
#include "ondra/face_quality_verifier/asyn_face_quality_verifier/async_face_quality_verifier_imp.h"
#include "ondra/face_tracker/face_tracker_imp.h"
#include "ondra/frame_pool/cpu/cpu_frame_factory.h"
#include "ondra/frame_pool/cpu/cpu_frame_renderer.h"
#include "ondra/frame_pool/generic_frame_pool.h"
#include "ondra/inference_engine/inference_engine_helper.h"
#include "ondra/object_detector/async_object_detector/async_object_detector_imp.h"
#include "ondra/object_extractor/async_object_attr_extractor_imp.h"
#include "ondra/object_tracker/object_tracker_imp.h"
#include "ondra/person_detector/async_person_detector/async_person_detector_imp.h"
#include "ondra/person_detector/person_tracker/person_tracker_imp.h"
#include "ondra/person_extractor/async_person_attr_extractor_imp.h"

namespace HVF {
namespace {

// Joined to the model directory as "face_feature_threshold/model_threshold.json", so one file
// holds the thresholds of several models, keyed by model name.
constexpr char kThresholdFolder[] = "face_feature_threshold";
constexpr char kThresholdFileName[] = "model_threshold.json";
// Members of a model's entry in the threshold file, in the order of HVFFaceFeatureInfo.
constexpr const char* kThresholdKeys[] = {"far_0.000001", "far_0.000010", "far_0.000100",
                                          "far_0.001000", "far_0.010000"};

// Which frame pools and renderers an inference engine gets.
enum class FrameSupport { kCpu, kGpu, kUnsupported };

// Named kinds are sorted by their constants, the rest by number in the default branch. A kind that
// is missing here ends as unsupported, and both the pool and the renderer factory then refuse it.
FrameSupport FrameSupportOf(int32_t engine) {
  switch (engine) {
    case HVF_IE_SOFTWARE_DNN:
    case HVF_IE_NCNN:
    case HVF_IE_OPENVINO:
    case HVF_IE_TENSORFLOW_LITE:
      return FrameSupport::kCpu;
    case HVF_IE_HARDWARE_DNN:
    case HVF_IE_TENSORRT:
      return FrameSupport::kGpu;
    default:
      // Engine kinds 8 to 14 are accepted too and keep their frames in main memory.
      return engine >= 8 && engine <= 14 ? FrameSupport::kCpu : FrameSupport::kUnsupported;
  }
}

// Whether frames for `config` live in main memory; logs why not. `function` names the factory
// operation in the log line.
bool CanMakeCpuFrameObjects(const HVFConfig* config, const char* function) {
  // The null test sits here so that the pool and renderer factories can pass their config on
  // unchecked.
  if (config == nullptr) {
    HV_LOG_IN(function, ERROR) << "invalid parameter, config is null";
    return false;
  }
  const int32_t engine = config->inferenceEngine;
  switch (FrameSupportOf(engine)) {
    case FrameSupport::kCpu:
      return true;
    // These engines are known but get no main-memory frames, so they fail with a line of their own
    // instead of the "unsupported ie" one.
    case FrameSupport::kGpu:
      HV_LOG_IN(function, ERROR) << "failed to create frame pool";
      return false;
    case FrameSupport::kUnsupported:
      break;
  }
  // Reached only for unsupported kinds, because the other two cases have returned; the number is
  // logged to show which kind was asked for.
  HV_LOG_IN(function, ERROR) << "unsupported ie: " << engine;
  return false;
}

// Loads the catalogue of `model_dir`; a null directory is refused without touching the file
// system, since the catalogue would otherwise read "model.json" of the working directory.
bool OpenCatalogue(const char* model_dir, ModelDescHelper* desc_helper, const char* function) {
  // A null directory logs its own line and then falls through to the shared failure line below, so
  // that case leaves two lines in the log.
  if (model_dir == nullptr) {
    HV_LOG_IN(function, ERROR) << "invalid parameter, model dir is null";
  } else if (desc_helper->Initialize(model_dir)) {
    return true;
  }
  HV_LOG_IN(function, ERROR) << "failed in desc_helper_.Initialize";
  return false;
}

// One threshold: a number or a boolean; absent (or null) reads as 0.
bool ReadThreshold(const Json::Value& entry, const char* key, float* out) {
  // Reading through a const reference matters: a missing key gives a null value and is not
  // inserted into the entry.
  const Json::Value& value = entry[key];
  if (value.isNull()) {
    *out = 0.0f;
    return true;
  }
  // Strings, arrays and objects are refused here, before asFloat could be asked to convert them. A
  // boolean passes and becomes 1 or 0.
  if (!value.isNumeric() && !value.isBool()) return false;
  *out = value.asFloat();
  return true;
}

// Fills `info` only when every threshold of the model's entry is usable.
bool ReadThresholds(const Json::Value& entry, HVFFaceFeatureInfo* info) {
  // Looking up a key needs an object; an entry that is, say, a bare number or an array is turned
  // away before the lookups.
  if (!entry.isObject()) return false;
  // The values are gathered here first, so a bad fourth key cannot leave the caller with three new
  // thresholds and two old ones. An entry holding only "far_0.001000": 0.4 gives 0, 0, 0, 0.4, 0.
  float values[5];
  for (int i = 0; i < 5; ++i) {
    if (!ReadThreshold(entry, kThresholdKeys[i], &values[i])) return false;
  }
  *info = HVFFaceFeatureInfo{values[0], values[1], values[2], values[3], values[4]};
  return true;
}

// The twelve release operations: delete what was made, accept null.
template <typename T>
bool DeleteObject(T* object) {
  // Deleting null does nothing, which is why the release operations need no check of their own. An
  // object may be released only once.
  delete object;
  return true;
}

// The worker factories: the caller initialises the new object itself.
template <typename Imp, typename Interface>
bool MakeObject(Interface** out, const char* function) {
  // The out pointer is tested before anything is allocated, so a refused call leaves no object
  // behind.
  if (out == nullptr) {
    HV_LOG_IN(function, ERROR) << "invalid parameter, out pointer is null";
    return false;
  }
  *out = new Imp();
  return true;
}

}  // namespace

// Defined here and not in the header because the registry's unique_ptr needs the complete
// FaceBoxDetector, which the header only forward declares.
OndraEngineImp::OndraEngineImp() = default;

// Inside a destructor the virtual call resolves to this class's own Finalize, so a derived
// override would not run here.
OndraEngineImp::~OndraEngineImp() { Finalize(); }

int32_t OndraEngineImp::Initialize() {
  HV_LOG(INFO) << "in";
  // Initialising again starts from an empty registry: detector id 0 handed out earlier can no
  // longer be released until it is created again.
  Finalize();
  initialized_ = true;
  return 0;
}

// Drops the registry and the flag only. Workers, pools and renderers already handed out stay with
// their callers and must still be released. Calling it twice is harmless, and it reports success
// in any state.
int32_t OndraEngineImp::Finalize() {
  face_box_detectors_.clear();
  initialized_ = false;
  return 0;
}

// Checks run in a fixed order that decides the code: 1 when not initialised, then 19 when the
// catalogue cannot be opened, then the unsupported-engine code for a null config. A null directory
// together with a null config therefore gives 19.
int32_t OndraEngineImp::ProbeInferenceEngine(const HVFConfig* config, const char* model_dir) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return 1;
  }
  ModelDescHelper desc_helper;
  // The catalogue is opened only to prove that the folder is usable; the probe itself looks at the
  // config alone.
  if (!OpenCatalogue(model_dir, &desc_helper, __func__)) return 19;
  if (config == nullptr) {
    HV_LOG(ERROR) << "invalid parameter, config is null";
    return InferenceEngineHelper::kUnsupportedEngine;
  }
  return InferenceEngineHelper::ProbInferenceEngine(config);
}

// Accepts the non-DNN kind alone. It returns 1 when not initialised, 19 for an unusable model
// folder, and 2 for a null pointer or another engine kind; the id is written only on success.
int32_t OndraEngineImp::CreateFaceDetector(const HVFConfig* config, const char* model_dir,
                                           const void* /*unused*/, uint64_t* detector_id) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return 1;
  }
  ModelDescHelper desc_helper;
  if (!OpenCatalogue(model_dir, &desc_helper, __func__)) return 19;
  if (config == nullptr || detector_id == nullptr || config->inferenceEngine != HVF_IE_NON_DNN) {
    HV_LOG(ERROR) << "unsupported !";
    return 2;
  }
  // The non-DNN detector has no object in this library: id 0 stands for it, with an empty
  // registry entry so that its release succeeds once.
  *detector_id = 0;
  // The subscript inserts the entry if it is absent. A second creation finds the same key, so two
  // creations still leave one entry and allow one release.
  face_box_detectors_[0].reset();
  return 0;
}

// Code 1 covers both a missing initialisation and an unknown id; only the log line tells them
// apart.
int32_t OndraEngineImp::ReleaseFaceDetector(uint64_t detector_id) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return 1;
  }
  auto found = face_box_detectors_.find(detector_id);
  if (found == face_box_detectors_.end()) {
    HV_LOG(ERROR) << "no instance for this detector";
    return 1;
  }
  // Erasing the entry also destroys the detector it owns, if there is one; for id 0 the entry
  // holds null.
  face_box_detectors_.erase(found);
  return 0;
}

bool OndraEngineImp::QueryOpenvinoVpuCount(TargetDevice target, uint32_t* /*count*/) {
  InferenceEngineHelper::QueryOpenvinoVpuCount(target);
  return false;
}

bool OndraEngineImp::QueryPrecisionSupport(bool* /*supported*/) { return false; }

bool OndraEngineImp::QueryDeviceSupport(const void* /*unused*/) { return false; }

// Fails in either state and leaves the out pointer untouched; the flag only decides whether a line
// is logged.
bool OndraEngineImp::CreateTrtBuilder(TrtEngineBuilder** /*builder*/) {
  if (!initialized_) HV_LOG(ERROR) << "non-inited";
  return false;
}

bool OndraEngineImp::ReleaseTrtBuilder(TrtEngineBuilder* /*builder*/) {
  if (!initialized_) HV_LOG(ERROR) << "non-inited";
  return false;
}

// Works without Initialize. The out pointer is tested first and written only after the engine kind
// has been accepted, so a failed call leaves it as it was.
bool OndraEngineImp::CreateFramePool(const HVFConfig* config, FramePool** pool) {
  if (pool == nullptr) {
    HV_LOG(ERROR) << "invalid parameter, pool is null";
    return false;
  }
  if (!CanMakeCpuFrameObjects(config, __func__)) return false;
  *pool = new GenericFramePool(new CpuFrameFactory());
  return true;
}

bool OndraEngineImp::ReleaseFramePool(FramePool* pool) { return DeleteObject(pool); }

// Passing __func__ makes the log line name this factory and not the shared template. The worker
// comes back uninitialised and the engine keeps no record of it.
bool OndraEngineImp::CreateAsyncFaceDetector(AsyncFaceDetector** detector) {
  return MakeObject<AsyncFaceDetectorImp>(detector, __func__);
}

bool OndraEngineImp::ReleaseAsyncFaceDetector(AsyncFaceDetector* detector) {
  return DeleteObject(detector);
}

bool OndraEngineImp::CreateAsyncFaceQualityVerifier(AsyncFaceQualityVerifier** verifier) {
  return MakeObject<AsyncFaceQualityVerifierImp>(verifier, __func__);
}

bool OndraEngineImp::ReleaseAsyncFaceQualityVerifier(AsyncFaceQualityVerifier* verifier) {
  return DeleteObject(verifier);
}

bool OndraEngineImp::CreateAsyncFaceAttrExtractor(AsyncFaceAttrExtractor** extractor) {
  return MakeObject<AsyncFaceAttrExtractorImp>(extractor, __func__);
}

bool OndraEngineImp::ReleaseAsyncFaceAttrExtractor(AsyncFaceAttrExtractor* extractor) {
  return DeleteObject(extractor);
}

// Follows the same checks as the frame pool factory, so an engine kind that gets a pool gets a
// renderer too.
bool OndraEngineImp::CreateFrameRenderer(const HVFConfig* config, FrameRenderer** renderer) {
  if (renderer == nullptr) {
    HV_LOG(ERROR) << "invalid parameter, renderer is null";
    return false;
  }
  if (!CanMakeCpuFrameObjects(config, __func__)) return false;
  *renderer = new CpuFrameRenderer();
  return true;
}

// The pointer must come from the matching factory and must not be used afterwards; the engine
// cannot detect a second release.
bool OndraEngineImp::ReleaseFrameRenderer(FrameRenderer* renderer) {
  return DeleteObject(renderer);
}

bool OndraEngineImp::CreateFaceTracker(FaceTracker** tracker) {
  return MakeObject<FaceTrackerImp>(tracker, __func__);
}

bool OndraEngineImp::ReleaseFaceTracker(FaceTracker* tracker) { return DeleteObject(tracker); }

bool OndraEngineImp::CreateAsyncPersonDetector(AsyncPersonDetector** detector) {
  return MakeObject<AsyncPersonDetectorImp>(detector, __func__);
}

bool OndraEngineImp::ReleaseAsyncPersonDetector(AsyncPersonDetector* detector) {
  return DeleteObject(detector);
}

bool OndraEngineImp::CreatePersonTracker(PersonTracker** tracker) {
  return MakeObject<PersonTrackerImp>(tracker, __func__);
}

bool OndraEngineImp::ReleasePersonTracker(PersonTracker* tracker) { return DeleteObject(tracker); }

bool OndraEngineImp::CreateAsyncPersonAttrExtractor(AsyncPersonAttrExtractor** extractor) {
  return MakeObject<AsyncPersonAttrExtractorImp>(extractor, __func__);
}

bool OndraEngineImp::ReleaseAsyncPersonAttrExtractor(AsyncPersonAttrExtractor* extractor) {
  return DeleteObject(extractor);
}

bool OndraEngineImp::CreateAsyncObjectDetector(AsyncObjectDetector** detector) {
  return MakeObject<AsyncObjectDetectorImp>(detector, __func__);
}

bool OndraEngineImp::ReleaseAsyncObjectDetector(AsyncObjectDetector* detector) {
  return DeleteObject(detector);
}

bool OndraEngineImp::CreateAsyncObjectAttrExtractor(AsyncObjectAttrExtractor** extractor) {
  return MakeObject<AsyncObjectAttrExtractorImp>(extractor, __func__);
}

bool OndraEngineImp::ReleaseAsyncObjectAttrExtractor(AsyncObjectAttrExtractor* extractor) {
  return DeleteObject(extractor);
}

bool OndraEngineImp::CreateObjectTracker(ObjectTracker** tracker) {
  return MakeObject<ObjectTrackerImp>(tracker, __func__);
}

bool OndraEngineImp::ReleaseObjectTracker(ObjectTracker* tracker) { return DeleteObject(tracker); }

// Goes from model id to model name through the catalogue, then from the name to its entry in the
// threshold file. It needs no Initialize, and `info` is left untouched on each failure path.
bool OndraEngineImp::GetFaceIdFeatureThreshold(int32_t model_id, const char* model_dir,
                                               HVFFaceFeatureInfo* info) {
  if (info == nullptr) {
    HV_LOG(ERROR) << "invalid parameter, info is null";
    return false;
  }
  ModelDescHelper desc_helper;
  if (!OpenCatalogue(model_dir, &desc_helper, __func__)) return false;
  std::string model_name;
  // The name found here is also the key looked up in the threshold file, so the two files must
  // spell it alike.
  if (!desc_helper.GetFaceIdFeatureModelName(model_id, &model_name)) {
    HV_LOG(ERROR) << "failed in desc_helper.GetFaceIdFeatureModelName";
    return false;
  }
  // The directory ends with a separator already.
  const std::string path = desc_helper.GetModelDir() + kThresholdFolder + "/" + kThresholdFileName;
  Json::Value root;
  // Valid JSON is not enough: the member lookups below need an object at the top level, so a file
  // holding an array is refused here.
  if (!hv_utility::ParseJsonFile(path, &root) || !root.isObject()) {
    HV_LOG(ERROR) << "failed in parse model threshold";
    return false;
  }
  // Tested before the subscript below, which on a non-const value would insert a null member for
  // an unknown name and blur a missing entry with an invalid one.
  if (!root.isMember(model_name)) {
    HV_LOGF(ERROR, "no model threshold for %s", model_name.c_str());
    return false;
  }
  if (!ReadThresholds(root[model_name], info)) {
    HV_LOGF(ERROR, "invalid model threshold for %s", model_name.c_str());
    return false;
  }
  return true;
}

}  // namespace HVF
