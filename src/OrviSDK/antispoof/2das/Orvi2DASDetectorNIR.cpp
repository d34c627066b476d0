/*
 * Loads the near-infrared plug-in, initialises one instance of it and forwards checked liveness
 * records to it. Initialize drops an earlier instance, copies the configured paths, opens the
 * library, makes the instance and starts it; a failure at one of these steps undoes the whole
 * start. Detect and DetectEx share CheckDetectArgs and RunPlugin and differ only in the face boxes
 * and records they pass on. Both need a successful Initialize first and give -8 without an
 * instance.
 */
#include "Orvi2DASDetectorNIR.h"

#include <new>

#include "Orvi2DASContract.h"

namespace {

constexpr uint32_t kNirMinConfigSize = sizeof(FR_LivenessDetectorConfig);
constexpr uint32_t kNirMinDetectConfigSize = sizeof(FR_LivenessDetectConfig);
constexpr uint32_t kNirMinInfraredSize = sizeof(FR_InfraredImage);
constexpr uint32_t kNirPreferGpu = 0x2;

// This camera's plug-in always looks for masks.
uint32_t NirMaskDetection(const std::string& cameraId, uint8_t enableMaskDetection) {
  if (cameraId == "himax_infrared") return 1;
  return enableMaskDetection != 0 ? 1 : 0;
}

}  // namespace

Orvi2DASDetectorNIR::~Orvi2DASDetectorNIR() { Finalize(); }

int32_t Orvi2DASDetectorNIR::Initialize(const FR_LivenessDetectorConfig* config) {
  if (config == nullptr) return -4;
  if (config->size < kNirMinConfigSize) return -7;
  // Runs after the record checks, so a null or short record leaves a working plug-in in place,
  // while a later failure leaves none.
  Finalize();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int32_t result = -2;
  try {
    result = InitializeLocked(*config);
  } catch (const std::bad_alloc&) {
    result = -2;
  }
  if (result != 0) {
    ORVI_2DAS_LOG_FAILURE(result);
    // A failed start leaves nothing half made behind.
    Finalize();
  }
  return result;
}

// Leaves members half set when it returns an error; Initialize cleans up after it.
int32_t Orvi2DASDetectorNIR::InitializeLocked(const FR_LivenessDetectorConfig& config) {
  // The paths are copied into members because init carries bare pointers to their characters,
  // which have to outlive this call's config.
  bundlePath_ = config.appBundlePath != nullptr ? config.appBundlePath : "";
  if (bundlePath_.empty()) return -9;
  const std::string dataPath = config.appDataPath != nullptr ? config.appDataPath : "";
  if (dataPath.empty()) return -9;
  if (!MakePluginCacheFolder(dataPath, &cacheFolder_)) return -1;
  cachePath_ = config.appCachePath != nullptr ? config.appCachePath : "";
  cameraId_ = config.infraredCamId != nullptr ? config.infraredCamId : "";

  NIR::HVNirCam2DASFactory factory = nullptr;
  if (const int32_t opened =
          PluginLibrary::OpenFactory(bundlePath_.c_str(), "libHVNirDetector.so",
                                     "HVNirCam2DASCreateInstance", &library_, &factory);
      opened != 0) {
    return opened;
  }
  NIR::IHVNirCam2DASDetector* made = nullptr;
  factory(&made);
  // The factory's own return value is not looked at; a null instance is the sign of failure.
  if (made == nullptr) return -8;
  instance_ = PluginLibrary::Adopt(made, library_);

  NIR::HVNirCam2DASInitConfig init{};
  init.size = sizeof(init);
  init.appBundlePath = bundlePath_.c_str();
  init.cacheFolder = cacheFolder_.c_str();
  init.appCachePath = cachePath_.c_str();
  init.cameraId = cameraId_.c_str();
  init.useGpu = (config.preference & kNirPreferGpu) != 0 ? 1 : 0;
  init.gpuId = config.gpuId;
  init.maskDetection = NirMaskDetection(cameraId_, config.enableMaskDetection);
  // Only a negative answer counts as a failure, and the plug-in's own code is replaced by -8.
  if (instance_->Initialize(&init) < 0) return -8;
  return 0;
}

int32_t Orvi2DASDetectorNIR::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The instance has to go first: its code, the destructor included, lives in the library released
  // next.
  instance_.reset();
  library_.reset();
  return 0;
}

// There is no state between frames to clear; taking the lock only makes the call wait for a
// running Initialize or Finalize.
int32_t Orvi2DASDetectorNIR::Reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return 0;
}

int32_t Orvi2DASDetectorNIR::SetProperty(const char* /*key*/, void* /*value*/, void* /*extra*/) {
  return 0;
}

int32_t Orvi2DASDetectorNIR::GetProperty(const char* /*key*/, void* /*value*/, void* /*extra*/) {
  return 0;
}

int32_t Orvi2DASDetectorNIR::CheckImageFormat(uint32_t format) const {
  return format == FR_INFRARED_FORMAT_GRAY8 ? 0 : -11;
}

// Each record's size is tested before its later fields are read. The colour image is not examined
// here and goes to the plug-in as the caller gave it. A bad record is reported ahead of a missing
// plug-in, and null results are accepted when there are no faces.
int32_t Orvi2DASDetectorNIR::CheckDetectArgs(const FR_LivenessDetectConfig* config,
                                             uint32_t count,
                                             const FR_FaceLivenessResult* results) const {
  if (config == nullptr) return -4;
  if (config->size < kNirMinDetectConfigSize) return -7;
  const FR_InfraredImage* infrared = config->infraredImage;
  if (infrared == nullptr) return -4;
  if (infrared->size < kNirMinInfraredSize) return -7;
  if (infrared->data == nullptr) return -4;
  if (!instance_) return -8;
  if (const int32_t format = CheckImageFormat(infrared->infraredFormat); format != 0) {
    return format;
  }
  // The plug-in writes a result for every face it is told of.
  if (count > 0 && results == nullptr) return -4;
  return 0;
}

int32_t Orvi2DASDetectorNIR::RunPlugin(const FR_LivenessDetectConfig& config,
                                       const FR_Image* image, const FR_FaceInfo* firstFace,
                                       const FR_FaceInfo* faceInfos, uint32_t count,
                                       FR_FaceLivenessResult* results) {
  // The count, landmarks and poses are written twice because the input record has two sets of
  // these fields; both must describe the same faces.
  NIR::HVNirCam2DASDetectInput input{};
  input.size = sizeof(input);
  input.faceCount = count;
  input.faceLandmarks = config.faceLandmarks;
  input.facePoses = config.facePoses;
  input.firstFace = firstFace;
  input.faceCountAgain = count;
  input.faceLandmarksAgain = config.faceLandmarks;
  input.facePosesAgain = config.facePoses;
  input.faceInfos = faceInfos;
  const int32_t answer = instance_->Detect(image, config.infraredImage, &input, results);
  // Only failures pass through: -5 stays -5, while 0 or 3 both become 0.
  return answer < 0 ? answer : 0;
}

// The face boxes are ignored; the faces reach the plug-in only as the count and the landmarks and
// poses in config.
int32_t Orvi2DASDetectorNIR::Detect(const FR_LivenessDetectConfig* config, const FR_Image* image,
                                    const FR_Rectangle* /*faces*/, uint32_t count,
                                    FR_FaceLivenessResult* results) {
  if (const int32_t checked = CheckDetectArgs(config, count, results); checked != 0) {
    return checked;
  }
  return RunPlugin(*config, image, nullptr, nullptr, count, results);
}

int32_t Orvi2DASDetectorNIR::DetectEx(const FR_LivenessDetectConfig* config,
                                      const FR_Image* image, const FR_Rectangle* faces,
                                      const FR_FaceInfo* faceInfos, uint32_t count,
                                      FR_FaceLivenessResult* results) {
  if (const int32_t checked = CheckDetectArgs(config, count, results); checked != 0) {
    return checked;
  }
  // Boxes are required once a face is counted, whereas null face records are passed on unchanged.
  if (count > 0 && faces == nullptr) return -4;
  // The plug-in reads the first face's box from a face record of its own.
  FR_FaceInfo firstFace{};
  // Only the size and the box are filled, the other fields stay zero. The record lives on this
  // stack frame, so its address is good for this one call.
  if (count > 0) {
    firstFace.size = sizeof(FR_FaceInfo);
    firstFace.left = faces[0].left;
    firstFace.top = faces[0].top;
    firstFace.right = faces[0].right;
    firstFace.bottom = faces[0].bottom;
  }
  return RunPlugin(*config, image, count > 0 ? &firstFace : nullptr, faceInfos, count, results);
}
