// The skeleton of the plug-in voting detectors FNN, N and RN: each hands usable frames to its
// scoring plug-in(s), takes one score per instance and frame and decides over a window of
// frames by counting votes. The members differ only in the data of Orvi2DASPluginMembers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HVIpCam2DASDetector.h"
#include "HVNDetectorLib.h"
#include "Orvi2DASDetectorBase.h"
#include "PluginLibrary.h"

struct Orvi2DASVoteSetting {
  int32_t window;
  int32_t spoofVotes;
  int32_t liveVotes;  // 0 for members without live votes
};

struct Orvi2DASPluginMembers {
  enum class Confidence { kLastVotingScore, kDecidedListMean, kCollectedMean };

  const char* shortName;  // "FNN": keys are "FR:2DAS:FNN:..."
  const char* pluginFile;
  const char* factorySymbol;
  int32_t instanceCount;       // 1, or 2 for N (spoofing then liveness)
  const char* roles[2];        // role names in the initialisation record, or null
  int32_t modelConfiguration;  // byte 36 of the initialisation record
  bool givesBgrCopy;           // else the client's image goes to the plug-in
  bool bgrCopyBeforeDecision;  // the copy (and its format check) precedes every skip
  int32_t minFaceWidth;
  int32_t minFaceHeight;  // 0: only the width counts
  bool checksPose;        // yaw outside -30..30 or pitch below -20 is skipped
  Orvi2DASVoteSetting byVotingLevel[3];
  float spoofThreshold;
  bool spoofAtOrBelow;                      // else strictly below
  float liveThreshold;                      // live votes at or above it
  bool spoofBeforeWindowFull;               // a spoof verdict may come before the window is full
  bool hasVoteMode;                         // "FR:2DAS:Manager:VoteMode" accepted (window per mode)
  Orvi2DASVoteSetting voteModeSettings[3];  // modes 0 and 2; mode 1 is unused
  float voteModeThresholds[3];
  bool usesNDetectorLib;  // instances come through HVNDetectorLib
  bool finalizeReleasesPlugin;
  const char* listKeys[2];    // the score lists' property names
  const char* resultKeys[2];  // the per-instance result properties
  bool hasThresholdKeys;      // "SpoofingThreshold" / "LivenessThreshold"
  Confidence confidence;
  bool hasConfidencesGet;  // N's "Confidences" of the decided list
  bool hasTimeCost;
};

// Each member has a CreateInstance of its own.
class Orvi2DASPluginDetector : public Orvi2DASDetectorBase<Orvi2DASPluginDetector> {
 public:
  int32_t Reset(int32_t type) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                 int32_t* verdict) override;

  // The pre-check of Detect without changing anything: -4, -7, 8 (decided), 1 (too small),
  // 4 (pose) or 0.
  int32_t CheckDoingAntiSpoofing(const FR_2DASDetectConfig* config);
  // The verdict the collected scores give now (0, 1 or 2).
  int32_t GetVotingResult();
  // N's halves of it: 1 or 0, and 2 or 0.
  int32_t GetSpoofingNResult();
  int32_t GetLivenessNResult();

 protected:
  explicit Orvi2DASPluginDetector(const Orvi2DASPluginMembers& members);
  ~Orvi2DASPluginDetector() override;

 private:
  friend class Orvi2DASDetectorBase<Orvi2DASPluginDetector>;

  struct Instance {
    std::shared_ptr<IHVIpCam2DASDetector> plugin;
    bool pluginInitialised = false;
    HVIpCam2DASResult last{0, -1.0f};
  };

  std::string Key(const char* suffix) const;
  int32_t InitializeDetector(const FR_2DASDetectorConfig& config);
  int32_t CreateInstances(const FR_2DASDetectorConfig& config);
  int32_t PreCheck(const FR_2DASDetectConfig& config) const;
  int32_t RunPlugins(const FR_Image& image, const HVIpCam2DASFaceInput& input,
                     const HVIpCam2DASInitConfig& initConfig, HVIpCam2DASResult* results);
  int32_t Vote(const HVIpCam2DASResult* results);
  void ResetVotes();
  void ApplyVoteSetting();
  // The collected scores that list `list` holds.
  int32_t CollectedSlots(size_t list) const;
  int32_t SpoofVotesCollected() const;
  int32_t LiveVotesCollected() const;
  int32_t VerdictOfCollected() const;
  int32_t SetSecurityLevel(int32_t level);
  int32_t SetListProperty(size_t list, const void* value);
  int32_t GetDetectorProperty(const char* key, void* value, void* extra);
  int32_t SetDetectorProperty(const char* key, void* value);

  const Orvi2DASPluginMembers& members_;
  // Serialises the calls into the plug-in instances, which run outside mutex_.
  std::mutex pluginMutex_;

  bool initialised_ = false;
  // Instances are destroyed before the holders of their library.
  std::shared_ptr<PluginLibrary> library_;
  std::unique_ptr<HVNDetectorLib> nLibrary_;
  std::vector<Instance> instances_;
  int32_t pendingPluginLevel_ = -1;  // under pluginMutex_: sent after the lazy Initialize
  std::string appBundlePath_;
  std::string cacheFolder_;
  std::string appCachePath_;

  uint8_t hardwarePreference_ = 0;
  uint8_t profiling_ = 0;
  int32_t securityLevel_ = 0;
  int32_t securityLevelByVoting_ = 0;
  int32_t voteMode_ = 0;
  std::atomic<int64_t> timeCostMs_{0};

  Orvi2DASVoteSetting setting_;
  float spoofThreshold_;
  float liveThreshold_;
  std::vector<float> lists_[2];
  int32_t collected_ = 0;
  bool decided_ = false;
  int32_t decidedVerdict_ = 0;
  int32_t lastState_ = 0;
  float lastVotingScore_ = 0.0f;
};
