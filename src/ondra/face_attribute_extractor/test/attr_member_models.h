// Small attribute networks for the tests of the extractor family's members, written into an
// AttrModelFolder under a model name with a matching description (crop input, 32 x 32), and
// frames of faces painted in flat gray levels so that a network over the channel means tells the
// faces apart.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "face_test/model_writer.h"
#include "ondra/api/hvf_records.h"
#include "ondra/attribute_engine/test/attr_model_folder.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"

namespace ondra_test {

// One constant output per entry of `outputs` (blob i + 1 holds outputs[i]).
inline face_test::ModelWriter ConstantOutputsModel(const std::vector<std::vector<float>>& outputs) {
  face_test::ModelWriter model;
  model.Input("data");
  for (size_t i = 0; i < outputs.size(); ++i) {
    model.MemoryData("const" + std::to_string(i), static_cast<int>(outputs[i].size()), 0, 0,
                     outputs[i]);
  }
  return model;
}

// One output (blob 2): weight * (mean of the first channel) + bias, per value. On a gray face of
// level v every channel mean is v.
inline face_test::ModelWriter GrayProjectionModel(const std::vector<float>& weights,
                                                  const std::vector<float>& biases) {
  std::vector<float> rows;
  for (float w : weights) rows.insert(rows.end(), {w, 0.0f, 0.0f});
  face_test::ModelWriter model;
  model.Input("data").GlobalPooling("data", "mean", true);
  model.InnerProduct("mean", "out", static_cast<int>(weights.size()), rows, biases);
  return model;
}

// The network and both descriptions of `name`; `outputs` are the network's output blob indices.
inline void AddAttrModel(AttrModelFolder* folder, const std::string& name,
                         const face_test::ModelWriter& model, const std::vector<int>& outputs,
                         const std::vector<uint32_t>& output_sizes) {
  Json::Value ie(Json::objectValue);
  ie["input_name"] = "0";
  Json::Value names(Json::arrayValue);
  for (int blob : outputs) names.append(std::to_string(blob));
  ie["output_name_list"] = names;
  Json::Value general(Json::objectValue);
  general["face_size"].append(32);
  general["face_size"].append(32);
  general["use_warp"] = false;
  Json::Value sizes(Json::arrayValue);
  for (uint32_t size : output_sizes) sizes.append(size);
  general["output_size_list"] = sizes;
  folder->ie_desc()[name] = ie;
  folder->general_desc()[name] = general;
  folder->WriteNetwork(name, model);
  folder->WriteDescriptions();
}

// A constant model whose outputs have the given sizes, all zero.
inline void AddZeroModel(AttrModelFolder* folder, const std::string& name,
                         const std::vector<uint32_t>& output_sizes) {
  std::vector<std::vector<float>> outputs;
  std::vector<int> blobs;
  for (size_t i = 0; i < output_sizes.size(); ++i) {
    outputs.emplace_back(output_sizes[i], 0.0f);
    blobs.push_back(static_cast<int>(i) + 1);
  }
  AddAttrModel(folder, name, ConstantOutputsModel(outputs), blobs, output_sizes);
}

inline HVF::FaceBox SquareBox(float x, float y, float side) {
  HVF::FaceBox box{};
  box.x = x;
  box.y = y;
  box.xe = x + side;
  box.ye = y + side;
  box.score = 1.0f;
  return box;
}

// Two frames: the first holds faces of gray level 50 at (20, 20) and 200 at (120, 20), each
// 60 x 60, the second holds none.
struct GrayFaces {
  static constexpr float kFirstLevel = 50.0f;
  static constexpr float kSecondLevel = 200.0f;

  GrayFaces() {
    cv::Mat picture(120, 200, CV_8UC3, cv::Scalar::all(0));
    picture(cv::Rect(20, 20, 60, 60)).setTo(cv::Scalar::all(kFirstLevel));
    picture(cv::Rect(120, 20, 60, 60)).setTo(cv::Scalar::all(kSecondLevel));
    first = FrameHolding(picture);
    second = FrameHolding(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(0)));
  }
  std::vector<HVF::Frame*> frames() const { return {first.get(), second.get()}; }
  std::vector<std::vector<HVF::FaceBox>> boxes() const {
    return {{SquareBox(20, 20, 60), SquareBox(120, 20, 60)}, {}};
  }

  std::unique_ptr<HVF::CpuFrame> first, second;
};

}  // namespace ondra_test
