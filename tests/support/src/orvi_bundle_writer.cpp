/*
 * Builds a small model folder under dir_ whose networks give constant or easily computed outputs,
 * so that a test can predict what the engine reads from them. The constructor links the library,
 * then writes the catalogue, the detector, the attribute, identity and quality networks, and the
 * thresholds. The networks under fa are described in two JSON documents, filled side by side while
 * the networks are written and saved once both are complete. Afterwards a test can replace, edit
 * or remove single files, named relative to the model folder.
 */
#include "face_test/orvi_bundle_writer.h"

#include <json/json.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "face_test/model_writer.h"
#include "ondra/face_detector/test/detector_model_folder.h"
#include "ondra/inference_engine/test/binary_param.h"
#include "ondra/libsvm/test/svm_model_text.h"

namespace face_test {

namespace {

// Models of the attribute family: name and the size of each output.
struct BundleAttrModel {
  const char* name;
  // Position matters: output i becomes blob i + 1, since the input takes blob 0.
  std::vector<uint32_t> outputs;
};

// Built on the first call and kept, so the returned reference stays valid. FA_M, for example, has
// nine outputs: six of three values and three of one.
const std::vector<BundleAttrModel>& BundleAttrModels() {
  static const std::vector<BundleAttrModel> models = {
      {"FE", {7}},   {"FA", {205}},
      {"FG", {2}},   {"FA_M", {3, 3, 3, 3, 3, 3, 1, 1, 1}},
      {"FG_M", {2}}, {"FMD", {2, 2, 2, 2, 2}},
  };
  return models;
}

// Replaces a file that exists and creates missing parent folders, so callers need not prepare the
// tree.
void BundleWriteFile(const std::filesystem::path& path, const void* data, size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A file that could not be opened is caught here too, as its stream is already in a failed
  // state.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// The network description scrambled as the engine stores it, and the weights.
void BundleWriteNetwork(const std::filesystem::path& base, const ModelWriter& model) {
  std::vector<uint8_t> param = ondra_test::BinaryParamFromText(model.ParamText());
  // XOR with one byte keeps the size, and applying it a second time restores the description. The
  // weights below are written unscrambled.
  for (uint8_t& byte : param) byte ^= static_cast<uint8_t>(ONDRA_NETWORK_SCRAMBLE_BYTE);
  BundleWriteFile(base.string() + ".g", param.data(), param.size());
  const std::vector<unsigned char> weights = model.WeightBytes();
  BundleWriteFile(base.string() + ".w", weights.data(), weights.size());
}

// One output per entry of sizes, whatever the input holds: {3, 1} gives const0 with three values
// and const1 with one. The input is declared first although no layer reads it, which keeps blob 0
// for it and blob i + 1 for output i.
ModelWriter BundleConstantModel(const std::vector<uint32_t>& sizes, float value) {
  ModelWriter model;
  model.Input("data");
  for (size_t i = 0; i < sizes.size(); ++i) {
    model.MemoryData("const" + std::to_string(i), static_cast<int>(sizes[i]), 0, 0,
                     std::vector<float>(sizes[i], value));
  }
  return model;
}

// Feature value i is the mean of input channel i % 3.
ModelWriter BundleIdentityModel(uint32_t length) {
  std::vector<float> weights;
  // Weights go row by row, three per output. Row 4 is 0, 1, 0, because 4 % 3 is 1, so feature
  // value 4 copies the mean of channel 1.
  for (uint32_t i = 0; i < length; ++i) {
    for (uint32_t c = 0; c < 3; ++c) weights.push_back(i % 3 == c ? 1.0f : 0.0f);
  }
  ModelWriter model;
  // The blobs are data 0, mean 1 and feature 2, which is why identity models are described with
  // output blob 2. The zero bias leaves the means unchanged.
  model.Input("data")
      .GlobalPooling("data", "mean", true)
      .InnerProduct("mean", "feature", static_cast<int>(length), weights,
                    std::vector<float>(length, 0.0f));
  return model;
}

uint32_t BundleFeatureLength(const std::string& name) {
  // UH5 and UH10 give 1024, and so does UUH10, which needs its own test because it does not start
  // with UH. UH_M starts with UH but is masked, so it gives 512, as do H10 and VH10.
  const bool masked = name.find("_M") != std::string::npos;
  return !masked && (name.rfind("UH", 0) == 0 || name == "UUH10") ? 1024 : 512;
}

// Adds one network to both documents; blobs and sizes must list the outputs in the same order. The
// lists are appended to, so describing a name twice would double them.
void BundleDescribe(Json::Value* ie, Json::Value* general, const std::string& name,
                    const std::vector<int>& blobs, const std::vector<uint32_t>& sizes) {
  Json::Value& entry = (*ie)[name];
  entry["input_name"] = "0";
  for (int blob : blobs) entry["output_name_list"].append(std::to_string(blob));
  Json::Value& described = (*general)[name];
  described["face_size"].append(32);
  described["face_size"].append(32);
  described["use_warp"] = false;
  for (uint32_t size : sizes) described["output_size_list"].append(size);
}

}  // namespace

// The full set of ids and names. A test may hand the constructor fewer, which limits the catalogue
// and the identity networks but not the default thresholds.
OrviBundleWriter::IdentityModels OrviBundleWriter::AllIdentityModels() {
  return {{12, "H5"},  {10, "UH5"}, {11, "VH5"},   {15, "H6"},    {13, "UH6"},
          {14, "VH6"}, {23, "H10"}, {21, "UH10"},  {22, "VH10"},  {20, "UUH10"},
          {8, "UH_M"}, {9, "VH_M"}, {16, "UH_M2"}, {17, "VH_M2"}, {25, "VH_M3"}};
}

OrviBundleWriter::OrviBundleWriter(const std::filesystem::path& libondra,
                                   const IdentityModels& identityModels) {
  // The link stores the path as given, so a relative one would be resolved from the folder of the
  // link, not from the working directory.
  std::filesystem::create_symlink(libondra, dir_.path() / "libondra.so");
  std::filesystem::create_directories(dir_.path() / "model");
  WriteCatalogue(identityModels);
  WriteDetector();
  WriteAttributeModels(identityModels);
  WriteThresholds(DefaultThresholds());
}

void OrviBundleWriter::WriteText(const std::string& relative, const std::string& text) const {
  BundleWriteFile(dir_.path() / "model" / relative, text.data(), text.size());
}

std::string OrviBundleWriter::ReadText(const std::string& relative) const {
  std::ifstream file(dir_.path() / "model" / relative, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + relative);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Walks to the parent of the last key, lets edit change it, and rewrites the whole file. It throws
// before writing when edit returns false, so a failed edit leaves the file as it was.
void OrviBundleWriter::EditJson(const std::string& relative, const std::vector<std::string>& keys,
                                const std::function<bool(Json::Value* parent)>& edit) const {
  Json::Value root;
  // The test for empty keys comes first because keys.back() is used further down.
  if (keys.empty() || !Json::Reader().parse(ReadText(relative), root)) {
    throw std::runtime_error("cannot edit " + relative);
  }
  Json::Value* parent = &root;
  // Stops one key early: {"nn", "face_attr"} ends at root["nn"]. A missing key on the way becomes
  // a null value in memory, which the isObject test then rejects.
  for (size_t i = 0; i + 1 < keys.size(); ++i) parent = &(*parent)[keys[i]];
  if (!parent->isObject() || !edit(parent)) {
    throw std::runtime_error(relative + " has no member " + keys.back());
  }
  WriteText(relative, root.toStyledString());
}

// removeMember returns false for an absent member, which EditJson turns into an exception.
void OrviBundleWriter::RemoveJsonMember(const std::string& relative,
                                        const std::vector<std::string>& keys) const {
  EditJson(relative, keys,
           [&](Json::Value* parent) { return parent->removeMember(keys.back(), nullptr); });
}

void OrviBundleWriter::SetJsonMember(const std::string& relative,
                                     const std::vector<std::string>& keys,
                                     const Json::Value& value) const {
  EditJson(relative, keys, [&](Json::Value* parent) {
    // Assigning through operator[] would create the member, so without this test a misspelled key
    // would pass unnoticed.
    if (!parent->isMember(keys.back())) return false;
    (*parent)[keys.back()] = value;
    return true;
  });
}

// A file that does not exist is no error here.
void OrviBundleWriter::Remove(const std::string& relative) const {
  std::filesystem::remove(dir_.path() / "model" / relative);
}

// The text is written unparsed, so a test can also supply malformed JSON.
void OrviBundleWriter::WriteThresholds(const std::string& text) const {
  WriteText("face_feature_threshold/model_threshold.json", text);
}

void OrviBundleWriter::WriteLandmarks(const std::vector<float>& points) const {
  if (points.size() != 10) throw std::invalid_argument("five landmarks take ten values");
  ModelWriter model;
  model.Input("data").MemoryData("const0", 10, 0, 0, points);
  // Overwrites the LMK network of the constructor. The output is again blob 1 with ten values, so
  // its JSON descriptions still hold.
  BundleWriteNetwork(dir_.path() / "model/fa/LMK/feature", model);
}

std::string OrviBundleWriter::DefaultThresholds() {
  // The engine reads the false-accept distances of every identity model it loads, masked-face
  // models included; the recognizers read the whole curve of the plain ones.
  Json::Value root(Json::objectValue);
  for (const auto& [id, name] : AllIdentityModels()) {
    Json::Value& entry = root[name];
    // The distances rise from 0.4 to 4.0 as the accepted error rate grows, the same curve for all
    // models.
    entry["top_10"] = 0.4;
    entry["far_0.000001"] = 0.8;
    entry["far_0.000010"] = 1.0;
    entry["far_0.000100"] = 1.2;
    entry["far_0.001000"] = 1.4;
    entry["far_0.010000"] = 1.6;
    entry["low_10"] = 2.0;
    entry["max_distance"] = 4.0;
  }
  return root.toStyledString();
}

void OrviBundleWriter::WriteCatalogue(const IdentityModels& identityModels) const {
  Json::Value root(Json::objectValue);
  // These values are the folder names under model that the other writers use, so both must change
  // together.
  root["nn"]["face_detection"] = "fd";
  root["nn"]["face_attr"] = "fa";
  root["face_pose"] = "pose";
  // The recognizers ask for RetinaFace with landmark stage 3.
  root["face_detection_model_list"]["10"] = "retina";
  root["face_landmark_model_list"]["3"] = "LMK";
  Json::Value& identities = root["face_extraction_model_list"];
  // Makes the list an empty object rather than null when no identity model is given.
  identities = Json::objectValue;
  for (const auto& [id, name] : identityModels) identities[std::to_string(id)] = name;
  WriteText("model.json", root.toStyledString());
}

void OrviBundleWriter::WriteDetector() const {
  const ModelWriter model = ondra_test::ConvNetwork({
      {"conf8", 8, 4},
      {"reg8", 8, 8},
      {"conf16", 16, 4, 2, 0},
      {"reg16", 16, 8},
      {"conf32", 32, 4},
      {"reg32", 32, 8},
  });
  BundleWriteNetwork(dir_.path() / "model/fd/retina/mnet", model);
  // The blob indices are read from the network just built, so the description follows a change of
  // its layers.
  WriteText("fd/retina/Detect.json",
            ondra_test::RetinaDetectJson(ondra_test::BlobIndices(model)).toStyledString());
}

void OrviBundleWriter::WriteAttributeModels(const IdentityModels& identityModels) const {
  Json::Value ie(Json::objectValue);
  Json::Value general(Json::objectValue);
  const std::filesystem::path fa = dir_.path() / "model/fa";
  // Landmarks at the centre of the crop.
  BundleWriteNetwork(fa / "LMK/feature", BundleConstantModel({10}, 0.5f));
  BundleDescribe(&ie, &general, "LMK", {1}, {10});
  for (const BundleAttrModel& model : BundleAttrModels()) {
    BundleWriteNetwork(fa / model.name / "feature", BundleConstantModel(model.outputs, 0.0f));
    std::vector<int> blobs;
    for (size_t i = 0; i < model.outputs.size(); ++i) blobs.push_back(static_cast<int>(i) + 1);
    BundleDescribe(&ie, &general, model.name, blobs, model.outputs);
  }
  // FSA-Net: per stage three bin probabilities for each angle, a scale shift and an index shift.
  const std::vector<uint32_t> fsaSizes = {9, 3, 3, 9, 3, 3, 9, 3, 3};
  for (const char* name : {"FSA", "MFSA"}) {
    std::vector<float> values;
    ModelWriter model;
    model.Input("data");
    for (size_t i = 0; i < fsaSizes.size(); ++i) {
      // Nine values are three angles with three bins; a third in each bin makes the probabilities
      // of an angle sum to one. The shifts stay zero.
      const float value = fsaSizes[i] == 9 ? 1.0f / 3.0f : 0.0f;
      model.MemoryData("const" + std::to_string(i), static_cast<int>(fsaSizes[i]), 0, 0,
                       std::vector<float>(fsaSizes[i], value));
    }
    BundleWriteNetwork(fa / name / "feature", model);
    BundleDescribe(&ie, &general, name, {1, 2, 3, 4, 5, 6, 7, 8, 9}, fsaSizes);
  }
  for (const auto& [id, name] : identityModels) {
    // Skips a name already described, such as one listed under two ids, whose lists would
    // otherwise grow twice.
    if (ie.isMember(name)) continue;
    const uint32_t length = BundleFeatureLength(name);
    BundleWriteNetwork(fa / name / "feature", BundleIdentityModel(length));
    BundleDescribe(&ie, &general, name, {2}, {length});
  }
  // Must run before the two documents are written, since it adds its own entries to them.
  WriteQualityModels(&ie, &general);
  WriteText("fa/FaceAttr.json", ie.toStyledString());
  WriteText("common/FaceAttr.json", general.toStyledString());
  for (const char* angle : {"yaw_model", "pitch_model", "roll_model"}) {
    WriteText(std::string("pose/") + angle, ondra_test::ConstantSvrModel(0.0));
  }
}

void OrviBundleWriter::WriteQualityModels(Json::Value* ie, Json::Value* general) const {
  const std::filesystem::path fa = dir_.path() / "model/fa";
  // Eye regions: eyes open, eyebrows visible, no glasses.
  const std::vector<std::vector<float>> eyeOutputs = {{0.9f, 0.1f}, {0.9f, 0.1f}, {0.1f, 0.9f}};
  ModelWriter eyes;
  eyes.Input("data");
  for (size_t i = 0; i < eyeOutputs.size(); ++i) {
    eyes.MemoryData("const" + std::to_string(i), 2, 0, 0, eyeOutputs[i]);
  }
  BundleWriteNetwork(fa / "ERF/feature", eyes);
  BundleDescribe(ie, general, "ERF", {1, 2, 3}, {2, 2, 2});
  Json::Value& erf = (*general)["ERF"];
  // BundleDescribe has already appended 32 twice; without this reset the list would hold four
  // numbers instead of 24, 24.
  erf["face_size"] = Json::arrayValue;
  erf["face_size"].append(24);
  erf["face_size"].append(24);
  erf["use_warp_and_crop"] = true;
  // The anchors of the 96 x 48 eye-region warp.
  for (float anchor : {30, 16, 66, 16, 48, 26, 34, 36, 62, 36}) erf["ref_anchors"].append(anchor);
  // Quality scores of a good face, and of a fair masked one.
  BundleWriteNetwork(fa / "FQE/feature", BundleConstantModel({1}, 0.95f));
  BundleDescribe(ie, general, "FQE", {1}, {1});
  BundleWriteNetwork(fa / "FQE_M/feature", BundleConstantModel({1}, 0.5f));
  BundleDescribe(ie, general, "FQE_M", {1}, {1});
}

}  // namespace face_test
