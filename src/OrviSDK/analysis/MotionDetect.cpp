#include "MotionDetect.h"

#include "LogMessage.h"

namespace {
constexpr const char kMotionDetectLibraryName[] = "libTrack.so";
}  // namespace

MotionDetect::~MotionDetect() {
  if (engine_ == nullptr) return;
  // The engine can only be handed back through its own library, opened again when it was closed.
  library_->Load(kMotionDetectLibraryName);
  auto release = reinterpret_cast<ReleaseMDEngineFn>(library_->Symbol("ReleaseMDEngine"));
  if (release == nullptr) {
    ORVI_LOG(ERROR) << "ReleaseMDEngine is missing; the motion engine is left behind";
    return;
  }
  release(&engine_);
  engine_ = nullptr;
}

bool MotionDetect::Create() {
  if (library_->Load(kMotionDetectLibraryName) == nullptr) return false;
  auto create = reinterpret_cast<CreateMDEngineFn>(library_->Symbol("CreateMDEngine"));
  if (create == nullptr) return false;
  MDEngine* engine = nullptr;
  const bool made = create(&engine);
  if (!made || engine == nullptr) {
    // A factory that refuses yet hands something out still owns it back.
    if (engine != nullptr) engine_ = engine;
    return false;
  }
  engine_ = engine;
  return true;
}
