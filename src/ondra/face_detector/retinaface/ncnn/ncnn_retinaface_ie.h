// The RetinaFace inference class on ncnn. The network description "mnet.g" is read scrambled and
// the weights "mnet.w" plain; blobs are addressed by the indices of the model description.
#pragma once

#include <mat.h>
#include <net.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/face_detector/retinaface/retinaface_ie.h"
#include "ondra/inference_engine/encrypted_file.h"

namespace HVF {

class CpuFrame;
class NcnnAsyncHelper;

// Driven by one thread at a time (its detector's); the network runs on the process-wide
// inference thread while the caller waits, and the readers run on the caller's thread after.
class NcnnRetinafaceIe : public RetinafaceIe {
 public:
  NcnnRetinafaceIe();
  ~NcnnRetinafaceIe() override;
  NcnnRetinafaceIe(const NcnnRetinafaceIe&) = delete;
  NcnnRetinafaceIe& operator=(const NcnnRetinafaceIe&) = delete;

  bool Initialize(const std::string& folder, const HVFDetectorConfig* config, uint32_t input_width,
                  uint32_t input_height, RetinafaceModelDescriptor* description) override;
  bool Finalize() override;
  bool Predict(Frame** frames, const CropRect* rects, uint32_t count) override;
  bool GetFeatureSize(uint32_t stride_index, uint32_t* width, uint32_t* height) override;
  bool GetConfResult(uint32_t stride_index, uint32_t channel, uint32_t image_index, uint32_t x,
                     uint32_t y, float* score) override;
  bool GetRegResult(uint32_t stride_index, uint32_t anchor, uint32_t image_index, uint32_t x,
                    uint32_t y, float out[4]) override;
  // Landmark outputs are never run: always false.
  bool GetLandmarkResult(uint32_t stride_index, uint32_t anchor, uint32_t image_index, uint32_t x,
                         uint32_t y, float out[10]) override;
  const float* GetConfOutputPerStride(uint32_t stride_index) override;
  const float* GetRegOutputPerStride(uint32_t stride_index) override;
  std::string GetIeFolderName() override;
  uint32_t GetBatchSize() override { return 1; }

 private:
  bool LookUpBlobIndices(RetinafaceModelDescriptor* description);
  bool CheckBlobIndices();
  bool PredictInner(CpuFrame* frame, const CropRect& rect);
  // The outputs of stride index `s` have the layout the readers rely on.
  bool CheckOutputShapes(uint32_t s) const;
  // Cell (x, y) of stride `s` exists in the last outputs; logs in the name of `caller`.
  bool CheckCell(const char* caller, uint32_t s, uint32_t x, uint32_t y) const;

  bool inited_ = false;
  int thread_count_ = 0;
  ncnn::Net net_;
  EncryptedFile param_file_;
  uint32_t input_width_ = 0;
  uint32_t input_height_ = 0;
  ncnn::Mat input_;
  std::string input_name_;
  int32_t input_index_ = 0;
  std::vector<uint32_t> feature_widths_;
  std::vector<uint32_t> feature_heights_;
  std::vector<std::string> reg_names_;
  std::vector<std::string> conf_names_;
  std::vector<std::string> landmark_names_;
  std::vector<int32_t> reg_indices_;
  std::vector<int32_t> conf_indices_;
  std::vector<int32_t> landmark_indices_;
  std::vector<ncnn::Mat> reg_outputs_;
  std::vector<ncnn::Mat> conf_outputs_;
  std::vector<ncnn::Mat> landmark_outputs_;
  NcnnAsyncHelper* async_helper_ = nullptr;  // shared; held for the life of the engine
};

}  // namespace HVF
