// One loaded network with its bound inputs and outputs, one prepared frame
// image per input, and its output tensors by name. Implementations wrap one
// inference runtime; owners reach them through EngineBackend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine_types.h"
#include "tensor_desc.h"

namespace qoral {
namespace kovis {

class Engine {
 public:
  Engine() = default;
  virtual ~Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Virtual operations, in the order every implementation overrides them.
  virtual bool Initialize(const std::string& modelPath) = 0;
  virtual bool Initialize(const std::string& modelPath, const NeuralEngineOption& option);
  virtual bool SetInferShape(const TensorDesc& desc) = 0;
  virtual bool Release() = 0;
  // Moves the prepared frame of one input into the runtime's input tensor.
  // `mean` and `norm` hold one value per channel; either may be null.
  virtual bool CopyFrameToInputBuffer(const std::string& inputName, const float* mean,
                                      const float* norm) = 0;
  virtual bool CopyFrameToInputBuffer(const std::string& inputName, TensorDataType dataType) = 0;
  virtual bool CopyBufferToInputBuffer(const std::string& inputName) = 0;
  virtual bool Run() = 0;
  virtual float* GetOutputBuffer(const std::string& outputName) = 0;
  // Start of one channel plane of an output.
  virtual float* GetOutputBuffer(const std::string& outputName, int channel) = 0;
  virtual float* GetCompactOutputBuffer(const std::string& outputName, int index);
  virtual uint32_t GetModelInputSizeWidth(size_t index) const;
  virtual uint32_t GetModelInputSizeHeight(size_t index) const;
  virtual uint32_t GetModelInputSizeChannel(size_t index) const;
  virtual uint32_t GetModelInputSizeWidth() const;
  virtual uint32_t GetModelInputSizeHeight() const;
  virtual uint32_t GetModelInputSizeChannel() const;
  virtual bool SetDynamicInferShape(const std::vector<TensorDesc>& descs);
  virtual bool BindInputOutputNames(const std::vector<std::string>& inputs,
                                    const std::vector<std::string>& outputs);
  // Gives every input its frame image, filled with `pad` (the letter-box colour).
  virtual bool AllocateInferFrame(uint8_t pad);
  // The three 8-bit forms take a descriptor of the caller's picture: its name
  // selects the model input, its W and H are the picture's size.
  // Letter-box of the whole picture, plus the auxiliary single-channel image.
  virtual bool PrepareInputFrame(const uint8_t* pixels, const TensorDesc& frameDesc,
                                 const cv::Mat& auxImage, ColorFormat format, int& usedWidth,
                                 int& usedHeight, const float* mean, const float* norm);
  // Letter-box of a region of the picture; an empty region means all of it.
  virtual bool PrepareInputFrame(const uint8_t* pixels, const TensorDesc& frameDesc,
                                 const cv::Rect& region, ColorFormat format, int& usedWidth,
                                 int& usedHeight, const float* mean, const float* norm);
  // The picture stretched to the model size with an OpenCV interpolation code.
  virtual bool PrepareInputFrame(const uint8_t* pixels, const TensorDesc& frameDesc,
                                 ColorFormat format, const float* mean, const float* norm,
                                 int interpolation);
  // The caller's data used in place: it must outlive the copy into the tensor.
  virtual bool PrepareInputFrame(float* data, const TensorDesc& desc, ColorFormat format,
                                 const float* mean, const float* norm, bool setShape);
  virtual bool PrepareInputFrame(int32_t* data, const TensorDesc& desc, TensorDataType dataType,
                                 bool setShape);

  // Number of floats from the start of `channel` of an output to the end of
  // its data; callers compare it with what they are about to read.
  virtual size_t GetOutputValueCount(const std::string& outputName, int channel) = 0;

  bool SetName(const std::string& engineName);
  const std::string& GetName() const { return name; }
  bool SetModelInputDesc(const std::vector<TensorDesc>& descs);
  bool SetModelOutputDesc(const std::vector<TensorDesc>& descs);
  std::vector<uint32_t> GetOutputSize(const std::string& outputName) const;
  void SetChannelOrders(const std::vector<InputChannelOrder>& orders) { channelOrders = orders; }
  void SetOutputsValid(bool valid) { outputsValid = valid; }
  bool AreOutputsValid() const { return outputsValid; }

  const std::vector<std::string>& GetInputNames() const { return inputNames; }
  const std::vector<std::string>& GetOutputNames() const { return outputNames; }
  const std::vector<TensorDesc>& GetInputDescs() const { return inputDescs; }
  const std::vector<TensorDesc>& GetOutputDescs() const { return outputDescs; }
  const std::vector<cv::Mat>& GetInferFrames() const { return inferFrames; }
  const cv::Mat& GetAuxFrame() const { return auxFrame; }
  bool HasAuxFrame() const { return hasAuxFrame; }
  uint8_t GetPadValue() const { return padValue; }

  // Position of the first element equal to `value`, -1 when there is none.
  static int IndexOf(const std::vector<std::string>& list, const std::string& value);

 protected:
  std::string name;
  uint32_t inputCount = 0;
  uint32_t outputCount = 0;
  bool hasAuxFrame = false;
  std::vector<cv::Mat> inferFrames;
  cv::Mat auxFrame;
  uint32_t modelInputWidth = 0;
  uint32_t modelInputHeight = 0;
  uint32_t modelInputChannels = 0;
  uint32_t modelInputBatch = 0;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
  std::vector<TensorDesc> inputDescs;
  std::vector<TensorDesc> outputDescs;
  std::vector<InputChannelOrder> channelOrders;
  uint8_t padValue = 0;
  bool outputsValid = false;

 private:
  // Index of the bound input `inputName`; an unbound name is an assertion error.
  size_t InputIndex(const std::string& inputName) const;
  void SetInferFrame(const uint8_t* pixels, const TensorDesc& frameDesc, const cv::Mat& auxImage,
                     ColorFormat format, int& usedWidth, int& usedHeight);
  void SetInferFrame(const uint8_t* pixels, const TensorDesc& frameDesc, const cv::Rect& region,
                     ColorFormat format, int& usedWidth, int& usedHeight);
  void SetInferFrame(const uint8_t* pixels, const TensorDesc& frameDesc, ColorFormat format,
                     int interpolation);
  void SetInferFrame(float* data, const TensorDesc& desc);
  bool SetInferFrame(int32_t* data, const TensorDesc& desc);
  void CopyToInput(const std::string& inputName, const float* mean, const float* norm);
};

}  // namespace kovis
}  // namespace qoral
