// A model directory for the pose extractors: the catalogue with its "face_pose" folder of libsvm
// models, and FSA-Net networks of constant outputs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "face_test/model_writer.h"
#include "ondra/attribute_engine/test/attr_model_folder.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/libsvm/test/svm_model_text.h"

namespace ondra_test {

// Per stage, for the angles yaw, pitch and roll: three bin probabilities each, a scale shift
// each, an index shift each.
struct FsaStageValues {
  std::vector<float> bins;
  std::vector<float> deltas;
  std::vector<float> etas;
};

class PoseModelFolder {
 public:
  PoseModelFolder() {
    std::filesystem::create_directories(folder_.Path("pose"));
    folder_.WriteText("model.json", R"({"nn": {"face_attr": "fa"}, "face_pose": "pose"})");
  }

  void WriteSvr(const std::string& file, const std::string& text) const {
    folder_.WriteText("pose/" + file, text);
  }
  void WriteConstantSvrs(double yaw, double pitch, double roll) const {
    WriteSvr("yaw_model", ConstantSvrModel(yaw));
    WriteSvr("pitch_model", ConstantSvrModel(pitch));
    WriteSvr("roll_model", ConstantSvrModel(roll));
  }

  // The same values at every stage; blob 0 is the unused input, blobs 1 to 9 the outputs.
  void WriteFsa(const std::string& name, const FsaStageValues& stage) {
    face_test::ModelWriter model;
    model.Input("data");
    for (int k = 0; k < 3; ++k) {
      const std::string s = std::to_string(k);
      model.MemoryData("bins" + s, static_cast<int>(stage.bins.size()), 0, 0, stage.bins)
          .MemoryData("deltas" + s, 3, 0, 0, stage.deltas)
          .MemoryData("etas" + s, 3, 0, 0, stage.etas);
    }
    folder_.WriteNetwork(name, model);
    Json::Value outputs(Json::arrayValue);
    for (int o = 1; o <= 9; ++o) outputs.append(std::to_string(o));
    folder_.ie_desc()[name]["input_name"] = "0";
    folder_.ie_desc()[name]["output_name_list"] = outputs;
    Json::Value& general = folder_.general_desc()[name];
    general["face_size"].append(32);
    general["face_size"].append(32);
    general["use_warp"] = false;
    for (int size : {9, 3, 3, 9, 3, 3, 9, 3, 3}) general["output_size_list"].append(size);
    folder_.WriteDescriptions();
  }

  AttrModelFolder& folder() { return folder_; }

  // The catalogue is read when asked for, after every file is written.
  HVF::ModelDescHelper* catalogue() {
    catalogue_.Initialize(folder_.model_dir());
    return &catalogue_;
  }

 private:
  AttrModelFolder folder_;
  HVF::ModelDescHelper catalogue_;
};

// Yaw 22.380247, pitch -38.133333, roll (before its sign change) 97.533333, worked out by hand.
inline FsaStageValues FsaSample() {
  return {{0.2f, 0.3f, 0.5f, 0.5f, 0.3f, 0.2f, 0.1f, 0.1f, 0.8f},
          {0.5f, 0.0f, -0.5f},
          {0.5f, -0.5f, 0.0f}};
}
constexpr float kFsaSampleYaw = 22.380247f;
constexpr float kFsaSamplePitch = -38.133333f;
constexpr float kFsaSampleRoll = -97.533333f;

}  // namespace ondra_test
