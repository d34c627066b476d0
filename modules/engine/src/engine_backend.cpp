/*
 * Takes an owner from a model path to readable outputs through a single engine object. The kind is
 * settled first, then the engine is created, its names, shapes and frames are bound and the model
 * is loaded; after that the owner repeats input, run and output reading. Operations that need an
 * engine throw when there is none, while the getters answer null, zero or an empty list. A flag
 * kept in the engine holds outputs back until a run has returned.
 */
#include "engine_backend.h"

#include <stdexcept>

#include "engine_failures.h"
#include "file_utils.h"
#include "ncnn_engine.h"

namespace qoral {
namespace kovis {

namespace {

bool Supported(NeuralEngineType type) { return kSupportedEngineType.count(type) != 0; }

}  // namespace

// The text after the last dot decides first; files on disk are consulted only for other endings.
// For det.param the base is det, so det.bin and det.param must both exist to give NCNN. A path
// without a dot is its own base.
NeuralEngineType ParseModelExtForEngineType(const std::string& modelPath) {
  const size_t dot = modelPath.find_last_of('.');
  const std::string extension = dot == std::string::npos ? modelPath : modelPath.substr(dot + 1);
  const std::string base = modelPath.substr(0, dot);
  if (extension == "onnx") {
    // The supported set has no TensorRT entry, so an onnx path returns kOnnx, for which InitEngine
    // creates no engine.
    if (Supported(NeuralEngineType::kTensorRt)) {
      QORAL_LOG_SYSTEM(
          info,
          "Automtically convert onnx model to TensorRT engine when TRT supported, based on "
          "ext parsing rule");
      return NeuralEngineType::kTensorRt;
    }
    return NeuralEngineType::kOnnx;
  }
  if (extension == "engine") return NeuralEngineType::kTensorRt;
  if (extension == "mnn") return NeuralEngineType::kMnn;
  if (IsFileExist(base + ".bin") && IsFileExist(base + ".param")) return NeuralEngineType::kNcnn;
  return NeuralEngineType::kAuto;
}

EngineBackend::EngineBackend() { LogRegister(kSystemLoggerName, kSystemLogFileBaseName, ""); }

EngineBackend::~EngineBackend() = default;

bool EngineBackend::CreateEngine(NeuralEngineType type, const std::string& modelName,
                                 const std::string& modelPath,
                                 const std::vector<std::string>& inputNames,
                                 const std::vector<std::string>& outputNames, uint32_t width,
                                 uint32_t height, uint32_t channels, InputChannelOrder order,
                                 uint8_t padValue) {
  if (inputNames.size() != 1) {
    throw std::invalid_argument("Only support one input in this function, current size is " +
                                std::to_string(inputNames.size()));
  }
  InitEngine(type, modelName, modelPath);
  // Three extents make a CHW descriptor, so their order matters: {3, 480, 640} gives C 3, H 480
  // and W 640.
  const std::vector<TensorDesc> inputDescs{TensorDesc(inputNames[0], {channels, height, width})};
  const std::vector<InputChannelOrder> orders(inputNames.size(), order);
  return BindEngineParams(modelPath, inputNames, outputNames, inputDescs, {}, orders, padValue);
}

void EngineBackend::InitEngine(NeuralEngineType type, const std::string& modelName,
                               const std::string& modelPath) {
  // Only an Auto request for an existing file is resolved by its name. When the file is missing,
  // or the parser answers Auto as well, the type stays Auto and still gets the NCNN engine below.
  if (type == NeuralEngineType::kAuto && IsFileExist(modelPath)) {
    type = ParseModelExtForEngineType(modelPath);
  }
  if (Supported(type) && (type == NeuralEngineType::kAuto || type == NeuralEngineType::kNcnn)) {
    engine = std::make_unique<NcnnEngine>();
  }
  if (!engine) {
    QORAL_LOG_SYSTEM(err, "No available engine assigned, engineType: {}", static_cast<int>(type));
    throw std::invalid_argument("Invalid engine type assigined.");
  }
  engineType = type == NeuralEngineType::kAuto ? NeuralEngineType::kNcnn : type;
  engine->SetName(modelName);
}

bool EngineBackend::BindEngineParams(const std::string& modelPath,
                                     const std::vector<std::string>& inputNames,
                                     const std::vector<std::string>& outputNames,
                                     const std::vector<TensorDesc>& inputDescs,
                                     const std::vector<TensorDesc>& outputDescs,
                                     const std::vector<InputChannelOrder>& channelOrders,
                                     uint8_t padValue) {
  if (inputNames.empty()) throw std::invalid_argument("Input names cannot be empty");
  if (outputNames.empty()) throw std::invalid_argument("Output names cannot be empty");
  // Position i stands for the same input in the names, descriptors, channel orders and frames, so
  // unequal counts would leave an input without a shape or a frame.
  if (inputDescs.size() != inputNames.size()) {
    throw std::invalid_argument("Input names count (" + std::to_string(inputNames.size()) +
                                ") does not match input descriptors count (" +
                                std::to_string(inputDescs.size()) + ")");
  }
  if (channelOrders.size() != inputDescs.size()) {
    throw std::invalid_argument(
        "Input channel orders count (" + std::to_string(channelOrders.size()) +
        ") does not match input names count (" + std::to_string(inputNames.size()) + ")");
  }
  Engine& bound = RequireEngine("BindEngineParams");
  const bool tensorRT = engineType == NeuralEngineType::kTensorRt;
  const auto fail = [](const char* logged, const char* thrown) {
    QORAL_LOG_SYSTEM(err, logged);
    throw std::invalid_argument(thrown);
  };
  if (tensorRT && !bound.Initialize(modelPath)) fail("Initialize Failed", "Initialize Failed");
  if (!bound.SetModelInputDesc(inputDescs)) {
    fail("SetModelInputSize Failed", "SetModelInputSize Failed");
  }
  if (!outputDescs.empty()) bound.SetModelOutputDesc(outputDescs);
  bound.SetChannelOrders(channelOrders);
  if (!bound.BindInputOutputNames(inputNames, outputNames)) {
    fail("BindInputOutputNames Failed", "BindInputOutputNames Failed");
  }
  // Frames are sized from the descriptors and their slots come from the bound names, so both steps
  // above have to be done first.
  if (!bound.AllocateInferFrame(padValue)) {
    fail("AllocateInferFrame Failed", "AllocateInferFrame Failed");
  }
  // For kinds other than TensorRT loading comes last, when shapes, names, channel orders and
  // frames are already in place for Initialize.
  if (!tensorRT && !bound.Initialize(modelPath)) {
    fail("Initialize Failed", "Engine Initialization Failed");
  }
  QORAL_LOG_SYSTEM(info, "Create Model {}", bound.GetName());
  return true;
}

bool EngineBackend::SetEngineInput(const uint8_t* pixels, const TensorDesc& frameDesc,
                                   const cv::Rect& region, ColorFormat format, const float* mean,
                                   const float* norm, int& usedWidth, int& usedHeight) {
  RequireEngine("SetEngineInput")
      .PrepareInputFrame(pixels, frameDesc, region, format, usedWidth, usedHeight, mean, norm);
  return true;
}

bool EngineBackend::SetEngineInput(const uint8_t* pixels, const TensorDesc& frameDesc,
                                   ColorFormat format, const float* mean, const float* norm,
                                   int& usedWidth, int& usedHeight) {
  // A rectangle of zero size skips the region cut, so the whole picture is letter-boxed.
  return SetEngineInput(pixels, frameDesc, cv::Rect(0, 0, 0, 0), format, mean, norm, usedWidth,
                        usedHeight);
}

bool EngineBackend::RunEngine() {
  Engine& running = RequireEngine("RunEngine");
  // Cleared before the run so that, if Run throws, GetEngineOutput gives null and not the values
  // of a half-done run.
  running.SetOutputsValid(false);
  const bool ran = running.Run();
  running.SetOutputsValid(true);
  return ran;
}

float* EngineBackend::GetEngineOutput(const std::string& outputName, int channel) {
  if (!engine || !engine->AreOutputsValid()) return nullptr;
  return engine->GetOutputBuffer(outputName, channel);
}

float* EngineBackend::GetEngineOutput(const std::string& outputName, int channel, size_t count) {
  if (!engine || !engine->AreOutputsValid()) return nullptr;
  // The count reaches from this channel to the end of the output, so a read may span several
  // channels. With 300 values left, asking for 300 passes and 301 throws.
  const size_t held = engine->GetOutputValueCount(outputName, channel);
  if (held < count) {
    QORAL_ENGINE_ASSERT_FAIL("Output {} of model {} holds {} values from channel {}, {} are read",
                             outputName, engine->GetName(), held, channel, count);
  }
  return engine->GetOutputBuffer(outputName, channel);
}

std::vector<std::string> EngineBackend::GetOutputNames() const {
  return engine ? engine->GetOutputNames() : std::vector<std::string>{};
}

uint32_t EngineBackend::GetModelInputW() const {
  return engine ? engine->GetModelInputSizeWidth() : 0;
}

uint32_t EngineBackend::GetModelInputH() const {
  return engine ? engine->GetModelInputSizeHeight() : 0;
}

std::vector<uint32_t> EngineBackend::GetModelOutputSize(const std::string& outputName) const {
  if (!engine) return {};
  try {
    return engine->GetOutputSize(outputName);
  } catch (const std::exception&) {
    return {};
  }
}

uint32_t EngineBackend::CalculatePitchDimension(uint32_t value, uint32_t /*unused*/) const {
  constexpr uint8_t kPitchAlignedEngine = 6;
  // Rounds up to a multiple of 8 by integer division: 13 gives 20 / 8 = 2 and so 16, while 16
  // gives 23 / 8 = 2 and stays 16.
  if (static_cast<uint8_t>(engineType) == kPitchAlignedEngine) return (value + 7u) / 8u * 8u;
  return value;
}

bool EngineBackend::ReleaseEngine() {
  // Destroys the engine with its frames, so output pointers taken earlier must not be used any
  // more. engineType keeps its value, and InitEngine and BindEngineParams have to run again before
  // the next input.
  engine.reset();
  return true;
}

Engine& EngineBackend::RequireEngine(const char* operation) const {
  if (!engine) QORAL_ENGINE_ASSERT_FAIL("{} called before CreateEngine/InitEngine", operation);
  return *engine;
}

}  // namespace kovis
}  // namespace qoral
