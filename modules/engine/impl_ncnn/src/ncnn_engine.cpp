/*
 * Runs a network through ncnn on names, descriptors and frames that the base class holds.
 * Initialize loads description and weights, compares the bound names and sizes with the network,
 * and does one run on zeroed inputs whose results become the output descriptors. From then on a
 * caller copies a frame into an input tensor, calls Run, and reads pointers straight into the
 * tensors kept in outputTensors. Those pointers end with the next Run or Release, which drop the
 * tensors. Names, descriptors, channel orders, frames and input tensors are matched by index, so
 * their lists must keep one order.
 */
#include "ncnn_engine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <layer_type.h>

#include "engine_failures.h"
#include "file_utils.h"

namespace qoral {
namespace kovis {

namespace {

constexpr int kNcnnThreads = 2;

// Packing would put values of several channels into one element and bf16 would store them in 16
// bits, while the output accessors below count one 32-bit float per value.
void SetNetOptions(ncnn::Option& opt) {
  opt.num_threads = kNcnnThreads;
  opt.use_winograd_convolution = true;
  opt.use_sgemm_convolution = true;
  opt.use_bf16_storage = false;
  opt.use_packing_layout = false;
}

// The runtime's Input layer with what it declares kept: it passes the fed
// tensor through as the built-in one does, and notes the declared size.
class NcnnEngineDeclaredInput : public ncnn::Layer {
 public:
  explicit NcnnEngineDeclaredInput(std::map<int, std::array<int, 3>>& shapes) : shapes(shapes) {
    // These two flags make ncnn call the single-blob forward_inplace, the overload this class
    // defines.
    one_blob_only = true;
    support_inplace = true;
  }

  int load_param(const ncnn::ParamDict& pd) override {
    // ncnn fills `tops` before it calls load_param, so the blob index is known here. Parameters 0,
    // 1 and 2 are width, height and channels; one left out reads as 0, an open extent.
    if (tops.size() == 1) shapes[tops[0]] = {pd.get(0, 0), pd.get(1, 0), pd.get(2, 0)};
    return 0;
  }

  int forward_inplace(ncnn::Mat& /*blob*/, const ncnn::Option& /*opt*/) const override {
    return 0;
  }

 private:
  std::map<int, std::array<int, 3>>& shapes;
};

}  // namespace

NcnnEngine::~NcnnEngine() { Release(); }

ncnn::Layer* NcnnEngine::DeclaringNet::create_overwrite_builtin_layer(const char* type) {
  if (std::strcmp(type, "Input") == 0) return create_overwrite_builtin_layer(ncnn::LayerType::Input);
  return ncnn::Net::create_overwrite_builtin_layer(type);
}

ncnn::Layer* NcnnEngine::DeclaringNet::create_overwrite_builtin_layer(int typeindex) {
  if (typeindex != ncnn::LayerType::Input) {
    return ncnn::Net::create_overwrite_builtin_layer(typeindex);
  }
  ncnn::Layer* layer = new NcnnEngineDeclaredInput(declaredInputShapes);
  // ncnn recognises Input layers by this index, for instance when it collects input_names(). The
  // layer is made here, so the index has to be set here too; the net then owns and deletes it.
  layer->typeindex = typeindex;
  return layer;
}

// The pointer goes into the net's own blob vector, which lets CheckBoundBlobs turn it back into a
// blob index.
const ncnn::Blob* NcnnEngine::FindBlob(const std::string& blobName) const {
  for (const ncnn::Blob& blob : net.blobs()) {
    if (blob.name == blobName) return &blob;
  }
  return nullptr;
}

bool NcnnEngine::CheckBoundBlobs(const std::string& modelPath) const {
  std::vector<std::string> bound = inputNames;
  bound.insert(bound.end(), outputNames.begin(), outputNames.end());
  for (const std::string& blobName : bound) {
    if (FindBlob(blobName) == nullptr) {
      QORAL_LOG_SYSTEM(err, "Model {} has no blob named {}", modelPath, blobName);
      return false;
    }
  }
  for (size_t i = 0; i < inputNames.size() && i < inputDescs.size(); ++i) {
    const ncnn::Blob* blob = FindBlob(inputNames[i]);
    // The loop above has shown that each bound name exists, so `blob` is not null, and its
    // distance from the start of the vector is the key load_param used.
    const auto declared =
        net.declaredInputShapes.find(static_cast<int>(blob - net.blobs().data()));
    // A bound input may be a blob that another kind of layer produces; no size is declared for it.
    if (declared == net.declaredInputShapes.end()) continue;
    const TensorDesc& desc = inputDescs[i];
    // Same order as the declared array: width, height, channels. Declared 4x5x3 against bound
    // 4x4x3 fails at k = 1, because 5 != 4.
    const std::array<uint32_t, 3> used{desc.W, desc.H, desc.C};
    for (size_t k = 0; k < used.size(); ++k) {
      const int extent = declared->second[k];
      if (extent > 0 && static_cast<uint32_t>(extent) != used[k]) {
        QORAL_LOG_SYSTEM(err, "Input {} of model {} is declared {}x{}x{}, bound as {}x{}x{}",
                         inputNames[i], modelPath, declared->second[0], declared->second[1],
                         declared->second[2], desc.W, desc.H, desc.C);
        return false;
      }
    }
  }
  return true;
}

bool NcnnEngine::Initialize(const std::string& modelPath) {
  // Set before loading, since ncnn creates and prepares its layers according to these options.
  SetNetOptions(net.opt);
  // Without a dot find_last_of gives npos and the whole path is the base. A dot in a directory
  // name counts too: "set.2/face_lmk" becomes "set".
  const std::string base = modelPath.substr(0, modelPath.find_last_of('.'));
  const std::string weightsPath = base + ".bin";
  const std::string paramPath = base + ".param";
  if (!IsFileExist(weightsPath) || !IsFileExist(paramPath)) {
    QORAL_LOG_SYSTEM(err, "Model path {} does not exist!", modelPath);
    return false;
  }
  // The map is keyed by blob index, so sizes left from an earlier load would be compared with
  // unrelated blobs.
  net.declaredInputShapes.clear();
  if (net.load_param(paramPath.c_str()) != 0) {
    QORAL_LOG_SYSTEM(err, "Failed to load network description {}", paramPath);
    return false;
  }
  if (net.load_model(weightsPath.c_str()) != 0) {
    QORAL_LOG_SYSTEM(err, "Failed to load network weights {}", weightsPath);
    return false;
  }
  if (!CheckBoundBlobs(modelPath)) return false;

  const std::vector<std::string> available = GetAvailableModelOutputNames();
  for (const char* input : net.input_names()) {
    QORAL_LOG_SYSTEM(info, "Input name: {}", input);
  }
  for (const std::string& output : available) {
    // Can be true only when the declared names were returned because the counts match; the other
    // branch returns bound names alone.
    if (IndexOf(outputNames, output) < 0) {
      QORAL_LOG_SYSTEM(warn, "Output name of model {} does not exist in user defined name", output);
    }
  }

  inputTensors.resize(inputNames.size());
  for (size_t i = 0; i < inputTensors.size() && i < inputDescs.size(); ++i) {
    const TensorDesc& desc = inputDescs[i];
    inputTensors[i].create(static_cast<int>(desc.W), static_cast<int>(desc.H),
                           static_cast<int>(desc.C), size_t{4});
    // create() leaves the memory unset; zeros give the warm-up run defined input.
    inputTensors[i].fill(0.f);
  }

  Run();  // warm-up: the first inference of a caller is not the network's first

  // Replaces whatever descriptors were set before. Each shape is {dims, c, h, w}, so a vector of
  // 10 values gives {1, 1, 1, 10}; the map yields them in name order, not in bound order.
  outputDescs.clear();
  for (const auto& [outputName, tensor] : outputTensors) {
    outputDescs.emplace_back(
        outputName,
        std::vector<uint32_t>{static_cast<uint32_t>(tensor.dims), static_cast<uint32_t>(tensor.c),
                              static_cast<uint32_t>(tensor.h), static_cast<uint32_t>(tensor.w)});
  }
  QORAL_LOG_SYSTEM(info, "Initialize::{}", name);
  return true;
}

bool NcnnEngine::SetInferShape(const TensorDesc& /*desc*/) {
  QORAL_ENGINE_NOT_IMPLEMENTED("SetInferShape");
}

bool NcnnEngine::Release() {
  inputNames.clear();
  outputNames.clear();
  inputTensors.clear();
  outputTensors.clear();
  outputsValid = false;
  QORAL_LOG_SYSTEM(info, "ReleaseEngine::{}", name);
  return true;
}

bool NcnnEngine::CopyFrameToInputBuffer(const std::string& inputName, const float* mean,
                                        const float* norm) {
  // The tensors may be gone after Release(). Growing to the number of names keeps the index found
  // below in range.
  inputTensors.resize(std::max<size_t>({inputTensors.size(), inputNames.size(), 1}));
  const int index = IndexOf(inputNames, inputName);
  if (index < 0) QORAL_ENGINE_ASSERT_FAIL("No input name as {}", inputName);
  const size_t i = static_cast<size_t>(index);
  if (i >= channelOrders.size() || i >= inputDescs.size() || i >= inferFrames.size()) {
    QORAL_ENGINE_ASSERT_FAIL("Input {} has no descriptor, channel order or frame", inputName);
  }
  FillInputTensor(i);
  // Computes (value - mean) * norm in place, skipping a null half. Both arrays follow the tensor's
  // channel order, after a possible swap, and a planar tensor is a view, so there the frame's own
  // memory changes.
  if (mean != nullptr || norm != nullptr) inputTensors[i].substract_mean_normalize(mean, norm);
  return true;
}

void NcnnEngine::FillInputTensor(size_t i) {
  const cv::Mat& frame = inferFrames[i];
  const TensorDesc& desc = inputDescs[i];
  ncnn::Mat& tensor = inputTensors[i];
  // Released first, so a check that throws below leaves an empty tensor instead of the previous
  // picture.
  tensor.release();
  switch (channelOrders[i]) {
    case InputChannelOrder::kPlanar: {
      // The view copies nothing and owns nothing: the frame's memory has to stay valid until Run
      // has read it.
      const ncnn::Mat view(frame.cols, frame.rows, static_cast<int>(desc.C), frame.data, size_t{4});
      // Planes start at multiples of four floats, so the view can reach past a
      // frame whose plane size is not such a multiple.
      const size_t needed = view.empty() ? 0 : view.cstep * (view.c - 1) + view.w * view.h;
      // A frame that is not continuous 32-bit float counts as holding 0 and is refused. Two 3 x 3
      // planes need 12 * 1 + 9 = 21 floats, so a frame of 18 fails.
      const size_t held = frame.dims <= 2 && frame.isContinuous() && frame.depth() == CV_32F
                              ? frame.total() * frame.channels()
                              : 0;
      if (view.empty() || needed > held) {
        QORAL_ENGINE_ASSERT_FAIL("Frame of input {} does not hold {} float planes", desc.name,
                                 desc.C);
      }
      tensor = view;
      return;
    }
    case InputChannelOrder::kRgb:
    case InputChannelOrder::kBgr: {
      const size_t pixels = static_cast<size_t>(desc.W) * desc.H;
      // from_pixels gets no row stride and reads W * H packed pixels, hence the demand for a
      // continuous frame with at least that many.
      if (frame.type() != CV_8UC3 || !frame.isContinuous() || frame.total() < pixels ||
          pixels == 0) {
        QORAL_ENGINE_ASSERT_FAIL("Frame of input {} is not an RGB picture of {}x{}", desc.name,
                                 desc.W, desc.H);
      }
      const int type = channelOrders[i] == InputChannelOrder::kRgb ? ncnn::Mat::PIXEL_RGB
                                                                   : ncnn::Mat::PIXEL_RGB2BGR;
      // Unlike the planar view, this converts the bytes into a new float tensor, so normalizing
      // leaves the frame as it was.
      tensor = ncnn::Mat::from_pixels(frame.data, type, static_cast<int>(desc.W),
                                      static_cast<int>(desc.H));
      return;
    }
  }
  QORAL_ENGINE_NOT_IMPLEMENTED("CopyFrameToInputBuffer");
}

bool NcnnEngine::CopyFrameToInputBuffer(const std::string& /*inputName*/,
                                        TensorDataType /*dataType*/) {
  QORAL_ENGINE_NOT_IMPLEMENTED("CopyFrameToInputBuffer");
}

bool NcnnEngine::CopyBufferToInputBuffer(const std::string& /*inputName*/) {
  QORAL_ENGINE_NOT_IMPLEMENTED("CopyBufferToInputBuffer");
}

bool NcnnEngine::Run() {
  // An extractor keeps the blobs it has computed, so each run takes a new one to start from the
  // present inputs.
  ncnn::Extractor extractor = net.create_extractor();
  for (size_t i = 0; i < inputNames.size() && i < inputTensors.size(); ++i) {
    if (extractor.input(inputNames[i].c_str(), inputTensors[i]) != 0) {
      QORAL_LOG_SYSTEM(err, "ncnn input {} failed", inputNames[i]);
      return false;
    }
  }
  // Release() empties the names but keeps outputCount, hence the second bound.
  for (size_t i = 0; i < outputCount && i < outputNames.size(); ++i) {
    // Creates the entry on the first run; the accessors use at() and throw for names that never
    // got one.
    ncnn::Mat& output = outputTensors[outputNames[i]];
    output.release();
    if (extractor.extract(outputNames[i].c_str(), output) != 0) {
      QORAL_LOG_SYSTEM(err, "ncnn extract {} failed", outputNames[i]);
      return false;
    }
  }
  return true;
}

float* NcnnEngine::GetOutputBuffer(const std::string& outputName) {
  return static_cast<float*>(outputTensors.at(outputName).data);
}

float* NcnnEngine::GetOutputBuffer(const std::string& outputName, int channel) {
  const ncnn::Mat& tensor = outputTensors.at(outputName);
  if (tensor.empty()) return nullptr;
  if (channel < 0 || channel >= tensor.c) {
    QORAL_LOG_SYSTEM(err, "Output {} has {} channels, no channel {}", outputName, tensor.c,
                     channel);
    throw std::out_of_range("Output channel out of range");
  }
  auto* start = static_cast<unsigned char*>(tensor.data);
  // The step between channels is cstep, padding included: channel 2 of a 3 x 3 output starts 2 *
  // 12 * 4 = 96 bytes in.
  return reinterpret_cast<float*>(start + channel * tensor.cstep * tensor.elemsize);
}

// Counts floats from the start of `channel` to the end of the last plane, gaps included: with
// three 3 x 3 planes, 2 * 12 + 9 = 33 for channel 0 and 9 for channel 2. A bad channel gives 0
// here and does not throw.
size_t NcnnEngine::GetOutputValueCount(const std::string& outputName, int channel) {
  const ncnn::Mat& tensor = outputTensors.at(outputName);
  if (tensor.empty() || channel < 0 || channel >= tensor.c) return 0;
  const size_t plane = static_cast<size_t>(tensor.w) * tensor.h * tensor.d;
  return static_cast<size_t>(tensor.c - channel - 1) * tensor.cstep + plane;
}

std::vector<std::string> NcnnEngine::GetAvailableModelOutputNames() const {
  const std::vector<const char*>& declared = net.output_names();
  // Only the counts are compared, so the result can hold names that were not bound.
  if (declared.size() == outputNames.size()) {
    return std::vector<std::string>(declared.begin(), declared.end());
  }
  std::vector<std::string> names;
  for (const ncnn::Blob& blob : net.blobs()) {
    if (IndexOf(outputNames, blob.name) >= 0) names.push_back(blob.name);
  }
  return names;
}

}  // namespace kovis
}  // namespace qoral
