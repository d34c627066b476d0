/*
 * Tightens with the level: the first three numbers shrink and the last two grow; levels not named
 * get the middle row.
 */
#include "enhanced_quality_params.h"

namespace qoral {
namespace kovis {

EnhancedQualityParams EnhancedQualityParams::GetThresholds(RecognitionLevel level) {
  switch (level) {
    case RecognitionLevel::kLow:
      return {7.0f, 10.0f, 4.0f, 25.0f, 50.0f};
    case RecognitionLevel::kHigh:
    case RecognitionLevel::kCritical:
      return {3.0f, 4.0f, 2.5f, 32.0f, 100.0f};
    default:
      return {4.5f, 6.0f, 3.0f, 28.0f, 70.0f};
  }
}

}  // namespace kovis
}  // namespace qoral
