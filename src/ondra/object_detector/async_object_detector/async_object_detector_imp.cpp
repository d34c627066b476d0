/*
 * Ties the detector core to the YOLOX detector and to the caller's callback. The core calls back
 * into this object through three functions: one detects a batch, one delivers a frame's boxes, one
 * reports an error. All of them read members when they run, so the callback may change only while
 * the worker is stopped.
 */
#include "ondra/object_detector/async_object_detector/async_object_detector_imp.h"

#include "hv_utility/logging/log_message.h"
#include "ondra/object_detector/yolox_object/yolox_object_detector.h"

namespace HVF {

// The functions capture this, which stays valid because the class can't be copied.
AsyncObjectDetectorImp::AsyncObjectDetectorImp()
    : core_({[this](Frame** frames, std::vector<ObjectBox>* boxes, uint32_t count) {
               return core_.detector()->DetectObjectBox(frames, boxes, static_cast<int32_t>(count));
             },
             [this](Frame* frame, const ObjectBox* boxes, uint32_t count) {
               if (callback_ != nullptr) callback_->OnObjectDetectionFinish(frame, boxes, count);
             },
             [this]() {
               if (callback_ != nullptr) callback_->OnObjectDetectionError();
             }}) {}

// Stopping here ends the work while the members that the functions use still exist.
AsyncObjectDetectorImp::~AsyncObjectDetectorImp() { Finalize(); }

std::unique_ptr<ObjectDetector> AsyncObjectDetectorImp::CreateDetector() {
  return std::make_unique<YoloXObjectDetector>();
}

bool AsyncObjectDetectorImp::Initialize(const HVFObjectDetectorConfig* config,
                                        const char* model_dir, ObjectDetectorCallback* callback) {
  // The old worker stops before the callback it reads is replaced.
  core_.Finalize();
  callback_ = callback;
  return core_.Initialize(HV_HERE, config, model_dir,
                          [this](const HVFObjectDetectorConfig*) { return CreateDetector(); });
}

bool AsyncObjectDetectorImp::Finalize() { return core_.Finalize(); }

bool AsyncObjectDetectorImp::EnqueueFrame(Frame* frame) { return core_.Enqueue(HV_HERE, frame); }

}  // namespace HVF
