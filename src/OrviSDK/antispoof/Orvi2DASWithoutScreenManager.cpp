/*
 * Judges a frame with two detectors, N and FNN, where a spoof from FNN outranks whatever N found.
 * InitializeDetectors makes both and gives N the thresholds stored by earlier property calls.
 * Detect records in reportMask_ which detector decided, and the general confidence property later
 * uses that mask to choose whom to ask. Hardware preferences are only stored and wait for the next
 * Initialize, while most other detector settings are forwarded at once.
 */
#include "Orvi2DASWithoutScreenManager.h"

#include <utility>

#include "2das/Orvi2DASContract.h"

Orvi2DASWithoutScreenManager::~Orvi2DASWithoutScreenManager() { Finalize(); }

// Unlike a manager with optional detectors, this one fails with -8 if either is missing. Each slot
// is replaced only once its new detector is initialised, so a failure with FNN leaves the new N in
// place.
int32_t Orvi2DASWithoutScreenManager::InitializeDetectors(const FR_2DASDetectorConfig& record) {
  Orvi2DASDetectorHolder n =
      MakeOrvi2DASDetector(makers_.n, record, "FR:2DAS:N:HardwarePreference", hardwareN_);
  if (!n) return -8;
  n_ = std::move(n);
  Orvi2DASDetectorHolder fnn =
      MakeOrvi2DASDetector(makers_.fnn, record, "FR:2DAS:FNN:HardwarePreference", hardwareFnn_);
  if (!fnn) return -8;
  fnn_ = std::move(fnn);
  // A newly made N knows nothing of thresholds set before it existed, so they are given again
  // here. A negative value means none is to be given; 0.0 still counts as a threshold.
  if (spoofingThreshold_ >= 0.0f) {
    n_->SetProperty("FR:2DAS:N:SpoofingThreshold", &spoofingThreshold_, nullptr);
  }
  if (livenessThreshold_ >= 0.0f) {
    n_->SetProperty("FR:2DAS:N:LivenessThreshold", &livenessThreshold_, nullptr);
  }
  return 0;
}

int32_t Orvi2DASWithoutScreenManager::Detect(const FR_2DASDetectConfig* config,
                                             const FR_Image* image, int32_t* verdict,
                                             double /*hfControl*/) {
  // Both detectors are required once initialised; without them nothing may pass as judged.
  if (!n_ || !fnn_) return -8;
  if (verdict == nullptr) return -4;
  *verdict = FR_2DAS_VERDICT_NONE;
  const int32_t mask = enableMask_;
  int32_t n = 0;
  int32_t fnn = 0;
  // N's result is only held here, since FNN may still overrule it: N live with FNN spoof ends as a
  // spoof reported by FNN.
  if ((mask & kN) != 0) {
    const int32_t answer = n_->Detect(config, image, &n);
    if (answer < 0) return answer;
    dump_.Print("[N]:%2d, ", n);
  }
  if ((mask & kFnn) != 0) {
    const int32_t answer = fnn_->Detect(config, image, &fnn);
    if (answer < 0) return answer;
    dump_.Print("[FNN]:%2d, ", fnn);
    // Only a spoof from FNN counts. Any other result of it is dumped but leaves the verdict to N,
    // or at none when N is disabled.
    if (fnn == FR_2DAS_VERDICT_SPOOF) {
      *verdict = FR_2DAS_VERDICT_SPOOF;
      reportMask_ = kFnn;
      return 0;
    }
  }
  if ((mask & kN) != 0 && n != FR_2DAS_VERDICT_NONE) {
    *verdict = n;
    // Assigned rather than added, so the mask names just the detector that decided. When neither
    // decides, the value from an earlier frame stays until Reset.
    reportMask_ = kN;
  }
  return 0;
}

// The type is ignored and both detectors get 0. A detector that fails ends the call before
// reportMask_ is cleared.
int32_t Orvi2DASWithoutScreenManager::Reset(int32_t /*type*/) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (n_) {
    if (const int32_t answer = n_->Reset(0); answer < 0) return answer;
  }
  if (fnn_) {
    if (const int32_t answer = fnn_->Reset(0); answer < 0) return answer;
  }
  reportMask_ = 0;
  return 0;
}

int32_t Orvi2DASWithoutScreenManager::Finalize() { return FinalizeDetectors({&n_, &fnn_}); }

void Orvi2DASWithoutScreenManager::SetStatus(int32_t status) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (n_) n_->SetStatus(status);
  if (fnn_) fnn_->SetStatus(status);
}

// N's status is the reference; an FNN that differs makes the answer 0, and so does a missing N.
int32_t Orvi2DASWithoutScreenManager::GetStatus() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!n_) return 0;
  const int32_t status = n_->GetStatus();
  if (fnn_ && fnn_->GetStatus() != status) return 0;
  return status;
}

// Forwards first, so that a value N refuses is never stored. Without N the forward answers 0 and
// the value is still kept: a 0.7 set before Initialize reaches N once it is made.
int32_t Orvi2DASWithoutScreenManager::SetThreshold(const char* key, void* value, float* stored) {
  const int32_t answer = ForwardOrvi2DASProperty(n_.get(), true, key, value, nullptr);
  if (answer < 0) return answer;
  *stored = *static_cast<const float*>(value);
  return 0;
}

int32_t Orvi2DASWithoutScreenManager::SetManagerProperty(const char* key, void* value,
                                                         void* extra) {
  using Orvi2DAS::KeyIs;
  if (KeyIs(key, "FR:2DAS:Manager:DumpMode")) {
    if (*static_cast<const uint8_t*>(value) != 0) {
      dump_.Open();
    } else {
      dump_.Close();
    }
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:Manager:DetEnabled")) {
    enableMask_ = *static_cast<const int32_t*>(value);
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:securityLevel") || KeyIs(key, "FR:2DAS:securityLevelByVoting")) {
    // N goes first; if it refuses the level, FNN is not asked and keeps its old one.
    const int32_t answer = ForwardOrvi2DASProperty(n_.get(), true, key, value, extra);
    if (answer < 0) return answer;
    return ForwardOrvi2DASProperty(fnn_.get(), true, key, value, extra);
  }
  if (KeyIs(key, "FR:2DAS:N:HardwarePreference")) {
    hardwareN_ = *static_cast<const uint8_t*>(value);
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:FNN:HardwarePreference")) {
    hardwareFnn_ = *static_cast<const uint8_t*>(value);
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:N:SpoofingConfidences") || KeyIs(key, "FR:2DAS:N:LivenessConfidences") ||
      KeyIs(key, "FR:2DAS:N:VoteCounts")) {
    return ForwardOrvi2DASProperty(n_.get(), true, key, value, extra);
  }
  if (KeyIs(key, "FR:2DAS:N:SpoofingThreshold")) {
    return SetThreshold(key, value, &spoofingThreshold_);
  }
  if (KeyIs(key, "FR:2DAS:N:LivenessThreshold")) {
    return SetThreshold(key, value, &livenessThreshold_);
  }
  if (KeyIs(key, "FR:2DAS:FNN:VoteCounts") || KeyIs(key, "FR:2DAS:FNN:Confidences")) {
    return ForwardOrvi2DASProperty(fnn_.get(), true, key, value, extra);
  }
  if (KeyIs(key, "FR:2DAS:Manager:VoteMode")) {
    // Neither answer is passed on, so 0 does not prove that a detector took the mode.
    ForwardOrvi2DASProperty(n_.get(), true, key, value, extra);
    ForwardOrvi2DASProperty(fnn_.get(), true, key, value, extra);
    return 0;
  }
  return -4;
}

int32_t Orvi2DASWithoutScreenManager::GetManagerProperty(const char* key, void* value,
                                                         void* extra) {
  using Orvi2DAS::KeyIs;
  if (KeyIs(key, "FR:2DAS:Manager:ReportDet")) {
    *static_cast<int32_t*>(value) = reportMask_;
    return 0;
  }
  // Some keys have a doubled colon; it belongs to the key, which is passed on to the detector as
  // the client gave it.
  static const char* const kNKeys[] = {
      "FR:2DAS:N:MaxDetectCount",      "FR:2DAS:N:Confidence",      "FR:2DAS:N:SpoofingConfidences",
      "FR:2DAS:N:LivenessConfidences", "FR:2DAS:N:Confidences",     "FR:2DAS:N::Status",
      "FR:2DAS:N:VoteCounts",          "FR:2DAS:N::LivenessResult", "FR:2DAS:N::SpoofingResult"};
  for (const char* known : kNKeys) {
    if (KeyIs(key, known)) return ForwardOrvi2DASProperty(n_.get(), false, key, value, extra);
  }
  static const char* const kFnnKeys[] = {"FR:2DAS:FNN:MaxDetectCount", "FR:2DAS:FNN:Confidence",
                                         "FR:2DAS:FNN:Confidences",    "FR:2DAS:FNN::Status",
                                         "FR:2DAS:FNN:VoteCounts",     "FR:2DAS:FNN::DetectResult"};
  for (const char* known : kFnnKeys) {
    if (KeyIs(key, known)) return ForwardOrvi2DASProperty(fnn_.get(), false, key, value, extra);
  }
  if (KeyIs(key, "FR:2DAS:Confidence")) {
    *static_cast<float*>(value) = 0.0f;
    if ((reportMask_ & kN) != 0 && n_) {
      // The general key is swapped for the detector's own, which is the name the detector is asked
      // by; the client's value buffer is passed straight through.
      return ForwardOrvi2DASProperty(n_.get(), false, "FR:2DAS:N:Confidence", value, extra);
    }
    if ((reportMask_ & kFnn) != 0 && fnn_) {
      return ForwardOrvi2DASProperty(fnn_.get(), false, "FR:2DAS:FNN:Confidence", value, extra);
    }
    return 0;
  }
  return -4;
}
