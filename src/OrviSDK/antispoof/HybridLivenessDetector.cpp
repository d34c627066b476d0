/*
 * Combines two liveness detectors into one verdict per face. `first_` is a depth detector renewed
 * by each Initialize, while `second_` is optional and handed in at creation. Without `second_`,
 * Detect calls `first_` directly; with it, each detector gets a worker, both judge the same
 * request in parallel, and MergeDetectResult joins the answers. One recursive mutex guards the
 * detectors, the workers and the initialized flag. Finalize stops the workers but keeps the
 * detectors, so Initialize has to run again before the next Detect.
 */
#include "HybridLivenessDetector.h"

#include <cstring>
#include <new>
#include <system_error>

#include "LivenessContract.h"

namespace {

// In SetProperty this code from a detector means that it does not know the key, which counts as a
// failure only if the other one does not know it either.
constexpr int32_t kHybridNoKey = -4;

// Hands a request's results back to a worker's list so the worker can take the next request.
void HybridDiscard(LivenessDetectWorker* worker) {
  // Both the results and the code of Wait are dropped, as the request is already being answered
  // with the other worker's error.
  std::vector<FR_FaceLivenessResult> unused;
  worker->Wait(&unused);
}

}  // namespace

bool HybridLivenessDetector::CreateInstance(IOrviLivenessDetector** out) {
  return CreateInstance(nullptr, out);
}

bool HybridLivenessDetector::CreateInstance(IOrviLivenessDetector* second,
                                            IOrviLivenessDetector** out) {
  return BaseObject::CreateRefCounted<HybridLivenessDetector>(out, second);
}

// Takes a reference of its own, which the destructor gives back, so the caller may release its
// pointer after creation.
HybridLivenessDetector::HybridLivenessDetector(IOrviLivenessDetector* second) : second_(second) {
  if (second_ != nullptr) second_->AddRef();
}

HybridLivenessDetector::~HybridLivenessDetector() {
  // The workers were built on the two detectors, so they have to stop before the detectors are
  // released.
  Finalize();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (second_ != nullptr) second_->Release();
  if (first_ != nullptr) first_->Release();
}

bool HybridLivenessDetector::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviLivenessDetector*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

int32_t HybridLivenessDetector::Initialize(const FR_LivenessDetectorConfig* config) {
  if (config == nullptr) return -4;
  if (config->size < sizeof(FR_LivenessDetectorConfig)) return -7;
  // Ends workers built on the previous `first_` before that detector is renewed. It also clears
  // the initialized flag, so a failure further down leaves the hybrid refusing Detect.
  Finalize();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (const int32_t renewed = Liveness::RenewDepthDetector(&first_); renewed != 0) return renewed;
  // Only `first_` receives the configuration; `second_` is not initialised here. A non-negative
  // code is passed on to the caller at the end.
  const int32_t code = first_->Initialize(config);
  if (code < 0) return code;
  // One detector needs no threads: Detect calls it directly.
  if (second_ != nullptr) {
    const int32_t started = StartWorkers();
    if (started < 0) return started;
  }
  initialized_ = true;
  return code;
}

// Runs with `mutex_` held. Running out of memory and failing to start a thread both end in -2, and
// Finalize then also stops a worker that had already started; its second lock of the mutex works
// because the mutex is recursive.
int32_t HybridLivenessDetector::StartWorkers() {
  try {
    firstWorker_ = std::make_shared<LivenessDetectWorker>(first_);
    secondWorker_ = std::make_shared<LivenessDetectWorker>(second_);
    for (LivenessDetectWorker* worker : {firstWorker_.get(), secondWorker_.get()}) {
      worker->SetWaitLimit(waitLimit_);
      worker->Start();
    }
  } catch (const std::bad_alloc&) {
    Finalize();
    return -2;
  } catch (const std::system_error&) {
    Finalize();
    return -2;
  }
  return 0;
}

// May be called repeatedly, since missing workers are skipped. Holding the mutex makes it wait for
// a Detect in progress on another thread.
int32_t HybridLivenessDetector::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  initialized_ = false;
  for (std::shared_ptr<LivenessDetectWorker>* worker : {&firstWorker_, &secondWorker_}) {
    if (*worker != nullptr) (*worker)->Finalize();
    worker->reset();
  }
  return 0;
}

int32_t HybridLivenessDetector::SetProperty(const char* key, void* value, void* extra) {
  if (key == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Both detectors are asked even if the first one fails, and a missing detector counts as not
  // knowing the key. For example, 0 and -4 give 0, -4 and -8 give -8, and -4 twice gives -4.
  const int32_t first = first_ != nullptr ? first_->SetProperty(key, value, extra) : kHybridNoKey;
  const int32_t second =
      second_ != nullptr ? second_->SetProperty(key, value, extra) : kHybridNoKey;
  if (first < 0 && first != kHybridNoKey) return first;
  if (second < 0 && second != kHybridNoKey) return second;
  // Known to neither detector asked.
  if (first == kHybridNoKey && second == kHybridNoKey) return kHybridNoKey;
  return 0;
}

int32_t HybridLivenessDetector::GetProperty(const char* key, void* value, void* extra) {
  if (key == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (std::strcmp(key, "Performance") != 0) return -4;
  if (value == nullptr) return -4;
  return AddPerformance(static_cast<FR_PerformanceStatus*>(value), extra);
}

// Adds onto the times already in `sum`, so the caller starts from zeroed times to get the plain
// total. With times of 5 and 7 in one slot, that slot grows by 12. An error from either detector
// ends the summing at once.
int32_t HybridLivenessDetector::AddPerformance(FR_PerformanceStatus* sum, void* extra) {
  if (first_ == nullptr && second_ == nullptr) return -8;
  for (IOrviLivenessDetector* detector : {first_, second_}) {
    if (detector == nullptr) continue;
    FR_PerformanceStatus part{sizeof(FR_PerformanceStatus), {}};
    const int32_t code = detector->GetProperty("Performance", &part, extra);
    if (code < 0) return code;
    for (size_t i = 0; i < sizeof(part.times) / sizeof(part.times[0]); ++i) {
      sum->times[i] += part.times[i];
    }
  }
  return 0;
}

int32_t HybridLivenessDetector::Detect(const FR_LivenessDetectConfig* config,
                                       const FR_Image* image, const FR_DepthMap* depthMap,
                                       const FR_Rectangle* faces, uint32_t count,
                                       FR_FaceLivenessResult* results) {
  if (config == nullptr) return -4;
  if (config->size < sizeof(FR_LivenessDetectConfig)) return -7;
  if (count == 0 || results == nullptr) return -4;
  // Every result record is checked before any work starts, so one record that is too small rejects
  // the whole request with nothing written.
  for (uint32_t i = 0; i < count; ++i) {
    if (results[i].size < sizeof(FR_FaceLivenessResult)) return -7;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The inner detectors outlive Finalize, but a finalised hybrid judges nothing, with one
  // detector as with two.
  if (first_ == nullptr || !initialized_) return -8;
  if (second_ == nullptr) return first_->Detect(config, image, depthMap, faces, count, results);
  return DetectOnWorkers(config, image, depthMap, faces, count, results);
}

int32_t HybridLivenessDetector::DetectOnWorkers(const FR_LivenessDetectConfig* config,
                                                const FR_Image* image,
                                                const FR_DepthMap* depthMap,
                                                const FR_Rectangle* faces, uint32_t count,
                                                FR_FaceLivenessResult* results) {
  if (firstWorker_ == nullptr || secondWorker_ == nullptr) return -8;
  // Both requests are posted before either is waited for, which lets the detectors run at the same
  // time.
  const int32_t first = firstWorker_->AsyncDetect(config, image, depthMap, faces, count);
  const int32_t second = secondWorker_->AsyncDetect(config, image, depthMap, faces, count);
  // A request one worker took while the other refused must not outlive this call: the worker
  // would go on reading the caller's records and refuse every later request.
  if (second < 0) {
    if (first >= 0) HybridDiscard(firstWorker_.get());
    return second;
  }
  if (first < 0) {
    HybridDiscard(secondWorker_.get());
    return first;
  }
  // Both are collected whatever the first answers, for the same reason.
  std::vector<FR_FaceLivenessResult> a;
  std::vector<FR_FaceLivenessResult> b;
  const int32_t firstCode = firstWorker_->Wait(&a);
  const int32_t secondCode = secondWorker_->Wait(&b);
  // The first detector's error takes precedence when both fail. The caller's results are written
  // only after both codes and both list sizes have passed.
  if (firstCode < 0) return firstCode;
  if (secondCode < 0) return secondCode;
  if (a.size() < count || b.size() < count) return -6;
  for (uint32_t i = 0; i < count; ++i) MergeDetectResult(a[i], b[i], &results[i]);
  return 0;
}

// Picks the more serious of two verdicts, and `a` wins a tie. Statuses above SPOOF come first,
// then SPOOF, then UNKNOWN, and the chosen record is copied whole with its own confidence. So a
// real `a` with a spoof `b` yields all of `b`.
void HybridLivenessDetector::MergeDetectResult(const FR_FaceLivenessResult& a,
                                               const FR_FaceLivenessResult& b,
                                               FR_FaceLivenessResult* merged) {
  const FR_FaceLivenessResult* pick = nullptr;
  if (a.status > FR_LIVENESS_STATUS_SPOOF) {
    pick = &a;
  } else if (b.status > FR_LIVENESS_STATUS_SPOOF) {
    pick = &b;
  } else if (a.status == FR_LIVENESS_STATUS_SPOOF) {
    pick = &a;
  } else if (b.status == FR_LIVENESS_STATUS_SPOOF) {
    pick = &b;
  } else if (a.status == FR_LIVENESS_STATUS_UNKNOWN) {
    pick = &a;
  } else if (b.status == FR_LIVENESS_STATUS_UNKNOWN) {
    pick = &b;
  }
  if (pick != nullptr) {
    *merged = *pick;
    return;
  }
  // Reached when neither verdict was picked above. Confidences of 0.9 and 0.7 become 0.8; the
  // other fields of the caller's record stay as they were.
  merged->status = FR_LIVENESS_STATUS_REAL;
  merged->confidence = (a.confidence + b.confidence) * 0.5f;
}

int32_t HybridLivenessDetector::GetDetectionOption(int32_t option, uint32_t* value) {
  if (value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // With two detectors the second one's code replaces the first one's, and a value it writes does
  // too. -8 remains when there is no detector at all.
  int32_t code = -8;
  if (first_ != nullptr) code = first_->GetDetectionOption(option, value);
  if (second_ != nullptr) code = second_->GetDetectionOption(option, value);
  return code;
}

int32_t HybridLivenessDetector::SetDetectionOption(int32_t option, uint32_t value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (first_ == nullptr || second_ == nullptr) return -8;
  // A refusal by the first detector ends the call before the second one is touched.
  const int32_t code = first_->SetDetectionOption(option, value);
  if (code < 0) return code;
  return second_->SetDetectionOption(option, value);
}

void HybridLivenessDetector::SetWaitLimit(std::chrono::milliseconds limit) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Remembered as well as applied, because StartWorkers hands the stored limit to workers created
  // later.
  waitLimit_ = limit;
  for (LivenessDetectWorker* worker : {firstWorker_.get(), secondWorker_.get()}) {
    if (worker != nullptr) worker->SetWaitLimit(limit);
  }
}

// The shared pointer keeps the worker object alive for the caller even after Finalize drops it
// here. An index other than 0 or 1 gives null.
std::shared_ptr<LivenessDetectWorker> HybridLivenessDetector::GetWorkerForTesting(int index) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return index == 0 ? firstWorker_ : index == 1 ? secondWorker_ : nullptr;
}
