/*
 * Turns the scores of one or two plug-in instances into a verdict by counting votes over a window
 * of frames. Detect checks a frame and gathers the plug-in's input under mutex_, releases it while
 * RunPlugins works under pluginMutex_, then takes mutex_ again for Vote. Vote stores each usable
 * score at index collected_, and a full window freezes the verdict until ResetVotes.
 * CreateInstances only makes the plug-ins; their own Initialize waits for the first frame that
 * reaches RunPlugins. What differs between detectors is read from members_.
 */
#include "Orvi2DASPluginDetector.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <opencv2/core.hpp>

#include "LogMessage.h"
#include "Orvi2DASContract.h"
#include "hv_utility/time/stop_watch.h"

namespace {

// Doubles as the mark for "no vote": Vote drops a frame in which an instance reports exactly this
// value.
constexpr float kPluginNoScore = -1.0f;
// A client record that announces fewer bytes than these minimums is refused with -7 before its
// other fields are read.
constexpr uint32_t kFaceInfoMinSize = sizeof(FR_FaceInfo);
constexpr uint32_t kLandmarkMinSize = sizeof(FR_FaceLandmark);
// The pose is the last field the detectors read of FR_FaceAttribute.
constexpr uint32_t kAttributePoseEnd = offsetof(FR_FaceAttribute, roll) + sizeof(float);

// The plug-in's score, or -1 for a value that cannot vote.
float PluginDetectorVotingScore(const HVIpCam2DASResult& result) {
  // Comparisons with NaN are false, so a stored NaN would use up a window slot without counting
  // for either side.
  return std::isfinite(result.score) ? result.score : kPluginNoScore;
}

// Needs count <= list.size(). The sum runs in double to keep rounding small; 0.2, 0.4 and 0.6 give
// 0.4.
float PluginDetectorMean(const std::vector<float>& list, size_t count) {
  if (count == 0) return 0.0f;
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i) sum += list[i];
  return static_cast<float>(sum / static_cast<double>(count));
}

}  // namespace

// Keeps a reference to members, which must therefore outlive the detector. Voting starts with the
// setting of level 0.
Orvi2DASPluginDetector::Orvi2DASPluginDetector(const Orvi2DASPluginMembers& members)
    : members_(members),
      setting_(members.byVotingLevel[0]),
      spoofThreshold_(members.spoofThreshold),
      liveThreshold_(members.liveThreshold) {
  // No instances exist yet, so this only sizes the score lists to the window.
  ResetVotes();
}

// Finalize releases the plug-ins just for members that ask for it, so what is left goes here,
// instances before their library holders. Finalize has let go of the non-recursive pluginMutex_ by
// the time it is locked here.
Orvi2DASPluginDetector::~Orvi2DASPluginDetector() {
  Finalize();
  std::lock_guard<std::mutex> plugins(pluginMutex_);
  instances_.clear();
  nLibrary_.reset();
  library_.reset();
}

// The suffix brings its own colon: "FNN" with ":VoteCounts" gives "FR:2DAS:FNN:VoteCounts".
std::string Orvi2DASPluginDetector::Key(const char* suffix) const {
  return std::string("FR:2DAS:") + members_.shortName + suffix;
}

// Old votes are cleared even when the initialisation then fails.
int32_t Orvi2DASPluginDetector::InitializeDetector(const FR_2DASDetectorConfig& config) {
  ResetVotes();
  if (config.appBundlePath == nullptr || config.appBundlePath[0] == '\0') {
    ORVI_LOG(VERBOSE) << "no folder for the " << members_.shortName << " plug-in";
    return -9;
  }
  const int32_t result = CreateInstances(config);
  if (result != 0) return result;
  initialised_ = true;
  return 0;
}

// Builds everything in locals and moves it into the members at the end, so a failure leaves the
// earlier instances in place.
int32_t Orvi2DASPluginDetector::CreateInstances(const FR_2DASDetectorConfig& config) {
  std::shared_ptr<PluginLibrary> library;
  std::vector<Instance> instances(static_cast<size_t>(members_.instanceCount));
  // This branch fills instances[0] alone. A member with two instances needs usesNDetectorLib, or
  // the second slot stays empty and Detect answers -8.
  if (!members_.usesNDetectorLib) {
    HVIpCam2DASFactory factory = nullptr;
    if (PluginLibrary::OpenFactory(config.appBundlePath, members_.pluginFile,
                                   members_.factorySymbol, &library, &factory) != 0) {
      return -8;
    }
    IHVIpCam2DASDetector* made = nullptr;
    factory(&made);
    // A factory that yields null is not an error yet: the slot stays empty and Detect reports it.
    if (made != nullptr) instances[0].plugin = PluginLibrary::Adopt(made, library);
  }
  std::string cacheFolder;
  if (!MakePluginCacheFolder(config.appDataPath, &cacheFolder)) return -1;
  std::unique_ptr<HVNDetectorLib> nLibrary;
  if (members_.usesNDetectorLib) {
    nLibrary = std::make_unique<HVNDetectorLib>(config.appBundlePath);
    for (Instance& instance : instances) {
      if (!nLibrary->CreateInstance(&instance.plugin)) return -8;
    }
  }
  std::lock_guard<std::mutex> plugins(pluginMutex_);
  appBundlePath_ = config.appBundlePath;
  cacheFolder_ = cacheFolder;
  appCachePath_ = config.appCachePath != nullptr ? config.appCachePath : "";
  // The old instances are destroyed by this assignment, while the holders of their library still
  // exist. The new ones start with pluginInitialised false, so the next analysed frame initialises
  // them.
  instances_ = std::move(instances);
  nLibrary_ = std::move(nLibrary);
  library_ = std::move(library);
  return 0;
}

// The type is ignored. Clearing can allocate when a list has to grow to the window, hence the -2.
int32_t Orvi2DASPluginDetector::Reset(int32_t /*type*/) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    ResetVotes();
  } catch (const std::bad_alloc&) {
    return -2;
  }
  return 0;
}

int32_t Orvi2DASPluginDetector::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  initialised_ = false;
  try {
    ResetVotes();
  } catch (const std::bad_alloc&) {
    // The lists keep their old length; the count of 0 keeps them out of every vote.
  }
  // Otherwise the plug-ins stay until the destructor runs or CreateInstances replaces them.
  if (members_.finalizeReleasesPlugin) {
    // Lock order is mutex_ first, then pluginMutex_. RunPlugins holds only the second, so this
    // waits for a running frame to finish.
    std::lock_guard<std::mutex> plugins(pluginMutex_);
    instances_.clear();
    nLibrary_.reset();
    library_.reset();
  }
  return 0;
}

// Must follow each change of setting_, because it gives the lists the length of the window. The
// counters are set before the assignments that may throw. With one instance lists_[1] stays empty.
void Orvi2DASPluginDetector::ResetVotes() {
  collected_ = 0;
  decided_ = false;
  decidedVerdict_ = 0;
  lastState_ = 0;
  lastVotingScore_ = 0.0f;
  for (Instance& instance : instances_) instance.last = {0, kPluginNoScore};
  for (int32_t i = 0; i < members_.instanceCount; ++i) {
    lists_[i].assign(static_cast<size_t>(setting_.window), 0.0f);
  }
}

// Levels index a table of three, so a level outside 0..2 changes nothing. With vote modes the mode
// picks the setting and the level only has to be valid; a mode other than 0 or 2 keeps the setting
// but still clears the votes.
void Orvi2DASPluginDetector::ApplyVoteSetting() {
  const int32_t level = securityLevelByVoting_;
  const bool levelKnown = level >= 0 && level <= 2;
  if (members_.hasVoteMode) {
    if (voteMode_ == 0 || voteMode_ == 2) {
      if (!levelKnown) return;
      setting_ = members_.voteModeSettings[voteMode_];
    }
    ResetVotes();
    return;
  }
  if (!levelKnown) return;
  setting_ = members_.byVotingLevel[level];
  ResetVotes();
}

// Negative answers are argument errors, positive ones are reasons to skip the frame, and 0 lets it
// through. A decided window answers first, before the face record is looked at.
int32_t Orvi2DASPluginDetector::PreCheck(const FR_2DASDetectConfig& config) const {
  if (decided_) return FR_2DAS_FRAME_WINDOW_DECIDED;
  const FR_FaceInfo* face = config.faceInfo;
  if (face == nullptr) return -4;
  if (face->size < kFaceInfoMinSize) return -7;
  // With left 100 and right 180 the width is 80, which a minFaceWidth of 90 rejects.
  const int32_t width = face->right - face->left;
  const int32_t height = face->bottom - face->top;
  if (width < members_.minFaceWidth ||
      (members_.minFaceHeight > 0 && height < members_.minFaceHeight)) {
    return FR_2DAS_FRAME_FACE_TOO_SMALL;
  }
  // The bounds are inclusive and pitch has no upper one: yaw 30 with pitch 45 passes, pitch -20.5
  // does not.
  if (members_.checksPose) {
    const FR_FaceAttribute* pose = config.faceAttribute;
    if (pose == nullptr) return -4;
    if (pose->size < kAttributePoseEnd) return -7;
    // Written so that a non-finite angle counts as out of range.
    if (!(pose->yaw <= 30.0f && pose->yaw >= -30.0f && pose->pitch >= -20.0f)) {
      return FR_2DAS_FRAME_POSE_OUT_OF_RANGE;
    }
  }
  return FR_2DAS_FRAME_ANALYSED;
}

int32_t Orvi2DASPluginDetector::CheckDoingAntiSpoofing(const FR_2DASDetectConfig* config) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Has to come first, since PreCheck takes the record by reference.
  const int32_t checked = Orvi2DAS::CheckDetectRecord(config);
  if (checked != 0) return checked;
  return PreCheck(*config);
}

int32_t Orvi2DASPluginDetector::Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                                       int32_t* verdict) {
  try {
    // These locals live outside the locked block because RunPlugins reads them after mutex_ is
    // released; input points at landmark and face.
    cv::Mat bgr;
    FR_Image pluginImage{};
    FR_FaceLandmark landmark{};
    FR_FaceInfo face{};
    HVIpCam2DASFaceInput input{};
    HVIpCam2DASInitConfig initConfig{};
    {
      // Held only for checks and copies, so calls that need just mutex_ are not held up by a slow
      // plug-in.
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      const int32_t checked = Orvi2DAS::CheckDetectArgs(initialised_, config, image);
      if (checked != 0) return checked;
      if (verdict == nullptr) return -4;
      // The list is empty before a successful initialisation and after a releasing Finalize; a
      // single slot is empty when the factory gave nothing.
      const bool missing = instances_.empty() ||
                           std::any_of(instances_.begin(), instances_.end(),
                                       [](const Instance& instance) { return !instance.plugin; });
      if (missing) {
        ORVI_2DAS_LOG_FAILURE(-8);
        return -8;
      }
      // An image that cannot be copied fails the call here even if the window is decided or the
      // face is too small. The verdict is written first, so it is set on that failure too.
      if (members_.bgrCopyBeforeDecision) {
        *verdict = decidedVerdict_;
        const int32_t copied = Orvi2DAS::MakeBgrCopy(*image, &bgr);
        if (copied != 0) {
          ORVI_2DAS_LOG_FAILURE(copied);
          return copied;
        }
      }
      const int32_t state = PreCheck(*config);
      // An argument error leaves lastState_ as it was.
      if (state < 0) return state;
      if (state != FR_2DAS_FRAME_ANALYSED) {
        // A skip still returns 0, so the client can tell it from an analysed frame only by reading
        // the "::Status" property. Before the window is decided the verdict of a skipped frame is
        // 0.
        lastState_ = state;
        *verdict = decidedVerdict_;
        return 0;
      }
      if (!members_.bgrCopyBeforeDecision) {
        // The client's image goes on unchanged or as a copy; either way it is checked here.
        const int32_t prepared = members_.givesBgrCopy ? Orvi2DAS::MakeBgrCopy(*image, &bgr)
                                                       : Orvi2DAS::CheckPixels(*image);
        if (prepared != 0) {
          ORVI_2DAS_LOG_FAILURE(prepared);
          return prepared;
        }
      }
      lastState_ = state;
      pluginImage = members_.givesBgrCopy ? Orvi2DAS::DescribeBgr(bgr) : *image;

      const FR_FaceLandmark* points = config->faceLandmark;
      const FR_FaceAttribute* pose = config->faceAttribute;
      // Needed by each member, even one that does not check the pose, because the angles go into
      // the plug-in's input.
      if (points == nullptr || pose == nullptr) return -4;
      if (points->size < kLandmarkMinSize || pose->size < kAttributePoseEnd) return -7;
      landmark.size = sizeof(FR_FaceLandmark);
      // Capped so that the copy fits the local array; points beyond the cap are dropped.
      landmark.pointCount = std::min(points->pointCount, FR_MAX_LANDMARK_POINTS);
      std::copy_n(points->points, landmark.pointCount, landmark.points);
      face = *config->faceInfo;
      // The client's record may announce a larger size than was copied, so the copy states its
      // own.
      face.size = sizeof(FR_FaceInfo);
      face.validFlags = 0;
      input.size = sizeof(HVIpCam2DASFaceInput);
      input.landmark = &landmark;
      input.yaw = pose->yaw;
      input.pitch = pose->pitch;
      input.roll = pose->roll;
      input.faceInfo = &face;
      input.judge = 1;

      initConfig.size = sizeof(HVIpCam2DASInitConfig);
      initConfig.appBundlePath = appBundlePath_.c_str();
      initConfig.cacheFolder = cacheFolder_.c_str();
      initConfig.appCachePath = appCachePath_.c_str();
      initConfig.hardwarePreference = hardwarePreference_;
      initConfig.modelConfiguration = members_.modelConfiguration;
    }
    // Preset to -1, so an instance that leaves its result untouched casts no vote. The array also
    // limits a member to two instances.
    HVIpCam2DASResult results[2] = {{0, kPluginNoScore}, {0, kPluginNoScore}};
    const int32_t ran = RunPlugins(pluginImage, input, initConfig, results);
    // A failed run never reaches Vote, so the frame takes no slot in the window.
    if (ran != 0) {
      ORVI_2DAS_LOG_FAILURE(ran);
      return ran;
    }
    // Another thread may have finished or reset the window while the plug-ins ran; Vote therefore
    // looks at decided_ again.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    *verdict = Vote(results);
    return 0;
  } catch (const std::bad_alloc&) {
    ORVI_2DAS_LOG_FAILURE(-2);
    return -2;
  } catch (const cv::Exception&) {
    ORVI_2DAS_LOG_FAILURE(-1);
    return -1;
  } catch (...) {
    // A plug-in that throws fails the frame, never the client.
    ORVI_2DAS_LOG_FAILURE(-1);
    return -1;
  }
}

// Runs the instances in order and stops at the first failure: -8 when one is absent or does not
// initialise, else the plug-in's own negative code.
int32_t Orvi2DASPluginDetector::RunPlugins(const FR_Image& image, const HVIpCam2DASFaceInput& input,
                                           const HVIpCam2DASInitConfig& initConfig,
                                           HVIpCam2DASResult* results) {
  std::lock_guard<std::mutex> plugins(pluginMutex_);
  // If Finalize has emptied the list since Detect checked it, the loop does nothing and the preset
  // -1 results make Vote drop the frame.
  for (size_t i = 0; i < instances_.size(); ++i) {
    Instance& instance = instances_[i];
    if (!instance.plugin) return -8;
    // The flag is set only after success, so a failed Initialize is tried again on the next frame.
    // Each instance gets its own copy of the record because the role name differs.
    if (!instance.pluginInitialised) {
      HVIpCam2DASInitConfig record = initConfig;
      record.roleName = members_.roles[i];
      if (instance.plugin->Initialize(&record) < 0) {
        ORVI_LOG(VERBOSE) << "the " << members_.shortName << " plug-in did not initialise";
        return -8;
      }
      instance.pluginInitialised = true;
      // Delivers the level that SetSecurityLevel had to keep back, to the first instance only.
      // Resetting it to -1 makes sure it is sent once.
      if (i == 0 && pendingPluginLevel_ >= 0) {
        int32_t level = pendingPluginLevel_;
        pendingPluginLevel_ = -1;
        instance.plugin->SetProperty("FR:2DAS:securityLevel", &level, nullptr);
      }
    }
    hv_utility::StopWatch watch;
    const int32_t detected = instance.plugin->Detect(&image, &input, &results[i], 1);
    // With two instances the time of the last one run remains. It is atomic because it is written
    // under pluginMutex_ but read under mutex_.
    timeCostMs_ = watch.TimeInMilliseconds();
    if (detected < 0) return detected;
  }
  return 0;
}

int32_t Orvi2DASPluginDetector::Vote(const HVIpCam2DASResult* results) {
  // Kept even for frames that cast no vote, since the result properties report the latest raw
  // answer.
  for (size_t i = 0; i < instances_.size(); ++i) instances_[i].last = results[i];
  if (decided_) return decidedVerdict_;
  float scores[2] = {0.0f, 0.0f};
  // Both scores are checked before either is stored, so slot k of the two lists belongs to the
  // same frame. With 0.9 and NaN neither is kept and collected_ stands still.
  for (int32_t i = 0; i < members_.instanceCount; ++i) {
    scores[i] = PluginDetectorVotingScore(results[i]);
    if (scores[i] == kPluginNoScore) return decidedVerdict_;
  }
  for (int32_t i = 0; i < members_.instanceCount; ++i) {
    // The "VoteCounts" property can set collected_ to the window size. In a window of 5 that makes
    // the index 5, so the next score is not stored but the count still moves on and decides.
    if (collected_ >= 0 && static_cast<size_t>(collected_) < lists_[i].size()) {
      lists_[i][collected_] = scores[i];
    }
  }
  ++collected_;
  lastVotingScore_ = scores[0];
  const int32_t verdict = VerdictOfCollected();
  // Only a full window freezes the verdict. An early spoof verdict is returned, yet later frames
  // go on voting.
  if (collected_ >= setting_.window) {
    decided_ = true;
    decidedVerdict_ = verdict;
  }
  return verdict;
}

// Looks at collected slots only; the zeros that fill the rest would count as spoof for any
// positive threshold. With threshold 0.5, the scores 0.2, 0.7 and 0.5 give one vote, or two with
// spoofAtOrBelow.
int32_t Orvi2DASPluginDetector::SpoofVotesCollected() const {
  const int32_t count = CollectedSlots(0);
  int32_t votes = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float score = lists_[0][i];
    if (members_.spoofAtOrBelow ? score <= spoofThreshold_ : score < spoofThreshold_) ++votes;
  }
  return votes;
}

// Reads the second list, which a one-instance member leaves empty, so the result is then 0.
int32_t Orvi2DASPluginDetector::LiveVotesCollected() const {
  const int32_t count = CollectedSlots(1);
  int32_t votes = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (lists_[1][i] >= liveThreshold_) ++votes;
  }
  return votes;
}

// Bounds the loops over a list: with 6 collected, a window of 5 and 5 slots it gives 5.
int32_t Orvi2DASPluginDetector::CollectedSlots(size_t list) const {
  const int32_t slots = static_cast<int32_t>(lists_[list].size());
  return std::max(0, std::min({collected_, setting_.window, slots}));
}

// Spoof is tested last and so overrides live when both reach their vote counts. A full window
// without enough spoof votes means live for one instance, while two instances also need enough
// live votes and otherwise give none.
int32_t Orvi2DASPluginDetector::VerdictOfCollected() const {
  const bool full = collected_ >= setting_.window;
  int32_t verdict = FR_2DAS_VERDICT_NONE;
  if (full) {
    const bool live = members_.instanceCount < 2 || LiveVotesCollected() >= setting_.liveVotes;
    verdict = live ? FR_2DAS_VERDICT_LIVE : FR_2DAS_VERDICT_NONE;
  }
  if ((full || members_.spoofBeforeWindowFull) && SpoofVotesCollected() >= setting_.spoofVotes) {
    verdict = FR_2DAS_VERDICT_SPOOF;
  }
  return verdict;
}

int32_t Orvi2DASPluginDetector::GetVotingResult() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Counted afresh from the lists, so scores set through SetProperty after the decision change
  // this answer but not decidedVerdict_.
  return VerdictOfCollected();
}

int32_t Orvi2DASPluginDetector::GetSpoofingNResult() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Does not wait for a full window, whatever spoofBeforeWindowFull says.
  return SpoofVotesCollected() >= setting_.spoofVotes ? FR_2DAS_VERDICT_SPOOF
                                                      : FR_2DAS_VERDICT_NONE;
}

int32_t Orvi2DASPluginDetector::GetLivenessNResult() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A member without live votes has liveVotes 0, and 0 >= 0 would otherwise read as live.
  if (members_.instanceCount < 2) return FR_2DAS_VERDICT_NONE;
  return LiveVotesCollected() >= setting_.liveVotes ? FR_2DAS_VERDICT_LIVE : FR_2DAS_VERDICT_NONE;
}

int32_t Orvi2DASPluginDetector::SetSecurityLevel(int32_t level) {
  securityLevel_ = Orvi2DAS::NormalizeSecurityLevel(level);
  std::lock_guard<std::mutex> plugins(pluginMutex_);
  // The plug-in takes the level only after its Initialize, so until then the newest one is kept
  // and success is reported.
  if (instances_.empty() || !instances_[0].plugin || !instances_[0].pluginInitialised) {
    pendingPluginLevel_ = securityLevel_;
    return 0;
  }
  // A copy, because SetProperty takes a writable pointer and securityLevel_ must keep its value.
  int32_t forwarded = securityLevel_;
  const int32_t result =
      instances_[0].plugin->SetProperty("FR:2DAS:securityLevel", &forwarded, nullptr);
  return result < 0 ? result : 0;
}

// The client must supply as many floats as the window has slots. collected_ is untouched, so
// restoring a saved state also takes "VoteCounts".
int32_t Orvi2DASPluginDetector::SetListProperty(size_t list, const void* value) {
  const float* scores = static_cast<const float*>(value);
  std::copy_n(scores, lists_[list].size(), lists_[list].begin());
  return 0;
}

int32_t Orvi2DASPluginDetector::SetProperty(const char* key, void* value, void* /*extra*/) {
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Building the key strings and resizing the lists can both run out of memory.
  try {
    return SetDetectorProperty(key, value);
  } catch (const std::bad_alloc&) {
    return -2;
  }
}

int32_t Orvi2DASPluginDetector::SetDetectorProperty(const char* key, void* value) {
  using Orvi2DAS::KeyIs;
  // Every key but the byte keys takes an int, a float or a float list.
  const auto number = [value] { return *static_cast<const int32_t*>(value); };
  if (KeyIs(key, "FR:2DAS:securityLevel")) return SetSecurityLevel(number());
  if (KeyIs(key, "FR:2DAS:securityLevelByVoting")) {
    securityLevelByVoting_ = number();
    ApplyVoteSetting();
    return 0;
  }
  if (members_.hasVoteMode && KeyIs(key, "FR:2DAS:Manager:VoteMode")) {
    voteMode_ = number();
    ApplyVoteSetting();
    // Overwrites a threshold set earlier through "SpoofingThreshold"; a mode other than 0 or 2
    // keeps it.
    if (voteMode_ == 0 || voteMode_ == 2) spoofThreshold_ = members_.voteModeThresholds[voteMode_];
    ResetVotes();
    return 0;
  }
  if (KeyIs(key, "Profiling")) {
    profiling_ = *static_cast<const uint8_t*>(value);
    return 0;
  }
  if (Key(":HardwarePreference") == key) {
    hardwarePreference_ = *static_cast<const uint8_t*>(value);
    return 0;
  }
  if (Key(":VoteCounts") == key) {
    const int32_t count = number();
    // The upper bound keeps the count within the window. Setting it decides nothing by itself: the
    // verdict is frozen by the next frame that votes.
    if (count < 0 || count > setting_.window) return -4;
    collected_ = count;
    return 0;
  }
  for (int32_t i = 0; i < members_.instanceCount; ++i) {
    if (Key(members_.listKeys[i]) == key) return SetListProperty(static_cast<size_t>(i), value);
  }
  // The lists hold scores, not votes, so a new threshold also applies to frames already collected.
  if (members_.hasThresholdKeys) {
    const float threshold = *static_cast<const float*>(value);
    if (Key(":SpoofingThreshold") == key) {
      spoofThreshold_ = threshold;
      return 0;
    }
    if (Key(":LivenessThreshold") == key) {
      liveThreshold_ = threshold;
      return 0;
    }
  }
  return -4;
}

int32_t Orvi2DASPluginDetector::GetProperty(const char* key, void* value, void* extra) {
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    return GetDetectorProperty(key, value, extra);
  } catch (const std::bad_alloc&) {
    return -2;
  }
}

int32_t Orvi2DASPluginDetector::GetDetectorProperty(const char* key, void* value, void* extra) {
  const size_t window = static_cast<size_t>(setting_.window);
  if (Key(":VoteCounts") == key) {
    // The client's buffer must hold two int32 values: frames collected, then spoof votes.
    int32_t* counts = static_cast<int32_t*>(value);
    counts[0] = collected_;
    if (members_.instanceCount < 2) {
      counts[1] = SpoofVotesCollected();
    } else {
      // With two instances the whole list is searched, and 0.0 is taken for an unfilled slot.
      counts[1] = static_cast<int32_t>(
          std::count_if(lists_[0].begin(), lists_[0].end(),
                        [this](float score) { return score != 0.0f && score <= spoofThreshold_; }));
    }
    return 0;
  }
  for (int32_t i = 0; i < members_.instanceCount; ++i) {
    if (Key(members_.listKeys[i]) == key) {
      // Writes the whole window, with zeros in the slots not yet collected.
      std::copy(lists_[i].begin(), lists_[i].end(), static_cast<float*>(value));
      return 0;
    }
    if (Key(members_.resultKeys[i]) == key) {
      // This property has two outputs: the flag goes to value and the score to extra.
      if (extra == nullptr) return -4;
      const HVIpCam2DASResult last = i < static_cast<int32_t>(instances_.size())
                                         ? instances_[i].last
                                         : HVIpCam2DASResult{0, kPluginNoScore};
      *static_cast<uint8_t*>(value) = last.flag;
      *static_cast<float*>(extra) = last.score;
      return 0;
    }
  }
  if (Key(":Confidence") == key) {
    float* confidence = static_cast<float*>(value);
    switch (members_.confidence) {
      case Orvi2DASPluginMembers::Confidence::kLastVotingScore:
        *confidence = lastVotingScore_;
        break;
      // Rests on the frozen verdict, so it is 0 until the window is decided.
      case Orvi2DASPluginMembers::Confidence::kDecidedListMean:
        *confidence = decidedVerdict_ == FR_2DAS_VERDICT_SPOOF
                          ? PluginDetectorMean(lists_[0], lists_[0].size())
                      : decidedVerdict_ == FR_2DAS_VERDICT_LIVE
                          ? PluginDetectorMean(lists_[1], lists_[1].size())
                          : 0.0f;
        break;
      // Averages just the slots filled so far and answers 0.5 while there are none.
      case Orvi2DASPluginMembers::Confidence::kCollectedMean: {
        const size_t count = static_cast<size_t>(CollectedSlots(0));
        *confidence = count == 0 ? 0.5f : PluginDetectorMean(lists_[0], count);
        break;
      }
    }
    return 0;
  }
  if (members_.hasConfidencesGet && Key(":Confidences") == key) {
    // The copies below rely on both lists having exactly the window's length.
    if (lists_[0].size() != window || lists_[1].size() != window) return -1;
    float* out = static_cast<float*>(value);
    if (decidedVerdict_ == FR_2DAS_VERDICT_SPOOF) {
      std::copy(lists_[0].begin(), lists_[0].end(), out);
    } else if (decidedVerdict_ == FR_2DAS_VERDICT_LIVE) {
      std::copy(lists_[1].begin(), lists_[1].end(), out);
    } else {
      // Without a decision the client still gets a full window of values, all zero.
      std::fill_n(out, window, 0.0f);
    }
    return 0;
  }
  if (Key(":MaxDetectCount") == key) {
    *static_cast<int32_t*>(value) = setting_.window;
    return 0;
  }
  if (Key("::Status") == key) {
    *static_cast<int32_t*>(value) = lastState_;
    return 0;
  }
  if (members_.hasTimeCost && Key(":TimeCost") == key) {
    *static_cast<int32_t*>(value) = static_cast<int32_t>(timeCostMs_.load());
    return 0;
  }
  return -4;
}
