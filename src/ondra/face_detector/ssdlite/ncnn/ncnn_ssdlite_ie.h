// The SSDLite inference class on ncnn. The network description "sdl.g" is read scrambled and the
// weights "sdl.w" plain; blobs are addressed by the indices of the model description. The
// description and the network must agree on the anchors: this is checked when the engine starts
// and after every inference, before any output is read.
#pragma once

#include <mat.h>
#include <net.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/face_detector/ssdlite/ssdlite_ie.h"
#include "ondra/inference_engine/encrypted_file.h"

namespace HVF {

class CpuFrame;
class NcnnAsyncHelper;

// Driven by one thread at a time (its detector's); the network runs on the process-wide
// inference thread while the caller waits, and the readers run on the caller's thread after.
class NcnnSSDLiteIe : public SSDLiteIe {
 public:
  NcnnSSDLiteIe();
  ~NcnnSSDLiteIe() override;
  NcnnSSDLiteIe(const NcnnSSDLiteIe&) = delete;
  NcnnSSDLiteIe& operator=(const NcnnSSDLiteIe&) = delete;

  bool Initialize(const std::string& folder, const HVFDetectorConfig* config, uint32_t input_width,
                  uint32_t input_height, SSDLiteModelDescriptor* description) override;
  bool Finalize() override;
  bool Predict(Frame** frames, const CropRect* rects, uint32_t count) override;
  bool GetFeatureSize(uint32_t stride_index, uint32_t* width, uint32_t* height) override;
  bool GetClsResult(uint32_t stride_index, uint32_t anchor, uint32_t image_index, uint32_t column,
                    uint32_t row, float* score) override;
  bool GetAllPositiveClsForResult(uint32_t image_index, uint32_t stride_index, uint32_t* columns,
                                  uint32_t* rows, uint32_t* anchors, float* scores, uint32_t* count,
                                  float threshold) override;
  bool GetRegResult(uint32_t stride_index, uint32_t anchor, uint32_t image_index, uint32_t column,
                    uint32_t row, float out[4]) override;
  uint32_t GetBatchSize() override { return 1; }
  std::string GetIeFolderName();

 private:
  bool ReadDescription(SSDLiteModelDescriptor* description);
  bool CheckAnchorAgreement(SSDLiteModelDescriptor* description);
  bool CheckBlobIndices();
  bool Infer(const ncnn::Mat& input);
  // The outputs of stride index `s` have the size the anchors ask for.
  bool CheckOutputShapes(uint32_t s) const;
  // A position of the last outputs; logs in the name of `caller`.
  bool CheckPosition(const char* caller, uint32_t s, uint32_t anchor, uint32_t column,
                     uint32_t row) const;
  uint32_t AnchorCount(uint32_t s) const { return cls_channels_[s] / 2; }

  bool inited_ = false;
  int thread_count_ = 0;
  uint32_t input_width_ = 0;
  uint32_t input_height_ = 0;
  uint32_t input_index_ = 0;
  std::string input_name_;
  std::vector<std::string> reg_names_;
  std::vector<std::string> cls_names_;
  std::vector<uint32_t> reg_indices_;
  std::vector<uint32_t> cls_indices_;
  std::vector<ncnn::Mat> reg_outputs_;
  std::vector<ncnn::Mat> cls_outputs_;
  std::vector<uint32_t> reg_channels_;
  std::vector<uint32_t> cls_channels_;
  std::vector<uint32_t> anchor_strides_;  // from the description, to check the output sizes
  std::vector<uint32_t> feature_widths_;
  std::vector<uint32_t> feature_heights_;
  EncryptedFile param_file_;
  ncnn::Net net_;
  NcnnAsyncHelper* async_helper_ = nullptr;  // shared; held for the life of the engine
};

}  // namespace HVF
