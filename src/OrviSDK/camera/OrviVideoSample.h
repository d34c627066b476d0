// One frame a camera delivered, as queued for the camera recognizer.
#pragma once

#include <memory>

#include "OrviExtractResult.h"
#include "OrviSDK/FR_VideoFrame.h"
#include "OrviSDK/IOrviVideoFrame.h"

class OrviVideoSample {
 public:
  // Takes its own reference to `frame`; `result` is null for a frame without face data.
  OrviVideoSample(const FR_VideoFrameInfo& info, IOrviVideoFrame* frame,
                  std::shared_ptr<OrviExtractResult> result = nullptr);

  const FR_VideoFrameInfo& GetInfo() const { return m_info; }
  const BaseObject::scoped_refptr<IOrviVideoFrame>& GetFrame() const { return m_frame; }
  std::shared_ptr<OrviExtractResult> GetExtractResult() const { return m_extractResult; }

 private:
  FR_VideoFrameInfo m_info;
  BaseObject::scoped_refptr<IOrviVideoFrame> m_frame;
  std::shared_ptr<OrviExtractResult> m_extractResult;
};
