// One frame a camera delivered, as queued for the camera recognizer.
#pragma once

#include <cstdint>
#include <memory>

#include "OrviExtractResult.h"
#include "OrviSDK/FR_VideoFrame.h"
#include "OrviSDK/IOrviVideoFrame.h"

namespace HVF {
class Frame;
}  // namespace HVF

class OrviVideoSample {
 public:
  // Takes its own reference to `frame`; `result` is null for a frame without face data.
  OrviVideoSample(const FR_VideoFrameInfo& info, IOrviVideoFrame* frame,
                  std::shared_ptr<OrviExtractResult> result = nullptr);

  const FR_VideoFrameInfo& GetInfo() const { return m_info; }
  const BaseObject::scoped_refptr<IOrviVideoFrame>& GetFrame() const { return m_frame; }
  std::shared_ptr<OrviExtractResult> GetExtractResult() const { return m_extractResult; }
  // The engine frame under the video frame: 0, the video frame's own failure, or -2 when there is
  // no video frame or it holds no engine frame.
  int32_t GetNativeFrame(HVF::Frame** frame) const;

 private:
  FR_VideoFrameInfo m_info;
  BaseObject::scoped_refptr<IOrviVideoFrame> m_frame;
  std::shared_ptr<OrviExtractResult> m_extractResult;
};
