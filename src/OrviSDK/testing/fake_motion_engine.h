// The test side of the fake motion engine library (fake_track/fake_motion_engine.cpp, built as
// libTrack.so by face_add_fake_plugin): each engine call is recorded with its arguments, and the
// codes it answers are scripted per operation. A test reaches the script by opening the same file
// the detector opens, so both see one copy of the library.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "MDEngine.h"

namespace orvi_motion_test {

struct FakeMotionCall {
  std::string name;  // the engine operation, or "CreateMDEngine" / "ReleaseMDEngine"
  const void* engine = nullptr;
  std::vector<double> args;  // numbers in argument order; SetFrameInfo gives its five fields
  const void* pixels = nullptr;
};

struct FakeMotionScript {
  std::recursive_mutex mutex;
  bool createSucceeds = true;
  // Codes answered per operation name, taken in order; 0 once a queue is empty.
  std::map<std::string, std::deque<int32_t>> codes;
  bool motion = true;
  std::vector<FakeMotionCall> calls;
  int enginesAlive = 0;

  void Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    createSucceeds = true;
    codes.clear();
    motion = true;
    calls.clear();
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<std::string> names;
    for (const FakeMotionCall& call : calls) names.push_back(call.name);
    return names;
  }
  std::vector<FakeMotionCall> CallsOf(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<FakeMotionCall> found;
    for (const FakeMotionCall& call : calls) {
      if (call.name == name) found.push_back(call);
    }
    return found;
  }
};

}  // namespace orvi_motion_test

extern "C" orvi_motion_test::FakeMotionScript* FakeMotionScriptOf();
