// How a capturer adapter takes over a camera capturer: the camera gets the adapter's frame
// allocator, and the adapter keeps the camera's image stream when it offers one.
#pragma once

#include <cstdint>

#include "OrviSDK/IOrviCameraModule.h"
#include "OrviSDK/IOrviVideoFrame.h"

// 0, or the camera's negative answer to the frame allocator key (then `stream` is left alone).
int32_t ConnectCameraCapturer(IOrviCameraCapturer* capturer, IOrviVideoFrameAllocator* allocator,
                              BaseObject::scoped_refptr<IOrviImageStream>* stream);
