// Judges whether each face of a frame is fit for an enrolment photo: size, head angle, occlusion,
// eyes, blur, exposure, colour and the quality network's level, each check switched on by the
// configuration and asked for by the request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class Frame;
class FrameRenderer;
class FaceAttrExtractor;
class ModelDescHelper;

struct BlurThresholds {
  float target_size;
  float low_laplacian_variance;
  float high_laplacian_variance;
  float low_mean_difference;
  float high_mean_difference;
};

class FaceQualityVerifier {
 public:
  static constexpr BlurThresholds kBlurThresholds{126.0f, 34.14f, 90.0f, 1.26f, 1.45f};
  static constexpr float kFastBlurMinVariance = 185.0f;
  static constexpr float kMinInterOcularDistance = 36.0f;
  static constexpr float kMaxAngle = 20.0f;
  static constexpr float kDefaultEntropyThreshold = 6.0f;

  FaceQualityVerifier();
  ~FaceQualityVerifier();
  FaceQualityVerifier(const FaceQualityVerifier&) = delete;
  FaceQualityVerifier& operator=(const FaceQualityVerifier&) = delete;

  bool Initialize(const HVFFaceQualityConfig* config, ModelDescHelper* desc_helper);
  bool Finalize();
  // One result record per face, in the order of the faces. Fields of checks that do not run keep
  // what the record held.
  bool GetFaceQuality(Frame* frame, const std::vector<FaceBox>* faces,
                      const HVFFaceQualityCheckingConfig* request, FR_QualityDetectResult* results);

  // Writes the result's blur_level; false for an empty or non-BGR image or an OpenCV failure.
  bool IsImageBlur(const cv::Mat& image, const BlurThresholds* thresholds,
                   FR_QualityDetectResult* result);
  // True when the brightness entropy of the box's crop is below the threshold (0 means 6).
  bool DetectOverUnderExposureDynamicRange(const uint8_t* pixels, const FaceBox* box,
                                           float* entropy, float threshold);

  // Not used by GetFaceQuality; kept for the vendor SDK's own checks.
  bool DetectBlur(const BlurThresholds* thresholds, const uint8_t* pixels, uint32_t width,
                  uint32_t height, uint32_t channels, FR_QualityDetectResult* result);
  float CalculateIOD(FaceBox* box, float scale);
  bool IsGrayImage(const uint8_t* pixels, const FaceBox* box);
  bool DetectOverUnderExposureByBrightness(const uint8_t* pixels, const FaceBox* box,
                                           uint32_t upper_limit, uint32_t lower_limit);

  // The decisions, as functions of the measured values.
  static int32_t FastBlurLevel(float laplacian_variance);
  static int32_t BlurLevel(float laplacian_variance, float mean_difference,
                           const BlurThresholds& thresholds);
  static bool IsBadlyExposed(float entropy, float threshold);
  static bool IsWrongAngle(const HVFPose& pose);
  static bool IsFaceTooSmall(float inter_ocular_distance);
  // Every pixel's channel spread at most 5, and at most 1 % of them above 3. The picture may be
  // part of a larger one whose other `black_pixels` pixels are black: they count in the 1 %.
  static bool IsGrayPixels(const uint8_t* pixels, uint32_t width, uint32_t height,
                           uint64_t black_pixels = 0);
  // Entropy of the HSV value histogram (256 bins over [0, 255)); 0 for an empty picture. The
  // picture may be part of a larger one whose other `black_pixels` pixels are black.
  static float BrightnessEntropy(const cv::Mat& bgr, uint64_t black_pixels = 0);
  static float InterOcularDistance(const FaceBox& box, float scale);
  // Logs the threshold (0 means 6) and the entropy, and compares them.
  static bool IsBadlyExposedPicture(const cv::Mat& bgr, float threshold, float* entropy,
                                    uint64_t black_pixels = 0);

 private:
  bool CreateExtractors(const HVFFaceQualityConfig& config, ModelDescHelper* desc_helper);
  bool RunExtractors(Frame* frame, const std::vector<FaceBox>& faces,
                     const HVFFaceQualityCheckingConfig& request);
  bool RenderCrop(Frame* frame, const CropRect& rect, cv::Mat* crop);
  // The pixels of `rect` (the crop of `face`) that lie inside the frame; false when none do.
  bool RenderVisiblePart(Frame* frame, const FaceBox& face, const CropRect& rect, cv::Mat* visible);
  bool CheckFace(Frame* frame, size_t index, const FaceBox& face,
                 const HVFFaceQualityCheckingConfig& request, FR_QualityDetectResult* result);
  bool CheckBlur(Frame* frame, const FaceBox& face, FR_QualityDetectResult* result);
  void CheckOcclusion(size_t index, FR_QualityDetectResult* result, bool* masked) const;
  void CheckAngle(size_t index, bool masked, FR_QualityDetectResult* result) const;
  void CheckEyes(size_t index, FR_QualityDetectResult* result) const;
  void CopyQualityLevel(size_t index, bool masked, FR_QualityDetectResult* result) const;
  static void LogDiagnostics(size_t index, const FR_QualityDetectResult& result);

  bool initialized_ = false;
  HVFFaceQualityConfig switches_;
  std::unique_ptr<FrameRenderer> frame_renderer_;
  std::unique_ptr<FaceAttrExtractor> mask_occlusion_extractor_;
  std::unique_ptr<FaceAttrExtractor> fuse_pose_extractor_;
  std::unique_ptr<FaceAttrExtractor> masked_pose_extractor_;
  std::unique_ptr<FaceAttrExtractor> face_eye_extractor_;
  std::unique_ptr<FaceAttrExtractor> face_quality_extractor_;
  std::unique_ptr<FaceAttrExtractor> masked_face_quality_extractor_;
  std::vector<std::vector<HVFFaceAttr>> mask_results_;
  std::vector<std::vector<HVFFaceAttr>> pose_results_;
  std::vector<std::vector<HVFFaceAttr>> masked_pose_results_;
  std::vector<std::vector<HVFFaceAttr>> eye_results_;
  std::vector<std::vector<HVFFaceAttr>> quality_results_;
  std::vector<std::vector<HVFFaceAttr>> masked_quality_results_;
};

}  // namespace HVF
