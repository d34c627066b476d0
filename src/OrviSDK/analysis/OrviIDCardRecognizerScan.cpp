// The ID-card recognizer's OCR scan: the OCR engine's set-up, and Scan, which straightens the
// card images, has the engine read them and hands back the printed fields.
#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "2das/Orvi2DASContract.h"
#include "CacheDataFolder.h"
#include "IDCardTiming.h"
#include "LogMessage.h"
#include "OrviIDCardRecognizer.h"
#include "OrviIDCardScanResult.h"
#include "OrviImage.h"

// Folds the OCR engine's codes into the SDK's result codes. Codes 0, 1, 3 and 4 count as success
// here, and codes without a case give -1.
int32_t OrviIDCardRecognizer::ToOCRResult(int32_t ocrCode) {
  switch (ocrCode) {
    case 0:
    case 1:
    case 3:
    case 4:
      return 0;
    case 6:
    case 7:
    case 17:
    case 18:
      return -4;
    case 10:
    case 12:
    case 13:
    case 14:
      return -51;
    default:
      return -1;
  }
}

// Builds and loads the OCR engine in locals and stores them in the members at the end, so a failed
// set-up leaves the previous engine usable.
int32_t OrviIDCardRecognizer::SetUpOcr() {
  std::shared_ptr<PluginLibrary> library = ocrLibrary_;
  if (!library) {
    const int32_t opened = PluginLibrary::Open(appBundlePath_.c_str(), "libvarnel.so",
                                               PluginLibrary::Binding::kImmediate, &library);
    // Only the out-of-memory code ends the set-up here; for other opening failures the engine
    // check below decides.
    if (opened == -2) return -2;
  }
  std::shared_ptr<HVVarnelEngine> engine = HVVarnelEngine::Create(library);
  if (!engine) return -51;
  // From here on, each engine step runs only while code is still 0, so the first refusal is the
  // one that gets logged and returned.
  int32_t code =
      (*engine)->SetModelFolder((JoinPluginPath(appBundlePath_, "comodel") + "/").c_str());
  if (code == 0) {
    std::string folder;
    if (!CacheDataFolder::Make(appDataPath_, CacheDataFolder::Mode::kMadeLeaf, &folder,
                               "VarnelCache")) {
      return -1;
    }
    code = (*engine)->SetCacheFolder((folder + "/").c_str());
  }
  const int32_t modelType = ToOCRModelType(cardModel_);
  if (code == 0) code = (*engine)->LoadModel(modelType, ToOCRModelVersion());
  if (code != 0) {
    ORVI_LOG(ERROR) << "the OCR engine refused its set-up, code " << code;
    return ToOCRResult(code);
  }
  ocrLibrary_ = std::move(library);
  ocrEngine_ = std::move(engine);
  ocrModelType_ = modelType;
  return 0;
}

// Scans one card side from one or more images: prepares them all, sets the engine to the card type
// if needed, then reads them. The pointers and the config size are checked before the lock is
// taken.
int32_t OrviIDCardRecognizer::ScanUnguarded(const FR_IDCardScanConfig* config,
                                            const FR_Image* images, IOrviIDCardScanResult** result,
                                            IOrviImage** cardImage) {
  if (result == nullptr || images == nullptr || config == nullptr) return -4;
  if (config->size < kRequestMinSize) return -7;
  std::lock_guard<std::recursive_mutex> lock(apiMutex_);
  // These two card models are refused for the back side.
  if (config->side == FR_IDCARD_SIDE_BACK &&
      (cardModel_ == kTwHealthId || cardModel_ == kTwArcId)) {
    return -9;
  }
  *result = nullptr;
  // Clears the optional output as well, so an early return leaves no stale pointer with the
  // caller.
  if (cardImage != nullptr) *cardImage = nullptr;
  IDCardTiming timing;
  if (timing.Start(profiling_ != 0) != 0) return -2;

  // A count of 0 is treated as 1, so images must hold at least one entry.
  const uint32_t count = std::max<uint32_t>(config->imageCount, 1);
  std::vector<cv::Mat> cards;
  try {
    cards.resize(count);
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (const std::length_error&) {
    return -2;
  }
  // Straightening needs a frame detector and can be switched off by the caller's flag.
  const bool straighten = frameDetector_ && (config->flags & FR_IDCARD_SCAN_SKIP_FRAME) == 0;
  timing.RestartStep();
  for (uint32_t i = 0; i < count; ++i) {
    // One image that can't be prepared ends the scan before the engine reads any of them.
    if (const int32_t prepared = PrepareScanImage(images[i], straighten, &cards[i]);
        prepared != 0) {
      return prepared;
    }
  }
  timing.EndStep(IDCardTiming::kFrame);
  if (!ocrEngine_) return -8;
  // The engine is told the card type only on a restart or a change of side. The side is remembered
  // after success only, so a refused change is tried again by the next scan.
  if (config->restart != 0 || config->side != lastScanSide_) {
    const int32_t code = (*ocrEngine_)->SetOcrType(ToOCRType(cardModel_, config->side), cardModel_);
    if (code != 0) return ToOCRResult(code);
    lastScanSide_ = config->side;
  }
  timing.RestartStep();
  const int32_t answer = RecognizeCards(*config, cards.data(), count, result, cardImage);
  // Failed scans return before their timing is stored.
  if (answer < 0) return answer;
  timing.EndStep(IDCardTiming::kEngine);
  StoreTiming(timing.Finish());
  return answer;
}

// Gives the engine's BGR input, either as a straight copy or by way of BGRA, which the frame
// detection works on, and the card cut from it.
int32_t OrviIDCardRecognizer::PrepareScanImage(const FR_Image& image, bool straighten,
                                               cv::Mat* bgr) {
  if (image.size < sizeof(FR_Image)) return -7;
  if (image.data == nullptr) return -4;
  if (!straighten) return Orvi2DAS::MakeBgrCopy(image, bgr);
  cv::Mat bgra, card;
  if (const int32_t converted = ToBgra(image, &bgra); converted != 0) return converted;
  OVD_LineInfo corners[4] = {};
  if (const int32_t found = DetectFrameF(bgra, &card, corners); found != 0) return found;
  return BgraToBgr(card, bgr);
}

// Reads the cards in order while the engine answers 1, and stops at the first other code. With
// codes 1 and 0 for the first two of three cards, the second decides and the third isn't read. The
// count must be at least 1, as ScanUnguarded ensures.
int32_t OrviIDCardRecognizer::RecognizeCards(const FR_IDCardScanConfig& config,
                                             const cv::Mat* cards, uint32_t count,
                                             IOrviIDCardScanResult** result,
                                             IOrviImage** cardImage) {
  const char* model = ToCardModelString(cardModel_);
  int32_t code = 1;
  uint32_t deciding = count - 1;
  for (uint32_t i = 0; i < count && code == 1; ++i) {
    const cv::Mat& card = cards[i];
    code = (*ocrEngine_)
               ->Recognize(card.data, card.rows, card.cols, static_cast<int32_t>(card.step[0]));
    deciding = i;
  }
  int32_t answer = 0;
  if (code == 0 || code == 1) {
    const int32_t status = OrviIDCardScanResult::ToScanResultStatus(code);
    // The fields are copied from the engine now, for the side it was last set to.
    if (!OrviIDCardScanResult::CreateInstance(model, lastScanSide_, status, ocrEngine_, result)) {
      return -2;
    }
    answer = code == 0 ? 0 : 1;
    // The card image is an extra: if it can't be made, the scan still succeeds and the image is
    // null.
    if (cardImage != nullptr &&
        !OrviImage::CreateInstance(FR_PIXEL_FORMAT_BGR, cards[deciding], cardImage)) {
      *cardImage = nullptr;
    }
    return answer;
  }
  (void)config;
  // Must come before ToOCRResult, which would turn 18 into -4.
  if (code == 18) return -10;
  // These codes return -1 but still hand out a result that holds only a status, so the caller can
  // tell the reasons apart and has an object to release.
  if (code == 3 || code == 4 || code == 5 || code == 19) {
    if (!OrviIDCardScanResult::CreateInstance(OrviIDCardScanResult::ToScanResultStatus(code),
                                              result)) {
      return -2;
    }
    return -1;
  }
  if (code >= 2 && code <= 17) return ToOCRResult(code);
  return -1;
}
