#include "OrviCameraCapturer.h"

#include <string>
#include <utility>

#include "LogMessage.h"
#include "OrviSDK/FR_Result.h"
#include "image_header/image_header.h"
#include "image_header/photo_snapshot.h"

namespace {

// A module may read a photo's path after AddImage has returned (an image
// stream makes its frames on a thread of its own), so the copies of the
// latest photos stay open for it; the path of an older one names nothing any
// more (or, its number taken again, another file of this process).
constexpr size_t kPhotosKept = 8;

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

// The module decodes a photo whole before it looks at it. The photo is read
// once, into a private copy, and the module is handed the copy: a photo whose
// header declares more pixels than any camera takes is refused, and what the
// module decodes is what was checked, whatever happens to the file
// meanwhile. A photo whose size its header does not tell is the module's to
// judge.
int32_t OrviCameraCapturer::AddImage(const char* path, int64_t* out) {
  if (m_imageStream == nullptr) return FR_NOT_INIT;
  if (path == nullptr) return m_imageStream->AddImage(path, out);
  std::string why;
  std::optional<image_header::PhotoSnapshot> photo =
      image_header::PhotoSnapshot::Take(path, image_header::kMaxPhotoFileBytes, &why);
  if (!photo) {
    ORVI_LOG(WARNING) << "image not read: " << path << ": " << why;
    return FR_INVALID_ARGUMENT;
  }
  const auto size = photo->Header();
  if (size && image_header::MoreThanAPhoto(*size)) {
    ORVI_LOG(WARNING) << "image of " << size->width << "x" << size->height
                      << " pixels exceeds what a photo may have: " << path;
    return FR_INVALID_ARGUMENT;
  }
  const std::string copy = photo->path();
  {
    std::lock_guard<std::mutex> lock(m_photosMutex);
    m_photos.push_back(std::make_unique<image_header::PhotoSnapshot>(std::move(*photo)));
    if (m_photos.size() > kPhotosKept) m_photos.pop_front();
  }
  return m_imageStream->AddImage(copy.c_str(), out);
}
