// Face information record: everything the face pipeline learns about one face.
// It is always held through a shared pointer so that every copy of a detection
// sees the same results.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>

#include "zel_types.h"

namespace qoral {
namespace kovis {

// Anti-spoofing state of a face.
enum class FASState : int8_t {
  kSpoof = -1,
  kUndecided = 0,
  kBonafide = 1,
};

inline constexpr uint32_t kInvalidSubjectId = std::numeric_limits<uint32_t>::max();

// One subject returned by a face-database search.
struct AttrStatus {
  std::string name;
  float score = 0.0f;
  int32_t value1 = 0;
  int32_t value2 = 0;
  float value3 = 0.0f;
  int32_t value4 = 0;
  int32_t value5 = 0;
  std::vector<cv::Point2f> points;
};

// Head pose in degrees, ordered (yaw, pitch, roll).
using FacePose = std::tuple<float, float, float>;

struct ObjectIDs {
  struct Tail {
    std::array<uint64_t, 2> words{};
    std::array<uint8_t, 2> bytes{};
    int32_t value = 0;
  };

  uint64_t uid = 0;
  uint32_t subjectId = kInvalidSubjectId;
  int32_t extraId1 = -1;
  int32_t extraId2 = -1;
  bool flagA = false;  // verified state of an enrollment
  bool flagB = true;
  float similarity = -1.0f;
  float score2 = -1.0f;
  float qualityScore = -1.0f;  // blur score of the face crop
  std::vector<cv::Point2f> landmarks;
  std::vector<float> embedding;
  std::vector<AttrStatus> matchList;
  cv::Mat image;  // aligned face crop
  std::string subjectName;
  std::string text1;
  std::string text2;
  std::string text3;
  std::string accessName;
  float accessScore = 0.0f;
  int32_t age = -1;
  std::map<FaceVerifyType, float> verifyScores;
  bool flagC = false;
  int32_t valueA = 0;
  int32_t gender = -1;  // 1 male, 0 female
  FacePose pose{0.0f, 0.0f, 0.0f};
  bool flagD = false;
  FASState fasFlag = FASState::kUndecided;
  float spoofScore = -1.0f;
  float spoofContextScore = -1.0f;
  int32_t attackClass = -1;
  float attackScore = -1.0f;
  bool attackDetected = false;
  bool fasFlag2 = false;  // the state has just turned bonafide
  Tail tail;
};

}  // namespace kovis
}  // namespace qoral
