// Measurements of the alignment quality checks. A field that a check did not
// reach keeps -1.
#pragma once

namespace qoral {
namespace kovis {

struct AlignmentQualityMetrics {
  // Geometric check: landmark errors are distances in template space.
  float alignment_error = -1.0f;  // root mean square of the landmark errors
  float scale_x = -1.0f;          // length of the transform's first column
  float scale_y = -1.0f;          // length of its second column
  float scale_diff = -1.0f;       // |scale_x - scale_y|
  float det = -1.0f;              // determinant of the transform's 2 x 2 part
  float max_landmark_error = -1.0f;
  float error_spread = -1.0f;  // population standard deviation of the landmark errors
  // Photometric check of the aligned face.
  float brightness = -1.0f;  // mean grey level
  float laplacian_var = -1.0f;
  bool passed = false;  // the geometric check passed
};

}  // namespace kovis
}  // namespace qoral
