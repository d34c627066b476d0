// The automatic cropper: turns a photo of a person into a portrait crop. It is a client of the
// SDK itself: it loads libOrviSDK.so from its bundle folder and drives the loaded library's image
// face recognizer (type 27) and photo quality detector (type 9). No factory type id makes it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "OrviSDK/IOrviAutoCropper.h"
#include "OrviSDK/IOrviQualityDetector.h"
#include "OrviSDK/IOrviRecognizer.h"
#include "RefCountedObject.h"
#include "client/OrviSDKLib.h"

class OrviAutoCropper : public BaseObject::RefCountedObject<IOrviAutoCropper> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviAutoCropper** out);
  // Id 1 gives IOrviAutoCropper.
  bool QueryInterface(const uint32_t& id, void** out) override;

  int32_t Initialize(const FR_AutoCropperConfig* config) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t AutoRotate(const FR_Image* image, uint32_t* width, uint32_t* height, uint32_t* faceCount,
                     uint32_t* faceIndex) override;
  int32_t GetRotateImage(FR_Image* out) override;
  int32_t GetFaceInfo(uint32_t faceIndex, FR_FaceInfo* info) override;
  int32_t AutoCrop(const FR_AutoCropConfig* config, FR_Image* out) override;
  int32_t AutoCrop(const FR_AutoCropConfig* config, const FR_Image* in, FR_Image* out) override;

 protected:
  ~OrviAutoCropper() override;

 private:
  struct BestFace;
  struct Choice;

  int32_t CreateEngines(const FR_AutoCropperConfig& config);
  int32_t RotateOver(const cv::Mat& photo, uint32_t* width, uint32_t* height, uint32_t* faceCount,
                     uint32_t* faceIndex);
  BestFace FindBestFace(uint32_t image, uint32_t faceCount);
  void Consider(uint32_t image, const FR_Image& candidate, const BestFace& best, Choice* choice);
  float GetFaceQualityScore(const FR_Image& image, const FR_FaceInfo& info,
                            const FR_FaceLandmark& landmark);
  int32_t CropInto(const FR_AutoCropConfig& config, const cv::Mat& source, FR_Image* out);

  std::string m_appBundlePath;
  std::string m_appDataPath;
  std::string m_appCachePath;
  std::shared_ptr<OrviSDKClient::OrviSDKLib> m_spSDKLib;
  BaseObject::scoped_refptr<IOrviRecognizer> m_recognizer;
  BaseObject::scoped_refptr<IOrviQualityDetector> m_qualityDetector;
  cv::Mat m_rotateImage;
  uint32_t m_rotateIndex = 0;
  uint32_t m_faceCount = 0;
  uint32_t m_faceIndex = 0;
  // The quality level the quality detector judges against; the cropper reads only the score.
  int32_t m_qualityThreshold = 0;
  std::recursive_mutex m_mutex;
};

// Fills a caller's record from an 8-bit BGR or BGRA matrix: width, height, stride and channels,
// the pixels copied into the record's buffer when the matrix is continuous, and pixel format 3
// (BGR) or 1 (BGRA). False for a discontinuous matrix or a null buffer; another type gives pixel
// format 0 and false.
bool CVImageToFrImage(FR_Image* record, const cv::Mat& image);
// Wraps a record of pixel format 1 (BGRA) or 3 (BGR) with pixels and a size, without copying.
bool FRImageToCVImage(const FR_Image* record, cv::Mat* image);
// A copy of the image when it fits maxWidth x maxHeight, else a bilinear shrink into that box that
// keeps the aspect ratio; empty when the shrink would leave no row or column.
cv::Mat ResizeImage(const cv::Mat& image, uint32_t maxWidth, uint32_t maxHeight);
