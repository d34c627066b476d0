/*
 * Finds which quarter turn of a photo shows a face best and cuts portraits out of it. Initialize
 * loads the SDK library and makes two engines from it, which AutoRotate needs: it runs the
 * recognizer over four turned copies, scores one face of each with the quality detector and keeps
 * the winning copy. GetRotateImage, GetFaceInfo and the two-argument AutoCrop then read that kept
 * state, so they need an earlier AutoRotate, while the three-argument AutoCrop works on any photo
 * handed in. One recursive mutex guards the engines and the kept photo.
 */
#include "OrviAutoCropper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>

#include <opencv2/imgproc.hpp>

#include "OrviSDK/FR_Result.h"

namespace {

constexpr const char kCropperSDKLibraryName[] = "./libOrviSDK.so";
constexpr int32_t kCropperRecognizerType = 27;
constexpr int32_t kCropperQualityDetectorType = 9;
constexpr uint32_t kCropperImageMinSize = sizeof(FR_Image);
constexpr uint32_t kCropperDefaultFrameSide = 1280;
constexpr uint32_t kCropperCandidates = 4;
constexpr uint32_t kCropperExtractOptions = 6;
// Confidence and height (pixels) of a face that counts as strong, and the share of the best
// face's width a more confident face must pass to replace it.
constexpr float kCropperStrongConfidence = 0.94f;
constexpr int kCropperMinFaceHeight = 35;
constexpr float kCropperReplaceWidthShare = 0.55f;
// A score above this is taken as good whatever the face's confidence; at or below it, Consider
// also weighs confidence and shape.
constexpr float kCropperGoodQuality = 0.2f;
// The line through the first two landmarks is level enough when its run is at least this share
// of its rise.
constexpr float kCropperLevelShare = 0.75f;
// A crop canvas larger than any photo the recognizer takes is refused rather than allocated.
constexpr int64_t kCropperMaxCanvasSide = 16384;
// 2^26 pixels, such as 8192 x 8192; a canvas 16384 wide may therefore have at most 4096 rows.
constexpr int64_t kCropperMaxCanvasPixels = int64_t{1} << 26;

using CropperCreateInstanceFn = int32_t (*)(int32_t, void**);

// A null path becomes an empty one, which Initialize then refuses with FR_CONFIG_ERROR.
std::string CropperPathText(const char* text) { return text != nullptr ? text : ""; }

// 0 stands for a format the cropper can't wrap; callers test for it before they use the count.
int CropperChannelsOf(uint32_t pixelFormat) {
  if (pixelFormat == FR_PIXEL_FORMAT_BGRA) return 4;
  if (pixelFormat == FR_PIXEL_FORMAT_BGR) return 3;
  return 0;
}

// The record of a matrix the recognizer reads: BGR as 3, anything else as BGRA.
FR_Image CropperDescribe(const cv::Mat& image) {
  FR_Image record{};
  record.size = sizeof(FR_Image);
  record.data = image.data;
  record.width = static_cast<uint32_t>(image.cols);
  record.height = static_cast<uint32_t>(image.rows);
  record.stride = static_cast<uint32_t>(image.step[0]);
  record.channels = static_cast<uint32_t>(image.channels());
  record.pixelFormat = image.channels() == 3 ? FR_PIXEL_FORMAT_BGR : FR_PIXEL_FORMAT_BGRA;
  return record;
}

// Checks shared by every image handed in or out: -4 null, -7 short, -4 without size or pixels.
int32_t CropperCheckImage(const FR_Image* image) {
  if (image == nullptr) return FR_INVALID_ARGUMENT;
  if (image->size < kCropperImageMinSize) return FR_INCONSISTENT_VERSION;
  if (image->width == 0 || image->height == 0 || image->pixelFormat == 0 ||
      image->data == nullptr) {
    return FR_INVALID_ARGUMENT;
  }
  return FR_OK;
}

// Wraps a BGR or BGRA photo handed in: -11 for another format when `unsupported` asks for it
// (else -4), -4 when its rows would overlap.
int32_t CropperWrapPhoto(const FR_Image& image, int32_t unsupported, cv::Mat* photo) {
  const int channels = CropperChannelsOf(image.pixelFormat);
  if (channels == 0) return unsupported;
  // Widened to 64 bits so that a huge width times the channel count can't wrap around and pass the
  // check.
  if (image.stride < static_cast<uint64_t>(image.width) * channels) return FR_INVALID_ARGUMENT;
  return FRImageToCVImage(&image, photo) ? FR_OK : FR_INVALID_ARGUMENT;
}

// An out record the result fits: its width, height and buffer set, and room for `channels` per
// pixel. Its pixel format is written, not read.
int32_t CropperCheckOut(const FR_Image* out, int channels) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  if (out->size < kCropperImageMinSize) return FR_INCONSISTENT_VERSION;
  if (out->width == 0 || out->height == 0 || out->data == nullptr ||
      out->channels < static_cast<uint32_t>(channels)) {
    return FR_INVALID_ARGUMENT;
  }
  return FR_OK;
}

float CropperWidth(const FR_FaceInfo& info) { return static_cast<float>(info.right - info.left); }
float CropperHeight(const FR_FaceInfo& info) { return static_cast<float>(info.bottom - info.top); }

// A 40 x 50 box passes; a 30 x 35 box fails, because the height must be above 35, not equal to it.
bool CropperUpright(const FR_FaceInfo& info) {
  return CropperHeight(info) >= CropperWidth(info) && CropperHeight(info) > kCropperMinFaceHeight;
}

bool CropperStrong(const FR_FaceInfo& info) {
  return info.confidence >= kCropperStrongConfidence && CropperUpright(info);
}

// q / Q compared with `limit`; with Q at 0 the ratio is infinite for a positive q.
bool CropperRatioAbove(float q, float Q, float limit) {
  return Q == 0.0f ? q > 0.0f : q / Q > limit;
}
bool CropperRatioBelow(float q, float Q, float limit) {
  return Q == 0.0f ? q < 0.0f : q / Q < limit;
}

// Where the source part of a crop lies and where it goes on the canvas.
struct CropperPlan {
  int canvasWidth = 0;
  int canvasHeight = 0;
  cv::Rect source;
  cv::Point at;
};

// Sizes a canvas on which the face box takes the share a of the height and starts b of the height
// below the top, then finds which part of the photo covers it. Take a 400 x 300 photo, box (100,
// 40)-(200, 140), a = 0.5, b = 0.25 and a 300 x 400 output: H = 100 / 0.5 = 200, W = 300 * 200 /
// 400 = 150, and the top margin r is 50. The photo has only 40 rows above the face, so 10 are
// padded: source (75, 0) sized 150 x 190, placed at (0, 10).
int32_t CropperPlanCrop(const FR_AutoCropConfig& config, int sourceWidth, int sourceHeight,
                        uint32_t outWidth, uint32_t outHeight, CropperPlan* plan) {
  const float a = config.faceHeightRatio;
  const float b = config.topMarginRatio;
  const int L = config.faceBox.left, T = config.faceBox.top;
  const int R = config.faceBox.right, B = config.faceBox.bottom;
  // With a + b at most 1, the top margin and the whole face fit into the canvas height.
  if (!std::isfinite(a) || !std::isfinite(b) || a <= 0.0f || b < 0.0f || a + b > 1.0f ||
      R > sourceWidth || B > sourceHeight || B <= T || R <= L) {
    return FR_INVALID_ARGUMENT;
  }
  const float height = static_cast<float>(B - T) / a;
  // A tiny ratio can push the quotient to infinity; it has to be refused before the cast to an
  // integer.
  if (!(height < static_cast<float>(kCropperMaxCanvasSide))) return FR_INVALID_ARGUMENT;
  const int64_t H = static_cast<int64_t>(height);
  const int64_t W = static_cast<int64_t>(outWidth) * H / outHeight;
  // W drops to 0 for a very narrow output: 1 x 1000 with H = 200 gives 200 / 1000, truncated to 0.
  // The division itself relies on CropperCheckOut having refused a zero output height.
  if (W <= 0 || W > kCropperMaxCanvasSide || W * H > kCropperMaxCanvasPixels) {
    return FR_INVALID_ARGUMENT;
  }
  const int r = static_cast<int>(static_cast<float>(H) * b);
  const int top = T > r ? T - r : 0;
  const int padTop = T > r ? 0 : r - T;
  const int bottom = static_cast<int>(std::min<int64_t>(top + H, sourceHeight));
  // Padding uses up canvas rows, so the copied rows are capped at H - padTop; otherwise the target
  // rectangle in CropInto would run past the canvas.
  const int rows = static_cast<int>(std::min<int64_t>(bottom - top, H - padTop));

  // The margin on each side of the face. It turns negative when the canvas is narrower than the
  // face: a 100 pixel face on a 60 pixel canvas gives t = -20, which trims 20 pixels from both
  // sides.
  const float t = (static_cast<float>(W) - static_cast<float>(R - L)) / 2.0f;
  const int start = static_cast<int>(static_cast<float>(L) - t);
  const int left = std::max(start, 0);
  const int padLeft = start < 0 ? -start : 0;
  const int right = std::min(static_cast<int>(static_cast<float>(R) + t), sourceWidth);
  // Same cap as for the rows: padding on the left and the truncated edges must not add up to more
  // than W.
  const int cols = static_cast<int>(std::min<int64_t>(right - left, W - padLeft));

  plan->canvasWidth = static_cast<int>(W);
  plan->canvasHeight = static_cast<int>(H);
  // An empty rectangle means that no photo pixels land on the canvas; CropInto then skips the copy
  // and leaves it blank.
  plan->source =
      rows > 0 && cols > 0 && left < sourceWidth ? cv::Rect(left, top, cols, rows) : cv::Rect();
  plan->at = cv::Point(padLeft, padTop);
  return FR_OK;
}

}  // namespace

// The face that stands for one turned copy. Its confidence stays 0 when no face could be read,
// which puts that copy behind those with a face of higher confidence.
struct OrviAutoCropper::BestFace {
  uint32_t index = 0;
  float confidence = 0.0f;
  bool found = false;
};

// The best candidate so far, updated by Consider. A candidate of -1 means none yet. While weak is
// set the choice is provisional, and a later face may displace it even with a lower score.
struct OrviAutoCropper::Choice {
  int candidate = -1;
  uint32_t face = 0;
  float quality = 0.0f;  // Q
  float ratio = 10.0f;   // R, width over height
  bool weak = false;
};

bool CVImageToFrImage(FR_Image* record, const cv::Mat& image) {
  if (record == nullptr) return false;
  // Size, stride and channels are written before the type and buffer checks, so the record has
  // changed even when the answer is false.
  record->width = static_cast<uint32_t>(image.cols);
  record->height = static_cast<uint32_t>(image.rows);
  record->stride = static_cast<uint32_t>(image.step[0]);
  record->channels = static_cast<uint32_t>(image.channels());
  if (image.type() == CV_8UC3) {
    record->pixelFormat = FR_PIXEL_FORMAT_BGR;
  } else if (image.type() == CV_8UC4) {
    record->pixelFormat = FR_PIXEL_FORMAT_BGRA;
  } else {
    record->pixelFormat = 0;
    return false;
  }
  const size_t bytes = image.total() * image.elemSize();
  if (!image.isContinuous() || record->data == nullptr) return false;
  // Copies the whole matrix without looking at the buffer's capacity, so the caller must make it
  // fit first: GetRotateImage shrinks into the record's box, and CropInto resizes to exactly its
  // size.
  if (bytes > 0) std::memcpy(record->data, image.data, bytes);
  return true;
}

// The matrix borrows the record's pixels and is usable only while they live; whoever keeps it
// longer has to clone it, as RotateOver does.
bool FRImageToCVImage(const FR_Image* record, cv::Mat* image) {
  if (record == nullptr || image == nullptr || record->data == nullptr || record->width == 0 ||
      record->height == 0) {
    return false;
  }
  const int channels = CropperChannelsOf(record->pixelFormat);
  if (channels == 0) return false;
  *image = cv::Mat(static_cast<int>(record->height), static_cast<int>(record->width),
                   CV_8UC(channels), record->data, record->stride);
  return true;
}

cv::Mat ResizeImage(const cv::Mat& image, uint32_t maxWidth, uint32_t maxHeight) {
  const auto cols = static_cast<uint32_t>(image.cols);
  const auto rows = static_cast<uint32_t>(image.rows);
  // Never enlarges. The clone also gives continuous storage, which CVImageToFrImage insists on.
  if (cols <= maxWidth && rows <= maxHeight) return image.clone();
  const float W = static_cast<float>(maxWidth), H = static_cast<float>(maxHeight);
  const float c = static_cast<float>(cols), r = static_cast<float>(rows);
  cv::Size size;
  // The side that hits the box first sets the scale: 2000 x 1000 into 800 x 600 has ratio 2
  // against 1.33, so the width becomes 800 and the height 1000 * 800 / 2000 = 400.
  if (c / r <= W / H) {
    size = cv::Size(static_cast<int>(c * H / r), static_cast<int>(H));
  } else {
    size = cv::Size(static_cast<int>(W), static_cast<int>(r * W / c));
  }
  // Truncation can lose a whole side: 5000 x 2 into 1000 x 1000 gives a height of 0.4, hence 0.
  if (size.width <= 0 || size.height <= 0) return cv::Mat();
  cv::Mat resized;
  cv::resize(image, resized, size, 0, 0, cv::INTER_LINEAR);
  return resized;
}

bool OrviAutoCropper::CreateInstance(IOrviAutoCropper** out) {
  return BaseObject::CreateRefCounted<OrviAutoCropper>(out);
}

bool OrviAutoCropper::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviAutoCropper*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

OrviAutoCropper::~OrviAutoCropper() { Finalize(); }

// May be called again: the old engines are finalized first. A null config returns before that and
// leaves them running, while every later failure ends with no engines, so AutoRotate answers
// FR_NOT_INIT.
int32_t OrviAutoCropper::Initialize(const FR_AutoCropperConfig* config) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  Finalize();
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int32_t result = FR_OK;
  try {
    m_appBundlePath = CropperPathText(config->appBundlePath);
    m_appDataPath = CropperPathText(config->appDataPath);
    m_appCachePath = CropperPathText(config->appCachePath);
    if (m_appBundlePath.empty() || m_appDataPath.empty() || m_appCachePath.empty()) {
      return FR_CONFIG_ERROR;
    }
    result = CreateEngines(*config);
  } catch (const std::bad_alloc&) {
    result = FR_OUT_OF_MEMORY;
  }
  if (result != FR_OK) {
    // The objects go before the library that made them.
    m_qualityDetector = nullptr;
    m_recognizer = nullptr;
    m_spSDKLib.reset();
  }
  return result;
}

int32_t OrviAutoCropper::CreateEngines(const FR_AutoCropperConfig& config) {
  m_spSDKLib.reset(new (std::nothrow) OrviSDKClient::OrviSDKLib(m_appBundlePath));
  if (!m_spSDKLib) return FR_OUT_OF_MEMORY;
  if (m_spSDKLib->Load(kCropperSDKLibraryName) == nullptr) return FR_NOT_INIT;
  auto create = reinterpret_cast<CropperCreateInstanceFn>(m_spSDKLib->Symbol("OrviCreateInstance"));
  if (create == nullptr ||
      create(kCropperRecognizerType, reinterpret_cast<void**>(m_recognizer.put())) < 0 ||
      !m_recognizer) {
    return FR_NOT_INIT;
  }
  // One flag steers both engines, but each has its own preference number: 10 for the recognizer, 2
  // for the quality detector.
  const bool gpu = (config.flags & 0x2) != 0;
  FR_RecognizerConfig recognizerConfig{};
  recognizerConfig.size = sizeof(FR_RecognizerConfig);
  recognizerConfig.appBundlePath = m_appBundlePath.c_str();
  recognizerConfig.appDataPath = m_appDataPath.c_str();
  recognizerConfig.appCachePath = m_appCachePath.c_str();
  recognizerConfig.preference = gpu ? 10 : 0;
  recognizerConfig.extractionModelSpeedLevel = -1;
  recognizerConfig.maxFrameWidth =
      config.maxFrameWidth != 0 ? config.maxFrameWidth : kCropperDefaultFrameSide;
  recognizerConfig.maxFrameHeight =
      config.maxFrameHeight != 0 ? config.maxFrameHeight : kCropperDefaultFrameSide;
  recognizerConfig.detectOutputOrder = 2;
  recognizerConfig.preferredDetectionBatchSize = config.batchSize;
  recognizerConfig.preferredExtractionBatchSize = config.batchSize;
  recognizerConfig.minFaceWidthRatio = config.minFaceWidthRatio;
  recognizerConfig.featurePreference = 4;
  int32_t result = m_recognizer->Initialize(&recognizerConfig);
  // Only negative codes count as failure here; a positive one lets the setup go on.
  if (result < 0) return result;

  create = reinterpret_cast<CropperCreateInstanceFn>(
      m_spSDKLib->Load(kCropperSDKLibraryName) != nullptr ? m_spSDKLib->Symbol("OrviCreateInstance")
                                                          : nullptr);
  if (create == nullptr ||
      create(kCropperQualityDetectorType, reinterpret_cast<void**>(m_qualityDetector.put())) < 0 ||
      !m_qualityDetector) {
    return FR_NOT_INIT;
  }
  FR_QualityDetectorConfig qualityConfig{};
  qualityConfig.size = sizeof(FR_QualityDetectorConfig);
  qualityConfig.appBundlePath = m_appBundlePath.c_str();
  qualityConfig.appDataPath = m_appDataPath.c_str();
  qualityConfig.appCachePath = m_appCachePath.c_str();
  qualityConfig.preference = gpu ? 2 : 0;
  // Passed on as given: the 1280 default that replaces a zero applies to the recognizer only.
  qualityConfig.maxFrameWidth = config.maxFrameWidth;
  qualityConfig.maxFrameHeight = config.maxFrameHeight;
  result = m_qualityDetector->Initialize(&qualityConfig);
  // Initialize tears everything down for any result other than FR_OK, so a positive code from the
  // detector must not get through.
  return result < 0 ? result : FR_OK;
}

// Each engine is finalized and its reference dropped before the library goes, since the engines'
// code lives in that library. Calling it again does no harm, because the references are null by
// then. The kept photo is not touched.
int32_t OrviAutoCropper::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_recognizer) m_recognizer->Finalize();
  m_recognizer = nullptr;
  if (m_qualityDetector) m_qualityDetector->Finalize();
  m_qualityDetector = nullptr;
  m_spSDKLib.reset();
  return FR_OK;
}

int32_t OrviAutoCropper::SetProperty(const char* key, void*, void*) {
  return key == nullptr ? FR_INVALID_ARGUMENT : FR_OK;
}

int32_t OrviAutoCropper::GetProperty(const char* key, void*, void*) {
  return key == nullptr ? FR_INVALID_ARGUMENT : FR_OK;
}

// Bad arguments and missing engines return before anything changes; from the release on, a failure
// leaves no photo kept. FR_NOT_FOUND is different: the photo is kept unturned, the out values are
// written, and GetRotateImage and AutoCrop can still use it.
int32_t OrviAutoCropper::AutoRotate(const FR_Image* image, uint32_t* width, uint32_t* height,
                                    uint32_t* faceCount, uint32_t* faceIndex) {
  const int32_t checked = CropperCheckImage(image);
  if (checked != FR_OK) return checked;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_recognizer || !m_qualityDetector) return FR_NOT_INIT;
  // Until a new photo is kept, no face of the old one can be asked for.
  m_rotateImage.release();
  m_rotateIndex = m_faceCount = m_faceIndex = 0;
  cv::Mat photo;
  const int32_t wrapped = CropperWrapPhoto(*image, FR_NOT_SUPPORT, &photo);
  if (wrapped != FR_OK) return wrapped;
  try {
    return RotateOver(photo, width, height, faceCount, faceIndex);
  } catch (const std::bad_alloc&) {
    // m_faceCount is still 0 here, as RotateOver sets it after its last allocation, so GetFaceInfo
    // refuses every index.
    m_rotateImage.release();
    return FR_OUT_OF_MEMORY;
  } catch (const cv::Exception&) {
    m_rotateImage.release();
    return FR_FAIL;
  }
}

// Candidate i is the photo turned clockwise by i quarter turns, and the same i is the image index
// in every later call to the recognizer.
int32_t OrviAutoCropper::RotateOver(const cv::Mat& photo, uint32_t* width, uint32_t* height,
                                    uint32_t* faceCount, uint32_t* faceIndex) {
  cv::Mat turned[kCropperCandidates];
  turned[0] = photo;
  cv::rotate(photo, turned[1], cv::ROTATE_90_CLOCKWISE);
  cv::rotate(photo, turned[2], cv::ROTATE_180);
  cv::rotate(photo, turned[3], cv::ROTATE_90_COUNTERCLOCKWISE);
  FR_Image candidates[kCropperCandidates];
  for (uint32_t i = 0; i < kCropperCandidates; ++i) candidates[i] = CropperDescribe(turned[i]);

  const FR_ExtractConfig extract{sizeof(FR_ExtractConfig), kCropperExtractOptions};
  uint32_t counts[kCropperCandidates] = {};
  const int32_t extracted =
      m_recognizer->ExtractFace(&extract, candidates, kCropperCandidates, counts);
  if (extracted < 0) return extracted;

  // Candidates whose best face beats every earlier one go first.
  std::deque<uint32_t> order;
  BestFace best[kCropperCandidates];
  float strongest = 0.0f;
  for (uint32_t i = 0; i < kCropperCandidates; ++i) {
    // Confidences 0.5, 0.9, 0.7, 0.95 give the order 3, 1, 0, 2: each new maximum goes to the
    // front, the others to the back.
    best[i] = FindBestFace(i, counts[i]);
    if (i == 0 || best[i].confidence > strongest) {
      order.push_front(i);
    } else {
      order.push_back(i);
    }
    strongest = std::max(strongest, best[i].confidence);
  }
  Choice choice;
  // The order matters, because the first usable face is accepted on easier terms than those that
  // must displace it.
  for (const uint32_t i : order) {
    if (counts[i] != 0) Consider(i, candidates[i], best[i], &choice);
  }

  int32_t result = FR_OK;
  if (choice.candidate >= 0) {
    m_rotateIndex = static_cast<uint32_t>(choice.candidate);
    m_faceIndex = choice.face;
  } else {
    // With no usable face the photo stays as it came, and the counts of candidate 0 are reported
    // along with FR_NOT_FOUND.
    m_rotateIndex = 0;
    m_faceIndex = 0;
    result = FR_NOT_FOUND;
  }
  // The caller's pixels are only lent for this call.
  m_rotateImage = m_rotateIndex == 0 ? photo.clone() : turned[m_rotateIndex];
  m_faceCount = counts[m_rotateIndex];
  if (width != nullptr) *width = static_cast<uint32_t>(m_rotateImage.cols);
  if (height != nullptr) *height = static_cast<uint32_t>(m_rotateImage.rows);
  if (faceCount != nullptr) *faceCount = m_faceCount;
  if (faceIndex != nullptr) *faceIndex = m_faceIndex;
  return result;
}

// Walks the faces in the recognizer's order. The first readable one leads, and after that only a
// more confident face can take over. It must also be wider than 0.55 of the leader, or be strong
// while the leader is not. Against a weak leader 100 wide at 0.80, a face 60 wide at 0.85 takes
// over.
OrviAutoCropper::BestFace OrviAutoCropper::FindBestFace(uint32_t image, uint32_t faceCount) {
  BestFace best;
  float bestWidth = 0.0f;
  bool bestWeak = false;
  for (uint32_t i = 0; i < faceCount; ++i) {
    FR_FaceInfo info{};
    info.size = sizeof(FR_FaceInfo);
    // An unreadable face is skipped, and so is a confidence that is not finite, which would upset
    // the comparisons below.
    if (m_recognizer->GetFaceInfo(image, i, &info) < 0 || !std::isfinite(info.confidence)) {
      continue;
    }
    const bool strong = CropperStrong(info);
    if (!best.found) {
      best = {i, info.confidence, true};
      bestWidth = CropperWidth(info);
      bestWeak = !strong;
      // A strong face at index 0 ends the search at once; the rest are not even read.
      if (strong && i == 0) break;
      continue;
    }
    if (info.confidence <= best.confidence) continue;
    if (CropperWidth(info) > kCropperReplaceWidthShare * bestWidth || (strong && bestWeak)) {
      best = {i, info.confidence, true};
      bestWidth = CropperWidth(info);
      bestWeak = !strong;
    } else {
      // A more confident face that is too small and brings no new strength ends the walk; the
      // faces after it are not looked at.
      break;
    }
  }
  return best;
}

// Weighs one candidate's face against the choice so far and overwrites the choice when it wins.
// Unreadable faces, tilted ones and boxes without area drop out first; the rest are compared by
// quality score, shape and confidence.
void OrviAutoCropper::Consider(uint32_t image, const FR_Image& candidate, const BestFace& best,
                               Choice* choice) {
  FR_FaceInfo info{};
  info.size = sizeof(FR_FaceInfo);
  FR_FaceLandmark landmark{};
  landmark.size = sizeof(FR_FaceLandmark);
  if (m_recognizer->GetFaceInfo(image, best.index, &info) < 0 ||
      m_recognizer->GetFaceLandmark(image, best.index, &landmark) < 0 || landmark.pointCount < 2 ||
      !std::isfinite(info.confidence)) {
    return;
  }
  const float rise = std::fabs(static_cast<float>(landmark.points[1].y - landmark.points[0].y));
  const float run = std::fabs(static_cast<float>(landmark.points[1].x - landmark.points[0].x));
  // Run 40 against rise 50 passes, as 40 is at least 37.5; run 30 fails. A quarter turn makes a
  // level line vertical and drops out here, but a half turn leaves it level, so upside-down faces
  // are left to the quality score.
  if (!(run >= kCropperLevelShare * rise)) return;
  // A box without area has no shape to judge.
  if (CropperWidth(info) <= 0.0f || CropperHeight(info) <= 0.0f) return;

  const float q = GetFaceQualityScore(candidate, info, landmark);
  const float F = CropperWidth(info) / CropperHeight(info);
  const bool upright = CropperUpright(info);
  const bool chosen = choice->candidate >= 0;
  const float Q = choice->quality, R = choice->ratio;
  if (chosen) {
    if (!upright) return;
    // Three ways in for a later face: it is taller than wide where the choice is wider than tall
    // and scores above 0.95 of it, it scores higher, or the choice is weak and below 0.2. With R =
    // 1.1 and Q = 0.40, a face with F = 0.8 and q = 0.39 gets in, as 0.39 / 0.40 is 0.975.
    if (!((R > 1.0f && F < 1.0f && CropperRatioAbove(q, Q, 0.95f)) || q > Q ||
          (Q < kCropperGoodQuality && choice->weak))) {
      return;
    }
  }
  const bool confident = info.confidence >= kCropperStrongConfidence;
  bool take = false;
  bool weak = choice->weak;
  if (q > kCropperGoodQuality) {
    take = !(F > 1.0f && R < 1.0f && CropperRatioBelow(q, Q, 1.1f));
    // Once a good score is held, the choice is no longer provisional: a later face needs a higher
    // score or the better shape to be considered.
    weak = false;
  } else if (upright) {
    if (!chosen) {
      take = true;
      // A poor score on an upright face is still accepted as the first choice, but it stays
      // provisional unless the confidence reaches 0.94.
      weak = !confident;
    } else if (q > Q) {
      take = choice->weak || confident;
      weak = !confident;
    } else {
      // Confidence can outweigh score: a weak choice at Q = 0.10 gives way to an upright face with
      // q = 0.08 and confidence 0.95.
      take = choice->weak && confident;
      weak = false;
    }
  } else if (!chosen) {
    // A face that is not upright only holds the place until an upright one turns up.
    take = true;
    weak = true;
  } else {
    take = q > Q && choice->weak;
  }
  if (!take) return;
  choice->candidate = static_cast<int>(image);
  choice->face = best.index;
  choice->quality = q;
  choice->ratio = F;
  choice->weak = weak;
}

// Every failure scores 0, so a detector error lowers this candidate's chances instead of ending
// AutoRotate. A score that is not finite becomes 0 too, which keeps the ratio tests in Consider
// meaningful.
float OrviAutoCropper::GetFaceQualityScore(const FR_Image& image, const FR_FaceInfo& info,
                                           const FR_FaceLandmark& landmark) {
  if (!m_qualityDetector) return 0.0f;
  FR_QualityDetectConfig request{};
  request.size = sizeof(FR_QualityDetectConfig);
  request.qualityChecks = FR_QUALITY_CHECK_QUALITY_LEVEL;
  request.reserved1[1] = 3;
  request.faceCount = 1;
  request.faceInfos = &info;
  request.faceLandmarks = &landmark;
  request.minQualityLevel = m_qualityThreshold;
  FR_QualityDetectResult result{};
  result.size = sizeof(FR_QualityDetectResult);
  if (m_qualityDetector->Detect(&request, &image, &result) < 0) return 0.0f;
  return std::isfinite(result.qualityScore2) ? result.qualityScore2 : 0.0f;
}

// The record's width and height come in as the largest size wanted and go out as the real one: a
// 2000 x 1000 photo asked for at 800 x 600 returns as 800 x 400. Reusing the record means setting
// them again. The incoming pixel format must not be 0, although it is overwritten.
int32_t OrviAutoCropper::GetRotateImage(FR_Image* out) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const int32_t checked = CropperCheckImage(out);
  if (checked != FR_OK) return checked;
  if (m_rotateImage.empty()) return FR_FAIL;
  if (out->channels < static_cast<uint32_t>(m_rotateImage.channels())) return FR_INVALID_ARGUMENT;
  try {
    const cv::Mat fitted = ResizeImage(m_rotateImage, out->width, out->height);
    if (fitted.empty()) return FR_FAIL;
    return CVImageToFrImage(out, fitted) ? FR_OK : FR_FAIL;
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  } catch (const cv::Exception&) {
    return FR_FAIL;
  }
}

// The index counts faces of the candidate AutoRotate chose, not of all four; the count is 0 until
// a photo has been kept.
int32_t OrviAutoCropper::GetFaceInfo(uint32_t faceIndex, FR_FaceInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_recognizer) return FR_NOT_INIT;
  if (faceIndex >= m_faceCount || m_rotateIndex > 3 || info == nullptr) return FR_INVALID_ARGUMENT;
  return m_recognizer->GetFaceInfo(m_rotateIndex, faceIndex, info);
}

// The face box is measured in the full-size kept photo, so coordinates taken from a copy that
// GetRotateImage shrank have to be scaled back first.
int32_t OrviAutoCropper::AutoCrop(const FR_AutoCropConfig* config, FR_Image* out) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_rotateImage.empty()) return FR_INVALID_ARGUMENT;
  const cv::Mat source = m_rotateImage;
  return CropInto(*config, source, out);
}

// Uses neither engine, so it works without Initialize. An unsupported pixel format gives
// FR_INVALID_ARGUMENT here, where AutoRotate answers FR_NOT_SUPPORT.
int32_t OrviAutoCropper::AutoCrop(const FR_AutoCropConfig* config, const FR_Image* in,
                                  FR_Image* out) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  const int32_t checked = CropperCheckImage(in);
  if (checked != FR_OK) return checked;
  cv::Mat source;
  const int32_t wrapped = CropperWrapPhoto(*in, FR_INVALID_ARGUMENT, &source);
  if (wrapped != FR_OK) return wrapped;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return CropInto(*config, source, out);
}

// The output record's width and height set both the shape of the crop and its final size. They are
// checked before the planning step, which divides by the height.
int32_t OrviAutoCropper::CropInto(const FR_AutoCropConfig& config, const cv::Mat& source,
                                  FR_Image* out) {
  const int32_t checked = CropperCheckOut(out, source.channels());
  if (checked != FR_OK) return checked;
  CropperPlan plan;
  const int32_t planned =
      CropperPlanCrop(config, source.cols, source.rows, out->width, out->height, &plan);
  if (planned != FR_OK) return planned;
  try {
    // Filled with 255 in every channel, so whatever lies beyond the photo's edges comes out white.
    cv::Mat canvas(plan.canvasHeight, plan.canvasWidth, source.type(), cv::Scalar::all(255));
    if (!plan.source.empty()) {
      source(plan.source).copyTo(canvas(cv::Rect(plan.at, plan.source.size())));
    }
    cv::Mat crop;
    // The canvas already has the output's proportions, apart from the truncation of W, so this
    // scales both sides almost equally.
    cv::resize(canvas, crop, cv::Size(static_cast<int>(out->width), static_cast<int>(out->height)),
               0, 0, cv::INTER_LINEAR);
    return CVImageToFrImage(out, crop) ? FR_OK : FR_FAIL;
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  } catch (const cv::Exception&) {
    return FR_FAIL;
  }
}
