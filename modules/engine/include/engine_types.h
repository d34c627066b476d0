// Enumerations and small records shared by every part of the engine layer.
// Their numeric values are fixed: set-up code and detectors pass and compare
// them as numbers.
#pragma once

#include <cstdint>

namespace qoral {
namespace kovis {

// Inference runtimes a model can be run on. Only None, Auto and NCNN are built;
// the other values exist so that a model file can be recognised and refused.
// Values 6 and 9 belong to runtimes without a name here and are compared as
// numbers where they matter.
enum class NeuralEngineType : uint8_t {
  kNone = 0,
  kAuto = 1,  // choose from the model file
  kOnnx = 2,
  kNcnn = 4,
  kMnn = 5,
  kTensorRt = 8,
};

// Pixel layouts that callers hand to the library.
enum class ColorFormat : uint8_t {
  kGray = 0,  // 8-bit, one channel
  kRgb = 1,   // 8-bit interleaved R, G, B
  kBgr = 2,   // 8-bit interleaved B, G, R
  kNv12 = 5,  // full-resolution Y plane, then interleaved U, V pairs at half resolution
};

// How the prepared frame image of one model input becomes the runtime tensor.
enum class InputChannelOrder : int8_t {
  kPlanar = 0,  // the frame already holds float planes and is used in place
  kRgb = 1,     // 8-bit RGB frame, tensor channels R, G, B
  kBgr = 2,     // 8-bit RGB frame, tensor channels B, G, R
};

// Which list element fills which extent of a tensor descriptor.
enum class TensorShape : int8_t {
  kC = 0,
  kNC = 1,
  kCHW = 2,
  kHWC = 3,
  kBCHW = 4,
  kBHWC = 5,
  kLNHWC = 6,
};

// Element-type code handed to the integer-input operations. The ncnn engine
// gives no value a meaning, so no value is named.
enum class TensorDataType : uint8_t {};

// Options of the two-argument Engine::Initialize; no engine reads any.
struct NeuralEngineOption {};

constexpr uint32_t TensorMaxDims = 5;

}  // namespace kovis
}  // namespace qoral
