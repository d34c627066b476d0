// Network files that are missing or broken fail the detectors' Initialize cleanly, with the
// same lines for both detectors.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hv_utility/logging/last_error.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/face_detector/retinaface/retinaface_detector.h"
#include "ondra/face_detector/ssdlite/ssdlite_detector.h"
#include "ondra/face_detector/test/detector_model_folder.h"
#include "ondra/inference_engine/encrypted_file.h"

namespace {

using ondra_test::ConstantMap;
using ondra_test::ErrorLines;
using ondra_test::LogCapture;

// Puts both box detectors through the same failure checks, with what differs between them held in
// one table row per detector. Each test loops over those rows, writes a working model into a fresh
// folder, then removes or corrupts a file or edits one JSON field. Initialize must then return
// false, log exact error lines and leave the expected last error. Where a test runs several cases,
// the working model is written again before each, so damage never adds up. The last error outlives
// a call, so it is cleared before the attempts whose code is checked.
struct DetectorKind {
  std::string name;
  std::string base;  // network files without extension, relative to the model directory
  int32_t model_id;
  std::function<std::unique_ptr<HVF::FaceBoxDetector>()> create;
  // The description of a working model, and its group of blob names in it.
  std::function<Json::Value(const face_test::ModelWriter&)> describe;
  std::string group;
  // Writes a working model and returns its network.
  std::function<face_test::ModelWriter(const ondra_test::DetectorModelFolder&)> network;

  // Keeps the trailing slash: for "fd/retina/mnet" the last slash is at index 9, so the first 10
  // characters, "fd/retina/", are returned.
  std::string folder() const { return base.substr(0, base.rfind('/') + 1); }
  // The description is built from the network just written, so its blob indices match. `edit`
  // changes only the JSON, and the network files stay intact. The returned network lets a caller
  // rebuild the original bytes.
  face_test::ModelWriter write(const ondra_test::DetectorModelFolder& to,
                               const std::function<void(Json::Value&)>& edit = {}) const {
    face_test::ModelWriter model = network(to);
    Json::Value description = describe(model);
    // The default `edit` is an empty std::function, and calling one throws.
    if (edit) edit(description);
    to.WriteText(folder() + "Detect.json", description.toStyledString());
    return model;
  }
};

std::vector<DetectorKind> DetectorKinds() {
  return {
      {"retinaface", "fd/retina/mnet", ondra_test::kRetinafaceModelId,
       [] { return std::make_unique<HVF::RetinafaceDetector>(); },
       [](const face_test::ModelWriter& model) {
         return ondra_test::RetinaDetectJson(ondra_test::BlobIndices(model));
       },
       "RF",
       [](const ondra_test::DetectorModelFolder& folder) {
         // Zero-filled maps are enough, because no test here reads a detection result.
         std::vector<ConstantMap> conf(3, ConstantMap(2, 2, 4));
         std::vector<ConstantMap> reg(3, ConstantMap(2, 2, 8));
         face_test::ModelWriter model = ondra_test::RetinaConstantNetwork(conf, reg);
         folder.WriteNetwork("fd/retina/mnet", model);
         return model;
       }},
      {"ssdlite", "fd/ssd/sdl", ondra_test::kSsdliteModelId,
       [] { return std::make_unique<HVF::SSDLiteDetector>(); },
       [](const face_test::ModelWriter& model) {
         return ondra_test::SsdDetectJson(ondra_test::BlobIndices(model));
       },
       "SDL",
       [](const ondra_test::DetectorModelFolder& folder) {
         // The maps fit the 256 x 128 frame the tests configure: stride 16 gives 16 x 8 cells, 32
         // gives 8 x 4 and 64 gives 4 x 2. With the default single anchor per cell, the
         // description declares 2 score and 4 box channels, as here.
         std::vector<ConstantMap> cls = {ConstantMap(16, 8, 2), ConstantMap(8, 4, 2),
                                         ConstantMap(4, 2, 2)};
         std::vector<ConstantMap> reg = {ConstantMap(16, 8, 4), ConstantMap(8, 4, 4),
                                         ConstantMap(4, 2, 4)};
         face_test::ModelWriter model = ondra_test::SsdConstantNetwork(cls, reg);
         folder.WriteNetwork("fd/ssd/sdl", model);
         return model;
       }},
  };
}

// Takes a copy because scrambling works in place; the caller's plain bytes are needed again for
// the case that writes them unscrambled.
std::vector<uint8_t> ScrambledDetectorParam(std::vector<uint8_t> bytes) {
  HVF::ScrambleNetworkBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// One detector object goes through all cases after a first successful Initialize, so the test also
// covers a failed attempt following a good one and recovery afterwards.
TEST(FaceBoxDetectorFilesTest, MissingAndBrokenNetworkFilesFailInitialize) {
  for (const DetectorKind& kind : DetectorKinds()) {
    SCOPED_TRACE(kind.name);
    ondra_test::DetectorModelFolder folder;
    const face_test::ModelWriter model = kind.write(folder);
    const std::vector<uint8_t> param = ondra_test::BinaryParamFromText(model.ParamText());
    const std::vector<unsigned char> weights = model.WeightBytes();
    HVF::ModelDescHelper models;
    ASSERT_TRUE(models.Initialize(folder.model_dir()));
    HVF::HVFDetectorConfig config = ondra_test::DetectorConfig(kind.model_id, 256, 128, 32);
    auto detector = kind.create();
    ASSERT_TRUE(detector->Initialize(&config, &models));
    const std::string g = kind.base + ".g";
    const std::string w = kind.base + ".w";

    struct Case {
      std::function<void()> damage;
      std::string line;
      // 20 is expected for a file that is absent, 0 for one that exists but does not load.
      uint32_t last_error;
    };
    const std::vector<Case> cases = {
        {[&] {
           // With both files gone the expected line names the weights; the next case removes only
           // the network file and expects that one named.
           folder.Remove(g);
           folder.Remove(w);
         },
         "network weight doesn't exist, path = " + folder.Path(w), 20},
        {[&] { folder.Remove(g); }, "network file doesn't exist, path = " + folder.Path(g), 20},
        {[&] { folder.WriteBytes(g, {}); }, "failed in net_.load_param", 0},
        {[&] {
           // The cut comes before the scrambling, so the file is a correctly scrambled first half
           // and fails for its missing end alone.
           folder.WriteBytes(g, ScrambledDetectorParam(std::vector<uint8_t>(
                                    param.begin(), param.begin() + param.size() / 2)));
         },
         "failed in net_.load_param", 0},
        {[&] {
           std::vector<uint8_t> garbage(param.size());
           // Repeatable bytes of the real length: 0, 37, 74 and so on, wrapping at 256, so index 7
           // gives 259 - 256 = 3.
           for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37);
           folder.WriteBytes(g, garbage);
         },
         "failed in net_.load_param", 0},
        {[&] { folder.WriteBytes(g, param); }, "failed in net_.load_param", 0},  // not scrambled
        {[&] {
           // The network description is intact here, so loading gets past load_param and fails at
           // the weights.
           folder.WriteBytes(
               w, std::vector<uint8_t>(weights.begin(), weights.begin() + weights.size() / 2));
         },
         "failed in net_.load_model", 0},
    };
    for (const Case& c : cases) {
      kind.write(folder);
      c.damage();
      // A code left from earlier would spoil the cases that expect 0.
      hv_utility::LastError::GetAndClear();
      // Created after the damage and anew for each case, so the counts of 1 cover this attempt
      // only.
      LogCapture log;
      EXPECT_FALSE(detector->Initialize(&config, &models)) << c.line;
      EXPECT_EQ(ErrorLines(log, c.line), 1) << c.line;
      EXPECT_EQ(ErrorLines(log, "failed in ie_.Initialize"), 1) << c.line;
      EXPECT_EQ(hv_utility::LastError::GetAndClear(), c.last_error) << c.line;
      std::vector<HVF::FaceBox> boxes;
      // The earlier successful Initialize must no longer count. The null frames and rectangles
      // rely on the call being refused before they are read.
      EXPECT_FALSE(detector->DetectFaceBox(nullptr, nullptr, &boxes, 1));
    }
    // The last case left the weights cut in half.
    kind.write(folder);
    EXPECT_TRUE(detector->Initialize(&config, &models)) << "a repaired folder works again";
  }
}

TEST(FaceBoxDetectorFilesTest, AMissingDescriptionStoresLastError19) {
  for (const DetectorKind& kind : DetectorKinds()) {
    SCOPED_TRACE(kind.name);
    ondra_test::DetectorModelFolder folder;
    kind.write(folder);
    folder.Remove(kind.folder() + "Detect.json");
    HVF::ModelDescHelper models;
    // This must still succeed, since the catalogue "model.json" is untouched; only the model's own
    // description is gone.
    ASSERT_TRUE(models.Initialize(folder.model_dir()));
    HVF::HVFDetectorConfig config = ondra_test::DetectorConfig(kind.model_id, 256, 128, 32);
    hv_utility::LastError::GetAndClear();
    LogCapture log;
    EXPECT_FALSE(kind.create()->Initialize(&config, &models));
    EXPECT_EQ(ErrorLines(log, "failed in model_descriptor_.Initialize"), 1);
    EXPECT_EQ(hv_utility::LastError::GetAndClear(), 19u);
    // The catalogue lists only 10 and 100, so 1234 fails at the path lookup, before any
    // description is opened.
    config.faceDetectionModel = static_cast<HVF::HVF_FACE_DETECTION_MODEL>(1234);
    log.Clear();
    EXPECT_FALSE(kind.create()->Initialize(&config, &models));
    EXPECT_EQ(ErrorLines(log, "failed to get nn path"), 1);
  }
}

// Every blob field of a description that cannot be read as a blob of the network stores last
// error 19, as a description without the model's entry does, and the line names the field. The
// score blob of stride 16 is "conf_16" in RetinaFace's description and "cls_16" in SSDLite's;
// both name the blob "<conf or cls>16".
TEST(FaceBoxDetectorFilesTest, BlobFieldsThatNameNoBlobStoreLastError19) {
  for (const DetectorKind& kind : DetectorKinds()) {
    SCOPED_TRACE(kind.name);
    const std::string score = kind.group == "RF" ? "conf" : "cls";
    const std::string field = score + "_16";
    const std::string blob = score + "16";
    // For RetinaFace this reads: the description's conf_16 names no blob: "conf16" has no blob
    // index in name_to_id.
    const std::string names_no_blob = "the description's " + field + " names no blob: \"" + blob +
                                      "\" has no blob index in name_to_id";
    struct Case {
      std::string name;
      std::function<void(Json::Value&)> edit;
      std::string line;
    };
    // An index must be a whole number from 0 to 4294967295. 1e12 and 99999999999 both exceed that,
    // one stored as a floating-point number and the other as an integer, so both JSON number forms
    // are tried. A name that is not text yields a line with the group, not the field.
    const std::vector<Case> cases = {
        {"index negative", [&](Json::Value& j) { j["name_to_id"][blob] = -1; }, names_no_blob},
        {"index a text", [&](Json::Value& j) { j["name_to_id"][blob] = "abc"; }, names_no_blob},
        {"index with a fraction", [&](Json::Value& j) { j["name_to_id"][blob] = 2.5; },
         names_no_blob},
        {"index beyond 32 bits", [&](Json::Value& j) { j["name_to_id"][blob] = 1e12; },
         names_no_blob},
        {"index beyond 32 bits, an integer",
         [&](Json::Value& j) { j["name_to_id"][blob] = Json::Int64{99999999999}; }, names_no_blob},
        {"no index", [&](Json::Value& j) { j["name_to_id"].removeMember(blob); }, names_no_blob},
        {"empty name", [&](Json::Value& j) { j[kind.group]["input"] = ""; },
         "the description's input names no blob: \"\" has no blob index in name_to_id"},
        {"name no text", [&](Json::Value& j) { j[kind.group][field] = 5; },
         "the description's " + kind.group + " names no blob: a blob name is missing or no text"},
    };
    ondra_test::DetectorModelFolder folder;
    HVF::ModelDescHelper models;
    // Only the catalogue exists at this point; each case writes the model files itself, so one
    // helper serves them all.
    ASSERT_TRUE(models.Initialize(folder.model_dir()));
    HVF::HVFDetectorConfig config = ondra_test::DetectorConfig(kind.model_id, 256, 128, 32);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The edit is applied to a newly built description, so each case has exactly one wrong
      // field.
      kind.write(folder, c.edit);
      hv_utility::LastError::GetAndClear();
      LogCapture log;
      EXPECT_FALSE(kind.create()->Initialize(&config, &models));
      EXPECT_EQ(ErrorLines(log, c.line), 1) << c.line;
      // The description itself parses here, so the failure comes at the engine stage, unlike a
      // missing description, yet the last error is the same 19.
      EXPECT_EQ(ErrorLines(log, "failed in ie_.Initialize"), 1);
      EXPECT_EQ(hv_utility::LastError::GetAndClear(), 19u);
    }
    kind.write(folder);
    EXPECT_TRUE(kind.create()->Initialize(&config, &models)) << "a repaired description works";
  }
}

}  // namespace
