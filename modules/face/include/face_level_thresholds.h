// The sixteen thresholds that one word, the recognition accuracy level, sets
// for the face pipeline: detection confidence, minimum face size, pose limits,
// crop-verdict thresholds and database similarities. The tables are fixed and
// may be read from any thread.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "zel_types.h"

namespace qoral {
namespace kovis {

class FaceLevelThresholds {
 public:
  enum class Name : int32_t {
    kDetectConfidence = 0,
    kMinFaceWidth = 1,
    kMinFaceHeight = 2,
    kMinFaceWidthRatio = 3,
    kMinFaceHeightRatio = 4,
    kMaxYaw = 5,
    kMaxRoll = 6,
    kMaxPitch = 7,
    kVerifyInvalidCropped = 8,
    kVerifyOccluded = 9,
    kVerifyBlurMotion = 10,
    kVerifyBlurFocus = 11,
    kVerifyBadPose = 12,
    kVerifyNonFace = 13,
    kSearchSimilarity = 14,
    kStrongSimilarity = 15,
  };

  class ThresholdTable {
   public:
    using Table = std::unordered_map<Name, float>;

    // The threshold of a level: low, medium and high have their own tables,
    // critical reads the high one and auto the medium one. Any other level,
    // none included, has no table and reads 0.
    static float Get(const std::pair<Name, RecognitionLevel>& key);
    static float Get(Name name, RecognitionLevel level);

   private:
    static const Table& lowTable();
    static const Table& mediumTable();
    static const Table& highTable();
    static const Table* TableOf(RecognitionLevel level);
  };
};

}  // namespace kovis
}  // namespace qoral
