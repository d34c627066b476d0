// Inference engines for the person and object detectors, scripted by the tests: each is installed
// in ScriptedIeFactory for the life of an EngineScript and hands back the outputs the test set,
// for every image of a batch, while it records how it was called. Also the model directory the
// detectors read: the catalogue and the three descriptions.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "face_test/temp_dir.h"
#include "ondra/inference_engine/scripted_ie_factory.h"
#include "ondra/object_detector/yolox_object/yolox_object_ie.h"
#include "ondra/person_detector/centernet/centernet_ie.h"
#include "ondra/person_detector/yolox/yolox_person_ie.h"

namespace ondra_test {

// What a scripted engine gives and what it saw.
struct EngineScript {
  // Reported by each scripted engine when asked, so a test can choose how many frames the detector
  // may put in one batch.
  uint32_t batch_size = 1;
  // Makes Inference or Predict return false. The call is still recorded in inference_counts first,
  // so a test can check that it took place.
  bool fail_inference = false;
  std::vector<uint32_t> inference_counts;  // frames per Inference / Predict call
  // YOLOX person: per stride index, one image's confidences and regressions.
  std::vector<std::vector<float>> confidences;
  // Holds a single image's planes, like confidences; the engine repeats them for the images of a
  // batch.
  std::vector<std::vector<float>> regressions;
  // CenterNet: every image's boxes.
  std::vector<HVF::PersonBox> person_boxes;
  // YOLOX object: one image's output.
  std::vector<float> object_output;
};

// Lays the same image output end to end, as a batched network would: {1, 2} with a count of 3
// gives 1, 2, 1, 2, 1, 2, and a count of 0 gives an empty vector.
inline std::vector<float> RepeatForBatch(const std::vector<float>& image, uint32_t count) {
  std::vector<float> batch;
  for (uint32_t b = 0; b < count; ++b) batch.insert(batch.end(), image.begin(), image.end());
  return batch;
}

class ScriptedYoloXPersonIe : public HVF::YoloXPersonIe {
 public:
  // Shares the script instead of copying its contents, so what a test changes later takes effect
  // at the engine's next call.
  explicit ScriptedYoloXPersonIe(std::shared_ptr<EngineScript> script) : script_(script) {}
  bool Initialize(const HVF::YoloXModelDescriptor&, const HVF::HVFPersonDetectorConfig&,
                  const std::string&, uint32_t, uint32_t) override {
    // Accepts any descriptor and configuration, so a refusal seen by a test comes from the
    // detector and not from the engine.
    return true;
  }
  void Finalize() override {}
  bool GetBatchSize(uint32_t* batch_size) override {
    *batch_size = script_->batch_size;
    return true;
  }
  bool Inference(HVF::Frame**, const HVF::CropRect*, uint32_t count) override {
    script_->inference_counts.push_back(count);
    // The maps are rebuilt at each call, so pointers from GetConfidenceMap and GetRegressionMap
    // hold only until the next Inference.
    confidences_.clear();
    regressions_.clear();
    for (const auto& plane : script_->confidences)
      confidences_.push_back(RepeatForBatch(plane, count));
    for (const auto& plane : script_->regressions)
      regressions_.push_back(RepeatForBatch(plane, count));
    return !script_->fail_inference;
  }
  // at() throws std::out_of_range when the script has no plane for this stride index, so an
  // incomplete script shows up at once.
  const float* GetConfidenceMap(uint32_t s) override { return confidences_.at(s).data(); }
  const float* GetRegressionMap(uint32_t s) override { return regressions_.at(s).data(); }

 private:
  std::shared_ptr<EngineScript> script_;
  std::vector<std::vector<float>> confidences_;
  std::vector<std::vector<float>> regressions_;
};

class ScriptedCenternetIe : public HVF::CenternetIe {
 public:
  explicit ScriptedCenternetIe(std::shared_ptr<EngineScript> script) : script_(script) {}
  bool Initialize(const std::string&, const HVF::HVFPersonDetectorConfig&, uint32_t, uint32_t,
                  const HVF::CenternetModelDescriptor&) override {
    return true;
  }
  void Finalize() override {}
  bool Predict(HVF::Frame**, const HVF::CropRect*, uint32_t count) override {
    // Only the count is recorded; frames and crops are ignored, since the boxes come straight from
    // the script.
    script_->inference_counts.push_back(count);
    return !script_->fail_inference;
  }
  // Ignores the image index and gives each image the same boxes. They replace whatever the list
  // held, and no repetition for the batch is needed because results are fetched per image.
  bool GetResults(uint32_t, std::vector<HVF::PersonBox>* boxes) override {
    *boxes = script_->person_boxes;
    return true;
  }
  std::string GetIeName() override { return "nn"; }
  uint32_t GetBatchSize() override { return script_->batch_size; }

 private:
  std::shared_ptr<EngineScript> script_;
};

// Works like the YOLOX person engine, but with one flat output per image instead of a plane for
// each stride.
class ScriptedYoloXObjectIe : public HVF::YoloXObjectIe {
 public:
  explicit ScriptedYoloXObjectIe(std::shared_ptr<EngineScript> script) : script_(script) {}
  bool Initialize(const HVF::YoloXObjectModelDescriptor&, const HVF::HVFObjectDetectorConfig&,
                  const std::string&, uint32_t, uint32_t) override {
    return true;
  }
  void Finalize() override {}
  bool GetBatchSize(uint32_t* batch_size) override {
    *batch_size = script_->batch_size;
    return true;
  }
  bool Inference(HVF::Frame**, const HVF::CropRect*, uint32_t count) override {
    script_->inference_counts.push_back(count);
    // Built even when the script asks for a failure; GetOutput points into this vector until the
    // next Inference replaces it.
    output_ = RepeatForBatch(script_->object_output, count);
    return !script_->fail_inference;
  }
  const float* GetOutput() override { return output_.data(); }

 private:
  std::shared_ptr<EngineScript> script_;
  std::vector<float> output_;
};

// Installs the three scripted engines for its lifetime; they share `script`.
class ScriptedEngines {
 public:
  ScriptedEngines() : script(std::make_shared<EngineScript>()) {
    // The lambdas capture this local copy because a member cannot be captured by value by its name
    // alone. Each one holds a share of the script, so engines do not depend on the lifetime of
    // this object.
    auto shared = script;
    HVF::ScriptedIeFactory<HVF::YoloXPersonIe>::Install(
        [shared](int32_t) { return std::make_unique<ScriptedYoloXPersonIe>(shared); });
    HVF::ScriptedIeFactory<HVF::CenternetIe>::Install(
        [shared](int32_t) { return std::make_unique<ScriptedCenternetIe>(shared); });
    HVF::ScriptedIeFactory<HVF::YoloXObjectIe>::Install(
        [shared](int32_t) { return std::make_unique<ScriptedYoloXObjectIe>(shared); });
  }
  // The factories are shared by type and not owned by this object, so the creators are taken out
  // again; otherwise later tests would still get engines tied to this script.
  ~ScriptedEngines() {
    HVF::ScriptedIeFactory<HVF::YoloXPersonIe>::Install(nullptr);
    HVF::ScriptedIeFactory<HVF::CenternetIe>::Install(nullptr);
    HVF::ScriptedIeFactory<HVF::YoloXObjectIe>::Install(nullptr);
  }
  ScriptedEngines(const ScriptedEngines&) = delete;
  ScriptedEngines& operator=(const ScriptedEngines&) = delete;

  // Public so that a test can set outputs before a run and read inference_counts after it.
  std::shared_ptr<EngineScript> script;
};

// Person model 1 lies in "pd/ctn/", model 10 in "pd/ylx/", object model 0 in "od/ylxo/".
class PersonObjectModelFolder {
 public:
  // The directories must exist before the writers below are used, because std::ofstream does not
  // create them.
  PersonObjectModelFolder() {
    std::filesystem::create_directories(dir_.path() / "pd/ctn");
    std::filesystem::create_directories(dir_.path() / "pd/ylx");
    std::filesystem::create_directories(dir_.path() / "od/ylxo");
    WriteText("model.json",
              R"({"nn": {"person_detection": "pd", "object_detection": "od"},
                  "person_detection_model_list": {"1": "ctn", "10": "ylx"},
                  "object_detection_model_list": {"0": "ylxo"}})");
  }
  // Ends in a slash, so that relative paths can be appended directly.
  std::string model_dir() const { return dir_.path().string() + "/"; }
  std::string Path(const std::string& relative) const { return dir_ / relative; }
  void WriteText(const std::string& relative, const std::string& text) const {
    // Replaces an earlier file of the same name. The temporary stream closes at the end of the
    // statement, so the text is on disk when a detector is initialised next.
    std::ofstream(dir_ / relative, std::ios::trunc) << text;
  }
  void WriteYoloXPerson(const std::string& text) const { WriteText("pd/ylx/ylx.json", text); }
  void WriteCenternet(const std::string& text) const {
    // The CenterNet description has a fixed file name, while the two YOLOX descriptions are named
    // after their directory.
    WriteText("pd/ctn/PersonDetector.json", text);
  }
  void WriteYoloXObject(const std::string& text) const { WriteText("od/ylxo/ylxo.json", text); }

 private:
  face_test::TempDir dir_;
};

}  // namespace ondra_test
