// The background-model detector FB: its plug-in, which may be shown the empty scene, scores each
// usable frame; a high score means an attack. The score becomes a liveness confidence and the
// detector votes over a window of eight frames: enough confidences below one half make a spoof
// verdict at once, a full window without them a live one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "HVIpCam2DASDetector.h"
#include "Orvi2DASDetectorBase.h"
#include "PluginLibrary.h"

class Orvi2DASDetectorFB : public Orvi2DASDetectorBase<Orvi2DASDetectorFB> {
 public:
  Orvi2DASDetectorFB();

  // Starts the vote again; `type` is not used.
  int32_t Reset(int32_t type) override;
  // Resets and stops detecting; the plug-in stays loaded until it is replaced or the object goes.
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                 int32_t* verdict) override;

  // Applies the window of the stored voting level and resets: 1, or 0 (nothing changed) for a
  // level outside 0 to 2.
  int32_t UpdateSecurityLevelByVoting();
  // The frame state the next Detect would take (8, 1 or 0), or -4 / -7 for the record.
  int32_t CheckDoingAntiSpoofing(const FR_2DASDetectConfig* config);
  // 1 for a score of 0.05 or less down to 0 for 0.25 or more; kept as the last confidence.
  float CalculateScoreToConfidence(float score);
  // The verdict the collected confidences give now, without changing anything.
  int32_t GetVotingResult();

 protected:
  ~Orvi2DASDetectorFB() override;

 private:
  friend class Orvi2DASDetectorBase<Orvi2DASDetectorFB>;

  int32_t InitializeDetector(const FR_2DASDetectorConfig& config);
  int32_t StartPlugin(const FR_2DASDetectorConfig& config);
  int32_t DetectFrame(const FR_2DASDetectConfig& config, const FR_Image& image, int32_t* verdict);
  int32_t FrameState(const FR_2DASDetectConfig& config) const;
  void Vote(const HVIpCam2DASResult& result, int32_t* verdict);
  void ResetVotes();
  int32_t SpoofVotes() const;
  int32_t VerdictOfWindow() const;
  int32_t SetDetectorProperty(const char* key, void* value);
  int32_t GetDetectorProperty(const char* key, void* value, void* extra);

  // The instance goes before the library it came from.
  std::shared_ptr<PluginLibrary> library_;
  std::shared_ptr<IHVIpCam2DASDetector> plugin_;
  bool initialised_ = false;
  int32_t minFaceWidth_ = 80;
  int32_t minFaceHeight_ = 30;
  uint8_t hardwarePreference_ = 0;
  int32_t securityLevel_ = 0;
  int32_t votingLevel_ = 0;
  int32_t collected_ = 0;
  int32_t window_ = 8;
  int32_t spoofVotesNeeded_ = 2;
  bool decided_ = false;
  int32_t frameState_ = 0;
  int32_t decidedVerdict_ = 0;
  std::vector<float> confidences_;
  float lastConfidence_ = 0.0f;
  uint8_t lastFlag_ = 0;
  float lastScore_ = -1.0f;
};
