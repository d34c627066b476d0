/*
 * Hands over the frame allocator first and asks for the image stream only once that was accepted;
 * a camera that offers no stream still counts as connected.
 */
#include "CameraCapturerConnection.h"

#include "OrviSDK/FR_Result.h"

int32_t ConnectCameraCapturer(IOrviCameraCapturer* capturer, IOrviVideoFrameAllocator* allocator,
                              BaseObject::scoped_refptr<IOrviImageStream>* stream) {
  const int32_t result =
      capturer->SetProperty(FR_CAMERA_SETTING_FRAME_ALLOCATOR, allocator, nullptr);
  if (result < 0) return result;
  void* offered = nullptr;
  if (capturer->QueryInterface(2, &offered)) {
    *stream = static_cast<IOrviImageStream*>(offered);
    static_cast<IOrviImageStream*>(offered)->Release();  // the holder keeps its own
  }
  return FR_OK;
}
