/*
 * Writes one object box, with its corners, score and label, to the log at the severity the caller
 * picks.
 */
#include "ondra/object_detector/object_detector.h"

#include "hv_utility/logging/log_message.h"

namespace HVF {

void PrintBox(hv_utility::LoggingSeverity severity, const ObjectBox& box) {
  hv_utility::LogMessage(__FILE__, __func__, __LINE__, severity).stream()
      << "x = " << box.x << ", y = " << box.y << ", xe = " << box.xe << ", ye = " << box.ye
      << ", score = " << box.score << ", label = " << box.label;
}

}  // namespace HVF
