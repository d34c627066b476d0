#include "OrviVideoSample.h"

#include <utility>

OrviVideoSample::OrviVideoSample(const FR_VideoFrameInfo& info, IOrviVideoFrame* frame,
                                 std::shared_ptr<OrviExtractResult> result)
    : m_info(info), m_frame(frame), m_extractResult(std::move(result)) {}
