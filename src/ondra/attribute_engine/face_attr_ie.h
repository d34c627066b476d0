// The inference engine ("ie") under the generic attribute extractor: runs one attribute model on
// one face, person or object of one frame at a time and keeps the outputs for the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class FaceAttrModelDesc;
class Frame;

class FaceAttrIe {
 public:
  virtual ~FaceAttrIe() = default;

  virtual bool Initialize(FaceAttrModelDesc* model_desc, const HVFConfig* config) = 0;
  virtual bool Finalize() = 0;
  // The model catalogue's folder name of this engine kind.
  virtual std::string GetIeFolderName() = 0;
  // Items run in one inference.
  virtual uint32_t GetBatchSize() = 0;

  // Colour input: the frame warped, or the rectangle cropped, to the model's input size.
  virtual bool InferenceByWarp(Frame** frames, WarpParameters* warps, uint32_t count) = 0;
  virtual bool InferenceByCrop(Frame** frames, CropRect* rects, uint32_t count) = 0;
  // Gray input: the rectangle of a warp_width x warp_height warp.
  virtual bool InferenceByWarpAndCrop(Frame** frames, CropRect* rects, WarpParameters* warps,
                                      uint32_t warp_width, uint32_t warp_height,
                                      uint32_t count) = 0;
  // Gray input: a warp normalised inside an elliptical mask.
  virtual bool InferenceByWarpAndEclipseNormalize(Frame** frames, WarpParameters* warps,
                                                  uint32_t width, uint32_t height,
                                                  uint32_t count) = 0;

  // One pointer per output, valid until the next inference or Finalize.
  virtual float** GetOutputs() = 0;
  // Number of floats each output of the last inference holds, in output order.
  virtual std::vector<uint32_t> GetOutputLengths() = 0;
  // Runs the network once on a zero input of `channels` planes of the model's input size and
  // reports the number of floats of each output, so that a description can be checked against
  // the network before it is trusted.
  virtual bool ProbeOutputLengths(uint32_t channels, std::vector<uint32_t>* lengths) = 0;
};

}  // namespace HVF
