// Finds persons in images the caller hands in. Each image becomes an engine frame that the
// engine's asynchronous person detector analyses on its own thread; the caller waits, at most a
// bounded time, until every frame it submitted has come back.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrviSDK/IOrviPersonRecognizer.h"
#include "PersonDetectionEngine.h"
#include "PersonRecognizerDetectTask.h"
#include "PersonRecognizerEventDispatcher.h"
#include "PersonRecognizerEventHandler.h"
#include "RefCountedObject.h"
#include "hv_utility/thread/hv_event.h"
#include "ondra/api/hvf_callbacks.h"

class OrviPersonRecognizer : public BaseObject::RefCountedObject<IOrviPersonRecognizer>,
                             public HVF::PersonDetectorCallback,
                             public PersonRecognizerEventHandler {
 public:
  using PersonList = std::vector<FR_PersonInfo>;
  using ResultSlots = std::vector<std::shared_ptr<PersonList>>;

  static bool CreateInstance(IOrviPersonRecognizer** out);

  bool QueryInterface(const uint32_t& id, void** out) override;
  int32_t Initialize(const FR_PersonRecognizerConfig* config) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t DetectPerson(const FR_Image* image, uint32_t* count) override;
  int32_t GetPersonInfo(uint32_t index, FR_PersonInfo* info) override;
  int32_t GetPerformanceStatus(FR_PerformanceStatus* status);

  bool OnPersonDetectionError() override;
  bool OnPersonDetectionFinish(HVF::Frame* frame, const HVF::PersonBox* boxes,
                               uint32_t count) override;
  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<PersonRecognizerDetectTask>& task) override;
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override;

  // Lets an embedder hand events to worker threads instead of the engine's; 0 started.
  int32_t StartDispatcher(uint32_t workers);
  // How long DetectPerson waits for the detector; 300 s unless a test shortens it.
  static void SetDetectTimeoutForTesting(int64_t ms);

  OrviPersonRecognizer();

 protected:
  ~OrviPersonRecognizer() override;

 private:
  friend class OrviPersonRecognizerTestAccess;

  int32_t SetUpEngine(const FR_PersonRecognizerConfig& config);
  int32_t UpdateInferenceEngineChanges(uint32_t frames);
  int32_t CreateVideoFrames(const FR_Image* first, uint32_t count,
                            std::vector<BaseObject::scoped_refptr<IOrviVideoFrame>>* out);
  int32_t DetectFrames(const std::vector<BaseObject::scoped_refptr<IOrviVideoFrame>>& frames,
                       FR_PerformanceStatus* status, ResultSlots* out);
  int32_t SubmitFrame(uint64_t channel_id, uint32_t image_index, int32_t target_options,
                      IOrviVideoFrame* frame);
  int32_t UpdateDetectionResult(uint32_t image_index, uint64_t cost_ms,
                                std::shared_ptr<PersonList> list);
  bool WaitDone();
  // Forgets every pending detection; `report` logs when some were left.
  void ClearPending(bool report);

  std::recursive_mutex api_mutex_;
  std::recursive_mutex pending_mutex_;
  std::recursive_mutex results_mutex_;
  std::recursive_mutex dispatcher_mutex_;
  std::recursive_mutex profiling_mutex_;

  std::string bundle_path_;
  std::string data_path_;
  std::string cache_path_;
  FR_PersonRecognizerConfig config_{};
  PersonDetectionEngine engine_;
  uint32_t frame_limit_ = 8;

  std::map<HVF::Frame*, std::shared_ptr<PersonRecognizerDetectTask>> pending_;
  ResultSlots slots_;
  uint64_t total_ms_ = 0;
  std::atomic<int32_t> last_error_{-8};
  hv_utility::thread::HVEvent done_{true, false};
  ResultSlots stored_;

  std::atomic<bool> profiling_{false};
  std::unique_ptr<FR_PerformanceStatus> performance_;
  std::shared_ptr<PersonRecognizerEventDispatcher> dispatcher_;
};
