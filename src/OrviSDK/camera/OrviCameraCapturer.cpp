#include "OrviCameraCapturer.h"

#include <utility>

#include "OrviSDK/FR_Result.h"
#include "image_header/image_header.h"

namespace {

// The module decodes a photo whole before it looks at it; one whose header
// declares more pixels than any camera takes is refused here instead. A photo
// whose size its header does not tell is the module's to judge.
bool DeclaresTooManyPixels(const char* path) {
  const auto size = image_header::ReadImageFileSize(path);
  return size && image_header::MoreThanAPhoto(*size);
}

}  // namespace

bool OrviCameraCapturer::CreateInstance(IOrviCameraCapturer* capturer,
                                        std::shared_ptr<OrviCameraLib> library,
                                        IOrviCameraCapturer** out) {
  return BaseObject::CreateRefCounted<OrviCameraCapturer>(out, capturer, std::move(library));
}

OrviCameraCapturer::OrviCameraCapturer(IOrviCameraCapturer* capturer,
                                       std::shared_ptr<OrviCameraLib> library)
    : m_library(std::move(library)), m_capturer(capturer) {
  void* stream = nullptr;
  if (m_capturer && m_capturer->QueryInterface(2, &stream)) {
    m_imageStream = static_cast<IOrviImageStream*>(stream);
  }
}

OrviCameraCapturer::~OrviCameraCapturer() {
  if (m_imageStream != nullptr) m_imageStream->Release();
  m_imageStream = nullptr;
  m_capturer = nullptr;
}

bool OrviCameraCapturer::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviCameraCapturer*>(this), out);
  if (id == 2) {
    return m_imageStream != nullptr && HandOut(static_cast<IOrviImageStream*>(this), out);
  }
  return RefCountedObject::QueryInterface(id, out);
}

int32_t OrviCameraCapturer::Start(const FR_CaptureConfig* config,
                                  IOrviVideoStreamHandler* handler) {
  return m_capturer->Start(config, handler);
}

int32_t OrviCameraCapturer::Stop() { return m_capturer->Stop(); }

int32_t OrviCameraCapturer::SetProperty(const char* key, void* value, void* extra) {
  return m_capturer->SetProperty(key, value, extra);
}

int32_t OrviCameraCapturer::GetProperty(const char* key, void* out, void* extra) {
  return m_capturer->GetProperty(key, out, extra);
}

int32_t OrviCameraCapturer::AddImage(const FR_Image* image, int64_t* out) {
  return m_imageStream != nullptr ? m_imageStream->AddImage(image, out) : FR_NOT_INIT;
}

int32_t OrviCameraCapturer::AddImage(const char* path, int64_t* out) {
  if (m_imageStream == nullptr) return FR_NOT_INIT;
  if (path != nullptr && DeclaresTooManyPixels(path)) return FR_INVALID_ARGUMENT;
  return m_imageStream->AddImage(path, out);
}
