// Writes a model directory for the face box detectors the way the engine finds them: the
// catalogue "model.json" and, per model, "Detect.json", the scrambled network description and
// the weights. Also builds the small networks the detector tests run: constant outputs
// (MemoryData) and score maps that are strided convolutions of one input channel.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "face_test/model_writer.h"
#include "face_test/temp_dir.h"
#include "ondra/api/hvf_config.h"
#include "ondra/inference_engine/encrypted_file.h"
#include "ondra/inference_engine/test/binary_param.h"

namespace ondra_test {

constexpr int32_t kRetinafaceModelId = 10;
constexpr int32_t kSsdliteModelId = 100;

// Blob indices of a text description, in the order the binary form numbers them.
inline std::map<std::string, uint32_t> BlobIndices(const face_test::ModelWriter& model) {
  std::istringstream lines(model.ParamText());
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  std::map<std::string, uint32_t> blobs;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string type, name, blob;
    int bottoms = 0, tops = 0;
    if (!(fields >> type >> name >> bottoms >> tops)) continue;
    for (int i = 0; i < bottoms; ++i) fields >> blob;
    for (int i = 0; i < tops; ++i) {
      fields >> blob;
      blobs.emplace(blob, static_cast<uint32_t>(blobs.size()));
    }
  }
  return blobs;
}

class DetectorModelFolder {
 public:
  DetectorModelFolder() {
    WriteText("model.json", R"({"nn": {"face_detection": "fd"},
        "face_detection_model_list": {"10": "retina", "100": "ssd"}})");
    std::filesystem::create_directories(dir_.path() / "fd" / "retina");
    std::filesystem::create_directories(dir_.path() / "fd" / "ssd");
  }

  std::string model_dir() const { return dir_.path().string() + "/"; }
  std::string retina_folder() const { return model_dir() + "fd/retina/"; }
  std::string ssd_folder() const { return model_dir() + "fd/ssd/"; }

  // `relative` to the model directory.
  void WriteText(const std::string& relative, const std::string& text) const {
    std::ofstream(dir_ / relative, std::ios::trunc) << text;
  }
  void WriteBytes(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    std::ofstream file(dir_ / relative, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  void Remove(const std::string& relative) const { std::filesystem::remove(dir_ / relative); }
  std::string Path(const std::string& relative) const { return dir_ / relative; }

  // `base` is "fd/retina/mnet" or "fd/ssd/sdl".
  void WriteNetwork(const std::string& base, const face_test::ModelWriter& model) const {
    std::vector<uint8_t> param = BinaryParamFromText(model.ParamText());
    HVF::ScrambleNetworkBytes(param.data(), static_cast<uint32_t>(param.size()));
    WriteBytes(base + ".g", param);
    const std::vector<unsigned char> weights = model.WeightBytes();
    WriteBytes(base + ".w", std::vector<uint8_t>(weights.begin(), weights.end()));
  }

 private:
  face_test::TempDir dir_;
};

inline HVF::HVFDetectorConfig DetectorConfig(int32_t model_id, uint32_t frame_width,
                                             uint32_t frame_height, uint32_t min_face) {
  HVF::HVFDetectorConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;
  config.threadCount = 1;
  config.faceDetectionModel = static_cast<HVF::HVF_FACE_DETECTION_MODEL>(model_id);
  config.frameWidth = frame_width;
  config.frameHeight = frame_height;
  config.minFaceSize = min_face;
  return config;
}

// A 1-channel map of w x h x c floats (channel, row, column) that is 0 except where set.
struct ConstantMap {
  int w = 1;
  int h = 1;
  int c = 1;
  std::vector<float> values;

  ConstantMap(int width, int height, int channels)
      : w(width), h(height), c(channels), values(static_cast<size_t>(width * height * channels)) {}
  float& at(int channel, int y, int x) { return values[(channel * h + y) * w + x]; }
};

// RetinaFace: names of stride index 0, 1, 2 are "conf8"/"reg8", "conf16"/"reg16", "conf32"/...
inline const char* RetinaStrideSuffix(int s) {
  static const char* const kSuffixes[] = {"8", "16", "32"};
  return kSuffixes[s];
}

// The description of a RetinaFace network whose blobs are named as above ("data" the input).
inline Json::Value RetinaDetectJson(const std::map<std::string, uint32_t>& blobs,
                                    double threshold = 0.5) {
  Json::Value root(Json::objectValue);
  Json::Value& rf = root["RF"];
  rf["threshold"] = threshold;
  rf["input"] = "data";
  for (int s = 0; s < 3; ++s) {
    const std::string suffix = RetinaStrideSuffix(s);
    rf["reg_" + suffix] = "reg" + suffix;
    rf["conf_" + suffix] = "conf" + suffix;
    rf["landmark_" + suffix] = "landmark" + suffix;
    root["name_to_id"]["landmark" + suffix] = 0;
  }
  for (const auto& [name, index] : blobs) root["name_to_id"][name] = index;
  root["min_input_size"] = 16;
  root["max_input_size"] = 2048;
  root["input_size_stride"] = 16;
  return root;
}

// A RetinaFace network whose outputs are the given constant maps.
inline face_test::ModelWriter RetinaConstantNetwork(const std::vector<ConstantMap>& conf,
                                                    const std::vector<ConstantMap>& reg) {
  face_test::ModelWriter model;
  model.Input("data");
  for (int s = 0; s < 3; ++s) {
    const std::string suffix = RetinaStrideSuffix(s);
    model.MemoryData("conf" + suffix, conf[s].w, conf[s].h, conf[s].c, conf[s].values);
    model.MemoryData("reg" + suffix, reg[s].w, reg[s].h, reg[s].c, reg[s].values);
  }
  return model;
}

// SSDLite: names of stride index 0, 1, 2 are "cls16"/"reg16", "cls32"/..., "cls64"/...
inline const char* SsdStrideSuffix(int s) {
  static const char* const kSuffixes[] = {"16", "32", "64"};
  return kSuffixes[s];
}

struct SsdAnchors {
  std::vector<int> counts{1, 1, 1};
  std::vector<int> strides{16, 32, 64};
  std::vector<std::vector<int>> sizes{{32}, {64}, {128}};
};

inline Json::Value SsdDetectJson(const std::map<std::string, uint32_t>& blobs,
                                 const SsdAnchors& anchors = {}) {
  Json::Value root(Json::objectValue);
  Json::Value& sdl = root["SDL"];
  sdl["threshold"] = 0.5;
  sdl["input"] = "data";
  for (int s = 0; s < 3; ++s) {
    const std::string suffix = SsdStrideSuffix(s);
    sdl["reg_" + suffix] = "reg" + suffix;
    sdl["cls_" + suffix] = "cls" + suffix;
    sdl["reg_nc_" + suffix] = 4 * anchors.counts[s];
    sdl["cls_nc_" + suffix] = 2 * anchors.counts[s];
    sdl["anchor_num"].append(anchors.counts[s]);
    sdl["anchor_strides"].append(anchors.strides[s]);
    Json::Value sizes(Json::arrayValue);
    for (int size : anchors.sizes[s]) sizes.append(size);
    sdl["anchor_sizes"].append(sizes);
  }
  for (const auto& [name, index] : blobs) root["name_to_id"][name] = index;
  root["min_input_size"] = 16;
  root["max_input_size"] = 2048;
  root["input_size_stride"] = 64;
  return root;
}

// An SSDLite network whose outputs are the given constant maps.
inline face_test::ModelWriter SsdConstantNetwork(const std::vector<ConstantMap>& cls,
                                                 const std::vector<ConstantMap>& reg) {
  face_test::ModelWriter model;
  model.Input("data");
  for (int s = 0; s < 3; ++s) {
    const std::string suffix = SsdStrideSuffix(s);
    model.MemoryData("cls" + suffix, cls[s].w, cls[s].h, cls[s].c, cls[s].values);
    model.MemoryData("reg" + suffix, reg[s].w, reg[s].h, reg[s].c, reg[s].values);
  }
  return model;
}

// A network whose outputs are strided convolutions of the input: output `name` of stride
// `stride` has `channels` channels; channel `score_channel` is the mean of input channel
// `source_channel` over each cell, divided by 255; every other channel is 0.
struct ConvOutput {
  std::string name;
  int stride;
  int channels;
  int score_channel = -1;  // -1: all zero
  int source_channel = 0;
};

inline face_test::ModelWriter ConvNetwork(const std::vector<ConvOutput>& outputs) {
  face_test::ModelWriter model;
  model.Input("data");
  std::vector<std::string> copies;
  for (const ConvOutput& output : outputs) copies.push_back("data_" + output.name);
  model.Split("data", copies);
  for (size_t i = 0; i < outputs.size(); ++i) {
    const ConvOutput& output = outputs[i];
    const int k = output.stride;
    std::vector<float> weights(static_cast<size_t>(output.channels * 3 * k * k), 0.0f);
    if (output.score_channel >= 0) {
      const float weight = 1.0f / (255.0f * static_cast<float>(k * k));
      for (int j = 0; j < k * k; ++j) {
        weights[(output.score_channel * 3 + output.source_channel) * k * k + j] = weight;
      }
    }
    model.Convolution(copies[i], output.name, output.channels, k, k, 0, weights);
  }
  return model;
}

}  // namespace ondra_test

#include "ondra/test/log_capture.h"

namespace ondra_test {

// Lines logged at ERROR whose message is exactly `message`.
inline int ErrorLines(const LogCapture& log, const std::string& message) {
  return log.Count("]" + message + "\n", hv_utility::LS_ERROR);
}

}  // namespace ondra_test
