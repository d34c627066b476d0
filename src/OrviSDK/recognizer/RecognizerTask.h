// What the image recognizer's detection and extraction tasks share: the frame they work on, the
// request bits, and which task parts are done or failed. Progress fields are guarded by the
// recognizer (a task map's mutex or its extraction state mutex), not by the task.
#pragma once

#include <cstdint>
#include <vector>

#include "OndraUtils.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "RefCountedObject.h"
#include "hv_utility/time/stop_watch.h"
#include "ondra/api/hvf_records.h"

// Task bits: which parts of a frame's result a task produces.
enum RecognizerTaskBits : uint32_t {
  kTaskMaskOcclusion = 0x1,
  kTaskFaceBoxes = 0x2,
  kTaskLandmarks = 0x4,
  kTaskIdFeature = 0x8,
  kTaskEmotion = 0x10,
  kTaskAge = 0x20,
  kTaskGender = 0x40,
  kTaskAttributes = 0x70,
  kTaskPose = 0x80,
  kTaskMaskIdFeature = 0x200,
  kTaskMaskPose = 0x400,
  kTaskMaskEmotion = 0x800,
  kTaskMaskAge = 0x1000,
  kTaskMaskGender = 0x2000,
  kTaskMaskAttributes = 0x3800,
  kTaskDetectionParts = 0x7,
  kTaskExtractionParts = 0x3ef8,
};

inline uint32_t FilterDetectTaskOptions(uint32_t bits) { return bits & kTaskDetectionParts; }
inline uint32_t FilterExtractTaskOptions(uint32_t bits) { return bits & kTaskExtractionParts; }

class RecognizerTask {
 public:
  RecognizerTask(uint64_t channelId, uint32_t imageIndex, int32_t featureOptions,
                 int32_t targetOptions, uint32_t currentOptions, IOrviVideoFrame* frame);
  virtual ~RecognizerTask();

  uint64_t GetChannelId() const { return m_channelId; }
  uint32_t GetImageIndex() const { return m_imageIndex; }
  int32_t GetFeatureOptions() const { return m_featureOptions; }
  int32_t GetTargetOptions() const { return m_targetOptions; }
  uint32_t GetCurrentOptions() const { return m_currentOptions; }
  uint32_t GetFailedOptions() const { return m_failedOptions; }
  uint64_t GetCostTime() const;
  IOrviVideoFrame* GetFrame() const { return m_frame.get(); }
  const std::vector<HVF::FaceBox>& GetFaceBoxs() const { return m_faceBoxes; }
  const std::vector<HVF::HVFFace84pt>& GetFaceContours() const { return m_faceContours; }
  const std::vector<HVF::FaceMaskOcclusion>& GetMaskOcclusions() const { return m_maskOcclusions; }
  uint32_t GetFaceCount() const { return static_cast<uint32_t>(m_faceBoxes.size()); }
  // A face wears a mask when the task holds occlusion records and the face's mask flag is set.
  bool IsMaskedFace(size_t face) const;

  bool IsDone() const { return m_done; }
  void SetDone() { m_done = true; }
  void SetResultError(uint32_t bits) { m_failedOptions |= bits; }
  // Every targeted bit of `bits` is done or failed.
  bool IsCompleted(uint32_t bits) const;
  // Targeted bits of `bits` neither done nor failed.
  uint32_t OpenOptions(uint32_t bits) const;
  void MarkDone(uint32_t bits) { m_currentOptions |= bits; }
  void ReleaseFrame() { m_frame = nullptr; }

 protected:
  hv_utility::StopWatch m_stopWatch;
  uint64_t m_channelId;
  uint32_t m_imageIndex;
  int32_t m_featureOptions;
  BaseObject::scoped_refptr<IOrviVideoFrame> m_frame;
  int32_t m_targetOptions;
  uint32_t m_currentOptions;
  uint32_t m_failedOptions = 0;
  std::vector<HVF::FaceBox> m_faceBoxes;
  std::vector<HVF::HVFFace84pt> m_faceContours;
  std::vector<HVF::FaceMaskOcclusion> m_maskOcclusions;
  bool m_done = false;
};
