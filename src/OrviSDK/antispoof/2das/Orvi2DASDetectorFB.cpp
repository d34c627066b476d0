/*
 * Collects one confidence per analysed frame from the plug-in and votes over a fixed window of
 * them. Detect checks its arguments, FrameState decides whether the frame is worth analysing,
 * DetectFrame calls the plug-in, and Vote stores the confidence and asks VerdictOfWindow. Once the
 * window is full its verdict is kept and later frames get it without a plug-in call, until the
 * votes are reset. The list of confidences has to be as long as the window, so a changed window
 * goes through ResetVotes. One recursive mutex guards this state, as the public methods call one
 * another.
 */
#include "Orvi2DASDetectorFB.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Orvi2DASContract.h"

namespace {

constexpr const char* kFbPluginFile = "./libHVFBGDetector.so";
constexpr const char* kFbFactory = "HVIpCam2DASCreateInstance";
// The plug-in's record is 40 bytes: the 48-byte layout up to the hardware byte, with the data
// folder where the others put their cache folder.
constexpr uint32_t kFbInitRecordSize = 40;
constexpr float kFbNoScore = -1.0f;
// Strictly below: a confidence of exactly 0.5 is no spoof vote.
constexpr float kFbSpoofBelow = 0.5f;
// The attribute record needs to reach only to the end of roll, so a caller's shorter record is
// accepted as long as the three angles are in it.
constexpr uint32_t kFbPoseEnd = offsetof(FR_FaceAttribute, roll) + sizeof(float);

struct FbVoteSetting {
  int32_t window;
  int32_t spoofVotes;
};
// Indexed by the voting level, 0 to 2; {8, 3} means three spoof votes within eight frames.
constexpr FbVoteSetting kFbByVotingLevel[3] = {{8, 2}, {8, 3}, {8, 2}};

const char* FbText(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

Orvi2DASDetectorFB::Orvi2DASDetectorFB() { ResetVotes(); }

Orvi2DASDetectorFB::~Orvi2DASDetectorFB() {
  // Finalize keeps the plug-in loaded, so it is let go of here, the object before the library that
  // holds its code.
  Finalize();
  plugin_.reset();
  library_.reset();
}

int32_t Orvi2DASDetectorFB::InitializeDetector(const FR_2DASDetectorConfig& config) {
  try {
    return StartPlugin(config);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // A plug-in that throws while starting leaves the detector uninitialised.
    return -8;
  }
}

int32_t Orvi2DASDetectorFB::StartPlugin(const FR_2DASDetectorConfig& config) {
  ResetVotes();
  // The plug-in comes from the bundle folder only: no folder opens nothing (-9).
  std::shared_ptr<PluginLibrary> library;
  HVIpCam2DASFactory factory = nullptr;
  const int32_t opened = PluginLibrary::OpenFactory(config.appBundlePath, kFbPluginFile, kFbFactory,
                                                    &library, &factory);
  if (opened != 0) return opened;
  IHVIpCam2DASDetector* made = nullptr;
  // A factory that makes nothing does not fail the start: the detector counts as initialised and
  // Detect answers -8 for want of a plug-in.
  factory(&made);
  std::shared_ptr<IHVIpCam2DASDetector> plugin;
  if (made != nullptr) plugin = PluginLibrary::Adopt(made, library);
  if (plugin) {
    // Sent in a zeroed block of the longer layout, so a plug-in that reads past the record's
    // size reads zeros, never the stack.
    HVIpCam2DASInitConfig init{};
    init.size = kFbInitRecordSize;
    init.appBundlePath = config.appBundlePath;
    init.cacheFolder = FbText(config.appDataPath);
    init.appCachePath = FbText(config.appCachePath);
    // The preference is handed over only here, so a value set later takes effect at the next
    // start.
    init.hardwarePreference = hardwarePreference_;
    if (plugin->Initialize(&init) < 0) {
      ORVI_LOG(VERBOSE) << "the FB plug-in did not initialise";
      return -8;
    }
  }
  // Reached only after the plug-in has initialised, so a failed start leaves the earlier plug-in,
  // library and flag untouched.
  plugin_ = std::move(plugin);
  library_ = std::move(library);
  initialised_ = true;
  return 0;
}

void Orvi2DASDetectorFB::ResetVotes() {
  // The count drops to 0 before the list is refilled, because assign may throw and old entries
  // must not be counted then.
  collected_ = 0;
  confidences_.assign(static_cast<size_t>(window_), 0.0f);
  decided_ = false;
  frameState_ = FR_2DAS_FRAME_ANALYSED;
  decidedVerdict_ = FR_2DAS_VERDICT_NONE;
  lastConfidence_ = 0.0f;
  lastFlag_ = 0;
  lastScore_ = kFbNoScore;
}

int32_t Orvi2DASDetectorFB::Reset(int32_t /*type*/) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    ResetVotes();
  } catch (const std::bad_alloc&) {
    return -2;
  }
  return 0;
}

int32_t Orvi2DASDetectorFB::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    ResetVotes();
  } catch (const std::bad_alloc&) {
    // The list keeps its old length; the count of 0 keeps it out of every vote.
  }
  initialised_ = false;
  return 0;
}

int32_t Orvi2DASDetectorFB::UpdateSecurityLevelByVoting() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A level outside 0 to 2 keeps the present window and votes, and the answer 0 says that nothing
  // was applied.
  if (votingLevel_ < 0 || votingLevel_ > 2) return 0;
  window_ = kFbByVotingLevel[votingLevel_].window;
  spoofVotesNeeded_ = kFbByVotingLevel[votingLevel_].spoofVotes;
  // The votes so far are dropped, since they belong to the old window and the list needs the new
  // length.
  ResetVotes();
  return 1;
}

float Orvi2DASDetectorFB::CalculateScoreToConfidence(float score) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const double s = score;
  double confidence = 0.0;
  // A higher score means a lower confidence, along two straight pieces that meet at 0.15 with 0.5.
  // A score of 0.10 gives 0.75 and one of 0.20 gives 0.25, a spoof vote; 0.05 and less give 1,
  // 0.25 and more give 0.
  if (s <= 0.15) {
    confidence = 0.5 + 0.5 * (0.15 - s) / (0.15 - 0.05);
    if (confidence >= 1.0) confidence = 1.0;
  } else {
    confidence = 0.5 - 0.5 * (s - 0.15) / (0.25 - 0.15);
    // Written so that a score that is no number gives 0 as well.
    if (!(confidence > 0.0)) confidence = 0.0;
  }
  lastConfidence_ = static_cast<float>(confidence);
  return lastConfidence_;
}

int32_t Orvi2DASDetectorFB::SpoofVotes() const {
  // Only the collected entries are counted: the unused ones hold 0.0, which would pass for spoof
  // votes.
  const size_t counted = std::min(static_cast<size_t>(std::max(collected_, 0)),
                                  confidences_.size());
  return static_cast<int32_t>(std::count_if(confidences_.begin(),
                                            confidences_.begin() + counted,
                                            [](float c) { return c < kFbSpoofBelow; }));
}

int32_t Orvi2DASDetectorFB::VerdictOfWindow() const {
  // The list is shorter than the window when enlarging it ran out of memory after window_ had
  // changed; no verdict is given then.
  if (confidences_.size() < static_cast<size_t>(window_)) return FR_2DAS_VERDICT_NONE;
  // Spoof needs no full window, live does: with {8, 2} two spoof votes in the first two frames
  // give spoof at once, while live waits for the eighth vote.
  if (SpoofVotes() >= spoofVotesNeeded_) return FR_2DAS_VERDICT_SPOOF;
  return collected_ >= window_ ? FR_2DAS_VERDICT_LIVE : FR_2DAS_VERDICT_NONE;
}

int32_t Orvi2DASDetectorFB::GetVotingResult() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return VerdictOfWindow();
}

int32_t Orvi2DASDetectorFB::FrameState(const FR_2DASDetectConfig& config) const {
  // Asked first, so that after the decision a frame is answered even without a face record.
  if (decided_) return FR_2DAS_FRAME_WINDOW_DECIDED;
  const FR_FaceInfo* face = config.faceInfo;
  if (face == nullptr) return -4;
  if (face->size < sizeof(FR_FaceInfo)) return -7;
  // One side below its minimum is enough to skip the frame. States are not negative, which lets
  // callers tell them from the error codes above.
  if (face->right - face->left < minFaceWidth_ || face->bottom - face->top < minFaceHeight_) {
    return FR_2DAS_FRAME_FACE_TOO_SMALL;
  }
  return FR_2DAS_FRAME_ANALYSED;
}

int32_t Orvi2DASDetectorFB::CheckDoingAntiSpoofing(const FR_2DASDetectConfig* config) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const int32_t checked = Orvi2DAS::CheckDetectRecord(config);
  if (checked != 0) return checked;
  // Only asks: neither the votes nor the stored frame state change.
  return FrameState(*config);
}

int32_t Orvi2DASDetectorFB::Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                                   int32_t* verdict) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const int32_t checked = Orvi2DAS::CheckDetectArgs(initialised_, config, image);
  if (checked != 0) return checked;
  if (!plugin_) {
    ORVI_2DAS_LOG_FAILURE(-8);
    return -8;
  }
  if (verdict == nullptr) return -4;
  int32_t result = -1;
  try {
    result = DetectFrame(*config, *image, verdict);
  } catch (const std::bad_alloc&) {
    result = -2;
  } catch (...) {
    // A plug-in that throws fails the frame, never the client; the votes stay as they were.
    result = -1;
  }
  if (result < 0) ORVI_2DAS_LOG_FAILURE(result);
  return result;
}

int32_t Orvi2DASDetectorFB::DetectFrame(const FR_2DASDetectConfig& config, const FR_Image& image,
                                        int32_t* verdict) {
  const int32_t state = FrameState(config);
  if (state < 0) return state;
  // A skipped frame succeeds with the kept verdict: the final one after the decision, none for a
  // small face before it.
  if (state != FR_2DAS_FRAME_ANALYSED) {
    frameState_ = state;
    *verdict = decidedVerdict_;
    return 0;
  }
  const FR_FaceLandmark* points = config.faceLandmark;
  const FR_FaceAttribute* pose = config.faceAttribute;
  if (points == nullptr || pose == nullptr) return -4;
  if (points->size < sizeof(FR_FaceLandmark) || pose->size < kFbPoseEnd) return -7;
  if (const int32_t checked = Orvi2DAS::CheckPixels(image); checked != 0) return checked;
  frameState_ = FR_2DAS_FRAME_ANALYSED;

  FR_FaceLandmark landmark{};
  landmark.size = sizeof(FR_FaceLandmark);
  // Capped at the array's size, so a too large count from the caller cannot make the copy run past
  // the local record.
  landmark.pointCount = std::min(points->pointCount, FR_MAX_LANDMARK_POINTS);
  std::copy_n(points->points, landmark.pointCount, landmark.points);
  FR_FaceInfo face = *config.faceInfo;
  face.size = sizeof(FR_FaceInfo);
  face.validFlags = 0;
  HVIpCam2DASFaceInput input{};
  input.size = sizeof(HVIpCam2DASFaceInput);
  input.landmark = &landmark;
  input.yaw = pose->yaw;
  input.pitch = pose->pitch;
  input.roll = pose->roll;
  input.faceInfo = &face;
  input.judge = 1;
  // Preset to no score, so a plug-in that succeeds without filling the result casts no vote.
  HVIpCam2DASResult result{0, kFbNoScore};
  const int32_t detected = plugin_->Detect(&image, &input, &result, 1);
  if (detected < 0) return detected;
  Vote(result, verdict);
  return 0;
}

void Orvi2DASDetectorFB::Vote(const HVIpCam2DASResult& result, int32_t* verdict) {
  // Kept before the vote is decided on, so DetectResult shows the plug-in's raw answer also for a
  // frame that casts none.
  lastFlag_ = result.flag;
  lastScore_ = result.score;
  // A score that is no number casts no vote, as none does.
  if (result.score == kFbNoScore || !std::isfinite(result.score) || decided_) return;
  // A count set to the full window through VoteCounts leaves no free slot: the new score is not
  // stored, and the list as it stands decides.
  if (collected_ >= 0 && static_cast<size_t>(collected_) < confidences_.size()) {
    confidences_[static_cast<size_t>(collected_)] = CalculateScoreToConfidence(result.score);
  }
  ++collected_;
  *verdict = VerdictOfWindow();
  // The window closes with the verdict just given. With {8, 3} and spoof votes in frames 2, 5 and
  // 6, spoof is reported from frame 6 and fixed at frame 8.
  if (collected_ >= window_) {
    decided_ = true;
    decidedVerdict_ = *verdict;
  }
}

int32_t Orvi2DASDetectorFB::SetProperty(const char* key, void* value, void* /*extra*/) {
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    return SetDetectorProperty(key, value);
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (...) {
    // The plug-in's answer to a setting that it throws on.
    return -1;
  }
}

int32_t Orvi2DASDetectorFB::SetDetectorProperty(const char* key, void* value) {
  using Orvi2DAS::KeyIs;
  // Read only for the keys that take an int: the hardware preference is a single byte.
  const auto number = [value] { return *static_cast<const int32_t*>(value); };
  if (KeyIs(key, "FR:2DAS:securityLevel")) {
    securityLevel_ = Orvi2DAS::NormalizeSecurityLevel(number());
    // Without a plug-in yet the level is only kept.
    if (!plugin_) return 0;
    // The plug-in takes a pointer it could write through, so it gets a copy and the stored level
    // stays as it is.
    int32_t forwarded = securityLevel_;
    const int32_t answer = plugin_->SetProperty("FR:2DAS:securityLevel", &forwarded, nullptr);
    return answer < 0 ? answer : 0;
  }
  if (KeyIs(key, "FR:2DAS:securityLevelByVoting")) {
    votingLevel_ = number();
    // This clears the votes for a valid level, so VoteCounts and Confidences have to be set after
    // it.
    UpdateSecurityLevelByVoting();
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:FB:HardwarePreference")) {
    hardwarePreference_ = *static_cast<const uint8_t*>(value);
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:FB:BackgroundImage")) {
    // Nothing could take the image before the plug-in is there.
    if (!plugin_) return -8;
    const int32_t answer = plugin_->SetProperty("FR:2DAS:FR:backgroundImage", value, nullptr);
    return answer < 0 ? answer : 0;
  }
  if (KeyIs(key, "FR:2DAS:FB:VoteCounts")) {
    const int32_t count = number();
    // The count bounds every walk over the list, so it never goes past the window.
    if (count < 0 || count > window_) return -4;
    collected_ = count;
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:FB:Confidences")) {
    const float* confidences = static_cast<const float*>(value);
    // Reads as many floats as the window is long, whatever the vote count; the caller's array must
    // hold them all. MaxDetectCount tells the number.
    std::copy_n(confidences, confidences_.size(), confidences_.begin());
    return 0;
  }
  return -4;
}

int32_t Orvi2DASDetectorFB::GetProperty(const char* key, void* value, void* extra) {
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetDetectorProperty(key, value, extra);
}

int32_t Orvi2DASDetectorFB::GetDetectorProperty(const char* key, void* value, void* extra) {
  using Orvi2DAS::KeyIs;
  if (KeyIs(key, "FR:2DAS:FB:Confidence")) {
    *static_cast<float*>(value) = lastConfidence_;
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:FB:Confidences")) {
    // Writes the whole window, with 0.0 in slots not voted on since the last reset, so the caller
    // needs room for MaxDetectCount floats.
    std::copy(confidences_.begin(), confidences_.end(), static_cast<float*>(value));
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:FB:MaxDetectCount")) {
    *static_cast<int32_t*>(value) = window_;
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:FB:VoteCounts")) {
    int32_t* counts = static_cast<int32_t*>(value);
    // Reading gives two integers, the votes cast and the spoof votes among them, although setting
    // the same key takes only the first.
    counts[0] = collected_;
    counts[1] = SpoofVotes();
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:FB::Status")) {
    *static_cast<int32_t*>(value) = frameState_;
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:FB::DetectResult")) {
    if (extra == nullptr) return -4;
    *static_cast<uint8_t*>(value) = lastFlag_;
    *static_cast<float*>(extra) = lastScore_;
    return 0;
  }
  return -4;
}
