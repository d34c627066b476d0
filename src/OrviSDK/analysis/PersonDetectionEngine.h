// The engine set-up both person recognizers share: load libondra.so, choose CPU or GPU, probe
// the engine, pre-build accelerator engines on the GPU, make the asynchronous person detector
// (one model after the other), the frame renderers and the frame allocator. Each recognizer
// supplies only what it does differently (its Variant). Not locked: the owner serialises calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HVOndra.h"
#include "HVOndraLib.h"
#include "NVCUDALib.h"
#include "OndraHelper.h"
#include "OrviEngineSupport.h"
#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "RefCountedObject.h"
#include "ondra/api/hvf_callbacks.h"
#include "ondra/api/hvf_config.h"

class PersonDetectionEngine {
 public:
  // Makes the committed set-up's frame allocator (engine, frame type, driver library, gpu id,
  // frame width, frame height, out).
  using AllocatorFactory =
      std::function<int32_t(const std::shared_ptr<HVOndra>&, int32_t, NVCUDALib*, int32_t, uint32_t,
                            uint32_t, IOrviVideoFrameAllocator**)>;

  struct Variant {
    const char* detector_failed_text;   // followed by the model id, ") is failed. ret = ", code
    const char* detector_created_text;  // null: nothing is logged on success
    const char* cpu_unsupported_text;   // after every model failed on the CPU
    bool make_renderers;
    AllocatorFactory create_allocator;
  };

  // One attempt's inputs, read from the recognizer's configuration.
  struct Request {
    std::string bundle_path;
    std::string data_path;
    int32_t detection_model = 0;
    int32_t max_threads = 0;
    int32_t output_order = 0;
    uint8_t gpu_id = 0;
    int32_t engine_override = -1;
    uint32_t frame_width = 1920;  // the detector's and the allocator's frame size
    uint32_t frame_height = 1080;
    uint32_t renderer_width = 0;  // the renderers' maximum frame size, as configured
    uint32_t renderer_height = 0;
  };

  PersonDetectionEngine(Variant variant, HVF::PersonDetectorCallback* callback);
  ~PersonDetectionEngine();
  PersonDetectionEngine(const PersonDetectionEngine&) = delete;
  PersonDetectionEngine& operator=(const PersonDetectionEngine&) = delete;

  // One attempt; on success it replaces the engine, detector, renderer and allocator. A failed
  // attempt keeps nothing of its own and leaves the earlier set-up as it was.
  int32_t InitializeInferenceEngine(const Request& request, bool gpu);
  // Drops the detector, the renderers, the allocator and the engine; the loader stays.
  void FinalizeInferenceEngine();

  // 1 when the detector is current, 0 after re-making it, else a negative code. Only re-makes the
  // detector; the caller handles the frame allocator.
  int32_t RecreateDetectorIfNeeded();
  void DropDetector();

  bool HasEngine() const { return ondra_ != nullptr; }
  const std::shared_ptr<HVOndra>& ondra() const { return ondra_; }
  HVF::AsyncPersonDetector* detector() const {
    return detector_ == nullptr ? nullptr : detector_->get();
  }
  IOrviVideoFrameAllocator* allocator() const { return allocator_.get(); }
  void ReplaceAllocator(IOrviVideoFrameAllocator* allocator);
  int32_t frame_type() const { return frame_type_; }
  bool gpu_supported() const { return gpu_supported_; }
  uint8_t gpu_id() const { return current_.gpuId; }
  const HVF::HVFPersonDetectorConfig& current_config() const { return current_; }
  const std::string& model_dir() const { return model_dir_; }
  std::string cache_dir() const { return cache_dir_ == nullptr ? std::string() : *cache_dir_; }

  // The helpers of the set-up.
  static HVF::HVFPersonDetectorConfig Template();
  // -2 always, after logging the -2 text for the device the engine and target name.
  static int32_t CovertMemoryErrorLogAndRet(int32_t inference_engine, int32_t target_device) {
    return OrviEngineSupport::CovertMemoryErrorLogAndRet(
        inference_engine, static_cast<HVF::TargetDevice>(target_device));
  }
  static int32_t QueryVpuCount(int32_t device, uint32_t* count, HVOndra* ondra) {
    return OrviEngineSupport::QueryVpuCount(static_cast<HVF::TargetDevice>(device), count, ondra);
  }
  static int32_t GetSupportDetectionModels(int32_t model, std::vector<int32_t>* out);
  static int32_t ToFrameFormat(uint32_t pixel_format);
  static int32_t ToDetectResult(const HVF::PersonBox& box, uint32_t width, uint32_t height,
                                uint32_t frame_width, uint32_t frame_height, FR_PersonInfo* out);
  // "a/b/" from "a" and "b", the separator added only where missing.
  static std::string JoinPath(const std::string& folder, const std::string& name);

 private:
  struct Attempt;
  int32_t Probe(Attempt& attempt, bool gpu);
  int32_t PrepareGpu(Attempt& attempt);
  int32_t MakeRenderers(Attempt& attempt, const Request& request, bool gpu);
  int32_t MakeDetector(Attempt& attempt, const std::vector<int32_t>& models, bool gpu);

  Variant variant_;
  HVF::PersonDetectorCallback* callback_;
  std::shared_ptr<HVOndraLib> loader_;
  std::shared_ptr<HVOndra> ondra_;
  std::unique_ptr<OndraHelper::HVFAsyncPersonDetector> detector_;
  std::shared_ptr<OndraHelper::HVFFrameRenderer> renderer_;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator_;
  HVF::HVFPersonDetectorConfig current_;
  HVF::HVFPersonDetectorConfig desired_;
  std::string model_dir_;
  std::shared_ptr<std::string> cache_dir_;
  int32_t frame_type_ = 0;
  bool gpu_supported_ = false;
};
