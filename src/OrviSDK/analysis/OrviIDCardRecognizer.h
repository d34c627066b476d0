// The ID-card recognizer (type id 31 of the object factory): straightens camera images of an
// identity card, finds its head shot, judges its genuineness over both sides and reads its
// printed fields, through the card-frame, forgery and OCR libraries of the application bundle.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core/mat.hpp>

#include "2das/OVDFrameDetector.h"
#include "2das/PluginLibrary.h"
#include "OrviSDK/IOrviIDCardRecognizer.h"
#include "OrviSDK/IOrviRecognizer.h"
#include "RefCountedObject.h"
#include "hv_utility/file/fd_file.h"
#include "idcard/HVIDForgeryDetector.h"
#include "idcard/HVIDForgeryDetector2.h"
#include "idcard/HVVarnelEngine.h"

class OrviIDCardRecognizer : public BaseObject::RefCountedObject<IOrviIDCardRecognizer> {
 public:
  // Card model numbers.
  enum CardModel : int32_t { kUnknownCard = 0, kTwId = 3, kTwHealthId = 7, kTwArcId = 8 };

  OrviIDCardRecognizer() = default;
  ~OrviIDCardRecognizer() override;

  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviIDCardRecognizer** out);
  // Id 1 gives IOrviIDCardRecognizer.
  bool QueryInterface(const uint32_t& id, void** out) override;

  int32_t Initialize(const FR_IDCardRecognizerConfig* config) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* reserved) override;
  int32_t GetProperty(const char* key, void* value, void* reserved) override;
  int32_t ResetStatus() override;
  int32_t Detect(const FR_IDCardDetectConfig* config, const FR_Image* image,
                 IOrviRecognizer* recognizer, FR_IDCardDetectResult* result,
                 FR_FaceFeature* feature, IOrviImage** cardImage) override;
  int32_t Scan(const FR_IDCardScanConfig* config, const FR_Image* images,
               IOrviIDCardScanResult** result, IOrviImage** cardImage) override;

  // The card-model table: name to number (0 for a null or unknown name) and back.
  static int32_t GetSupportedModelType(const char* name);
  static const char* ToCardModelString(int32_t model);
  // The OCR engine's model type of a card model; -11 for an unknown model.
  static int32_t ToOCRModelType(int32_t model);
  static int32_t ToOCRModelVersion() { return 1; }
  // The OCR type of a card model's side; every side but 2 reads the front.
  static int32_t ToOCRType(int32_t model, uint32_t side);
  // The SDK code of an OCR engine code.
  static int32_t ToOCRResult(int32_t ocrCode);
  // Accepts corners up to `ratio` of the image size outside it and pulls them onto its border;
  // false for any other count than four or a corner further out.
  static bool CheckFrameFBox(int32_t width, int32_t height, double ratio, OVD_LineInfo* corners,
                             uint32_t count);
  // A forgery plug-in's score on the common scale: genuine from 0.8 up, forged below 0.79.
  static float getStandardScore(int32_t type, float score);
  // 1 when both sides are genuine, else 2 when either is forged, else 0.
  static int32_t JudgeRealness(int32_t a, int32_t b);

 private:
  // Smallest sizes of the detect and scan configurations and of the detect result.
  static constexpr uint32_t kRequestMinSize = 20;
  static constexpr uint32_t kResultMinSize = 60;

  int32_t InitializeUnguarded(const FR_IDCardRecognizerConfig* config);
  int32_t SetPropertyUnguarded(const char* key, void* value);
  int32_t DetectUnguarded(const FR_IDCardDetectConfig* config, const FR_Image* image,
                          IOrviRecognizer* recognizer, FR_IDCardDetectResult* result,
                          FR_FaceFeature* feature, IOrviImage** cardImage);
  int32_t ScanUnguarded(const FR_IDCardScanConfig* config, const FR_Image* images,
                        IOrviIDCardScanResult** result, IOrviImage** cardImage);

  int32_t SetUpFrameDetector();
  int32_t SetUpForgery(const FR_IDCardRecognizerConfig& config);
  int32_t SetUpForgeryInstance(const FR_IDCardRecognizerConfig& config, uint32_t kind,
                               std::shared_ptr<IdCard::IHVIDForgeryDetector2>* instance);
  int32_t SetUpBackForgeryEngine();
  int32_t SetUpOcr();
  void ResetSides();

  // A client image as BGRA without copying BGRA pixels: 0, -4 for an empty image or an
  // unsupported format, -2 or -1 when the conversion fails.
  static int32_t ToBgra(const FR_Image& image, cv::Mat* bgra);
  // 0, or -2 or -1 when the conversion fails.
  static int32_t BgraToBgr(const cv::Mat& bgra, cv::Mat* bgr);
  int32_t DetectFrameF(const cv::Mat& bgra, cv::Mat* card, OVD_LineInfo* corners);
  int32_t DetectHeadShot(IOrviRecognizer* recognizer, const FR_Image* card, uint32_t flags,
                         uint32_t* outFlags, FR_Rectangle* rect, FR_FaceFeature* feature);
  int32_t DetectForgery(const FR_IDCardDetectConfig& config, const FR_Image& card,
                        const FR_Rectangle& headShot, FR_IDCardDetectResult* result, bool* copy);
  int32_t DetectIDForgery(const FR_Image* image, const FR_Rectangle& headShot, uint32_t side,
                          HVIDForgeryDetector* detector, uint8_t firstFrame, float* score,
                          bool* copy, int32_t* realness, FR_IDCardDetectResult* result);
  int32_t PrepareScanImage(const FR_Image& image, bool straighten, cv::Mat* bgr);
  int32_t RecognizeCards(const FR_IDCardScanConfig& config, const cv::Mat* cards, uint32_t count,
                         IOrviIDCardScanResult** result, IOrviImage** cardImage);
  int32_t EnableDumpLog(uint8_t enable);
  void StoreTiming(std::unique_ptr<FR_PerformanceStatus> timing);

  std::recursive_mutex performanceMutex_;
  std::recursive_mutex apiMutex_;
  std::string appBundlePath_, appDataPath_, appCachePath_;
  uint8_t moduleVersion_ = 1;
  int32_t cardModel_ = kUnknownCard;
  uint8_t profiling_ = 0;
  std::unique_ptr<FR_PerformanceStatus> lastTiming_;

  std::shared_ptr<PluginLibrary> backForgeryLibrary_;
  std::shared_ptr<HVIDForgeryDetectEngine> backForgeryEngine_;
  std::shared_ptr<HVIDForgeryDetector> backForgeryDetector_;
  bool backForgeryDetectorActive_ = false;  // set up by the last Initialize
  std::shared_ptr<PluginLibrary> forgeryPluginLibrary_;
  std::shared_ptr<IdCard::IHVIDForgeryDetector2> frontForgery_, backForgery_;

  uint8_t frontPending_ = 1, backPending_ = 1;
  uint8_t frontDone_ = 0, backDone_ = 0;
  int32_t frontRealness_ = 0, backRealness_ = 0;
  float frontScore_ = 0, backScore_ = 0;
  int32_t lastRealness_ = 0;
  float lastScore_ = 0;

  std::shared_ptr<PluginLibrary> frameDetectorLibrary_;
  BaseObject::scoped_refptr<IOVDFrameDetector> frameDetector_;

  std::shared_ptr<PluginLibrary> ocrLibrary_;
  std::shared_ptr<HVVarnelEngine> ocrEngine_;
  int32_t ocrModelType_ = 0;
  uint32_t lastScanSide_ = 0;

  // The dump folders, held open while an engine holds a path through them: the engines are given
  // paths through these descriptors ("/proc/self/fd/N/"), so they write into the folders that
  // were checked, wherever those are moved and whatever is put at their names afterwards. One
  // holder per engine (the front and back forgery instances share a folder).
  std::shared_ptr<const hv_utility::FdFile> ocrDumpFolder_, frontDumpFolder_, backDumpFolder_;
};
