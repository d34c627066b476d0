// The attribute inference engine on ncnn. The network description is read scrambled and the
// weights plain from the model folder; blobs are addressed by the indices of the description.
#pragma once

#include <mat.h>
#include <net.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/attribute_engine/face_attr_ie.h"
#include "ondra/inference_engine/encrypted_file.h"

namespace HVF {

class CpuFrame;
class NcnnAsyncHelper;

// Driven by one thread at a time (its extractor's); the colour paths hop to the process-wide
// inference thread and wait, the gray paths run on the calling thread.
class NcnnFaceAttrIe : public FaceAttrIe {
 public:
  NcnnFaceAttrIe();
  ~NcnnFaceAttrIe() override;
  NcnnFaceAttrIe(const NcnnFaceAttrIe&) = delete;
  NcnnFaceAttrIe& operator=(const NcnnFaceAttrIe&) = delete;

  bool Initialize(FaceAttrModelDesc* model_desc, const HVFConfig* config) override;
  bool Finalize() override;
  std::string GetIeFolderName() override;
  uint32_t GetBatchSize() override { return 1; }

  bool InferenceByWarp(Frame** frames, WarpParameters* warps, uint32_t count) override;
  bool InferenceByCrop(Frame** frames, CropRect* rects, uint32_t count) override;
  bool InferenceByWarpAndCrop(Frame** frames, CropRect* rects, WarpParameters* warps,
                              uint32_t warp_width, uint32_t warp_height, uint32_t count) override;
  bool InferenceByWarpAndEclipseNormalize(Frame** frames, WarpParameters* warps, uint32_t width,
                                          uint32_t height, uint32_t count) override;

  float** GetOutputs() override { return output_pointers_.data(); }
  std::vector<uint32_t> GetOutputLengths() override;
  bool ProbeOutputLengths(uint32_t channels, std::vector<uint32_t>* lengths) override;

 private:
  // The checks every inference makes before it touches a frame; the frame as a CPU frame.
  CpuFrame* CheckAndGetFrame(const char* caller, Frame** frames, const void* items, uint32_t count);
  // Whether the network holds every blob the description names; logs in the name of Initialize.
  // The blob indices of the description's "input_name" and "output_name_list".
  bool ReadBlobIndices(FaceAttrModelDesc* model_desc);
  bool CheckBlobIndices();
  bool InferenceByWarpInner(CpuFrame* frame, const WarpParameters* warp);
  bool InferenceByCropInner(CpuFrame* frame, const CropRect* rect);
  bool Inference();

  bool initialized_ = false;
  bool prefer_rgb_ = true;
  uint32_t input_width_ = 0;
  uint32_t input_height_ = 0;
  int thread_count_ = 0;
  int input_index_ = 0;
  EncryptedFile param_file_;
  ncnn::Mat input_;
  ncnn::Net net_;
  std::vector<int> output_indices_;
  std::vector<ncnn::Mat> outputs_;
  std::vector<float*> output_pointers_;
  NcnnAsyncHelper* async_helper_ = nullptr;  // shared; held for the life of the engine
};

}  // namespace HVF
