// Public worker interfaces that the engine object creates and the vendor SDK drives. Slot order
// after the destructor pair is a binary contract; every operation returns true on success unless
// it names another result.
#pragma once

#include <cstdint>

#include "ondra/api/hvf_callbacks.h"
#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"
#include "ondra/api/hvf_types.h"

namespace HVF {

// Declared but not defined here: the interfaces pass frames by pointer, so a caller needs the full
// type only to work with a frame itself.
class Frame;

// Expected order of calls: Initialize, then EnqueueFrame as often as needed, then Finalize. Before
// a successful Initialize the library's detector answers false to EnqueueFrame and
// SetExecutionTriggerSize, while GetBatchSize gives 1 and Finalize still succeeds.
class AsyncFaceDetector {
 public:
  // The virtual destructor takes slots 0 and 1, so Initialize is slot 2 and GetBatchSize slot 6.
  // Inserting or reordering an operation shifts the slots behind it and breaks callers compiled
  // against the earlier order.
  virtual ~AsyncFaceDetector() = default;
  virtual bool Initialize(const HVFDetectorConfig* config, const char* model_dir,
                          FaceDetectorCallback* callback) = 0;
  virtual bool Finalize() = 0;
  virtual bool EnqueueFrame(Frame* frame) = 0;
  virtual bool SetExecutionTriggerSize(uint32_t size) = 0;
  virtual uint32_t GetBatchSize() = 0;
};

class AsyncFaceAttrExtractor {
 public:
  virtual ~AsyncFaceAttrExtractor() = default;
  // On success `parameter` receives the model's name and a value; for FACE_ATTR_FEATURE that value
  // is the feature length, for example 6 for a network with six outputs.
  virtual bool Initialize(FaceAttrType type, const HVFFaceAttrConfig* config, const char* model_dir,
                          FaceAttrExtractorCallback* callback, FaceAttrParameter* parameter) = 0;
  virtual bool Finalize() = 0;
  // The delivered records follow the order of `boxes`, so the caller can pair them by index.
  virtual bool EnqueueFaces(Frame* frame, const FaceBox* boxes, uint32_t count) = 0;
  virtual bool SetExecutionTriggerSize(uint32_t size) = 0;
  virtual uint32_t GetBatchSize() = 0;
};

class AsyncFaceQualityVerifier {
 public:
  virtual ~AsyncFaceQualityVerifier() = default;
  virtual bool Initialize(const HVFFaceQualityConfig* config, const char* model_dir,
                          FaceQualityVerifierCallback* callback) = 0;
  virtual bool Finalize() = 0;
  virtual bool EnqueueFacesInfo(Frame* frame, const FaceBox* boxes,
                                const HVFFaceQualityCheckingConfig* checking, uint32_t count) = 0;
  virtual bool SetExecutionTriggerSize(uint32_t size) = 0;
  virtual uint32_t GetBatchSize() = 0;
};

class FaceTracker {
 public:
  virtual ~FaceTracker() = default;
  virtual bool Initialize(const HVFTrackerConfig* config, const char* model_dir,
                          FaceTrackerCallback* callback, FaceAttrParameter* parameter) = 0;
  virtual bool Finalize() = 0;
  // Refused until Initialize has succeeded; a camera is added before its frames are enqueued.
  virtual bool AddCamera(uint64_t camera_id) = 0;
  // `frame_time` is in the same unit as the configuration's detection_interval: with an interval
  // of 500, a frame at 40 after a full detection at 0 is searched, and one at 520 is fully
  // detected again.
  virtual bool EnqueueFrame(Frame* frame, uint64_t camera_id, int64_t frame_time) = 0;
};

class AsyncPersonDetector {
 public:
  virtual ~AsyncPersonDetector() = default;
  virtual bool Initialize(const HVFPersonDetectorConfig* config, const char* model_dir,
                          PersonDetectorCallback* callback) = 0;
  virtual bool Finalize() = 0;
  virtual bool EnqueueFrame(Frame* frame) = 0;
};

class PersonTracker {
 public:
  virtual ~PersonTracker() = default;
  virtual bool Initialize(const HVFPersonTrackerConfig* config, const char* model_dir,
                          PersonTrackerCallback* callback) = 0;
  virtual bool Finalize() = 0;
  virtual bool EnqueueFrame(Frame* frame, uint64_t camera_id, int64_t caller_value) = 0;
};

class AsyncPersonAttrExtractor {
 public:
  virtual ~AsyncPersonAttrExtractor() = default;
  virtual bool Initialize(int32_t type, const HVFPersonAttrConfig* config, const char* model_dir,
                          PersonAttrExtractorCallback* callback,
                          PersonAttrParameter* parameter) = 0;
  virtual bool Finalize() = 0;
  virtual bool EnqueuePersons(Frame* frame, const PersonBox* boxes, uint32_t count) = 0;
  virtual bool SetExecutionTriggerSize(uint32_t size) = 0;
  virtual uint32_t GetBatchSize() = 0;
};

class AsyncObjectDetector {
 public:
  virtual ~AsyncObjectDetector() = default;
  virtual bool Initialize(const HVFObjectDetectorConfig* config, const char* model_dir,
                          ObjectDetectorCallback* callback) = 0;
  virtual bool Finalize() = 0;
  virtual bool EnqueueFrame(Frame* frame) = 0;
};

class AsyncObjectAttrExtractor {
 public:
  virtual ~AsyncObjectAttrExtractor() = default;
  // `model_name` is really a char pointer, because an array parameter loses its size; the caller
  // must supply kModelNameSize bytes itself.
  virtual bool Initialize(int32_t type, const HVFObjectAttrConfig* config, const char* model_dir,
                          ObjectAttrExtractorCallback* callback,
                          char model_name[kModelNameSize]) = 0;
  virtual bool Finalize() = 0;
  virtual bool EnqueueObjects(Frame* frame, const ObjectBox* boxes, uint32_t count) = 0;
  virtual bool SetExecutionTriggerSize(uint32_t size) = 0;
  virtual uint32_t GetBatchSize() = 0;
};

// Does no detection of its own: the boxes come from the caller with each frame, so it takes
// neither a model directory nor cameras to add.
class ObjectTracker {
 public:
  virtual ~ObjectTracker() = default;
  // `unused` is part of the slot's signature only.
  virtual bool Initialize(const HVFObjectTrackerConfig* config, const void* unused,
                          ObjectTrackerCallback* callback) = 0;
  virtual bool Finalize() = 0;
  // `caller_value` is not handed back.
  virtual bool EnqueueFrame(Frame* frame, uint32_t stream_id, int64_t caller_value,
                            const ObjectBox* boxes, uint32_t count) = 0;
};

}  // namespace HVF
