// The event sets that the recognizers' handler interfaces share, each declared once for the
// records of the recognizer that inherits it. The first argument of every operation is the
// worker's index (0 when an event is handled inline); the records belong to the recognizer and
// dispatch only carries shared references to them.
#pragma once

#include <cstdint>
#include <memory>

// The detection events of every recognizer.
template <typename DetectRecord>
class DetectionEventHandler {
 public:
  virtual ~DetectionEventHandler() = default;
  virtual void OnEventDetectionFinish(uint64_t ctx_id,
                                      const std::shared_ptr<DetectRecord>& task) = 0;
  virtual void OnEventDetectionError(uint64_t ctx_id, int32_t code) = 0;
};

// The detection events and those of the face recognizers' extraction and tracking.
template <typename DetectRecord, typename ExtractRecord>
class FaceEventHandler : public DetectionEventHandler<DetectRecord> {
 public:
  virtual void OnEventExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<ExtractRecord>& task) = 0;
  virtual void OnEventExtractionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventTrackFinish(uint64_t ctx_id,
                                  const std::shared_ptr<DetectRecord>& detect_task,
                                  const std::shared_ptr<ExtractRecord>& extract_task) = 0;
  virtual void OnEventTrackError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventIdExtractionFinish(uint64_t ctx_id,
                                         const std::shared_ptr<ExtractRecord>& task) = 0;
  virtual void OnEventIdExtractionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventPoseExtractionFinish(uint64_t ctx_id,
                                           const std::shared_ptr<ExtractRecord>& task) = 0;
  virtual void OnEventPoseExtractionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventAttrExtractionFinish(uint64_t ctx_id,
                                           const std::shared_ptr<ExtractRecord>& task) = 0;
  virtual void OnEventAttrExtractionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventMaskIdExtractionFinish(uint64_t ctx_id,
                                             const std::shared_ptr<ExtractRecord>& task) = 0;
  virtual void OnEventMaskIdExtractionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventMaskPoseExtractionFinish(uint64_t ctx_id,
                                               const std::shared_ptr<ExtractRecord>& task) = 0;
  virtual void OnEventMaskPoseExtractionError(uint64_t ctx_id, int32_t code) = 0;
  virtual void OnEventMaskAttrExtractionFinish(uint64_t ctx_id,
                                               const std::shared_ptr<ExtractRecord>& task) = 0;
  virtual void OnEventMaskAttrExtractionError(uint64_t ctx_id, int32_t code) = 0;
};
