// Writes small ncnn model pairs (.param text and .bin weights) whose outputs a
// test can predict, so that every model of the system runs on real ncnn.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace face_test {

// One block of weights in the .bin file. ncnn reads some blocks with a 4-byte
// type tag in front (auto type) and others as bare floats.
struct WeightBlock {
  std::vector<float> values;
  bool tagged = false;
};

class ModelWriter {
 public:
  // Generic layer: `params` are ncnn's "id=value" pairs, `weights` follow in
  // the order the layer loads them.
  ModelWriter& Layer(const std::string& type, const std::string& name,
                     const std::vector<std::string>& inputs,
                     const std::vector<std::string>& outputs,
                     const std::map<int, std::string>& params = {},
                     const std::vector<WeightBlock>& weights = {});

  // An input blob; sizes of 0 leave the shape to the caller.
  ModelWriter& Input(const std::string& blob, int w = 0, int h = 0, int c = 0);

  // A constant blob of shape (w, h, c); an h or c of 0 drops that dimension.
  ModelWriter& MemoryData(const std::string& blob, int w, int h, int c,
                          const std::vector<float>& values);

  // Global pooling over each channel (average when `average`, else maximum).
  ModelWriter& GlobalPooling(const std::string& in, const std::string& out, bool average);

  // Fully connected layer; `weights` are num_output rows of the flattened input.
  ModelWriter& InnerProduct(const std::string& in, const std::string& out, int num_output,
                            const std::vector<float>& weights, const std::vector<float>& bias = {});

  // Square-kernel convolution; `weights` are laid out as ncnn expects
  // (output channel, input channel, kernel row, kernel column).
  ModelWriter& Convolution(const std::string& in, const std::string& out, int num_output,
                           int kernel, int stride, int pad, const std::vector<float>& weights,
                           const std::vector<float>& bias = {});

  // Copies one blob to several so that more than one layer can consume it.
  ModelWriter& Split(const std::string& in, const std::vector<std::string>& outs);

  std::string ParamText() const;
  std::vector<unsigned char> WeightBytes() const;

  // Writes <base>.param and <base>.bin; throws std::runtime_error on failure.
  void Save(const std::string& base_path) const;

 private:
  struct LayerSpec {
    std::string type;
    std::string name;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::map<int, std::string> params;
    std::vector<WeightBlock> weights;
  };
  std::vector<LayerSpec> layers_;
};

}  // namespace face_test
