// The common engine under every attribute extractor: reads the model's description, creates its
// inference engine, walks the (frame, box) items of a call in batches, brings each to the network
// the way the description asks (similarity warp, crop, warp and gray crop, or warp and ellipse
// normalisation) and hands the raw outputs of each batch to its owner's callback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"
#include "ondra/attribute_engine/face_attr_model_desc.h"
#include "ondra/attribute_engine/face_generic_attr_extractor_callback.h"

namespace HVF {

class FaceAttrIe;
class Frame;
class ModelDescHelper;

// Driven by one thread; the callback runs on that thread, inside the Extract call.
class FaceGenericAttrExtractor {
 public:
  FaceGenericAttrExtractor();
  ~FaceGenericAttrExtractor();
  FaceGenericAttrExtractor(const FaceGenericAttrExtractor&) = delete;
  FaceGenericAttrExtractor& operator=(const FaceGenericAttrExtractor&) = delete;

  // `config` is the HVFConfig prefix of the owner's configuration; `callback` is not owned.
  bool Initialize(const HVFConfig* config, ModelDescHelper* desc_helper,
                  const std::string& model_name, FaceGenericAttrExtractorCallback* callback);
  bool Finalize();

  bool GetInputSize(uint32_t* width, uint32_t* height) const;
  uint32_t GetBatchSize() const { return batch_size_; }
  // The first entry of the output size list (0 when there is none).
  uint32_t GetOutputSizeList() const;
  uint32_t GetOutputCount() const { return static_cast<uint32_t>(output_sizes_.size()); }
  // Values per item of each output, in output order ("output_size_list").
  const std::vector<uint32_t>& GetOutputSizes() const { return output_sizes_; }

  // `boxes` holds one list per frame. A failed batch stops the call; batches before it have
  // been delivered.
  bool ExtractFaceAttr(const std::vector<Frame*>& frames,
                       const std::vector<std::vector<FaceBox>>& boxes);
  // Every face warped onto the anchors into warp_width x warp_height, then `crop` of it in gray.
  bool ExtractFaceAttrByWarpAndCrop(const std::vector<Frame*>& frames,
                                    const std::vector<std::vector<FaceBox>>& boxes,
                                    uint32_t warp_width, uint32_t warp_height,
                                    const CropRect& crop);
  // Each box cropped and resized to the network input.
  bool ExtractPersonAttr(const std::vector<Frame*>& frames,
                         const std::vector<std::vector<PersonBox>>& boxes);
  bool ExtractObjectAttr(const std::vector<Frame*>& frames,
                         const std::vector<std::vector<ObjectBox>>& boxes);

 private:
  bool CreateIes(const HVFConfig* config, ModelDescHelper* desc_helper);
  // The helpers that take `operation` (or `run`) log under that name: the operation, or the batch
  // run, that called them.
  bool ReadDescription(const char* operation, FaceAttrModelDesc* model_desc);
  bool CheckOutputsAgainstNetwork(const char* operation);
  bool CheckItems(const char* operation, size_t frame_count, size_t box_list_count) const;

  // Walks every (frame, box) item into batches of batch_size_ and runs each with `run`.
  template <typename Box, typename Run>
  bool Batch(const std::vector<Frame*>& frames, const std::vector<std::vector<Box>>& boxes,
             std::vector<Box>* batch_boxes, Run run);

  bool ComputeWarp(const char* operation, const FaceBox& box, bool use_old_warp_method,
                   WarpParameters* warp) const;
  bool RunFaceAttrExtractionByWarp(uint32_t count);
  bool RunFaceAttrExtractionByWarpAndEclipseNormalizeGray(uint32_t count);
  bool RunFaceAttrExtractorByCrop(uint32_t count);
  bool RunFaceAttrExtractionByWarpAndCropGray(uint32_t count, uint32_t warp_width,
                                              uint32_t warp_height, const CropRect& crop);
  bool RunPersonAttrExtractionByCropResize(uint32_t count);
  bool RunObjectAttrExtractionByCropResize(uint32_t count);
  // Logs a failed inference, else hands the outputs to the callback.
  bool FinishRun(const char* run, bool inferred, const char* inference, uint32_t count);
  bool OutputForCallback(uint32_t count);

  bool initialized_ = false;
  bool use_warp_ = false;
  bool use_warp_and_crop_ = false;
  bool use_warp_and_eclipse_normalize_ = false;
  bool use_old_warp_method_ = false;
  FaceGenericAttrExtractorCallback* callback_ = nullptr;
  std::string model_name_;
  uint32_t batch_size_ = 1;
  uint32_t input_width_ = 0;
  uint32_t input_height_ = 0;
  std::vector<uint32_t> output_sizes_;
  bool has_anchors_ = false;  // the anchors below were read from the description
  uint32_t anchor_count_ = FaceAttrModelDesc::kMaxAnchorCount;
  float anchors_[FaceAttrModelDesc::kMaxAnchorCount] = {};
  std::unique_ptr<FaceAttrIe> face_attr_ie_;

  std::vector<Frame*> frames_;
  std::vector<FaceBox> face_boxes_;
  std::vector<PersonBox> person_boxes_;
  std::vector<ObjectBox> object_boxes_;
  std::vector<WarpParameters> warps_;
  std::vector<CropRect> rects_;
  std::vector<AttrItemIndex> items_;
};

}  // namespace HVF
