// Limits of the alignment quality checks for one recognition level.
#pragma once

#include "zel_types.h"

namespace qoral {
namespace kovis {

struct EnhancedQualityParams {
  float max_alignment_error;  // root mean square of the landmark errors, pixels
  float max_landmark_error;   // largest single landmark error, pixels
  float max_error_spread;     // standard deviation of the landmark errors, pixels
  float min_brightness;       // mean grey level of the aligned face
  float min_laplacian_var;    // sharpness of the aligned face

  // Stricter limits for the higher levels; unknown levels get the medium ones.
  static EnhancedQualityParams GetThresholds(RecognitionLevel level);
};

}  // namespace kovis
}  // namespace qoral
