// Detection helpers shared by the library's pipelines: the blur score and
// the measurements of the enrollment photo check.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace qoral {
namespace kovis {

// A face whose blur score is below this is too blurred to enroll.
inline constexpr float kFaceBlurScoreThresholdForRegistration = 20.0f;
// Side of the grey face crop the enrollment blur score is measured on.
inline constexpr int kFaceBlurCropSize = 64;
// Half side of the square of low frequencies that BlurScore removes.
inline constexpr int kFaceBlurScoreRadius = 10;

// Mean of 20 * ln|pixel| of a single-channel image after the frequencies
// within `radius` of the zero frequency were removed: a sharp image keeps
// much fine detail and scores high, a blurred one scores low. An image
// whose half width or half height is below `radius` scores 0 (with a
// warning).
double BlurScore(const cv::Mat& image, int radius);

// The smallest face side the enrollment check accepts: the larger of the
// photo width and the maximum frame width, times the ratio, truncated. A
// product beyond int saturates, and so does a ratio that is not a number: no
// face is that large. A negative product gives 0.
int MinEnrollFaceSide(int image_width, int max_frame_width, double min_face_ratio);

// BlurScore of a face: its box rounded to whole pixels and clipped to the
// RGB image, converted to grey and resized to kFaceBlurCropSize square.
// Empty when no part of the box lies inside the image.
std::optional<double> FaceBlurScore(const cv::Mat& rgb_image, const cv::Rect2f& box);

}  // namespace kovis
}  // namespace qoral
