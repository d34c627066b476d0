// Draws a region of a video frame into a caller's buffer through an engine frame renderer.
#pragma once

#include <memory>
#include <mutex>

#include "HVOndra.h"
#include "OndraHelper.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "RefCountedObject.h"

class OrviVideoFrameRenderer : public BaseObject::RefCountedObject<IOrviVideoFrameRenderer> {
 public:
  explicit OrviVideoFrameRenderer(std::shared_ptr<HVOndra> ondra);

  static bool CreateInstance(std::shared_ptr<HVOndra> ondra, IOrviVideoFrameRenderer** out);

  int32_t Initialize(const FR_VideoFrameRendererConfig* config) override;
  int32_t Finalize() override;
  int32_t RenderBuffer(const FR_VideoFrameRenderConfig* config, IOrviVideoFrame* frame,
                       void* buffer) override;
  int32_t GetStatus(FR_VideoFrameRendererStatus* status) override;
  bool QueryInterface(const uint32_t& id, void** out) override;

 protected:
  // Not public, so owners let go through the reference count instead of deleting the object.
  ~OrviVideoFrameRenderer() override = default;

 private:
  // Guards renderer_ and the two reported settings; Initialize holds it throughout the engine
  // call.
  std::recursive_mutex mutex_;
  std::shared_ptr<HVOndra> ondra_;
  // Null until Initialize succeeds and after Finalize.
  std::shared_ptr<OndraHelper::HVFFrameRenderer> renderer_;
  // The caller's id before it is cut to a byte for the engine; Finalize does not reset it.
  int32_t gpu_id_ = 0;
  int32_t frame_type_ = 0;
};
