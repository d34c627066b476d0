// An application bundle folder for the vendor SDK's recognizers, laid out as a device holds it:
// a link to the built libondra.so and a "model" folder with the model catalogue, small ncnn
// networks for every face model the recognizers ask for (RetinaFace detection, landmarks,
// identity features, fused and FSA pose, age, gender and emotion with their masked-face
// variants, mask occlusion, the eye-region and quality-score networks of the photo quality
// verifier) and the similarity threshold file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "face_test/temp_dir.h"

namespace Json {
class Value;
}

namespace face_test {

class OrviBundleWriter {
 public:
  // Engine identity-model ids and the names the catalogue gives them.
  using IdentityModels = std::map<int32_t, std::string>;
  // Every identity model of every extraction speed level, masked-face models included.
  static IdentityModels AllIdentityModels();

  // `libondra` is the engine library to link into the bundle.
  OrviBundleWriter(const std::filesystem::path& libondra,
                   const IdentityModels& identityModels = AllIdentityModels());

  // The bundle folder and its model folder (ending with '/').
  std::string path() const { return dir_.path().string(); }
  std::string model_dir() const { return (dir_.path() / "model").string() + "/"; }

  // Below the model folder.
  void WriteText(const std::string& relative, const std::string& text) const;
  std::string ReadText(const std::string& relative) const;
  // Rewrites the JSON file at `relative` without the member that `keys` reach, one key per
  // level (for example the catalogue's {"face_extraction_model_list", "12"}).
  void RemoveJsonMember(const std::string& relative, const std::vector<std::string>& keys) const;
  // Rewrites it with that member, which must exist, replaced by `value`.
  void SetJsonMember(const std::string& relative, const std::vector<std::string>& keys,
                     const Json::Value& value) const;
  void Remove(const std::string& relative) const;
  // Writes the threshold file; the default one has entries for every plain identity model.
  void WriteThresholds(const std::string& text) const;
  static std::string DefaultThresholds();
  // Replaces the landmark network by one that places the five points (x, y pairs, fractions of
  // the square face crop) where `points` says, rather than all at the crop's centre.
  void WriteLandmarks(const std::vector<float>& points) const;

 private:
  // Parses the JSON file at `relative`, hands `edit` the object that holds the member `keys`
  // reach, and writes the file back; throws when the file cannot be read or `edit` fails.
  void EditJson(const std::string& relative, const std::vector<std::string>& keys,
                const std::function<bool(Json::Value* parent)>& edit) const;
  void WriteCatalogue(const IdentityModels& identityModels) const;
  void WriteDetector() const;
  void WriteAttributeModels(const IdentityModels& identityModels) const;
  // The eye-region and quality-score networks of the photo quality verifier.
  void WriteQualityModels(Json::Value* ie, Json::Value* general) const;

  TempDir dir_;
};

}  // namespace face_test
