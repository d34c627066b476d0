// Engine over the ncnn runtime: a ".param" description and a ".bin" weights
// file that share one base path.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include <mat.h>
#include <net.h>

#include "engine.h"

namespace qoral {
namespace kovis {

class NcnnEngine : public Engine {
 public:
  NcnnEngine() = default;
  ~NcnnEngine() override;

  using Engine::Initialize;

  // Loads the pair next to `modelPath` (its text up to the last ".") and runs
  // the network once. Names, input descriptors and frames must be bound first.
  bool Initialize(const std::string& modelPath) override;
  bool SetInferShape(const TensorDesc& desc) override;
  // Drops names, tensors and results; the network stays loaded.
  bool Release() override;
  bool CopyFrameToInputBuffer(const std::string& inputName, const float* mean,
                              const float* norm) override;
  bool CopyFrameToInputBuffer(const std::string& inputName, TensorDataType dataType) override;
  bool CopyBufferToInputBuffer(const std::string& inputName) override;
  bool Run() override;
  // Data of an output of the last run; a name no run produced throws
  // std::out_of_range, and so does a channel the output does not have.
  float* GetOutputBuffer(const std::string& outputName) override;
  float* GetOutputBuffer(const std::string& outputName, int channel) override;
  size_t GetOutputValueCount(const std::string& outputName, int channel) override;

  // The network's outputs among the bound output names (all declared outputs
  // when their number equals the number of bound names).
  std::vector<std::string> GetAvailableModelOutputNames() const;

 private:
  void FillInputTensor(size_t index);
  // Bound names that the network lacks, and inputs bound with another size
  // than the network declares, fail Initialize.
  bool CheckBoundBlobs(const std::string& modelPath) const;
  const ncnn::Blob* FindBlob(const std::string& blobName) const;

  // The runtime's network, whose Input layers keep what they declare (the
  // runtime's own Input layer keeps its size to itself).
  class DeclaringNet : public ncnn::Net {
   public:
    // Width, height and channels each Input layer declares, by blob index;
    // 0 is an extent the layer leaves open.
    std::map<int, std::array<int, 3>> declaredInputShapes;

   protected:
    ncnn::Layer* create_overwrite_builtin_layer(const char* type) override;
    ncnn::Layer* create_overwrite_builtin_layer(int typeindex) override;
  };
  const ncnn::Mat& OutputChannel(const std::string& outputName, int channel) const;

  DeclaringNet net;
  std::vector<ncnn::Mat> inputTensors;
  std::map<std::string, ncnn::Mat> outputTensors;
};

}  // namespace kovis
}  // namespace qoral
