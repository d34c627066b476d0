// Holds one engine of the motion engine library and hands it back through the library's
// ReleaseMDEngine when it goes; the engine's own destructors are never called.
#pragma once

#include <memory>

#include "MDEngine.h"
#include "MotionDetectLib.h"

class MotionDetect {
 public:
  explicit MotionDetect(std::shared_ptr<MotionDetectLib> library) : library_(std::move(library)) {}
  ~MotionDetect();
  MotionDetect(const MotionDetect&) = delete;
  MotionDetect& operator=(const MotionDetect&) = delete;

  // Opens libTrack.so and makes the engine. False, with no engine, when the library or its
  // CreateMDEngine is missing or makes none.
  bool Create();
  MDEngine* get() const { return engine_; }

 private:
  std::shared_ptr<MotionDetectLib> library_;
  MDEngine* engine_ = nullptr;
};
