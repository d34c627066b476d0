// A model directory for the whole face tracker: a RetinaFace detector that scores each 16 x 16
// cell by its red mean (one face box per red square), the pipeline's constant landmark model, and
// an identity model whose feature is the face crop's channel means, so that each record shows
// which frame and face it was taken from.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "face_test/model_writer.h"
#include "ondra/face_attribute_extractor/test/recording_attr_callback.h"
#include "ondra/face_detector/test/face_pipeline_fixture.h"

namespace ondra_test {

constexpr char kTrackerIdentityModel[] = "ID";
constexpr int32_t kTrackerIdentityModelId = 3;
// Values 0, 1, 2 are the red, green and blue means of the crop, then again.
constexpr uint32_t kTrackerFeatureLength = 6;

// Stride 16, score channel 2 from input channel 0; the other strides score nothing.
inline face_test::ModelWriter RedCellRetinaNetwork() {
  return ConvNetwork({
      {"conf8", 8, 4},
      {"reg8", 8, 8},
      {"conf16", 16, 4, 2, 0},
      {"reg16", 16, 8},
      {"conf32", 32, 4},
      {"reg32", 32, 8},
  });
}

class TrackerModelFolder : public PipelineModelFolder {
 public:
  TrackerModelFolder() {
    WriteText("model.json", R"({"nn": {"face_detection": "fd", "face_attr": "fa"},
        "face_detection_model_list": {"10": "retina"},
        "face_landmark_model_list": {"0": "LMK"},
        "face_extraction_model_list": {"3": "ID"}})");
    const face_test::ModelWriter detector = RedCellRetinaNetwork();
    WriteNetwork("fd/retina/mnet", detector);
    WriteText("fd/retina/Detect.json", RetinaDetectJson(BlobIndices(detector)).toStyledString());
    AddIdentityModel();
  }

 private:
  // Beside the landmark model in both description files.
  void AddIdentityModel() const {
    std::filesystem::create_directories(Path(std::string("fa/") + kTrackerIdentityModel));
    WriteNetwork(std::string("fa/") + kTrackerIdentityModel + "/feature",
                 ChannelMeanIdentityNetwork(kTrackerFeatureLength));
    Json::Value ie = ReadJson("fa/FaceAttr.json");
    Json::Value& ie_entry = ie[kTrackerIdentityModel];
    ie_entry["input_name"] = "0";
    ie_entry["output_name_list"].append("2");
    Json::Value general = ReadJson("common/FaceAttr.json");
    Json::Value& general_entry = general[kTrackerIdentityModel];
    general_entry["face_size"].append(32);
    general_entry["face_size"].append(32);
    general_entry["use_warp"] = false;
    general_entry["output_size_list"].append(kTrackerFeatureLength);
    WriteText("fa/FaceAttr.json", ie.toStyledString());
    WriteText("common/FaceAttr.json", general.toStyledString());
  }

  Json::Value ReadJson(const std::string& relative) const {
    std::ifstream file(Path(relative));
    Json::Value root;
    file >> root;
    return root;
  }
};

}  // namespace ondra_test
