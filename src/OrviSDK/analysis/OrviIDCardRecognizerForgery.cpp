// The ID-card recognizer's forgery check: its set-up over the forgery plug-in (front, and back
// with module version 2) or the back-side engine, and the verdicts of one card's two sides.
#include <memory>
#include <new>
#include <string>

#include "OrviIDCardRecognizer.h"

namespace {

// Maps an engine detail value to a score: 2 gives 1, 1 gives 0, and other values give the neutral
// 0.5.
float IDCardDetailScore(int32_t value) {
  if (value == 2) return 1.0f;
  if (value == 1) return 0.0f;
  return 0.5f;
}

}  // namespace

// Puts both verdicts on one scale. For an answer score from 0 to 1, genuine cards land at 0.8 or
// above and forged ones at 0.79 or below, so the bands don't overlap. With a score of 0.5, a
// genuine card gets about 0.9 and a forged one 0.395. Other types give 0.
float OrviIDCardRecognizer::getStandardScore(int32_t type, float score) {
  // 0.19999999f is the float just below the one nearest 0.2, so a perfect score stays below 1.
  if (type == IDForgery2Detect::kGenuine) return 0.8f + 0.19999999f * score;
  if (type == IDForgery2Detect::kForged) return 0.79f * score;
  return 0.0f;
}

// Joins the verdicts of the two sides, where 1 is genuine, 2 is forged and 0 is undecided. One
// forged side is enough for 2, while 1 needs both sides, so genuine with undecided (1, 0) gives 0.
int32_t OrviIDCardRecognizer::JudgeRealness(int32_t a, int32_t b) {
  if (a == 1 && b == 1) return 1;
  if (a == 2 || b == 2) return 2;
  return 0;
}

// Sets up the sides that the config flags ask for and stops at the first failure. The side state
// is reset only when each requested side has succeeded.
int32_t OrviIDCardRecognizer::SetUpForgery(const FR_IDCardRecognizerConfig& config) {
  forgeryPluginLibrary_.reset();  // opened again below, from this set-up's bundle folder
  if ((config.flags & FR_IDCARD_RECOGNIZER_FRONT_FORGERY) != 0) {
    const int32_t result = SetUpForgeryInstance(config, IdCard::kForgeryKindFront, &frontForgery_);
    if (result != 0) return result;
  }
  if ((config.flags & FR_IDCARD_RECOGNIZER_BACK_FORGERY) != 0) {
    const int32_t result =
        moduleVersion_ == 2 ? SetUpForgeryInstance(config, IdCard::kForgeryKindBack, &backForgery_)
                            : SetUpBackForgeryEngine();
    if (result != 0) return result;
  }
  ResetSides();
  return 0;
}

// Makes one plug-in detector for the given kind. *instance is replaced only at the very end, so a
// failure on the way leaves the detector it held before.
int32_t OrviIDCardRecognizer::SetUpForgeryInstance(
    const FR_IDCardRecognizerConfig& config, uint32_t kind,
    std::shared_ptr<IdCard::IHVIDForgeryDetector2>* instance) {
  // Front and back share one library: the second call of a set-up finds it already open.
  if (!forgeryPluginLibrary_) {
    const int32_t opened =
        PluginLibrary::Open(appBundlePath_.c_str(), "./libHVIDForgeryDetector2.so",
                            PluginLibrary::Binding::kLazy, &forgeryPluginLibrary_);
    // The out-of-memory code -2 is passed on as it is; other failures to open become -51.
    if (opened == -2) return -2;
    if (opened != 0) return -51;
  }
  auto factory = reinterpret_cast<IdCard::HVIDForgeryDetector2Factory>(
      forgeryPluginLibrary_->Symbol("HVIDForgeryDetector2CreateInstance"));
  if (factory == nullptr) return -51;
  std::string cacheFolder;
  if (!MakePluginCacheFolder(appDataPath_, &cacheFolder)) return -1;
  IdCard::IHVIDForgeryDetector2* made = nullptr;
  factory(&made);
  if (made == nullptr) return -51;
  std::shared_ptr<IdCard::IHVIDForgeryDetector2> adopted;
  try {
    // The instance's code lives in the library, so the library is handed over together with the
    // instance.
    adopted = PluginLibrary::Adopt(made, forgeryPluginLibrary_);
  } catch (const std::bad_alloc&) {
    delete made;
    return -2;
  }
  const std::string pattern = JoinPluginPath(appBundlePath_, "pattern");
  IdCard::HVIDForgeryDetector2Config init{};
  init.size = sizeof(init);
  // The init record only borrows these strings. The locals cacheFolder and pattern live until this
  // method returns, so they outlast the Initialize call.
  init.appBundlePath = appBundlePath_.c_str();
  init.cacheFolder = cacheFolder.c_str();
  init.appCachePath = appCachePath_.c_str();
  init.patternFolder = pattern.c_str();
  // Reduces the flag bit to a plain 0 or 1 for the plug-in.
  init.pluginFlag = (config.pluginFlags & 0x2) != 0 ? 1 : 0;
  init.pluginOption = config.pluginOption;
  init.kind = kind;
  init.moduleVersion = moduleVersion_;
  if (adopted->Initialize(&init) != 0) return -51;
  *instance = std::move(adopted);
  return 0;
}

// Builds the back-side engine and its detector. The library is opened only when none is held, and
// a later set-up can use it again.
int32_t OrviIDCardRecognizer::SetUpBackForgeryEngine() {
  if (!backForgeryLibrary_) {
    const int32_t opened =
        PluginLibrary::Open(appBundlePath_.c_str(), "libbrinta.so",
                            PluginLibrary::Binding::kImmediate, &backForgeryLibrary_);
    if (opened == -2) return -2;
    if (opened != 0) return -51;
  }
  std::shared_ptr<HVIDForgeryDetectEngine> engine;
  if (const int32_t result = HVIDForgeryDetectEngine::Create(backForgeryLibrary_, &engine);
      result != 0) {
    return result;
  }
  std::shared_ptr<HVIDForgeryDetector> detector;
  // This engine gets the pattern folder with a trailing slash, unlike the plug-in above.
  const std::string pattern = JoinPluginPath(appBundlePath_, "pattern") + "/";
  if (const int32_t result = HVIDForgeryDetector::Create(engine, 0, pattern, &detector);
      result != 0) {
    return result;
  }
  // The members change only after both objects exist, so a failed creation leaves the earlier pair
  // in place.
  backForgeryEngine_ = std::move(engine);
  backForgeryDetector_ = std::move(detector);
  backForgeryDetectorActive_ = true;
  return 0;
}


// Forgets both sides: each is pending again, so its next frame counts as a first frame, and
// neither counts as done for the joint verdict.
void OrviIDCardRecognizer::ResetSides() {
  frontPending_ = backPending_ = 1;
  frontDone_ = backDone_ = 0;
  frontRealness_ = backRealness_ = 0;
  frontScore_ = backScore_ = 0;
}

// Checks one frame of one side, keeps that side's verdict and score in the members, and reports
// the joint verdict once both sides are done. A side that is neither front nor back returns 0 and
// leaves the result as it was.
int32_t OrviIDCardRecognizer::DetectForgery(const FR_IDCardDetectConfig& config,
                                            const FR_Image& card, const FR_Rectangle& headShot,
                                            FR_IDCardDetectResult* result, bool* copy) {
  const uint32_t side = config.side;
  if (side != FR_IDCARD_SIDE_FRONT && side != FR_IDCARD_SIDE_BACK) return 0;
  const bool front = side == FR_IDCARD_SIDE_FRONT;
  // A nonzero restart wins. Otherwise the side's pending flag decides, which stays 1 until a frame
  // of that side has been answered.
  const uint8_t firstFrame =
      config.restart != 0 ? config.restart : (front ? frontPending_ : backPending_);
  int32_t realness = result->realness;
  int32_t& sideRealness = front ? frontRealness_ : backRealness_;
  float score = 0;
  if (front || moduleVersion_ == 2) {
    IdCard::IHVIDForgeryDetector2* instance = front ? frontForgery_.get() : backForgery_.get();
    if (instance == nullptr) return -11;
    const FR_Rectangle none{};
    // The head shot is passed for the front only; the back gets an empty rectangle.
    const IdCard::HVIDForgeryDetector2Request request{&card,
                                                      firstFrame,
                                                      static_cast<uint8_t>(front ? 1 : 0),
                                                      {},
                                                      front ? &headShot : &none,
                                                      config.imageCount == 1 ? 1u : 0u,
                                                      0};
    IDForgery2Detect::IDForgery2DetectResult answer{};
    // Only negative codes are failures. Returning here keeps the side pending, so its next frame
    // is still sent as a first frame.
    if (const int32_t checked = instance->Detect(&request, &answer); checked < 0) return checked;
    switch (answer.type) {
      case IDForgery2Detect::kGenuine:
      case IDForgery2Detect::kForged:
        realness = sideRealness = answer.type == IDForgery2Detect::kGenuine ? 1 : 2;
        score = getStandardScore(answer.type, answer.score);
        break;
      case IDForgery2Detect::kCopy:
        *copy = true;
        if (!front) realness = sideRealness = 0;
        break;
      case IDForgery2Detect::kUnknown:
        realness = sideRealness = 0;
        break;
      default:
        if (!front) sideRealness = 0;
        break;
    }
  } else {
    // An inactive detector is passed as null, which DetectIDForgery answers with -11.
    HVIDForgeryDetector* detector =
        backForgeryDetectorActive_ ? backForgeryDetector_.get() : nullptr;
    const int32_t checked = DetectIDForgery(&card, headShot, side, detector, firstFrame, &score,
                                            copy, &realness, result);
    if (checked != 0) return checked;
    sideRealness = realness;
  }
  // Reached only after an answered check: the side stops being pending and its score is kept for
  // the joint result.
  if (front) {
    frontPending_ = 0, frontDone_ = 1, frontScore_ = score;
  } else {
    backPending_ = 0, backDone_ = 1, backScore_ = score;
  }
  // With both sides done, the scores are averaged and the verdicts joined. A genuine front at 0.9
  // and a forged back at 0.395 give 0.6475 and realness 2. Until then the result carries this
  // side's own values.
  if (frontDone_ != 0 && backDone_ != 0) {
    score = 0.5f * frontScore_ + 0.5f * backScore_;
    realness = JudgeRealness(frontRealness_, backRealness_);
  }
  result->realness = realness;
  result->score = score;
  return 0;
}

// Runs the back-side engine on one image and turns its answers into realness, copy flag and
// scores. The arguments are checked before anything is written through the pointers.
int32_t OrviIDCardRecognizer::DetectIDForgery(const FR_Image* image, const FR_Rectangle& headShot,
                                              uint32_t side, HVIDForgeryDetector* detector,
                                              uint8_t firstFrame, float* score, bool* copy,
                                              int32_t* realness, FR_IDCardDetectResult* result) {
  if (image == nullptr) return -4;
  if (detector == nullptr) return -11;
  if (image->size < sizeof(FR_Image)) return -7;
  if (image->pixelFormat != FR_PIXEL_FORMAT_BGRA || copy == nullptr || realness == nullptr ||
      result == nullptr) {
    return -4;
  }
  // The caller's record must be large enough for the fields written below.
  if (result->size < kResultMinSize) return -7;
  *copy = false;
  *realness = 0;
  // Starts from the neutral 0.5, so a detail the engine doesn't deliver reads as undecided.
  result->forgeryScore1 = result->forgeryScore2 = result->forgeryScore3 = 0.5f;
  result->score = 0;

  const IdCard::HVIDForgeryImage described{static_cast<const uint8_t*>(image->data),
                                           image->width,
                                           image->height,
                                           image->stride,
                                           image->channels,
                                           0};
  IdCard::HVIDForgeryRequest request{};
  request.image = &described;
  // For the back, the rectangle stays at the zeros of the initialised request.
  if (side == FR_IDCARD_SIDE_FRONT) {
    request.left = headShot.left, request.top = headShot.top;
    request.right = headShot.right, request.bottom = headShot.bottom;
  }
  request.firstFrame = firstFrame;
  IdCard::IHVIDForgeryEngineDetector* engine = detector->get();
  // A refused detection isn't an error here: the call returns 0 with realness 0 and the neutral
  // detail scores.
  if (!engine->Detect(&request)) return 0;
  float percent = 0;
  // The engine counts in percent, so 85 becomes 0.85.
  if (engine->GetScore(&percent)) *score = percent / 100.0f;
  IdCard::HVIDForgeryDetail detail{3, 0, 0, 0, 0};
  if (engine->GetDetail(&detail)) {
    result->flags |= FR_IDCARD_RESULT_FORGERY_DETAIL;
    *copy = detail.copyKind == 3;
    if (side == FR_IDCARD_SIDE_FRONT) {
      result->forgeryScore2 = IDCardDetailScore(detail.a);
      result->forgeryScore1 = IDCardDetailScore(detail.b);
      result->forgeryScore3 = IDCardDetailScore(detail.c);
    } else {
      // The back fills only this score; the other two keep their 0.5.
      result->forgeryScore2 = IDCardDetailScore(detail.d);
    }
  }
  int32_t verdict = 0;
  if (engine->GetVerdict(&verdict)) {
    // The engine numbers its verdicts the other way round: its 2 is realness 1 (genuine) and its 1
    // is realness 2 (forged).
    if (verdict == 2) *realness = 1;
    if (verdict == 1) *realness = 2;
    // An undecided verdict also drops the score read above.
    if (verdict == 0) *score = 0;
  }
  result->score = *score;
  return 0;
}
