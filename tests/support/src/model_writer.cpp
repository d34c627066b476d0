/*
 * Builds a small neural network layer by layer and writes it as a text description and a binary
 * file of weights. The helpers turn their arguments into numbered parameters and weight blocks and
 * pass them to Layer, which appends to one list and returns the writer for chaining. ParamText and
 * WeightBytes both walk that list in the order of the calls, so the weights lie in the same order
 * as the layers in the text.
 */
#include "face_test/model_writer.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace face_test {

namespace {

constexpr int kParamMagic = 7767517;

// Copies the floats in the machine's own byte order. An empty list is skipped because its data
// pointer may be null, which memcpy does not allow.
void AppendFloats(std::vector<unsigned char>& out, const std::vector<float>& values) {
  const size_t offset = out.size();
  out.resize(offset + values.size() * sizeof(float));
  if (!values.empty())
    std::memcpy(out.data() + offset, values.data(), values.size() * sizeof(float));
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing before the check flushes the buffer, so a failed last write is caught along with a
  // failed open.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace

ModelWriter& ModelWriter::Layer(const std::string& type, const std::string& name,
                                const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs,
                                const std::map<int, std::string>& params,
                                const std::vector<WeightBlock>& weights) {
  layers_.push_back({type, name, inputs, outputs, params, weights});
  return *this;
}

ModelWriter& ModelWriter::Input(const std::string& blob, int w, int h, int c) {
  return Layer("Input", blob, {}, {blob},
               {{0, std::to_string(w)}, {1, std::to_string(h)}, {2, std::to_string(c)}});
}

ModelWriter& ModelWriter::MemoryData(const std::string& blob, int w, int h, int c,
                                     const std::vector<float>& values) {
  // A zero h or c counts as 1 here but is written to the parameters as 0: w 4, h 0, c 0 needs 4
  // values, and 4, 3, 2 needs 24.
  const size_t expected = static_cast<size_t>(w) * (h ? h : 1) * (c ? c : 1);
  if (values.size() != expected)
    throw std::invalid_argument("MemoryData size mismatch for " + blob);
  return Layer("MemoryData", blob, {}, {blob},
               {{0, std::to_string(w)}, {1, std::to_string(h)}, {2, std::to_string(c)}},
               {{values, false}});
}

ModelWriter& ModelWriter::GlobalPooling(const std::string& in, const std::string& out,
                                        bool average) {
  return Layer("Pooling", out, {in}, {out}, {{0, average ? "1" : "0"}, {4, "1"}});
}

// An empty bias means none: its block is left out and parameter 1 is 0. Otherwise it needs one
// value per output. Parameter 2 is the count of weights, 16 for 8 inputs and 2 outputs.
ModelWriter& ModelWriter::InnerProduct(const std::string& in, const std::string& out,
                                       int num_output, const std::vector<float>& weights,
                                       const std::vector<float>& bias) {
  const bool has_bias = !bias.empty();
  if (has_bias && bias.size() != static_cast<size_t>(num_output))
    throw std::invalid_argument("InnerProduct bias size mismatch for " + out);
  std::vector<WeightBlock> blocks{{weights, true}};
  if (has_bias) blocks.push_back({bias, false});
  return Layer("InnerProduct", out, {in}, {out},
               {{0, std::to_string(num_output)},
                {1, has_bias ? "1" : "0"},
                {2, std::to_string(weights.size())}},
               blocks);
}

ModelWriter& ModelWriter::Convolution(const std::string& in, const std::string& out, int num_output,
                                      int kernel, int stride, int pad,
                                      const std::vector<float>& weights,
                                      const std::vector<float>& bias) {
  const bool has_bias = !bias.empty();
  // The weights carry a tag in the binary and the bias does not, as in InnerProduct.
  std::vector<WeightBlock> blocks{{weights, true}};
  if (has_bias) blocks.push_back({bias, false});
  return Layer("Convolution", out, {in}, {out},
               {{0, std::to_string(num_output)},
                {1, std::to_string(kernel)},
                {3, std::to_string(stride)},
                {4, std::to_string(pad)},
                {5, has_bias ? "1" : "0"},
                {6, std::to_string(weights.size())}},
               blocks);
}

// Gives one blob several names; splitting "feat" makes a layer called "feat_split".
ModelWriter& ModelWriter::Split(const std::string& in, const std::vector<std::string>& outs) {
  return Layer("Split", in + "_split", {in}, outs);
}

// The second line counts layers and distinct output blobs, so a name put out twice counts once.
// Input("data", 4, 4, 3) alone gives "1 1" and then "Input data 0 1 data 0=4 1=4 2=3". Fields are
// parted by spaces, so names must hold none.
std::string ModelWriter::ParamText() const {
  std::set<std::string> blobs;
  for (const auto& layer : layers_)
    for (const auto& blob : layer.outputs) blobs.insert(blob);

  std::ostringstream text;
  text << kParamMagic << "\n" << layers_.size() << " " << blobs.size() << "\n";
  for (const auto& layer : layers_) {
    text << layer.type << " " << layer.name << " " << layer.inputs.size() << " "
         << layer.outputs.size();
    for (const auto& blob : layer.inputs) text << " " << blob;
    for (const auto& blob : layer.outputs) text << " " << blob;
    for (const auto& [id, value] : layer.params) text << " " << id << "=" << value;
    text << "\n";
  }
  return text.str();
}

// A tagged block has four zero bytes before its floats: an InnerProduct with 4 weights and 2
// biases takes 4 + 16 + 8 = 28 bytes.
std::vector<unsigned char> ModelWriter::WeightBytes() const {
  std::vector<unsigned char> bytes;
  for (const auto& layer : layers_) {
    for (const auto& block : layer.weights) {
      if (block.tagged) bytes.insert(bytes.end(), 4, 0);  // tag 0: plain float32
      AppendFloats(bytes, block.values);
    }
  }
  return bytes;
}

void ModelWriter::Save(const std::string& base_path) const {
  const std::string param = ParamText();
  const std::vector<unsigned char> weights = WeightBytes();
  // The text goes first, so if the second write throws, the new .param file is already in place.
  WriteFile(base_path + ".param", param.data(), param.size());
  WriteFile(base_path + ".bin", weights.data(), weights.size());
}

}  // namespace face_test
