// The test side of the fake frame-detector plug-in ("libHVFDetector.so" with OVDCreateInstance):
// its answers are scripted frame by frame and every call is recorded. A test reaches the script
// by opening the same library file and asking FakeOvdScriptOf.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "2das/OVDFrameDetector.h"

namespace fake_ovd {

// What one Detect answers: the corners clockwise from the top-left, their count and confidence.
struct Answer {
  int32_t result = 0;
  OVD_LineInfo corners[4] = {};
  uint32_t count = 4;
  float confidence = 0.9f;
  bool throws = false;  // Detect throws a C++ exception instead of answering
};

// What one Detect received.
struct Request {
  OVD_DetectInput input{};
  std::vector<OVD_Rectangle> boxes;
  FR_Image image{};
  std::vector<OVD_LineInfo> cornersIn;  // the corner records as they came in
  uint32_t countIn = 0;
  bool confidenceGiven = false;
};

struct Script {
  std::recursive_mutex mutex;
  int32_t factoryResult = 0;
  bool factoryYieldsNull = false;
  int32_t initializeResult = 0;
  std::deque<Answer> answers;  // taken frame by frame, then the default
  Answer defaultAnswer;
  // Recorded.
  std::vector<uint32_t> initSizes;
  std::vector<int32_t> factoryKinds;
  std::vector<Request> requests;
  int finalizes = 0;
  int alive = 0;
  uint32_t refs = 0;

  void Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    factoryResult = 0;
    factoryYieldsNull = false;
    initializeResult = 0;
    answers.clear();
    defaultAnswer = Answer();
    initSizes.clear();
    factoryKinds.clear();
    requests.clear();
    finalizes = 0;
  }
};

}  // namespace fake_ovd

extern "C" fake_ovd::Script* FakeOvdScriptOf();
