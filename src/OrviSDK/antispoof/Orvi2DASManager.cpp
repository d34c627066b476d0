/*
 * Runs up to five detectors on a frame and folds their results into one verdict. Detect asks FNN,
 * N, RN and HF as the enable mask allows, then hands their results to Merge, which may also run MV
 * before it decides. The two report masks outlive a frame: Merge adds and removes bits, and Reset
 * clears both. Property calls set the mask, flags and preferences that later frames or the next
 * Initialize read, so their order relative to those calls matters.
 */
#include "Orvi2DASManager.h"

#include <utility>

#include "2das/Orvi2DASContract.h"

namespace {

// The same 0 that Merge returns after a spoof, so a caller tells the outcomes apart by the verdict
// and not by the return value.
constexpr int32_t kManagerNoAnswer = 0;

}  // namespace

// Releasing the holders alone would skip each detector's own Finalize; this call makes sure it
// runs first.
Orvi2DASManager::~Orvi2DASManager() { Finalize(); }

int32_t Orvi2DASManager::InitializeDetectors(const FR_2DASDetectorConfig& record) {
  // N is optional: one that fails to initialise is dropped and the manager goes on without it;
  // one that cannot even be made is a failure like any other.
  Orvi2DASDetectorHolder n = MakeOrvi2DASDetector(makers_.n);
  if (!n) return -8;
  if (InitializeOrvi2DASDetector(n.get(), record, "FR:2DAS:N:HardwarePreference", hardwareN_)) {
    n_ = std::move(n);
  }
  // A null key means the detector takes no hardware preference. Each slot is filled only with a
  // detector that is made and initialised; on a failure the slots before it keep their new
  // detectors and the rest stay as they were.
  const struct {
    const Orvi2DASDetectorMaker& maker;
    Orvi2DASDetectorHolder& slot;
    const char* hardwareKey;
    uint8_t hardware;
  } required[] = {{makers_.fnn, fnn_, "FR:2DAS:FNN:HardwarePreference", hardwareFnn_},
                  {makers_.hf, hf_, nullptr, 0},
                  {makers_.mv, mv_, nullptr, 0},
                  {makers_.rn, rn_, "FR:2DAS:RN:HardwarePreference", hardwareRn_}};
  for (const auto& entry : required) {
    Orvi2DASDetectorHolder made =
        MakeOrvi2DASDetector(entry.maker, record, entry.hardwareKey, entry.hardware);
    if (!made) return -8;
    entry.slot = std::move(made);
  }
  return 0;
}

int32_t Orvi2DASManager::RunDetector(IOrvi2DASDetector* detector, const FR_2DASDetectConfig* config,
                                     const FR_Image* image, int32_t* result) {
  // Starts from none so that a detector that fails without writing a result still leaves a defined
  // value, which Detect prints before it looks at the answer.
  int32_t verdict = FR_2DAS_VERDICT_NONE;
  const int32_t answer = detector->Detect(config, image, &verdict);
  *result = verdict;
  return answer;
}

int32_t Orvi2DASManager::Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                                int32_t* verdict, double hfControl) {
  // N is left out of this check because it is optional; the other four must exist even when the
  // enable mask leaves them out.
  if (!fnn_ || !hf_ || !mv_ || !rn_) return -8;
  if (verdict == nullptr) return -4;
  hfControl_ = hfControl;
  *verdict = FR_2DAS_VERDICT_NONE;
  int32_t fnn = 0, n = 0, rn = 0, hf = 0;
  const int32_t mask = enableMask_;
  // A detector that fails ends the frame with its code: a failure never reads as "no spoof".
  if ((mask & kFnn) != 0) {
    const int32_t answer = RunDetector(fnn_.get(), config, image, &fnn);
    dump_.Print("[F]:%2d, ", fnn);
    if (answer < 0) return answer;
  }
  if (n_ && (mask & kN) != 0) {
    const int32_t answer = RunDetector(n_.get(), config, image, &n);
    dump_.Print("[N]:%2d, ", n);
    if (answer < 0) return answer;
  }
  if ((mask & kRnEnable) != 0) {
    // RN judges only while the flash flag is set. Otherwise it is reset on every frame and rn
    // stays 0, so Merge gets no result from it.
    if (flashFlag_ == 0) {
      const int32_t answer = rn_->Reset(0);
      dump_.Print("[RN]:rst, ");
      if (answer < 0) return answer;
    } else {
      const int32_t answer = RunDetector(rn_.get(), config, image, &rn);
      dump_.Print("[RN]:%2d, ", rn);
      if (answer < 0) return answer;
    }
  }
  if ((mask & kHf) != 0) {
    // The control value is compared exactly: -1.0 resets HF, 0.0 lets it judge, and any other
    // value, such as 1.0, leaves HF untouched for this frame with hf at 0.
    if (hfControl == -1.0) {
      const int32_t answer = hf_->Reset(hfResetType_);
      dump_.Print("[D]:rst, ");
      if (answer < 0) return answer;
    } else if (hfControl == 0.0) {
      const int32_t answer = RunDetector(hf_.get(), config, image, &hf);
      // Read for the dump only; its answer is ignored, and 0.0 is printed if HF writes nothing.
      double ratio = 0.0;
      hf_->GetProperty("FR:2DAS:HF:RATIO", &ratio, nullptr);
      dump_.Print("[D]:%2d, r:%.6f, ", hf, ratio);
      if (answer < 0) return answer;
    }
  }
  return Merge(config, image, verdict, fnn, n, rn, hf);
}

int32_t Orvi2DASManager::Merge(const FR_2DASDetectConfig* config, const FR_Image* image,
                               int32_t* verdict, int32_t fnn, int32_t n, int32_t rn, int32_t hf) {
  // The masks carry over from earlier frames, so a live result from N takes back the spoof bit N
  // may have left there.
  if (n == FR_2DAS_VERDICT_LIVE) reportMask_ &= ~kN;
  // The first spoof in this order is the only one reported: if FNN and RN both say spoof, kFnn
  // (0x800) is added and RN's bit is not. RN is enabled by one bit (0x1000) and reported by
  // another (0x80), hence kRnReport here.
  const struct {
    int32_t result;
    int32_t bit;
  } spoofOrder[] = {{fnn, kFnn}, {n, kN}, {rn, kRnReport}, {hf, kHf}};
  for (const auto& entry : spoofOrder) {
    if (entry.result != FR_2DAS_VERDICT_SPOOF) continue;
    *verdict = FR_2DAS_VERDICT_SPOOF;
    reportMask_ |= entry.bit;
    livenessReportMask_ = 0;
    // With spoofJump_ set, the spoof ends the frame before MV runs. With 0, MV still runs, but it
    // cannot lift the verdict.
    if (spoofJump_ != 0) return 0;
    break;
  }
  if ((enableMask_ & kMv) != 0) {
    int32_t mv = 0;
    const int32_t answer = RunDetector(mv_.get(), config, image, &mv);
    dump_.Print("[M]:%2d\n", mv);
    if (answer < 0) return answer;
    if (mv == FR_2DAS_VERDICT_SPOOF) {
      *verdict = FR_2DAS_VERDICT_SPOOF;
      reportMask_ |= kMv;
      livenessReportMask_ = 0;
      return 0;
    }
    // MV's live result always withdraws MV's own spoof bit, but turns the verdict live only when
    // no detector before it said spoof. With reportMask_ at 0x840 and a spoof from FNN, 0x800
    // remains and the frame stays a spoof; with no spoof in this frame the whole mask is cleared.
    if (mv == FR_2DAS_VERDICT_LIVE) {
      reportMask_ &= ~kMv;
      if (*verdict == FR_2DAS_VERDICT_SPOOF) return 0;
      reportMask_ = 0;
      livenessReportMask_ |= kMv;
      *verdict = FR_2DAS_VERDICT_LIVE;
    } else if (*verdict == FR_2DAS_VERDICT_SPOOF) {
      return 0;
    }
  } else if (*verdict == FR_2DAS_VERDICT_SPOOF) {
    return 0;
  }
  // N's live result counts on its own only while the camera flag is set; without the flag it
  // leaves the verdict as it stands. Every spoof has returned by now, so none can be overwritten
  // here.
  if (cameraFlag_ != 0 && n == FR_2DAS_VERDICT_LIVE) {
    reportMask_ = 0;
    livenessReportMask_ |= kN;
    *verdict = FR_2DAS_VERDICT_LIVE;
  }
  return kManagerNoAnswer;
}

int32_t Orvi2DASManager::Reset(int32_t type) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  flashFlag_ = 0;
  if (n_) {
    if (const int32_t answer = n_->Reset(0); answer < 0) return answer;
  }
  // Cleared before the check for missing detectors, so the masks are reset even when the answer is
  // -8.
  reportMask_ = 0;
  livenessReportMask_ = 0;
  if (!fnn_ || !hf_ || !mv_ || !rn_) return -8;
  if (const int32_t answer = fnn_->Reset(0); answer < 0) return answer;
  // Types above 9 are meant for HF and are remembered, also for the resets Detect makes. Reset(12)
  // gives HF 12 and MV 0; a following Reset(3) gives HF 12 again and MV 3.
  if (type > 9) hfResetType_ = type;
  if (const int32_t answer = hf_->Reset(hfResetType_); answer < 0) return answer;
  if (const int32_t answer = mv_->Reset(type > 9 ? 0 : type); answer < 0) return answer;
  if (const int32_t answer = rn_->Reset(0); answer < 0) return answer;
  return 0;
}

// The enable mask, flags and hardware preferences are kept, so a later Initialize starts with
// them.
int32_t Orvi2DASManager::Finalize() { return FinalizeDetectors({&fnn_, &n_, &hf_, &mv_, &rn_}); }

void Orvi2DASManager::SetStatus(int32_t status) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (Orvi2DASDetectorHolder* slot : {&n_, &fnn_, &hf_, &mv_, &rn_}) {
    if (*slot) (*slot)->SetStatus(status);
  }
}

// FNN's status is the reference: any present detector that differs makes the answer 0, and absent
// ones are passed over.
int32_t Orvi2DASManager::GetStatus() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!fnn_) return 0;
  const int32_t status = fnn_->GetStatus();
  for (Orvi2DASDetectorHolder* slot : {&n_, &hf_, &mv_, &rn_}) {
    if (*slot && (*slot)->GetStatus() != status) return 0;
  }
  return status;
}

// Both branches overwrite spoofJump_, so a SpoofJump value meant to differ from the dump's default
// must be set after DumpMode.
void Orvi2DASManager::SetDump(bool on) {
  if (on) {
    dump_.Open();
    // Every enabled detector runs and is dumped.
    spoofJump_ = 0;
  } else {
    dump_.Close();
    spoofJump_ = 1;
  }
}

int32_t Orvi2DASManager::SetManagerProperty(const char* key, void* value, void* extra) {
  using Orvi2DAS::KeyIs;
  // The key alone tells how wide the value is. These read it only when called, so the client's
  // buffer must hold one byte or four, as the matched key demands.
  const auto byte = [value] { return *static_cast<const uint8_t*>(value); };
  const auto number = [value] { return *static_cast<const int32_t*>(value); };
  if (KeyIs(key, "FR:2DAS:HF:tRATIO") || KeyIs(key, "FR:2DAS:D:RATIO:S") ||
      KeyIs(key, "FR:2DAS:D:RATIO:L")) {
    // Checked here because forwarding to an absent detector would answer 0, as if the value had
    // been taken.
    if (!hf_) return -8;
    return ForwardOrvi2DASProperty(hf_.get(), true, key, value, extra);
  }
  if (KeyIs(key, "FR:2DAS:R:FLASH")) {
    flashFlag_ = byte();
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:Manager:DetEnabled")) {
    enableMask_ = number();
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:Manager:SpoofJump")) {
    spoofJump_ = byte();
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:Manager:DumpMode")) {
    SetDump(byte() != 0);
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:securityLevel") || KeyIs(key, "FR:2DAS:securityLevelByVoting")) {
    int32_t answer = 0;
    // Stops at the first refusal; detectors earlier in the list have then already taken the new
    // level. An absent one counts as success.
    for (Orvi2DASDetectorHolder* slot : {&n_, &fnn_, &rn_}) {
      answer = ForwardOrvi2DASProperty(slot->get(), true, key, value, extra);
      if (answer < 0) return answer;
    }
    return answer;
  }
  // Only stored: InitializeDetectors hands the preferences over, so a change has no effect on
  // detectors already running.
  const struct {
    const char* key;
    uint8_t* stored;
  } hardware[] = {{"FR:2DAS:N:HardwarePreference", &hardwareN_},
                  {"FR:2DAS:FNN:HardwarePreference", &hardwareFnn_},
                  {"FR:2DAS:RN:HardwarePreference", &hardwareRn_}};
  for (const auto& entry : hardware) {
    if (KeyIs(key, entry.key)) {
      *entry.stored = byte();
      return 0;
    }
  }
  if (KeyIs(key, "FR:2DAS:FNN:VoteCounts") || KeyIs(key, "FR:2DAS:FNN:Confidences")) {
    return ForwardOrvi2DASProperty(fnn_.get(), true, key, value, extra);
  }
  if (KeyIs(key, "FR:2DAS:Manager:CameraIsLogitech")) {
    cameraFlag_ = byte();
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:Manager:VoteMode")) {
    // Both answers are dropped, so the client gets 0 even when a detector refuses the mode.
    ForwardOrvi2DASProperty(n_.get(), true, key, value, extra);
    ForwardOrvi2DASProperty(fnn_.get(), true, key, value, extra);
    return 0;
  }
  return -4;
}

int32_t Orvi2DASManager::GetManagerProperty(const char* key, void* value, void* extra) {
  using Orvi2DAS::KeyIs;
  // HF must exist for its readings; the N and RN keys below answer 0 without their detector and
  // leave the client's value unwritten.
  if (KeyIs(key, "FR:2DAS:HF:MEAN") || KeyIs(key, "FR:2DAS:HF:RATIO")) {
    if (!hf_) return -8;
    return ForwardOrvi2DASProperty(hf_.get(), false, key, value, extra);
  }
  if (KeyIs(key, "FR:2DAS:Manager:ReportDet")) {
    *static_cast<int32_t*>(value) = reportMask_;
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:Manager:LivenessReportDet")) {
    *static_cast<int32_t*>(value) = livenessReportMask_;
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:N:Confidence") || KeyIs(key, "FR:2DAS:N:Confidences")) {
    return ForwardOrvi2DASProperty(n_.get(), false, key, value, extra);
  }
  if (KeyIs(key, "FR:2DAS:RN:Confidence") || KeyIs(key, "FR:2DAS:RN:Confidences")) {
    return ForwardOrvi2DASProperty(rn_.get(), false, key, value, extra);
  }
  return -4;
}
