// The client's stream handler behind a capturer adapter. The handler is only called under the
// slot's lock and Set takes the lock, so once Set(nullptr) has returned no call is in progress
// and none follows.
#pragma once

#include <cstdint>
#include <mutex>

#include "OrviSDK/IOrviCameraModule.h"

class StreamHandlerSlot {
 public:
  void Set(IOrviVideoStreamHandler* handler);

  // Each passes the camera's call on when a handler is set.
  void OnVideoFrame(const FR_VideoFrameInfo* info, const FR_Image* image, const FR_DepthMap* depth);
  void OnEndOfStream();
  void OnError(int32_t code);

 private:
  std::recursive_mutex mutex_;
  IOrviVideoStreamHandler* handler_ = nullptr;
};
