/*
 * Keeps the records that the inference runtimes share: which inputs and outputs a network has,
 * what shape each one has, and what happens where a runtime overrides nothing. Names, descriptors
 * and frame images sit in parallel lists, so position i has to mean the same input in each.
 * Descriptors and names must both be set before frames are allocated, because allocation covers
 * only as many inputs as both lists hold.
 */
#include "engine.h"

#include <algorithm>
#include <stdexcept>

#include "engine_failures.h"

namespace qoral {
namespace kovis {

bool Engine::Initialize(const std::string& /*modelPath*/, const NeuralEngineOption& /*option*/) {
  return false;
}

float* Engine::GetCompactOutputBuffer(const std::string& /*outputName*/, int /*index*/) {
  QORAL_ENGINE_NOT_IMPLEMENTED("GetCompactOutputBuffer");
}

uint32_t Engine::GetModelInputSizeWidth(size_t index) const {
  return index < inputDescs.size() ? inputDescs[index].W : 0;
}

uint32_t Engine::GetModelInputSizeHeight(size_t index) const {
  return index < inputDescs.size() ? inputDescs[index].H : 0;
}

uint32_t Engine::GetModelInputSizeChannel(size_t index) const {
  return index < inputDescs.size() ? inputDescs[index].C : 0;
}

// Until descriptors are set this falls back to the member, which starts at 0, so an early caller
// gets 0 instead of a failure.
uint32_t Engine::GetModelInputSizeWidth() const {
  return inputDescs.empty() ? modelInputWidth : inputDescs.front().W;
}

uint32_t Engine::GetModelInputSizeHeight() const {
  return inputDescs.empty() ? modelInputHeight : inputDescs.front().H;
}

uint32_t Engine::GetModelInputSizeChannel() const {
  return inputDescs.empty() ? modelInputChannels : inputDescs.front().C;
}

bool Engine::SetDynamicInferShape(const std::vector<TensorDesc>& /*descs*/) {
  QORAL_LOG_CV(info, "{}: Not implemented yet.", "SetDynamicInferShape");
  throw std::runtime_error("Not implemented yet.");
}

bool Engine::BindInputOutputNames(const std::vector<std::string>& inputs,
                                  const std::vector<std::string>& outputs) {
  inputNames = inputs;
  outputNames = outputs;
  inputCount = static_cast<uint32_t>(inputNames.size());
  outputCount = static_cast<uint32_t>(outputNames.size());
  // Makes one frame slot per input name. AllocateInferFrame fills the slots by position and would
  // loop zero times without them.
  inferFrames.resize(inputCount);
  return true;
}

bool Engine::SetName(const std::string& engineName) {
  name = engineName;
  return true;
}

bool Engine::SetModelInputDesc(const std::vector<TensorDesc>& descs) {
  // The first element is read below, so an empty list has to stop here, before the stored
  // descriptors are replaced.
  if (descs.empty())
    QORAL_ENGINE_ASSERT_FAIL("SetModelInputDesc: empty tensor descs are not valid");
  inputDescs = descs;
  const TensorDesc& first = inputDescs.front();
  modelInputWidth = first.W;
  modelInputHeight = first.H;
  modelInputChannels = first.C;
  modelInputBatch = first.N;
  return true;
}

bool Engine::SetModelOutputDesc(const std::vector<TensorDesc>& descs) {
  outputDescs = descs;
  return true;
}

std::vector<uint32_t> Engine::GetOutputSize(const std::string& outputName) const {
  auto it = std::find_if(outputDescs.begin(), outputDescs.end(),
                         [&](const TensorDesc& desc) { return desc.name == outputName; });
  // Also reached for every name when no output descriptors were given, which is how CreateEngine
  // binds.
  if (it == outputDescs.end()) throw std::runtime_error("failed to get output size");
  return it->GetDims();
}

int Engine::IndexOf(const std::vector<std::string>& list, const std::string& value) {
  auto it = std::find(list.begin(), list.end(), value);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

size_t Engine::InputIndex(const std::string& inputName) const {
  const int index = IndexOf(inputNames, inputName);
  // Stops -1 before the cast, which would turn it into a huge index into the frames.
  if (index < 0) QORAL_ENGINE_ASSERT_FAIL("{} does not exists in input nodes", inputName);
  return static_cast<size_t>(index);
}

}  // namespace kovis
}  // namespace qoral
