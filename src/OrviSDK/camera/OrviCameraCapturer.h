// The capturer the camera manager hands out over a module's own capturer.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "OrviCameraLib.h"
#include "OrviSDK/IOrviCameraModule.h"
#include "RefCountedObject.h"

namespace image_header {
class PhotoSnapshot;
}

class OrviCameraCapturer
    : public BaseObject::RefCountedObject<IOrviCameraCapturer, IOrviImageStream> {
 public:
  // `library` stays loaded while this capturer lives. False for a null out or no memory.
  static bool CreateInstance(IOrviCameraCapturer* capturer, std::shared_ptr<OrviCameraLib> library,
                             IOrviCameraCapturer** out);
  OrviCameraCapturer(IOrviCameraCapturer* capturer, std::shared_ptr<OrviCameraLib> library);
  ~OrviCameraCapturer() override;

  // Id 1 the capturer, id 2 its image stream (only when the module's capturer has one).
  bool QueryInterface(const uint32_t& id, void** out) override;
  int32_t Start(const FR_CaptureConfig* config, IOrviVideoStreamHandler* handler) override;
  int32_t Stop() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* out, void* extra) override;
  int32_t AddImage(const FR_Image* image, int64_t* out) override;
  int32_t AddImage(const char* path, int64_t* out) override;

 private:
  // Declared first so that the library closes only after the module's objects are released.
  std::shared_ptr<OrviCameraLib> m_library;
  BaseObject::scoped_refptr<IOrviCameraCapturer> m_capturer;
  IOrviImageStream* m_imageStream = nullptr;
  // The copies of the latest photos handed to the module by path.
  std::mutex m_photosMutex;
  std::deque<std::unique_ptr<image_header::PhotoSnapshot>> m_photos;
};
