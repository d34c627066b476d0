// What a test tells the stand-in engine library to do, reached through its one extra export
// "FakeOndraGetScript". Workers read the script when a request arrives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ondra/api/ondra_engine.h"

namespace fake_ondra {

struct FakeOndraScript {
  std::atomic<int32_t> initialize_code{0};
  std::atomic<int32_t> initialize_calls{0};
  std::atomic<int32_t> finalize_calls{0};
  std::atomic<int32_t> probe_code{0};
  std::atomic<bool> refuse_worker_creation{false};
  std::atomic<bool> refuse_worker_initialize{false};
  std::atomic<bool> threshold_found{true};
  std::atomic<int32_t> threshold_calls{0};
  std::atomic<int32_t> workers_created{0};
  std::atomic<int32_t> workers_alive{0};
  // Per request: the answer comes after this delay, as an error callback when set.
  std::atomic<int32_t> answer_delay_ms{0};
  std::atomic<bool> answer_with_error{false};
  std::atomic<bool> refuse_enqueue{false};
  std::atomic<int32_t> enqueue_calls{0};
  // The face attribute extractor and the quality verifier only: each answer is held back until
  // the next request's answer, which goes out first; and after an error callback the request is
  // still answered, this many ms later (-1: it is not).
  std::atomic<bool> answers_swapped{false};
  std::atomic<int32_t> answer_after_error_ms{-1};
  std::atomic<bool> refuse_add_camera{false};
  // Each answered frame repeats the tracker's callback this many times from as many threads.
  std::atomic<int32_t> callback_threads{1};

  // Person detector: the boxes of every answer; silent answers nothing at all.
  std::atomic<bool> person_silent{false};
  std::atomic<int32_t> person_detector_inits{0};
  // The first of the three flags the precision query writes; -1 makes the query fail.
  std::atomic<int32_t> precision_flag{-1};
  std::atomic<int32_t> probe_calls{0};
  // The probe's answer for the hardware engine; -1: probe_code as for every engine.
  std::atomic<int32_t> probe_code_gpu{-1};
  std::atomic<int32_t> last_error{20};
  std::atomic<bool> refuse_renderer{false};
  // A builder of accelerator engines is handed out; person detectors for the hardware engine
  // refuse to initialise.
  std::atomic<bool> trt_builder{false};
  std::atomic<bool> refuse_gpu_person_detector{false};
  std::atomic<int32_t> renderers_alive{0};
  std::atomic<int32_t> pools_alive{0};
  // Frames of the pools are this size, whatever the pool is asked for; 0: as asked.
  std::atomic<uint32_t> pool_frame_width{0};
  std::atomic<uint32_t> pool_frame_height{0};
  // Frame pools are made unless a test refuses them.
  std::atomic<bool> make_frame_pools{true};
  // Each answer to a face request leaves out this many of its last records.
  std::atomic<int32_t> answer_shortfall{0};
  // The face detector refuses every frame unless a test gives it boxes to answer with.
  std::atomic<bool> face_detector_answers{false};
  // Face extractors only (detector untouched): answer with an error, or never answer.
  std::atomic<bool> face_attr_error{false};
  std::atomic<bool> face_attr_silent{false};
  // Face extractors take this long to accept a new trigger size, as a busy engine may.
  std::atomic<int32_t> trigger_delay_ms{0};
  // Renderers measure every region with this Laplacian deviation; negative: they refuse.
  std::atomic<double> laplacian_deviation{-1.0};
  // The next request to a face attribute extractor stops inside its enqueue until the test
  // lets it go, so that a caller can be caught half way through an engine object.
  std::atomic<bool> hold_next_enqueue{false};

  std::mutex mutex;
  std::vector<HVF::PersonBox> person_boxes;
  std::vector<HVF::FaceBox> face_boxes;
  HVF::HVFPersonDetectorConfig person_config{};
  std::string person_model_dir;
  std::string person_cache_dir;
  std::vector<uint64_t> announced_cameras;
  std::vector<std::pair<uint64_t, int64_t>> tracked_frames;  // (channel, caller value)
  // When set, face i of a quality or eye-region request is answered with entry i (the last entry
  // for the faces beyond).
  std::vector<HVF::FR_QualityDetectResult> quality_verdicts;
  std::vector<HVF::FaceEyeRegionFeatures> eye_regions;
  // What the engine was last given.
  HVF::HVFFaceQualityConfig quality_config{};
  HVF::HVFFaceAttrConfig attr_config{};
  HVF::HVFFaceQualityCheckingConfig checking{};
  std::vector<int32_t> probed_engines;
  // The type names of the callback objects of the face attribute extractors and quality
  // verifiers, as each stood when its worker stopped.
  std::vector<std::string> stopped_callbacks;
  uint32_t pool_width = 0;
  uint32_t pool_height = 0;
  bool enqueue_held = false;
  bool enqueue_let_go = false;
  const void* holding_worker = nullptr;
  bool holding_worker_gone = false;
  std::condition_variable hold_changed;

  // The engine side of hold_next_enqueue: called by the held enqueue of `worker`.
  void HoldEnqueue(const void* worker) {
    std::unique_lock<std::mutex> lock(mutex);
    enqueue_held = true;
    holding_worker = worker;
    hold_changed.notify_all();
    hold_changed.wait(lock, [this] { return enqueue_let_go; });
  }
  // Called by every face attribute extractor as it goes.
  void NoteWorkerGone(const void* worker) {
    std::lock_guard<std::mutex> lock(mutex);
    if (worker != holding_worker) return;
    holding_worker_gone = true;
    hold_changed.notify_all();
  }
  bool WaitUntilEnqueueHeld(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return hold_changed.wait_for(lock, limit, [this] { return enqueue_held; });
  }
  // Whether the extractor whose enqueue is held is destroyed within `limit`.
  bool HoldingWorkerGoesWithin(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return hold_changed.wait_for(lock, limit, [this] { return holding_worker_gone; });
  }
  void LetHeldEnqueueGo() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      enqueue_let_go = true;
    }
    hold_changed.notify_all();
  }

  void Reset() {
    initialize_code = 0;
    initialize_calls = 0;
    finalize_calls = 0;
    probe_code = 0;
    refuse_worker_creation = false;
    refuse_worker_initialize = false;
    threshold_found = true;
    threshold_calls = 0;
    workers_created = 0;
    answer_delay_ms = 0;
    answer_with_error = false;
    refuse_enqueue = false;
    enqueue_calls = 0;
    answers_swapped = false;
    answer_after_error_ms = -1;
    refuse_add_camera = false;
    callback_threads = 1;
    person_silent = false;
    person_detector_inits = 0;
    precision_flag = -1;
    probe_calls = 0;
    probe_code_gpu = -1;
    last_error = 20;
    refuse_renderer = false;
    trt_builder = false;
    refuse_gpu_person_detector = false;
    pool_frame_width = 0;
    pool_frame_height = 0;
    make_frame_pools = true;
    answer_shortfall = 0;
    face_detector_answers = false;
    face_attr_error = false;
    face_attr_silent = false;
    trigger_delay_ms = 0;
    laplacian_deviation = -1.0;
    hold_next_enqueue = false;
    std::lock_guard<std::mutex> lock(mutex);
    enqueue_held = false;
    enqueue_let_go = false;
    holding_worker = nullptr;
    holding_worker_gone = false;
    person_boxes.clear();
    face_boxes.clear();
    person_config = HVF::HVFPersonDetectorConfig{};
    person_model_dir.clear();
    person_cache_dir.clear();
    announced_cameras.clear();
    tracked_frames.clear();
    quality_verdicts.clear();
    eye_regions.clear();
    quality_config = {};
    attr_config = {};
    checking = {};
    probed_engines.clear();
    stopped_callbacks.clear();
    pool_width = pool_height = 0;
  }
};

// The thresholds the stand-in reports for every model.
constexpr HVF::HVFFaceFeatureInfo kFakeOndraThresholds{0.5f, 0.6f, 0.7f, 0.8f, 0.9f};

}  // namespace fake_ondra

using FakeOndraGetScriptFn = fake_ondra::FakeOndraScript* (*)();
