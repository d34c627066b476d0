/*
 * Holds a video frame with its info and optional face data, and reaches through to the engine
 * frame beneath.
 */
#include "OrviVideoSample.h"

#include <utility>

#include "OrviSDK/FR_Result.h"

OrviVideoSample::OrviVideoSample(const FR_VideoFrameInfo& info, IOrviVideoFrame* frame,
                                 std::shared_ptr<OrviExtractResult> result)
    : m_info(info), m_frame(frame), m_extractResult(std::move(result)) {}

// Writes the output only on success, so callers must check the result first.
int32_t OrviVideoSample::GetNativeFrame(HVF::Frame** frame) const {
  if (!m_frame) return FR_OUT_OF_MEMORY;
  void* native = nullptr;
  const int32_t result = m_frame->GetNativeFrame(&native);
  if (result < 0) return result;
  if (native == nullptr) return FR_OUT_OF_MEMORY;
  *frame = static_cast<HVF::Frame*>(native);
  return FR_OK;
}
