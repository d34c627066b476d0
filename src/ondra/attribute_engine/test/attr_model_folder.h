// Writes a model directory for attribute models the way the engine finds them: the catalogue
// "model.json", the engine's "fa/FaceAttr.json", the general "common/FaceAttr.json", and per
// model the scrambled network description "feature.g" and the weights "feature.w".
#pragma once

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "face_test/model_writer.h"
#include "face_test/temp_dir.h"
#include "ondra/inference_engine/encrypted_file.h"
#include "ondra/inference_engine/test/binary_param.h"

namespace ondra_test {

class AttrModelFolder {
 public:
  AttrModelFolder() {
    std::filesystem::create_directories(dir_.path() / "fa");
    std::filesystem::create_directories(dir_.path() / "common");
    WriteCatalogue();
  }

  void WriteCatalogue() const { WriteText("model.json", R"({"nn": {"face_attr": "fa"}})"); }

  // Ends with '/', as the catalogue wants it.
  std::string model_dir() const { return dir_.path().string() + "/"; }
  std::string ie_folder() const { return model_dir() + "fa/"; }
  std::string general_folder() const { return model_dir() + "common/"; }
  std::string Path(const std::string& relative) const { return dir_ / relative; }

  // The members of the two description files, keyed by model name.
  Json::Value& ie_desc() { return ie_root_; }
  Json::Value& general_desc() { return general_root_; }

  void WriteDescriptions() const {
    WriteText("fa/FaceAttr.json", ie_root_.toStyledString());
    WriteText("common/FaceAttr.json", general_root_.toStyledString());
  }

  void WriteNetwork(const std::string& model_name, const face_test::ModelWriter& model) const {
    const std::string folder = "fa/" + model_name;
    std::filesystem::create_directories(dir_.path() / folder);
    std::vector<uint8_t> param = BinaryParamFromText(model.ParamText());
    HVF::ScrambleNetworkBytes(param.data(), static_cast<uint32_t>(param.size()));
    WriteBytes(folder + "/feature.g", param);
    const std::vector<unsigned char> weights = model.WeightBytes();
    WriteBytes(folder + "/feature.w", std::vector<uint8_t>(weights.begin(), weights.end()));
  }

  void WriteText(const std::string& relative, const std::string& text) const {
    std::ofstream(dir_ / relative, std::ios::trunc) << text;
  }

  void Remove(const std::string& relative) const { std::filesystem::remove(dir_ / relative); }

 private:
  void WriteBytes(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    std::ofstream file(dir_ / relative, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  face_test::TempDir dir_;
  Json::Value ie_root_{Json::objectValue};
  Json::Value general_root_{Json::objectValue};
};

}  // namespace ondra_test
