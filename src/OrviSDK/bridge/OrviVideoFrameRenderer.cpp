/*
 * Implements the renderer that draws a video frame into a caller's buffer. Initialize builds an
 * engine renderer for one GPU, inference mode and size, and stores it under the mutex;
 * RenderBuffer and GetStatus answer -6 until that has worked and again after Finalize.
 * RenderBuffer asks the frame for its sizes and native engine frame, works out the crop and passes
 * both to the engine. Config and status structs carry their own size, and one that is too small is
 * refused with -7 before its other fields are used.
 */
#include "OrviVideoFrameRenderer.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "LogMessage.h"
#include "OndraUtils.h"

OrviVideoFrameRenderer::OrviVideoFrameRenderer(std::shared_ptr<HVOndra> ondra)
    : ondra_(std::move(ondra)) {}

bool OrviVideoFrameRenderer::CreateInstance(std::shared_ptr<HVOndra> ondra,
                                            IOrviVideoFrameRenderer** out) {
  return BaseObject::CreateRefCounted<OrviVideoFrameRenderer>(out, std::move(ondra));
}

bool OrviVideoFrameRenderer::QueryInterface(const uint32_t& id, void** out) {
  // Id 1 is the renderer interface; any other id is left to the base class.
  if (id == 1) return HandOut(static_cast<IOrviVideoFrameRenderer*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

int32_t OrviVideoFrameRenderer::Initialize(const FR_VideoFrameRendererConfig* config) {
  if (config == nullptr) return -4;
  if (config->size < sizeof(FR_VideoFrameRendererConfig)) return -7;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  HVF::HVFConfig engine_config{};
  if (config->frameType == 1) {
    engine_config.inferenceEngine = HVF::HVF_IE_SOFTWARE_DNN;
  } else if (config->frameType == 2) {
    engine_config.inferenceEngine = HVF::HVF_IE_HARDWARE_DNN;
  } else {
    return -4;
  }
  // The engine gets the low byte, so -1 is passed as 255, while gpu_id_ below keeps the value as
  // given.
  engine_config.gpuId = static_cast<uint8_t>(config->gpuId & 0xff);
  engine_config.targetDevice = HVF::TARGET_DEVICE_CPU;
  // Creation fills a local pointer, so a failed Initialize leaves an earlier renderer and its
  // reported settings in place.
  std::shared_ptr<OndraHelper::HVFFrameRenderer> renderer;
  int32_t result = OndraHelper::kOndraFailed;
  try {
    result = OndraHelper::HVFFrameRenderer::CreateFrameRenderer(
        ondra_, engine_config, config->width, config->height, &renderer);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  if (result != 0) {
    ORVI_LOG(ERROR) << "hr:" << result;
    return OndraUtils::ToFRResult(result);
  }
  renderer_ = std::move(renderer);
  gpu_id_ = config->gpuId;
  frame_type_ = config->frameType;
  return 0;
}

int32_t OrviVideoFrameRenderer::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // ondra_ is kept, so Initialize can be called again afterwards.
  renderer_.reset();
  return 0;
}

int32_t OrviVideoFrameRenderer::RenderBuffer(const FR_VideoFrameRenderConfig* config,
                                             IOrviVideoFrame* frame, void* buffer) {
  if (config == nullptr) return -4;
  if (config->size < sizeof(FR_VideoFrameRenderConfig)) return -7;
  if (frame == nullptr || buffer == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (renderer_ == nullptr) return -6;
  // The holder can exist without an engine renderer inside, so both levels are checked before use.
  if (renderer_->get() == nullptr) return -4;
  FR_VideoFrameAllocateInfo info{};
  info.size = sizeof(info);
  int32_t result = frame->GetInfo(&info);
  if (result < 0) return result;
  void* native = nullptr;
  result = frame->GetNativeFrame(&native);
  if (result < 0) return result;
  FR_Rectangle rect = config->cropRect;
  // An all-zero rectangle selects the whole output. The sides are capped because they are cast to
  // 16 bits: 1920 stays 1920, while 40000 becomes 32767.
  if (rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0) {
    rect.right = static_cast<int16_t>(std::min<uint32_t>(info.outputWidth, INT16_MAX));
    rect.bottom = static_cast<int16_t>(std::min<uint32_t>(info.outputHeight, INT16_MAX));
  }
  HVF::CropRect crop{};
  OndraUtils::ToBoundsHVCropRect(rect, info.outputWidth, info.outputHeight, info.frameWidth,
                                 info.frameHeight, &crop);
  // No buffer length is passed on, so the caller must provide room for outputWidth by outputHeight
  // pixels in the requested format.
  const bool rendered = renderer_->get()->RenderOnBuffer(
      static_cast<HVF::Frame*>(native), &crop, static_cast<uint8_t*>(buffer),
      static_cast<uint32_t>(OndraUtils::ToHVFFrameFormat(config->frameFormat)),
      static_cast<HVF::FrameType>(OndraUtils::ToHVFFrameType(config->frameType)),
      config->outputWidth, config->outputHeight, config->reserved);
  return rendered ? 0 : -1;
}

int32_t OrviVideoFrameRenderer::GetStatus(FR_VideoFrameRendererStatus* status) {
  if (status == nullptr) return -4;
  if (status->size < sizeof(FR_VideoFrameRendererStatus)) return -7;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (renderer_ == nullptr) return -6;
  if (renderer_->get() == nullptr) return -4;
  status->gpuId = gpu_id_;
  status->frameType = frame_type_;
  return 0;
}
