// The part of every detector and face model that owns its network: it picks
// the engine kind from the model file, creates and binds the engine, and gives
// the owner input preparation, a run, outputs by name and sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine.h"
#include "engine_types.h"
#include "tensor_desc.h"

namespace qoral {
namespace kovis {

// Engine kinds the engine factory accepts.
inline const std::set<NeuralEngineType> kSupportedEngineType{
    NeuralEngineType::kNcnn, NeuralEngineType::kAuto, NeuralEngineType::kNone};

// Engine kind named by a model file: "onnx", "engine" and "mnn" extensions name
// their runtimes; otherwise NCNN when the ".bin" and ".param" pair next to it
// exists, else Auto.
NeuralEngineType ParseModelExtForEngineType(const std::string& modelPath);

class EngineBackend {
 public:
  EngineBackend();
  virtual ~EngineBackend();
  EngineBackend(const EngineBackend&) = delete;
  EngineBackend& operator=(const EngineBackend&) = delete;

  // One-input set-up: a CHW descriptor of the given size, one channel order,
  // no output descriptors.
  bool CreateEngine(NeuralEngineType type, const std::string& modelName,
                    const std::string& modelPath, const std::vector<std::string>& inputNames,
                    const std::vector<std::string>& outputNames, uint32_t width, uint32_t height,
                    uint32_t channels, InputChannelOrder order, uint8_t padValue);
  // Chooses and creates the engine; throws std::invalid_argument when none fits.
  void InitEngine(NeuralEngineType type, const std::string& modelName,
                  const std::string& modelPath);
  // Binds names, descriptors, channel orders and frames, then loads the model.
  // Every failure throws std::invalid_argument.
  bool BindEngineParams(const std::string& modelPath, const std::vector<std::string>& inputNames,
                        const std::vector<std::string>& outputNames,
                        const std::vector<TensorDesc>& inputDescs,
                        const std::vector<TensorDesc>& outputDescs,
                        const std::vector<InputChannelOrder>& channelOrders, uint8_t padValue);

  // Letter-boxes `region` of the picture (all of it when the region is empty)
  // into the model input; `usedWidth` x `usedHeight` is the scaled picture's
  // place in the top-left corner.
  bool SetEngineInput(const uint8_t* pixels, const TensorDesc& frameDesc, const cv::Rect& region,
                      ColorFormat format, const float* mean, const float* norm, int& usedWidth,
                      int& usedHeight);
  bool SetEngineInput(const uint8_t* pixels, const TensorDesc& frameDesc, ColorFormat format,
                      const float* mean, const float* norm, int& usedWidth, int& usedHeight);
  bool RunEngine();

  // Output of the last run, null before the first run or without an engine.
  // Pointers stay valid until the next run.
  float* GetEngineOutput(const std::string& outputName, int channel);
  // The same, for a caller about to read `count` floats from the pointer: an
  // output that holds fewer is an assertion error instead of a read past it.
  float* GetEngineOutput(const std::string& outputName, int channel, size_t count);

  std::vector<std::string> GetOutputNames() const;
  uint32_t GetModelInputW() const;
  uint32_t GetModelInputH() const;
  std::vector<uint32_t> GetModelOutputSize(const std::string& outputName) const;
  NeuralEngineType GetEngineType() const { return engineType; }
  uint32_t CalculatePitchDimension(uint32_t value, uint32_t unused) const;
  bool ReleaseEngine();

 protected:
  // Not read by the back end; owners pass their own arrays to SetEngineInput.
  std::vector<float> mean{0.f, 0.f, 0.f};
  std::vector<float> norm{1.f, 1.f, 1.f};
  NeuralEngineType engineType = NeuralEngineType::kNone;
  std::unique_ptr<Engine> engine;

 private:
  Engine& RequireEngine(const char* operation) const;
};

}  // namespace kovis
}  // namespace qoral
