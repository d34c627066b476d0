// Callback interfaces implemented by whoever drives the workers. Slot order after the destructor
// pair is a binary contract. Every callback runs on an engine thread; the arrays belong to the
// engine and live only during the call; the results are ignored.
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/api/hvf_records.h"

namespace HVF {

class Frame;
// The face tracker's record of one frame in flight; the tracker defines it.
struct FrameInfo;

class FaceDetectorCallback {
 public:
  virtual ~FaceDetectorCallback() = default;
  virtual bool OnFaceDetectionFinish(Frame* frame, const FaceBox* boxes, uint32_t count) = 0;
  virtual bool OnFaceDetectionError() = 0;
};

// The extractor callbacks put their error operation first.
class FaceAttrExtractorCallback {
 public:
  virtual ~FaceAttrExtractorCallback() = default;
  virtual bool OnFaceAttrExtractionError() = 0;
  virtual bool OnFaceAttrExtractionFinish(const char* model_name, Frame* frame,
                                          const HVFFaceAttr* attributes, uint32_t count) = 0;
};

class FaceQualityVerifierCallback {
 public:
  virtual ~FaceQualityVerifierCallback() = default;
  virtual bool OnFaceQualityVerifierFinish(Frame* frame, const FR_QualityDetectResult* results,
                                           uint32_t count) = 0;
  virtual bool OnFaceQualityVerifierError() = 0;
};

class FaceTrackerCallback {
 public:
  virtual ~FaceTrackerCallback() = default;
  virtual bool OnFrameFinish(Frame* frame, const FaceBox* boxes, const HVFFaceAttr* attributes,
                             uint32_t count) = 0;
  virtual bool OnError() = 0;
};

class PersonDetectorCallback {
 public:
  virtual ~PersonDetectorCallback() = default;
  virtual bool OnPersonDetectionFinish(Frame* frame, const PersonBox* boxes, uint32_t count) = 0;
  virtual bool OnPersonDetectionError() = 0;
};

class PersonTrackerCallback {
 public:
  virtual ~PersonTrackerCallback() = default;
  virtual bool OnPersonTrackerFrameFinished(Frame* frame, const PersonBox* boxes,
                                            uint64_t* track_ids, uint32_t count) = 0;
  virtual bool OnPersonTrackerError() = 0;
};

class PersonAttrExtractorCallback {
 public:
  virtual ~PersonAttrExtractorCallback() = default;
  virtual bool OnPersonAttrExtractionError() = 0;
  virtual bool OnPersonAttrExtractionFinish(const char* model_name, Frame* frame,
                                            const HVFPersonAttr* attributes, uint32_t count) = 0;
};

class ObjectDetectorCallback {
 public:
  virtual ~ObjectDetectorCallback() = default;
  virtual bool OnObjectDetectionFinish(Frame* frame, const ObjectBox* boxes, uint32_t count) = 0;
  virtual bool OnObjectDetectionError() = 0;
};

class ObjectAttrExtractorCallback {
 public:
  virtual ~ObjectAttrExtractorCallback() = default;
  virtual bool OnObjectAttrExtractionError() = 0;
  virtual bool OnObjectAttrExtractionFinish(const char* model_name, Frame* frame,
                                            const HVFObjectAttr* attributes, uint32_t count) = 0;
};

// The engine calls no other operation of it.
class ObjectTrackerCallback {
 public:
  virtual ~ObjectTrackerCallback() = default;
  virtual bool OnObjectTrackerFrameFinished(Frame* frame, const ObjectBox* boxes,
                                            int64_t* track_ids, uint32_t count) = 0;
};

// Implemented inside the engine by the face tracker: one call per search cycle, one box list per
// frame.
class FaceSearcherCallback {
 public:
  virtual ~FaceSearcherCallback() = default;
  virtual bool OnSearchFinish(Frame** frames, const std::vector<FaceBox>* boxes,
                              uint32_t count) = 0;
  virtual bool OnSearchError() = 0;
};

// Implemented inside the engine by the face tracker: a camera worker hands over each frame it has
// matched, in the order the camera's frames were enqueued.
class CameraWorkerCallback {
 public:
  virtual ~CameraWorkerCallback() = default;
  virtual bool OnMatchingFinish(const FrameInfo* frame_info, const std::vector<FaceBox>* boxes,
                                const std::vector<HVFFaceAttr>* attributes) = 0;
  virtual bool OnMatchingError() = 0;
};

}  // namespace HVF
