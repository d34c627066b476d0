// Images of camera frames for the caller's handler: a region of a frame, or one image per face,
// rendered from the engine frame by the renderer that belongs to the worker running the event.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "LogMessage.h"
#include "NVMemoryManager.h"
#include "OrviCameraRecognizer.h"
#include "OrviFaceImageExtractTask.h"
#include "OrviImageExtractTask.h"
#include "OrviSDK/FR_Records.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Larger than this, an image is the sign of a bad scaling factor rather than a picture anyone can
// use: refusing it keeps one request from exhausting the process's memory.
constexpr uint64_t kMaxExtractImageBytes = INT32_MAX;
// 2^31 is exact in single precision; a side from there on is past what a renderer takes.
constexpr float kExtractImageSideLimit = 2147483648.0f;
constexpr uint32_t kExtractImageChannels = 3;
// These two values only label the finished image for the handler; both render paths ask the
// renderer for PIXEL_FORMAT_BGR.
constexpr uint32_t kHostBgrPixelFormat = 3;
constexpr uint32_t kGpuBgrPixelFormat = 1101;

// Scales one side and truncates it: 200 * 1.5 * 0.5 gives 150. A product below one becomes 1, so
// an accepted image has no empty side. On failure out is left untouched.
bool CameraExtractSide(int32_t side, float ratio, float scalingFactor, uint32_t* out) {
  const float scaled = static_cast<float>(side) * ratio * scalingFactor;
  // Written so that NaN fails too.
  if (!(scaled >= 0.0f && scaled < kExtractImageSideLimit)) return false;
  *out = std::max<uint32_t>(static_cast<uint32_t>(scaled), 1);
  return true;
}

void FillExtractImage(void* data, FR_Image* image, uint32_t pixelFormat) {
  image->data = data;
  // Rows are packed without padding: a width of 101 gives a stride of 303. Width and height must
  // therefore be set before this call.
  image->stride = kExtractImageChannels * image->width;
  image->channels = kExtractImageChannels;
  image->pixelFormat = pixelFormat;
}

}  // namespace

// What OpenExtractFrame hands to the render methods; it is filled in only when that method returns
// true.
struct OrviCameraRecognizer::ExtractFrame {
  HVF::Frame* native = nullptr;
  float ratio = 0.0f;  // camera image pixels per engine-frame pixel
};

// Both sides must pass before either output is written, so a refused size leaves the caller's
// values as they were.
bool OrviCameraRecognizer::ExtractImageSize(int32_t width, int32_t height, float ratio,
                                            float scalingFactor, uint32_t* outWidth,
                                            uint32_t* outHeight) {
  // A factor of zero is accepted and yields a 1 x 1 image, whereas a ratio of zero is refused
  // below.
  if (!std::isfinite(scalingFactor) || scalingFactor < 0.0f) return false;
  if (!std::isfinite(ratio) || ratio <= 0.0f) return false;
  uint32_t w = 0;
  uint32_t h = 0;
  if (!CameraExtractSide(width, ratio, scalingFactor, &w) ||
      !CameraExtractSide(height, ratio, scalingFactor, &h)) {
    return false;
  }
  // The product is taken in 64 bits, where two sides below 2^31 times 3 still fit. 20000 x 20000
  // needs 1.2 billion bytes and passes; 30000 x 30000 needs 2.7 billion and is refused.
  if (uint64_t{kExtractImageChannels} * w * h > kMaxExtractImageBytes) return false;
  *outWidth = w;
  *outHeight = h;
  return true;
}

int32_t OrviCameraRecognizer::HandleImageExtraction(uint64_t cameraId,
                                                    const std::shared_ptr<OrviVideoSample>& sample,
                                                    const HVF::CropRect& rect, float scalingFactor,
                                                    int32_t imageType) {
  auto task =
      std::make_shared<OrviImageExtractTask>(cameraId, sample, rect, scalingFactor, imageType);
  // The first callback posts the task to a dispatcher, the second runs the handler method directly
  // with context 0. Both capture task by reference, so they must not be used after this method
  // returns.
  return RaiseEvent(
      kImageExtractSlot,
      [&](AsyncCameraRecognizerEventDispatcher& d) { return d.DispatchEventImageExtraction(task); },
      [&] { OnEventImageExtraction(0, task); });
}

// The lists are matched by position with faceBoxes. Their lengths are not compared here;
// OnEventFaceImageExtraction copes with short ones.
int32_t OrviCameraRecognizer::HandleFaceImagesExtraction(
    uint64_t cameraId, const std::shared_ptr<OrviVideoSample>& sample,
    const std::vector<HVF::FaceBox>& faceBoxes, const std::vector<HVF::CropRect>& rects,
    const std::vector<float>& scalingFactors, const std::vector<int32_t>& imageTypes) {
  auto task = std::make_shared<OrviFaceImageExtractTask>(cameraId, sample, faceBoxes, rects,
                                                         scalingFactors, imageTypes);
  return RaiseEvent(
      kFaceImageExtractSlot,
      [&](AsyncCameraRecognizerEventDispatcher& d) {
        return d.DispatchEventFaceImagesExtraction(task);
      },
      [&] { OnEventFaceImageExtraction(0, task); });
}

bool OrviCameraRecognizer::OpenExtractFrame(uint64_t cameraId,
                                            const std::shared_ptr<OrviVideoSample>& sample,
                                            ExtractFrame* frame) {
  {
    // A camera released or retired since the frame was taken gets nothing more.
    std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
    // The lock covers this lookup only, so the camera map is not held during rendering.
    if (m_cameras.find(cameraId) == m_cameras.end()) return false;
  }
  HVF::Frame* native = nullptr;
  if (!sample || sample->GetNativeFrame(&native) != 0) return false;
  FR_VideoFrameAllocateInfo info{};
  info.size = sizeof(info);
  // A zero frame side is refused because both are divisors below.
  if (sample->GetFrame()->GetInfo(&info) < 0 || info.frameWidth == 0 || info.frameHeight == 0) {
    return false;
  }
  frame->native = native;
  const float widthRatio =
      static_cast<float>(info.outputWidth) / static_cast<float>(info.frameWidth);
  const float heightRatio =
      static_cast<float>(info.outputHeight) / static_cast<float>(info.frameHeight);
  // One ratio serves both sides, so a crop keeps its proportions. With output 1920 x 1080 and
  // frame 1280 x 736 the ratios are 1.5 and about 1.47, and 1.5 is used.
  frame->ratio = std::max(widthRatio, heightRatio);
  return true;
}

// Expects image to carry its final width and height. On success image->data points into pixels, so
// the caller must keep pixels until the handler is done.
int32_t OrviCameraRecognizer::RenderHostImage(HVF::FrameRenderer* renderer,
                                              const ExtractFrame& frame, const HVF::CropRect& rect,
                                              FR_Image* image, std::unique_ptr<uint8_t[]>* pixels) {
  if (!renderer->Render(frame.native, image->width, image->height, &rect, HVF::PIXEL_FORMAT_BGR)) {
    return FR_FAIL;
  }
  const uint8_t* rendered = renderer->GetRenderedFrameBuffer();
  if (rendered == nullptr) return FR_OUT_OF_MEMORY;
  // The renderer's buffer is reused by its next render; the handler gets a copy of its own.
  const size_t bytes = size_t{kExtractImageChannels} * image->width * image->height;
  // The non-throwing form turns a failed allocation into an error code that reaches the handler.
  pixels->reset(new (std::nothrow) uint8_t[bytes]);
  if (!*pixels) return FR_OUT_OF_MEMORY;
  std::memcpy(pixels->get(), rendered, bytes);
  FillExtractImage(pixels->get(), image, kHostBgrPixelFormat);
  return FR_OK;
}

// The caller must hold m_gpuImageMutex, since the buffer members are created, replaced and written
// here without further locking.
int32_t OrviCameraRecognizer::RenderGpuImage(HVF::FrameRenderer* renderer,
                                             const ExtractFrame& frame, const HVF::CropRect& rect,
                                             FR_Image* image) {
  // The renderers of an engine on the CPU would write device addresses as host memory.
  if (!m_gpuEnabled) return FR_OUT_OF_MEMORY;
  const uint64_t bytes = uint64_t{kExtractImageChannels} * image->width * image->height;
  if (!m_spGpuMemoryManager) m_spGpuMemoryManager = std::make_shared<NVMemoryManager>();
  // The device buffer only grows: a smaller image reuses it.
  if (!m_spGpuImageBuffer || m_spGpuImageBuffer->size() < bytes) {
    m_spGpuImageBuffer = m_spGpuMemoryManager->Allocate(bytes);
  }
  // After a failed allocation the member is empty, so the next request tries again.
  if (!m_spGpuImageBuffer) return FR_OUT_OF_MEMORY;
  const uint32_t stride = kExtractImageChannels * image->width;
  auto* device = reinterpret_cast<uint8_t*>(m_spGpuImageBuffer->device_pointer());
  if (!renderer->RenderOnBuffer(frame.native, &rect, device, HVF::PIXEL_FORMAT_BGR,
                                HVF::FRAME_TYPE_GPU, image->width, image->height, stride)) {
    return FR_FAIL;
  }
  // The data pointer is a device address in the shared buffer, which the next GPU image may
  // overwrite or replace.
  FillExtractImage(device, image, kGpuBgrPixelFormat);
  return FR_OK;
}

// Requests that cannot be opened, have an empty region or an unknown type, or find no renderer end
// without a call to the handler. Later failures are reported through OnImageExtractionError.
void OrviCameraRecognizer::OnEventImageExtraction(
    uint64_t ctx_id, const std::shared_ptr<OrviImageExtractTask>& task) {
  if (!task) return;
  ExtractFrame frame;
  if (!OpenExtractFrame(task->GetCameraId(), task->GetSample(), &frame)) return;
  const HVF::CropRect& rect = task->GetExtractImageRect();
  const int32_t type = task->GetExtractImageType();
  if (rect.w == 0 || rect.h == 0 || (type != 0 && type != 1)) return;
  // ctx_id selects the renderer. The result is kept in a local because renderer is a pointer
  // obtained from it.
  const auto held = EngineRenderer(m_imageExtractRenderers, ctx_id);
  HVF::FrameRenderer* renderer = WorkerOf(held);
  if (renderer == nullptr) return;

  FR_Image image{};
  image.size = sizeof(image);
  std::unique_ptr<uint8_t[]> pixels;
  // This starting value is what the handler receives when ExtractImageSize refuses the size.
  int32_t code = FR_OUT_OF_MEMORY;
  // Every GPU image shares one device buffer: it stays locked until the handler has read it.
  std::unique_lock<std::recursive_mutex> gpuLock(m_gpuImageMutex, std::defer_lock);
  // Type 0 images have pixel memory of their own and skip the lock, so they do not wait for GPU
  // images.
  if (type == 1) gpuLock.lock();
  if (ExtractImageSize(rect.w, rect.h, frame.ratio, task->GetExtractImageScalingFactor(),
                       &image.width, &image.height)) {
    code = type == 0 ? RenderHostImage(renderer, frame, rect, &image, &pixels)
                     : RenderGpuImage(renderer, frame, rect, &image);
  }
  IOrviCameraRecognizerHandler* handler = m_pResultHandler;
  if (handler == nullptr) return;
  const FR_VideoFrameInfo& info = task->GetSample()->GetInfo();
  if (code == FR_OK) {
    // The image is good only during this call: afterwards the host pixels are freed, or the lock
    // on the device buffer is released.
    handler->OnImageExtracted(task->GetCameraId(), &info, &image);
    return;
  }
  ORVI_LOG(ERROR) << "The image extraction error!!";
  handler->OnImageExtractionError(task->GetCameraId(), &info, code);
}

// Renders the faces one after another and reports them as a single set. The first failure stops
// the loop, and the handler then gets one error and none of the images.
void OrviCameraRecognizer::OnEventFaceImageExtraction(
    uint64_t ctx_id, const std::shared_ptr<OrviFaceImageExtractTask>& task) {
  if (!task) return;
  ExtractFrame frame;
  if (!OpenExtractFrame(task->GetCameraId(), task->GetSample(), &frame)) return;
  const size_t count = task->GetFaceBoxs().size();
  const auto& rects = task->GetExtractFaceImageRects();
  const auto& scales = task->GetExtractFaceImageScalingFactors();
  const auto& types = task->GetExtractFaceImageTypes();
  // Entries start zeroed and keep the position of their face, so a skipped face still appears,
  // with null data and zero width and height.
  std::vector<FR_Image> images(count);
  // Owns the memory the entries in images point to, and so must last until the handler returns.
  std::vector<std::unique_ptr<uint8_t[]>> pixels(count);
  const auto held = EngineRenderer(m_faceImageExtractRenderers, ctx_id);
  HVF::FrameRenderer* renderer = WorkerOf(held);
  bool failed = false;
  for (size_t i = 0; i < count && !failed; ++i) {
    images[i].size = sizeof(FR_Image);
    // Tested inside the loop, so a task without faces still reports an empty set even when there
    // is no renderer.
    if (renderer == nullptr) return;
    // A face without an entry in every list has nothing asked of it.
    if (i >= rects.size() || i >= scales.size() || i >= types.size()) continue;
    const HVF::CropRect& rect = rects[i];
    // Only type 0, the host image, is rendered for faces; other types leave an empty entry and do
    // not count as failures.
    if (rect.w <= 0 || rect.h <= 0 || types[i] != 0) continue;
    // A refused size short-circuits the render. The particular error code is dropped, and the
    // handler gets FR_FAIL for the set.
    failed = !ExtractImageSize(rect.w, rect.h, frame.ratio, scales[i], &images[i].width,
                               &images[i].height) ||
             RenderHostImage(renderer, frame, rect, &images[i], &pixels[i]) != FR_OK;
  }
  IOrviCameraRecognizerHandler* handler = m_pResultHandler;
  if (handler == nullptr) return;
  const FR_VideoFrameInfo& info = task->GetSample()->GetInfo();
  if (failed) {
    handler->OnFaceImagesExtractionError(task->GetCameraId(), &info, FR_FAIL);
    return;
  }
  // The count is that of the face boxes, including skipped ones, so the handler must check each
  // entry's data before reading it.
  const FR_FaceImages faces{sizeof(FR_FaceImages), static_cast<uint32_t>(count),
                            count != 0 ? images.data() : nullptr};
  handler->OnFaceImagesExtracted(task->GetCameraId(), &info, &faces);
}
