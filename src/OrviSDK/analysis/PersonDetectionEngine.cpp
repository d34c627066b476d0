/*
 * Builds and holds everything needed to detect persons: loader, engine, model and cache paths,
 * probed configuration, detector, optional renderer and frame allocator. InitializeInferenceEngine
 * gathers these in a local Attempt and moves them into the members only when every step has
 * succeeded, so an early return leaves the previous set-up working. Objects made on the engine are
 * released before the engine, and the loader outlives it for the next attempt.
 * RecreateDetectorIfNeeded later makes a new detector on the committed engine from the stored
 * configuration, without repeating the probe.
 */
#include "PersonDetectionEngine.h"

#include <cstring>
#include <new>
#include <utility>

#include "CacheDataFolder.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviEngineSetup.h"
#include "PersonFrameResources.h"

namespace {

// The code of a detector creation that never ran because the model list was empty.
constexpr int32_t kPersonEngineNoModelCode = 33;

}  // namespace

// What one attempt builds before it is committed; dropped whole when the attempt fails.
struct PersonDetectionEngine::Attempt {
  // Declaration order matters here: members are destroyed in reverse, so a failed attempt drops
  // allocator, renderer and detector first, then the cache text and the engine, and the loader
  // last.
  std::shared_ptr<HVOndraLib> loader;
  std::shared_ptr<HVOndra> ondra;
  HVF::HVFPersonDetectorConfig config{};
  std::string model_dir;
  // Shared so that its text stays where the detector configuration points.
  std::shared_ptr<std::string> cache_dir;
  std::unique_ptr<OndraHelper::HVFAsyncPersonDetector> detector;
  std::shared_ptr<OndraHelper::HVFFrameRenderer> renderer;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator;
  bool gpu_supported = false;
};

// The callback is kept as a raw pointer and handed to each detector made here, so it has to
// outlive this object. Both configurations start from the template so that current_config() and
// gpu_id() have defined values before the first successful attempt.
PersonDetectionEngine::PersonDetectionEngine(Variant variant, HVF::PersonDetectorCallback* callback)
    : variant_(std::move(variant)),
      callback_(callback),
      current_(Template()),
      desired_(Template()) {}

// FinalizeInferenceEngine keeps the loader on purpose, so the destructor lets it go itself, after
// the engine that was made from it.
PersonDetectionEngine::~PersonDetectionEngine() {
  FinalizeInferenceEngine();
  loader_.reset();
}

// Values an attempt starts from. InitializeInferenceEngine replaces the engine and the frame size
// with those of the request, and MakeDetector sets the model anew for each model it tries.
HVF::HVFPersonDetectorConfig PersonDetectionEngine::Template() {
  HVF::HVFPersonDetectorConfig config{};
  config.inferenceEngine = HVF::HVF_IE_SOFTWARE_DNN;
  config.targetDevice = HVF::TARGET_DEVICE_CPU;
  config.frameWidth = 640;
  config.frameHeight = 640;
  config.minPersonSize = 32;
  config.personDetectionModel = static_cast<HVF::HVF_PERSON_DETECTION_MODEL>(10);
  return config;
}

// Each separator is added only if the text so far does not end in one: "a/" and "b" give "a/b/",
// an empty folder and "model" give "model/", and two empty strings give "/".
std::string PersonDetectionEngine::JoinPath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Models 0 and 2 map to level 2 and model 1 to level 1; other values give -4 and leave `out`
// untouched. On success the previous contents of `out` are replaced by exactly one entry, so
// MakeDetector currently gets a list of one.
int32_t PersonDetectionEngine::GetSupportDetectionModels(int32_t model, std::vector<int32_t>* out) {
  if (out == nullptr) return -4;
  int32_t level = 0;
  switch (model) {
    case 0:
    case 2:
      level = 2;
      break;
    case 1:
      level = 1;
      break;
    default:
      return -4;
  }
  out->assign(1, OndraUtils::ToHVFPersonDetectionModel(level));
  return 0;
}

int32_t PersonDetectionEngine::ToFrameFormat(uint32_t pixel_format) {
  return OndraUtils::ToFrameFormat(pixel_format);
}

// Only the null check is done here; the scaling inputs go to OndraUtils unchanged and its code is
// returned as it is.
int32_t PersonDetectionEngine::ToDetectResult(const HVF::PersonBox& box, uint32_t width,
                                              uint32_t height, uint32_t frame_width,
                                              uint32_t frame_height, FR_PersonInfo* out) {
  if (out == nullptr) return -4;
  return OndraUtils::ToPersonInfo(box, width, height, frame_width, frame_height, out);
}

// The probe of steps "no GPU" and "GPU": 0 usable, else -50 or -51 after logging.
int32_t PersonDetectionEngine::Probe(Attempt& attempt, bool gpu) {
  // A non-DNN engine is accepted without a probe. Since the default choice is one of the two DNN
  // engines, this happens only through Request::engine_override.
  if (attempt.config.inferenceEngine == HVF::HVF_IE_NON_DNN) return 0;
  const int32_t probe = OrviEngineSetup::Probe(
      *attempt.ondra, attempt.config, attempt.model_dir,
      gpu ? OrviEngineSetup::Device::kGpu : OrviEngineSetup::Device::kCpu, true);
  if (probe != 0) attempt.gpu_supported = false;
  return probe;
}

// Runs the GPU steps in their required order: precision, probe, then the accelerator engines. A
// non-zero code from the probe or from the last step ends the whole attempt.
int32_t PersonDetectionEngine::PrepareGpu(Attempt& attempt) {
  // The precision is chosen before the probe because the probe receives this configuration, and
  // the detector is later created from the same one.
  attempt.config.precisionMode = OrviEngineSetup::ReducedPrecision(*attempt.ondra) ? 1 : 0;
  const int32_t probed = Probe(attempt, true);
  if (probed != 0) return probed;
  attempt.gpu_supported = true;
  OrviEngineSetup::ReportGpuAccepted(attempt.config.gpuId);
  // No engine of this system makes a builder, so the GPU path ends here with the wrapper's code;
  // the builder's IsEngineBuilt and BuildEngine are not part of its interface.
  return OrviEngineSetup::PrepareNvEngines(attempt.ondra);
}

// Creates two renderers from one configuration and keeps the first; the second is released on
// return. A creation code fails the attempt only if ToFRResult maps it to a negative value;
// otherwise that renderer stays null and the work goes on, so a result of 0 does not promise a
// renderer.
int32_t PersonDetectionEngine::MakeRenderers(Attempt& attempt, const Request& request, bool gpu) {
  const HVF::HVFConfig config = PersonFrameResources::RendererConfig(gpu, request.gpu_id);
  std::shared_ptr<OndraHelper::HVFFrameRenderer> renderers[2];
  for (auto& renderer : renderers) {
    const int32_t code = OndraHelper::HVFFrameRenderer::CreateFrameRenderer(
        attempt.ondra, config, request.renderer_width, request.renderer_height, &renderer);
    if (code != 0) {
      renderer.reset();
      const int32_t mapped = OndraUtils::ToFRResult(code);
      if (mapped < 0) return mapped;
    }
  }
  attempt.renderer = std::move(renderers[0]);
  return 0;
}

// Tries the models in order and stops at the first that yields a detector. That model's number
// stays in attempt.config and is committed with it, so a later re-creation uses the same model.
// When all fail, the code of the last try decides the result.
int32_t PersonDetectionEngine::MakeDetector(Attempt& attempt, const std::vector<int32_t>& models,
                                            bool gpu) {
  // Starting from a non-zero code makes an empty list end in the failure path below instead of
  // looking like success.
  int32_t pending = kPersonEngineNoModelCode;
  for (const int32_t model : models) {
    attempt.config.personDetectionModel = static_cast<HVF::HVF_PERSON_DETECTION_MODEL>(model);
    std::unique_ptr<OndraHelper::HVFAsyncPersonDetector> detector;
    pending = OndraHelper::HVFAsyncPersonDetector::CreateAsyncPersonDetector(
        attempt.ondra, attempt.config, attempt.model_dir, callback_, &detector);
    if (pending == 0) {
      if (variant_.detector_created_text != nullptr) {
        ORVI_LOG(VERBOSE) << variant_.detector_created_text << model << ") is created.";
      }
      attempt.detector = std::move(detector);
      return 0;
    }
    ORVI_LOG(VERBOSE) << variant_.detector_failed_text << model << ") is failed. ret = " << pending
                      << " .";
  }
  // The loader's last error is looked at before the creation code, so a missing model file is
  // reported as -50 whatever code the creation returned.
  if (attempt.loader->OndraGetLastError() == OrviEngineSupport::kLastErrorNetwork) {
    ORVI_LOG(ERROR) << "Model of person detector inference engine is missing!!";
    return -50;
  }
  if (!gpu) ORVI_LOG(ERROR) << variant_.cpu_unsupported_text;
  // A general failure is reported as a memory error for the chosen engine and device, which gives
  // -2; other codes go through ToFRResult.
  if (pending == OndraHelper::kOndraFailed) {
    return OrviEngineSupport::CovertMemoryErrorLogAndRet(attempt.config.inferenceEngine,
                                                         attempt.config.targetDevice);
  }
  ORVI_LOG(ERROR) << "hrEngine:" << pending;
  return OndraUtils::ToFRResult(pending);
}

// Works on the local Attempt up to the commit at the end. Returns 0 on success, -1 for a missing
// engine or cache folder, -2 when memory runs out in the guarded allocations, -4 for an unknown
// detection model, else the code of the failing step.
int32_t PersonDetectionEngine::InitializeInferenceEngine(const Request& request, bool gpu) {
  Attempt attempt;
  try {
    // A loader from an earlier success is reused, so the request's bundle path selects the library
    // only while none is held. The model folder, in contrast, follows each request.
    attempt.loader =
        loader_ != nullptr ? loader_ : std::make_shared<HVOndraLib>(request.bundle_path);
    attempt.ondra = std::make_shared<HVOndra>(attempt.loader);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  if (attempt.ondra->engine == nullptr) return -1;
  attempt.model_dir = JoinPath(request.bundle_path, "model");
  std::vector<int32_t> models;
  if (GetSupportDetectionModels(request.detection_model, &models) != 0) return -4;

  std::string cache;
  if (!CacheDataFolder::Make(request.data_path, CacheDataFolder::Mode::kMadeLeafBestEffort,
                             &cache)) {
    return -1;
  }
  try {
    attempt.cache_dir = std::make_shared<std::string>(cache + "/");
  } catch (const std::bad_alloc&) {
    return -2;
  }

  attempt.config = Template();
  // An override of -1 means none. An override changes just the engine: the probed device, the
  // frame type and the renderer configuration still follow `gpu`.
  if (request.engine_override != -1) {
    attempt.config.inferenceEngine =
        static_cast<HVF::HVF_INFERENCE_ENGINE>(request.engine_override);
  } else {
    attempt.config.inferenceEngine = gpu ? HVF::HVF_IE_HARDWARE_DNN : HVF::HVF_IE_SOFTWARE_DNN;
  }
  attempt.config.gpuId = request.gpu_id;
  // The configuration points into the string owned by cache_dir. Moving the shared pointer at the
  // commit does not move that string, so the pointers stay valid in current_ and desired_.
  OrviEngineSetup::PointAtCache(&attempt.config, *attempt.cache_dir);
  attempt.config.batchSize = 1;
  attempt.config.frameWidth = request.frame_width;
  attempt.config.frameHeight = request.frame_height;
  attempt.config.outputOrder = OndraUtils::ToHVFPersonDetectOutputOrder(request.output_order);
  // Zero or a negative limit leaves the template's thread count in place.
  if (request.max_threads > 0)
    attempt.config.threadCount = static_cast<uint32_t>(request.max_threads);

  // Frame type 1 stands for CPU frames and 2 for GPU frames; the allocator factory receives it to
  // choose the memory.
  int32_t frame_type = 1;
  if (gpu) {
    const int32_t prepared = PrepareGpu(attempt);
    if (prepared != 0) return prepared;
    frame_type = 2;
  } else {
    const int32_t probed = Probe(attempt, false);
    if (probed != 0) return probed;
    ORVI_LOG(VERBOSE) << "Inference engine for CPU device is supported!!";
  }
  if (variant_.make_renderers) {
    const int32_t rendered = MakeRenderers(attempt, request, gpu);
    if (rendered != 0) return rendered;
  }
  const int32_t made = MakeDetector(attempt, models, gpu);
  if (made != 0) return made;

  // The driver library is needed only while the allocator is made. It is closed before the result
  // is checked, so the failure path closes it too.
  NVCUDALib cuda;
  const int32_t allocated =
      variant_.create_allocator(attempt.ondra, frame_type, &cuda, request.gpu_id,
                                request.frame_width, request.frame_height, attempt.allocator.put());
  cuda.Close();
  // Only negative codes count as failure here, unlike the steps above, where any non-zero code
  // ends the attempt.
  if (allocated < 0) return allocated;

  // Commit: the old detector goes before the engine it was made on.
  detector_ = std::move(attempt.detector);
  renderer_ = std::move(attempt.renderer);
  allocator_ = std::move(attempt.allocator);
  ondra_ = std::move(attempt.ondra);
  loader_ = std::move(attempt.loader);
  // The old cache text is released only now, when the detector whose configuration pointed at it
  // is already gone. The two configurations are replaced right after, so they do not keep pointing
  // at the released text.
  cache_dir_ = std::move(attempt.cache_dir);
  model_dir_ = std::move(attempt.model_dir);
  current_ = attempt.config;
  desired_ = attempt.config;
  frame_type_ = frame_type;
  gpu_supported_ = attempt.gpu_supported;
  return 0;
}

// Releases the detector first and the engine last. Paths and configurations stay as they were, so
// HasEngine() is what tells whether a set-up exists. Calling it again changes nothing.
void PersonDetectionEngine::FinalizeInferenceEngine() {
  detector_.reset();
  renderer_.reset();
  allocator_ = nullptr;
  frame_type_ = 0;
  gpu_supported_ = false;
  ondra_.reset();
}

// The engine stays, and the missing detector makes the next RecreateDetectorIfNeeded create one.
void PersonDetectionEngine::DropDetector() { detector_.reset(); }

// The replacement lasts until the next successful attempt or FinalizeInferenceEngine; frame_type_
// is not changed with it.
void PersonDetectionEngine::ReplaceAllocator(IOrviVideoFrameAllocator* allocator) {
  allocator_ = allocator;
}

// Needs a committed engine, because the new detector is made on ondra_. A change is recognised by
// the output order alone; a difference in other fields of desired_ does not trigger a new
// detector.
int32_t PersonDetectionEngine::RecreateDetectorIfNeeded() {
  if (desired_.outputOrder == current_.outputOrder && detector_ != nullptr) return 1;
  // The old detector goes before the new one is created, so the two never exist together. If the
  // creation fails, none is left, current_ keeps its value and the next call tries again.
  detector_.reset();
  std::unique_ptr<OndraHelper::HVFAsyncPersonDetector> detector;
  const int32_t code = OndraHelper::HVFAsyncPersonDetector::CreateAsyncPersonDetector(
      ondra_, desired_, model_dir_, callback_, &detector);
  if (code != 0) {
    ORVI_LOG(ERROR) << "hrEngine:" << code;
    return OndraUtils::ToFRResult(code);
  }
  ORVI_LOG(VERBOSE) << "Person Detector with detection model(" << desired_.personDetectionModel
                    << ") is recreated.";
  current_ = desired_;
  detector_ = std::move(detector);
  return 0;
}
