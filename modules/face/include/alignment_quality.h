// Checks of how well five landmarks fit the alignment template and whether
// the aligned face is bright and sharp enough, with limits chosen by the
// recognition level. No check throws: a refusal is a false result, with a
// warning for unusable input.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "alignment_quality_metrics.h"
#include "engine_types.h"
#include "enhanced_quality_params.h"
#include "zel_types.h"

namespace qoral {
namespace kovis {

// Geometric check of the first five landmarks against the five-point template
// (ten floats). Resets `metrics`, then fills them up to the first failed limit.
bool AssessAlignmentQuality(const std::vector<cv::Point2f>& landmarks, const float* referencePoints,
                            RecognitionLevel level, AlignmentQualityMetrics& metrics);

// Photometric check of an aligned face: brightness, then sharpness. Fills the
// photometric half of `metrics` only. The landmarks, template and transform
// are not needed for it.
bool AssessExtendedAlignmentQuality(const cv::Mat& alignedFace,
                                    const std::vector<cv::Point2f>& landmarks,
                                    const float* referencePoints, const cv::Mat& transform,
                                    RecognitionLevel level, AlignmentQualityMetrics& metrics,
                                    ColorFormat format);

// Variance of the Laplacian (aperture 1) of the picture's grey levels; -1 for
// an empty picture or a three-channel one in a format other than RGB or BGR.
float ComputeLaplacianVariance(const cv::Mat& picture, ColorFormat format);

// Runs both checks around CropAndAlignFace, so that all metrics are filled
// whenever an aligned face could be cut; true when both checks pass.
bool CropAndAlignFaceWithQuality(const cv::Mat& picture, cv::Mat& alignedFace, cv::Mat& transform,
                                 const std::vector<cv::Point2f>& landmarks,
                                 const float* referencePoints, const cv::Size& outputSize,
                                 RecognitionLevel level, AlignmentQualityMetrics& metrics,
                                 ColorFormat format);

}  // namespace kovis
}  // namespace qoral
