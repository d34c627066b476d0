// A stand-in for libondra.so: the five exports and an engine whose workers answer on threads of
// their own, as the test's script says. Answers are derived from the boxes so tests can tell
// them apart: every block of face i carries the box's x.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <typeinfo>

#include "fake_ondra_script.h"
#include "ondra/api/frame.h"
#include "ondra/api/frame_pool.h"
#include "ondra/api/frame_renderer.h"
#include "ondra/api/ondra_exports.h"

// The engine library only names the accelerator builder; the SDK drives it by these slots.
namespace HVF {
class TrtEngineBuilderCallback;
// Slot order is the contract: the virtual destructor comes first, then Initialize, then Finalize.
// A caller finds these functions by position, so reordering them or putting a new virtual function
// in between would send its calls to the wrong one.
class TrtEngineBuilder {
 public:
  virtual ~TrtEngineBuilder() = default;
  virtual bool Initialize(TrtEngineBuilderCallback* callback) = 0;
  virtual bool Finalize() = 0;
};
}  // namespace HVF

namespace fake_ondra {
namespace {

class FakeTrtBuilder : public HVF::TrtEngineBuilder {
 public:
  bool Initialize(HVF::TrtEngineBuilderCallback*) override { return true; }
  bool Finalize() override { return true; }
};

// The state that the engine, its workers and the test share; FakeOndraGetScript hands out its
// address. Lists, structs and strings are read and written under g_script.mutex because worker
// calls and the test may touch them from different threads. Single settings such as refuse_enqueue
// are read directly at the moment they matter.
FakeOndraScript g_script;

// One thread that runs jobs in order; stopping waits for the queued ones.
class FakeWorkerThread {
 public:
  FakeWorkerThread() : thread_([this] { Run(); }) { ++g_script.workers_alive; }
  // Stopping drains the queue: the flag is set under the mutex so the thread cannot miss it
  // between its check and its wait, and join returns once the queued jobs have run. workers_alive
  // drops after the join, so a count of zero means the threads have ended. Must run on another
  // thread than the worker's own, since a thread cannot join itself.
  ~FakeWorkerThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    --g_script.workers_alive;
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
  }
  // Posts an answer, out of turn when the script swaps answers; a held answer that no later one
  // releases is dropped with the thread.
  void PostAnswer(std::function<void()> answer) {
    // With answers_swapped on, neighbours change places: answers A, B, C, D reach the queue as B,
    // A, D, C. The setting is read anew for each answer, so turning it off leaves an answer
    // already held where it is.
    if (!g_script.answers_swapped) return Post(std::move(answer));
    std::function<void()> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!held_) {
        held_ = std::move(answer);
        return;
      }
      held = std::move(held_);
      // A moved-from std::function has an unspecified value, so it is emptied explicitly; the next
      // call relies on this test to know that nothing is held.
      held_ = nullptr;
    }
    // Both posts happen outside the block above because Post locks mutex_ itself, and a std::mutex
    // cannot be locked twice by one thread.
    Post(std::move(answer));
    Post(std::move(held));
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The wait ends on a job or on stopping, so an empty queue here means stopping. Testing the
      // queue instead of stopping_ is what lets the remaining jobs run before the thread leaves.
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // The lock is released while the job runs, since a job may sleep or call back into code that
      // posts more work to this same thread.
      lock.unlock();
      job();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::function<void()> held_;
  bool stopping_ = false;
  // Declared last so that it is constructed last: the new thread enters Run at once and uses the
  // mutex, the condition variable, the queue and the flag, which must all exist by then.
  std::thread thread_;
};

// What every request reads of the script when it arrives.
struct FakeAnswerPlan {
  // These initializers read the script when a plan is constructed, and the plan is then copied
  // into the job. Changing the script afterwards affects later requests, not those already queued.
  int32_t delay_ms = g_script.answer_delay_ms;
  bool error = g_script.answer_with_error;
  int32_t answer_after_error_ms = g_script.answer_after_error_ms;
  void Wait() const {
    // Sleeps on the worker's thread, so delays add up along one queue: with 100 ms, three requests
    // posted together are answered after about 100, 200 and 300 ms.
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  }
  // After the error callback: whether the request is answered all the same, once the script's
  // time has passed.
  bool AnswerAfterError() const {
    // A negative time means the error is the last word; zero means the normal answer follows the
    // error callback without a pause.
    if (answer_after_error_ms < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(answer_after_error_ms));
    return true;
  }
};

bool FakeInitialize() { return !g_script.refuse_worker_initialize; }

// Notes what a worker's callback object is while the worker stops. A wrapper that stops its
// worker from a base class's destructor has already become that base class.
template <class Callback>
void FakeNoteStop(Callback* callback) {
  // typeid looks through the object at its dynamic type, so the callback must still be alive when
  // its worker stops. The text stored is the implementation's own type name, which GCC and Clang
  // give in mangled form.
  if (callback == nullptr) return;
  std::lock_guard<std::mutex> lock(g_script.mutex);
  g_script.stopped_callbacks.push_back(typeid(*callback).name());
}

// The number of records an answer to `count` faces carries.
uint32_t FakeAnswerCount(uint32_t count) {
  const int32_t shortfall = g_script.answer_shortfall;
  if (shortfall <= 0) return count;
  // Compared before subtracting, because the unsigned difference would wrap round. For 3 faces, a
  // shortfall of 1 gives 2 records and a shortfall of 5 gives 0.
  return static_cast<uint32_t>(shortfall) >= count ? 0 : count - static_cast<uint32_t>(shortfall);
}

// Picks record i of a scripted list and repeats the last one when the list is shorter: with two
// records, faces 0, 1 and 2 get records 0, 1 and 1. An empty list returns false and leaves *out
// untouched, so the caller's derived answer stands. The caller holds g_script.mutex while the list
// is read.
template <class Record>
bool FakeScripted(const std::vector<Record>& script, uint32_t i, Record* out) {
  if (script.empty()) return false;
  *out = script[std::min<size_t>(i, script.size() - 1)];
  return true;
}

// Starts from a zeroed record and copies the box's x into one field of several groups, so a test
// can check that each group came from the right face. The feature length of 4 is the same number
// that FakeFaceAttrExtractor::Initialize reports in parameter->value; keep the two equal.
HVF::HVFFaceAttr FakeFaceAttr(const HVF::FaceBox& box) {
  HVF::HVFFaceAttr attr{};
  attr.feature.length = 4;
  attr.feature.values[0] = box.x;
  attr.age_gender_emotion.age = box.x;
  attr.mask_occlusion.occlusion_scores[0] = box.x;
  attr.mask_occlusion.occluded[1] = true;
  attr.pose.yaw = box.x;
  attr.eye_region.first_patch_scores[0] = box.x;
  attr.eye_region.eyes_open = true;
  attr.quality_score = box.x;
  return attr;
}

class FakeFaceAttrExtractor : public HVF::AsyncFaceAttrExtractor {
 public:
  // Finalize comes first so that the thread has been joined, and its last callback has returned,
  // before the script is told that the worker is gone.
  ~FakeFaceAttrExtractor() override {
    Finalize();
    g_script.NoteWorkerGone(this);
  }
  bool Initialize(HVF::FaceAttrType /*type*/, const HVF::HVFFaceAttrConfig* config,
                  const char* /*model_dir*/, HVF::FaceAttrExtractorCallback* callback,
                  HVF::FaceAttrParameter* parameter) override {
    if (config != nullptr) {
      std::lock_guard<std::mutex> lock(g_script.mutex);
      g_script.attr_config = *config;
    }
    // The configuration is recorded before this refusal, so a test can inspect what was passed
    // even when initialization is scripted to fail.
    if (!FakeInitialize()) return false;
    callback_ = callback;
    if (parameter != nullptr) {
      parameter->value = 4;
      // The same name accompanies the answers in EnqueueFaces; a change here must be made there
      // too.
      std::strcpy(parameter->model_name, "UH10");
    }
    return true;
  }
  bool Finalize() override {
    // Noted before the reset, while the thread still exists. A second Finalize, such as the
    // destructor's after an explicit one, finds no thread and adds no second note.
    if (thread_ != nullptr) FakeNoteStop(callback_);
    // Destroying the thread delivers the answers still queued, so callbacks can arrive during
    // Finalize and the callback object must outlive this call.
    thread_.reset();
    return true;
  }
  bool EnqueueFaces(HVF::Frame* frame, const HVF::FaceBox* boxes, uint32_t count) override {
    // The exchange clears the flag as it reads it, so one setting holds one call, even when
    // several threads enqueue at once. This happens before the call is counted.
    if (g_script.hold_next_enqueue.exchange(false)) g_script.HoldEnqueue(this);
    ++g_script.enqueue_calls;
    if (g_script.refuse_enqueue || thread_ == nullptr) return false;
    std::vector<HVF::HVFFaceAttr> attrs;
    {
      // The records are built here, on the caller's thread, because the job keeps no pointer to
      // the boxes; the caller may reuse them once this returns. Each record is derived from its
      // box first, then its eye region is replaced if the script lists any.
      std::lock_guard<std::mutex> lock(g_script.mutex);
      for (uint32_t i = 0; i < FakeAnswerCount(count); ++i) {
        attrs.push_back(FakeFaceAttr(boxes[i]));
        FakeScripted(g_script.eye_regions, i, &attrs.back().eye_region);
      }
    }
    // Accepted but never answered: the caller sees success and no callback follows, which differs
    // from a refusal.
    if (g_script.face_attr_silent) return true;
    FakeAnswerPlan plan;
    // face_attr_error makes this worker fail while the others still follow answer_with_error.
    plan.error = plan.error || g_script.face_attr_error;
    auto* callback = callback_;
    // The job owns its copy of the records, so the pointer passed to the callback is valid during
    // that call. The frame is carried as a bare pointer and must stay alive until the answer has
    // come.
    thread_->PostAnswer([plan, callback, frame, attrs] {
      plan.Wait();
      if (plan.error) {
        callback->OnFaceAttrExtractionError();
        if (!plan.AnswerAfterError()) return;
      }
      callback->OnFaceAttrExtractionFinish("UH10", frame, attrs.data(),
                                           static_cast<uint32_t>(attrs.size()));
    });
    return true;
  }
  bool SetExecutionTriggerSize(uint32_t /*size*/) override {
    const int32_t delay_ms = g_script.trigger_delay_ms;
    // Blocks the calling thread, not the worker, so answers already queued can arrive while the
    // caller is still inside this method.
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return true;
  }
  uint32_t GetBatchSize() override { return 1; }

 private:
  HVF::FaceAttrExtractorCallback* callback_ = nullptr;
  std::unique_ptr<FakeWorkerThread> thread_ = std::make_unique<FakeWorkerThread>();
};

class FakeQualityVerifier : public HVF::AsyncFaceQualityVerifier {
 public:
  // Finalize notes the callback's type before joining the thread; leaving the work to the member's
  // own destructor would lose that note.
  ~FakeQualityVerifier() override { Finalize(); }
  bool Initialize(const HVF::HVFFaceQualityConfig* config, const char* /*model_dir*/,
                  HVF::FaceQualityVerifierCallback* callback) override {
    if (config != nullptr) {
      std::lock_guard<std::mutex> lock(g_script.mutex);
      g_script.quality_config = *config;
    }
    callback_ = callback;
    return FakeInitialize();
  }
  bool Finalize() override {
    if (thread_ != nullptr) FakeNoteStop(callback_);
    thread_.reset();
    return true;
  }
  bool EnqueueFacesInfo(HVF::Frame* frame, const HVF::FaceBox* boxes,
                        const HVF::HVFFaceQualityCheckingConfig* checking,
                        uint32_t count) override {
    ++g_script.enqueue_calls;
    // A refused request is counted in enqueue_calls, but its checking settings are not recorded.
    if (g_script.refuse_enqueue || thread_ == nullptr) return false;
    std::vector<HVF::FR_QualityDetectResult> results(FakeAnswerCount(count));
    {
      std::lock_guard<std::mutex> lock(g_script.mutex);
      if (checking != nullptr) g_script.checking = *checking;
      for (uint32_t i = 0; i < results.size(); ++i) {
        // Without scripted verdicts, the result carries the box's x as its yaw and is otherwise
        // value-initialised. With them, the scripted record is used whole and x does not appear.
        if (!FakeScripted(g_script.quality_verdicts, i, &results[i])) results[i].yaw = boxes[i].x;
      }
    }
    FakeAnswerPlan plan;
    auto* callback = callback_;
    thread_->PostAnswer([plan, callback, frame, results] {
      plan.Wait();
      if (plan.error) {
        callback->OnFaceQualityVerifierError();
        if (!plan.AnswerAfterError()) return;
      }
      callback->OnFaceQualityVerifierFinish(frame, results.data(),
                                            static_cast<uint32_t>(results.size()));
    });
    return true;
  }
  bool SetExecutionTriggerSize(uint32_t /*size*/) override { return true; }
  uint32_t GetBatchSize() override { return 1; }

 private:
  HVF::FaceQualityVerifierCallback* callback_ = nullptr;
  std::unique_ptr<FakeWorkerThread> thread_ = std::make_unique<FakeWorkerThread>();
};

// Accepts frames and answers each with a single face whose x is the frame time. Unlike the workers
// with one thread, it posts the same frame to all of its threads, so one frame produces as many
// callbacks as there are threads, possibly at the same moment.
class FakeFaceTracker : public HVF::FaceTracker {
 public:
  bool Initialize(const HVF::HVFTrackerConfig* /*config*/, const char* /*model_dir*/,
                  HVF::FaceTrackerCallback* callback, HVF::FaceAttrParameter* parameter) override {
    callback_ = callback;
    if (parameter != nullptr) std::strcpy(parameter->model_name, "UH10");
    return FakeInitialize();
  }
  bool Finalize() override {
    threads_.clear();
    return true;
  }
  bool AddCamera(uint64_t camera_id) override {
    if (g_script.refuse_add_camera) return false;
    std::lock_guard<std::mutex> lock(g_script.mutex);
    g_script.announced_cameras.push_back(camera_id);
    return true;
  }
  bool EnqueueFrame(HVF::Frame* frame, uint64_t camera_id, int64_t frame_time) override {
    {
      std::lock_guard<std::mutex> lock(g_script.mutex);
      g_script.tracked_frames.emplace_back(camera_id, frame_time);
    }
    // The threads are made at the first frame, so callback_threads is read then and not at
    // Initialize; later changes count only after Finalize has emptied the list. With a setting of
    // 0, frames are accepted and no callback comes.
    if (threads_.empty()) {
      for (int32_t i = 0; i < g_script.callback_threads; ++i) {
        threads_.push_back(std::make_unique<FakeWorkerThread>());
      }
    }
    HVF::FaceBox box{};
    // A float holds whole numbers exactly up to 16,777,216; a larger frame time may be rounded, so
    // tests that compare x with the time need small values.
    box.x = static_cast<float>(frame_time);
    auto* callback = callback_;
    FakeAnswerPlan plan;
    for (auto& thread : threads_) {
      thread->Post([plan, callback, frame, box] {
        plan.Wait();
        if (plan.error) {
          // Here an error is final: answer_after_error_ms plays no part in tracking.
          callback->OnError();
          return;
        }
        HVF::HVFFaceAttr attr = FakeFaceAttr(box);
        // The box and attributes live on the worker's stack or in the job, so the receiver must
        // copy what it wants to keep before returning.
        callback->OnFrameFinish(frame, &box, &attr, 1);
      });
    }
    return true;
  }

 private:
  HVF::FaceTrackerCallback* callback_ = nullptr;
  std::vector<std::unique_ptr<FakeWorkerThread>> threads_;
};

class FakePersonTracker : public HVF::PersonTracker {
 public:
  bool Initialize(const HVF::HVFPersonTrackerConfig* /*config*/, const char* /*model_dir*/,
                  HVF::PersonTrackerCallback* callback) override {
    callback_ = callback;
    return FakeInitialize();
  }
  bool Finalize() override {
    thread_.reset();
    return true;
  }
  bool EnqueueFrame(HVF::Frame* frame, uint64_t camera_id, int64_t caller_value) override {
    {
      std::lock_guard<std::mutex> lock(g_script.mutex);
      // Goes into the same list as the face tracker's frames. It is recorded before the thread
      // check, so a frame refused after Finalize still appears there.
      g_script.tracked_frames.emplace_back(camera_id, caller_value);
    }
    if (thread_ == nullptr) return false;
    auto* callback = callback_;
    // No answer plan is used, so the script's delay and error settings do not reach this tracker.
    // Each frame yields one person with the fixed track id 7 and the caller's value as x.
    thread_->Post([callback, frame, caller_value] {
      HVF::PersonBox box{};
      box.x = static_cast<float>(caller_value);
      uint64_t track_id = 7;
      callback->OnPersonTrackerFrameFinished(frame, &box, &track_id, 1);
    });
    return true;
  }

 private:
  HVF::PersonTrackerCallback* callback_ = nullptr;
  std::unique_ptr<FakeWorkerThread> thread_ = std::make_unique<FakeWorkerThread>();
};

// Refuses every frame unless the script says it answers; then every frame gets the script's face
// boxes, as found (the stand-in never sorts).
class FakeFaceDetector : public HVF::AsyncFaceDetector {
 public:
  bool Initialize(const HVF::HVFDetectorConfig*, const char*,
                  HVF::FaceDetectorCallback* callback) override {
    callback_ = callback;
    return FakeInitialize();
  }
  bool Finalize() override {
    thread_.reset();
    return true;
  }
  bool EnqueueFrame(HVF::Frame* frame) override {
    if (!g_script.face_detector_answers || thread_ == nullptr) return false;
    std::vector<HVF::FaceBox> boxes;
    {
      std::lock_guard<std::mutex> lock(g_script.mutex);
      boxes = g_script.face_boxes;
    }
    FakeAnswerPlan plan;
    auto* callback = callback_;
    thread_->Post([plan, callback, frame, boxes] {
      plan.Wait();
      if (plan.error) {
        callback->OnFaceDetectionError();
      } else {
        // No boxes are reported as a null pointer with a count of 0, so a receiver must go by the
        // count before it reads.
        callback->OnFaceDetectionFinish(frame, boxes.empty() ? nullptr : boxes.data(),
                                        static_cast<uint32_t>(boxes.size()));
      }
    });
    return true;
  }
  bool SetExecutionTriggerSize(uint32_t) override { return true; }
  uint32_t GetBatchSize() override { return 1; }

 private:
  HVF::FaceDetectorCallback* callback_ = nullptr;
  std::unique_ptr<FakeWorkerThread> thread_ = std::make_unique<FakeWorkerThread>();
};

// Answers every frame with the script's boxes, round-robin on as many threads as the script
// asks for, or not at all when the script says so.
class FakePersonDetector : public HVF::AsyncPersonDetector {
 public:
  // Joins the threads while the other members still exist, delivering what was queued.
  ~FakePersonDetector() override { threads_.clear(); }
  bool Initialize(const HVF::HVFPersonDetectorConfig* config, const char* model_dir,
                  HVF::PersonDetectorCallback* callback) override {
    ++g_script.person_detector_inits;
    {
      std::lock_guard<std::mutex> lock(g_script.mutex);
      if (config != nullptr) {
        g_script.person_config = *config;
        // The reserved field is read as a pointer to text: it must be null or point to a
        // null-terminated string. The text is copied, so the pointer need not last beyond this
        // call.
        const char* cache = reinterpret_cast<const char*>(config->reserved);
        g_script.person_cache_dir = cache != nullptr ? cache : "";
      }
      g_script.person_model_dir = model_dir != nullptr ? model_dir : "";
    }
    callback_ = callback;
    if (!FakeInitialize()) return false;
    // Refuses one inference engine and lets the others through, so a caller that tries again with
    // a different engine succeeds. The attempt is counted and its configuration recorded either
    // way.
    if (g_script.refuse_gpu_person_detector && config != nullptr &&
        config->inferenceEngine == HVF::HVF_IE_HARDWARE_DNN) {
      return false;
    }
    // Unlike the face tracker, this reads callback_threads at Initialize and starts at least one
    // thread, so an accepted frame has somewhere to go even when the setting is 0.
    const int32_t count = std::max<int32_t>(g_script.callback_threads, 1);
    for (int32_t i = 0; i < count; ++i) threads_.push_back(std::make_unique<FakeWorkerThread>());
    return true;
  }
  bool Finalize() override {
    threads_.clear();
    return true;
  }
  bool EnqueueFrame(HVF::Frame* frame) override {
    ++g_script.enqueue_calls;
    if (g_script.refuse_enqueue || threads_.empty()) return false;
    if (g_script.person_silent) return true;
    std::vector<HVF::PersonBox> boxes;
    {
      std::lock_guard<std::mutex> lock(g_script.mutex);
      boxes = g_script.person_boxes;
    }
    FakeAnswerPlan plan;
    auto* callback = callback_;
    // With three threads, frames 0 to 4 go to threads 0, 1, 2, 0 and 1. Each frame gets one
    // answer, but answers from different threads may overlap or arrive out of order.
    threads_[next_++ % threads_.size()]->Post([plan, callback, frame, boxes] {
      plan.Wait();
      if (plan.error) {
        callback->OnPersonDetectionError();
      } else {
        callback->OnPersonDetectionFinish(frame, boxes.empty() ? nullptr : boxes.data(),
                                          static_cast<uint32_t>(boxes.size()));
      }
    });
    return true;
  }

 private:
  HVF::PersonDetectorCallback* callback_ = nullptr;
  std::vector<std::unique_ptr<FakeWorkerThread>> threads_;
  size_t next_ = 0;
};

// Frames that only know their size: the stand-in never looks at pixels.
class FakeFrame : public HVF::Frame {
 public:
  FakeFrame(uint32_t width, uint32_t height) : width_(width), height_(height) {}
  uint32_t GetWidth() override { return width_; }
  uint32_t GetHeight() override { return height_; }
  int32_t GetFormat() override { return 1; }
  HVF::FrameType GetFrameType() override { return HVF::FRAME_TYPE_CPU; }
  float GetScale() override { return 1.0f; }
  // Accepts the data without storing anything: width and height stay as given to the constructor,
  // whatever size is passed here.
  bool SetFrame(const uint8_t*, uint32_t, uint32_t, uint32_t, HVF::FrameType, uint32_t) override {
    return true;
  }
  bool KeepFrame(const uint8_t*, uint32_t, uint32_t, uint32_t, HVF::FrameType, uint32_t) override {
    return true;
  }
  // This and the warps and crops below report failure and leave the output buffer untouched, so
  // code that needs real pixels takes its failure path.
  bool WarpByteAndCroppedGrayFloat(float*, uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t,
                                   const HVF::WarpParameters*) override {
    return false;
  }
  bool WarpInterleave(float*, bool, uint32_t, uint32_t, const HVF::WarpParameters*, float,
                      float) override {
    return false;
  }
  bool CropInterleave(float*, bool, uint32_t, uint32_t, HVF::NormalizeParameters, int32_t, int32_t,
                      int32_t, int32_t, bool) override {
    return false;
  }
  bool WarpByte(uint8_t*, uint32_t, uint32_t, uint32_t, const HVF::WarpParameters*) override {
    return false;
  }
  bool CropByteTranspose(uint8_t*, uint32_t, uint32_t, uint32_t, int32_t, int32_t, int32_t,
                         int32_t) override {
    return false;
  }
  bool CropByte(uint8_t*, uint32_t, uint32_t, uint32_t, int32_t, int32_t, int32_t,
                int32_t) override {
    return false;
  }
  // Null although the frame claims to be a CPU frame; a caller must test it before reading.
  uint8_t* GetData() override { return nullptr; }

 private:
  uint32_t width_;
  uint32_t height_;
};

class FakeFramePool : public HVF::FramePool {
 public:
  FakeFramePool() { ++g_script.pools_alive; }
  ~FakeFramePool() override { --g_script.pools_alive; }
  bool Initialize(uint32_t width, uint32_t height, uint32_t frame_count, uint32_t) override {
    {
      std::lock_guard<std::mutex> script_lock(g_script.mutex);
      // Records the size asked for, not the size the frames get. With 640x480 requested and
      // pool_frame_width set to 320, the script shows 640 while the frames report 320x480, since
      // each dimension is overridden separately and 0 means no override.
      g_script.pool_width = width;
      g_script.pool_height = height;
    }
    const uint32_t forced_width = g_script.pool_frame_width;
    const uint32_t forced_height = g_script.pool_frame_height;
    width_ = forced_width != 0 ? forced_width : width;
    height_ = forced_height != 0 ? forced_height : height;
    // The size must be settled first: EnlargeFramePool builds its frames from width_ and height_.
    return EnlargeFramePool(frame_count);
  }
  // Keeps the frames; they are destroyed with the pool, so frame pointers remain valid until
  // ReleaseFramePool.
  bool Finalize() override { return true; }
  // An empty pool is not an error: the call returns true with *got false and leaves *frame alone,
  // so the caller must look at *got. The frame released last is handed out first.
  bool AcquireFrame(HVF::Frame** frame, bool* got) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *got = !free_.empty();
    if (*got) {
      *frame = free_.back();
      free_.pop_back();
    }
    return true;
  }
  bool ReleaseFrame(HVF::Frame* frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pointer goes back on the free list unchecked. Callers must return a frame of this pool,
    // once per acquisition, or two holders could be given the same frame.
    free_.push_back(frame);
    return true;
  }
  bool EnlargeFramePool(uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < count; ++i) {
      // frames_ owns the frames and free_ only points at them. Because each frame is allocated
      // separately, growing the vector does not move those already handed out.
      frames_.push_back(std::make_unique<FakeFrame>(width_, height_));
      free_.push_back(frames_.back().get());
    }
    return true;
  }
  bool QueryAvailableFrameNumber(int32_t* count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *count = static_cast<int32_t>(free_.size());
    return true;
  }
  bool IsExhausted() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_.empty();
  }

 private:
  std::mutex mutex_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<std::unique_ptr<FakeFrame>> frames_;
  std::vector<HVF::Frame*> free_;
};

class FakeFrameRenderer : public HVF::FrameRenderer {
 public:
  FakeFrameRenderer() { ++g_script.renderers_alive; }
  ~FakeFrameRenderer() override { --g_script.renderers_alive; }
  // Refusal shows here and not at creation: CreateFrameRenderer still succeeds, so the caller
  // holds a renderer that it must release.
  bool Initialize(uint8_t, uint32_t, uint32_t) override { return !g_script.refuse_renderer; }
  bool Finalize() override { return true; }
  bool RenderOnBuffer(HVF::Frame*, const HVF::CropRect*, uint8_t*, uint32_t, HVF::FrameType,
                      uint32_t, uint32_t, uint32_t) override {
    return false;
  }
  bool Render(HVF::Frame*, uint32_t, uint32_t, const HVF::CropRect*, uint32_t) override {
    return false;
  }
  bool RenderAndCalculateLaplacianParameters(HVF::Frame*, uint32_t, uint32_t, const HVF::CropRect*,
                                             double* result, uint32_t) override {
    const double deviation = g_script.laplacian_deviation;
    // A negative deviation scripts a failure and leaves *result untouched; 0.0 is a valid answer.
    if (deviation < 0.0 || result == nullptr) return false;
    *result = deviation;
    return true;
  }
  bool Render(HVF::Frame*, uint32_t, uint32_t, const HVF::WarpParameters*, uint32_t) override {
    return false;
  }
  uint8_t* GetRenderedFrameBuffer() override { return nullptr; }
};

class FakePersonAttrExtractor : public HVF::AsyncPersonAttrExtractor {
 public:
  bool Initialize(int32_t, const HVF::HVFPersonAttrConfig*, const char*,
                  HVF::PersonAttrExtractorCallback* callback,
                  HVF::PersonAttrParameter* parameter) override {
    callback_ = callback;
    if (parameter != nullptr) std::strcpy(parameter->model_name, "REID_UH");
    return FakeInitialize();
  }
  bool Finalize() override {
    thread_.reset();
    return true;
  }
  bool EnqueuePersons(HVF::Frame* frame, const HVF::PersonBox* boxes, uint32_t count) override {
    if (thread_ == nullptr) return false;
    // The job shares ownership of the records, which keeps them alive until the callback has
    // returned. Unlike the face extractor, this one ignores answer_shortfall and gives one record
    // per box.
    auto attrs = std::make_shared<std::vector<HVF::HVFPersonAttr>>(count);
    for (uint32_t i = 0; i < count; ++i) (*attrs)[i].values[0] = boxes[i].x;
    auto* callback = callback_;
    FakeAnswerPlan plan;
    thread_->Post([plan, callback, frame, attrs] {
      // The plan is consulted for the error alone; there is no Wait, so answer_delay_ms does not
      // slow this worker.
      if (plan.error) {
        callback->OnPersonAttrExtractionError();
      } else {
        callback->OnPersonAttrExtractionFinish("REID_UH", frame, attrs->data(),
                                               static_cast<uint32_t>(attrs->size()));
      }
    });
    return true;
  }
  bool SetExecutionTriggerSize(uint32_t) override { return true; }
  uint32_t GetBatchSize() override { return 1; }

 private:
  HVF::PersonAttrExtractorCallback* callback_ = nullptr;
  std::unique_ptr<FakeWorkerThread> thread_ = std::make_unique<FakeWorkerThread>();
};

// Shared by the Create methods that obey refuse_worker_creation. A refusal leaves *out unset and
// uncounted. Workers that hold a thread as a member start it on construction, so workers_alive can
// rise before Initialize is called.
template <class Interface, class Fake>
bool FakeCreate(Interface** out) {
  if (out == nullptr || g_script.refuse_worker_creation) return false;
  *out = new Fake();
  ++g_script.workers_created;
  return true;
}

// Ends the worker's life through its interface. For a worker still holding threads, the delete
// waits for queued answers, so it must not be called from one of that worker's own callbacks.
template <class Interface>
bool FakeRelease(Interface* worker) {
  delete worker;
  return true;
}

class FakeOndraEngine : public HVF::OndraEngine {
 public:
  int32_t Initialize() override {
    ++g_script.initialize_calls;
    return g_script.initialize_code;
  }
  int32_t Finalize() override {
    ++g_script.finalize_calls;
    return 0;
  }
  int32_t ProbeInferenceEngine(const HVF::HVFConfig* config, const char*) override {
    ++g_script.probe_calls;
    if (config != nullptr) {
      std::lock_guard<std::mutex> lock(g_script.mutex);
      g_script.probed_engines.push_back(static_cast<int32_t>(config->inferenceEngine));
    }
    const int32_t gpu_code = g_script.probe_code_gpu;
    // A negative probe_code_gpu means no separate answer. With probe_code 0 and probe_code_gpu 5,
    // probing HVF_IE_HARDWARE_DNN gives 5 and any other engine gives 0. A null configuration is
    // counted, not recorded, and gets probe_code.
    if (config != nullptr && config->inferenceEngine == HVF::HVF_IE_HARDWARE_DNN && gpu_code >= 0) {
      return gpu_code;
    }
    return g_script.probe_code;
  }
  int32_t CreateFaceDetector(const HVF::HVFConfig*, const char*, const void*, uint64_t*) override {
    return 1;
  }
  int32_t ReleaseFaceDetector(uint64_t) override { return 0; }
  bool QueryOpenvinoVpuCount(HVF::TargetDevice, uint32_t* count) override {
    if (count != nullptr) *count = 2;
    return true;
  }
  bool QueryPrecisionSupport(bool* flags) override {
    // Negative scripts a failed query. A flag of 1 gives true, false, false and a flag of 0 gives
    // false, true, true, so the caller's array needs room for three.
    const int32_t flag = g_script.precision_flag;
    if (flag < 0 || flags == nullptr) return false;
    // The whole record of three flags, as an engine fills it; the other two say the opposite of
    // the first, so that a reader of the wrong one shows.
    flags[0] = flag != 0;
    flags[1] = flags[2] = flag == 0;
    return true;
  }
  bool QueryDeviceSupport(const void*) override { return false; }
  bool CreateTrtBuilder(HVF::TrtEngineBuilder** out) override {
    if (!g_script.trt_builder || out == nullptr) return false;
    *out = new FakeTrtBuilder();
    return true;
  }
  bool ReleaseTrtBuilder(HVF::TrtEngineBuilder* builder) override { return FakeRelease(builder); }
  bool CreateFramePool(const HVF::HVFConfig*, HVF::FramePool** out) override {
    // Checked ahead of FakeCreate so that pools can be refused while the other workers are still
    // created.
    if (!g_script.make_frame_pools) return false;
    return FakeCreate<HVF::FramePool, FakeFramePool>(out);
  }
  bool ReleaseFramePool(HVF::FramePool* pool) override { return FakeRelease(pool); }
  bool CreateAsyncFaceDetector(HVF::AsyncFaceDetector** out) override {
    return FakeCreate<HVF::AsyncFaceDetector, FakeFaceDetector>(out);
  }
  bool ReleaseAsyncFaceDetector(HVF::AsyncFaceDetector* worker) override {
    return FakeRelease(worker);
  }
  bool CreateAsyncFaceQualityVerifier(HVF::AsyncFaceQualityVerifier** out) override {
    return FakeCreate<HVF::AsyncFaceQualityVerifier, FakeQualityVerifier>(out);
  }
  bool ReleaseAsyncFaceQualityVerifier(HVF::AsyncFaceQualityVerifier* worker) override {
    return FakeRelease(worker);
  }
  bool CreateAsyncFaceAttrExtractor(HVF::AsyncFaceAttrExtractor** out) override {
    return FakeCreate<HVF::AsyncFaceAttrExtractor, FakeFaceAttrExtractor>(out);
  }
  bool ReleaseAsyncFaceAttrExtractor(HVF::AsyncFaceAttrExtractor* worker) override {
    return FakeRelease(worker);
  }
  bool CreateFrameRenderer(const HVF::HVFConfig*, HVF::FrameRenderer** out) override {
    // Renderers bypass FakeCreate: refuse_worker_creation does not stop them and workers_created
    // does not count them; renderers_alive does.
    if (out == nullptr) return false;
    *out = new FakeFrameRenderer();
    return true;
  }
  bool ReleaseFrameRenderer(HVF::FrameRenderer* renderer) override { return FakeRelease(renderer); }
  bool CreateFaceTracker(HVF::FaceTracker** out) override {
    return FakeCreate<HVF::FaceTracker, FakeFaceTracker>(out);
  }
  bool ReleaseFaceTracker(HVF::FaceTracker* worker) override { return FakeRelease(worker); }
  bool CreateAsyncPersonDetector(HVF::AsyncPersonDetector** out) override {
    return FakeCreate<HVF::AsyncPersonDetector, FakePersonDetector>(out);
  }
  bool ReleaseAsyncPersonDetector(HVF::AsyncPersonDetector* worker) override {
    return FakeRelease(worker);
  }
  bool CreatePersonTracker(HVF::PersonTracker** out) override {
    return FakeCreate<HVF::PersonTracker, FakePersonTracker>(out);
  }
  bool ReleasePersonTracker(HVF::PersonTracker* worker) override { return FakeRelease(worker); }
  bool CreateAsyncPersonAttrExtractor(HVF::AsyncPersonAttrExtractor** out) override {
    return FakeCreate<HVF::AsyncPersonAttrExtractor, FakePersonAttrExtractor>(out);
  }
  bool ReleaseAsyncPersonAttrExtractor(HVF::AsyncPersonAttrExtractor* worker) override {
    return FakeRelease(worker);
  }
  // Object workers cannot be created here, so the matching Release methods have nothing to free
  // and simply report success.
  bool CreateAsyncObjectDetector(HVF::AsyncObjectDetector**) override { return false; }
  bool ReleaseAsyncObjectDetector(HVF::AsyncObjectDetector*) override { return true; }
  bool CreateAsyncObjectAttrExtractor(HVF::AsyncObjectAttrExtractor**) override { return false; }
  bool ReleaseAsyncObjectAttrExtractor(HVF::AsyncObjectAttrExtractor*) override { return true; }
  bool CreateObjectTracker(HVF::ObjectTracker**) override { return false; }
  bool ReleaseObjectTracker(HVF::ObjectTracker*) override { return true; }
  bool GetFaceIdFeatureThreshold(int32_t, const char*, HVF::HVFFaceFeatureInfo* info) override {
    // Counts failed lookups too. The model arguments are ignored, so a successful lookup gives the
    // same thresholds for any model.
    ++g_script.threshold_calls;
    if (!g_script.threshold_found || info == nullptr) return false;
    *info = kFakeOndraThresholds;
    return true;
  }
};

}  // namespace
}  // namespace fake_ondra

extern "C" {

#ifndef FAKE_ONDRA_WITHOUT_CREATE
// The two macros build different failures. FAKE_ONDRA_WITHOUT_CREATE removes the export, so
// looking up the symbol fails; FAKE_ONDRA_REFUSE_CREATE keeps it, but the call returns false and
// leaves *engine unset.
bool CreateOndraEngine(HVF::OndraEngine** engine) {
#ifdef FAKE_ONDRA_REFUSE_CREATE
  (void)engine;
  return false;
#else
  *engine = new fake_ondra::FakeOndraEngine();
  return true;
#endif
}
#endif

bool ReleaseOndraEngine(HVF::OndraEngine* engine) {
  delete engine;
  return true;
}

bool SetOndraLogSink(hv_utility::LogSink* /*sink*/) { return true; }

bool SetDebugLogLevel(uint32_t /*level*/) { return true; }

int32_t OndraGetLastError() { return fake_ondra::g_script.last_error; }

// Default visibility keeps this symbol findable even in a build that hides symbols by default. The
// pointer refers to the library's own global: it stays valid while the library is loaded and must
// not be deleted by the test.
__attribute__((visibility("default"))) fake_ondra::FakeOndraScript* FakeOndraGetScript() {
  return &fake_ondra::g_script;
}

}  // extern "C"
