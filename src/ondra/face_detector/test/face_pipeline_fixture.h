// What the tests of the face pipeline share: a model directory holding the detector catalogue and
// a constant five-point landmark model, a scripted box detector of any batch size, and callback
// recorders that the test thread can wait on.
#pragma once

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "face_test/model_writer.h"
#include "ondra/api/frame.h"
#include "ondra/api/hvf_callbacks.h"
#include "ondra/face_detector/face_box_detector.h"
#include "ondra/face_detector/test/detector_model_folder.h"

namespace ondra_test {

constexpr char kPipelineLandmarkModel[] = "LMK";

// Writes the landmark model `name`: one constant output of ten values per tensor in `outputs`.
inline void WriteLandmarkModel(const DetectorModelFolder& folder, const std::string& name,
                               const std::vector<std::vector<float>>& outputs) {
  face_test::ModelWriter model;
  model.Input("data");
  Json::Value ie(Json::objectValue);
  ie["input_name"] = "0";
  Json::Value general(Json::objectValue);
  general["face_size"].append(32);
  general["face_size"].append(32);
  general["use_warp"] = false;
  for (size_t i = 0; i < outputs.size(); ++i) {
    model.MemoryData("const" + std::to_string(i), static_cast<int>(outputs[i].size()), 0, 0,
                     outputs[i]);
    ie["output_name_list"].append(std::to_string(i + 1));
    general["output_size_list"].append(static_cast<uint32_t>(outputs[i].size()));
  }
  std::filesystem::create_directories(folder.Path("fa/" + name));
  std::filesystem::create_directories(folder.Path("common"));
  Json::Value ie_root(Json::objectValue);
  Json::Value general_root(Json::objectValue);
  ie_root[name] = ie;
  general_root[name] = general;
  folder.WriteText("fa/FaceAttr.json", ie_root.toStyledString());
  folder.WriteText("common/FaceAttr.json", general_root.toStyledString());
  std::vector<uint8_t> param = BinaryParamFromText(model.ParamText());
  HVF::ScrambleNetworkBytes(param.data(), static_cast<uint32_t>(param.size()));
  folder.WriteBytes("fa/" + name + "/feature.g", param);
  const std::vector<unsigned char> weights = model.WeightBytes();
  folder.WriteBytes("fa/" + name + "/feature.w",
                    std::vector<uint8_t>(weights.begin(), weights.end()));
}

// A detector model directory whose landmark model 0 ("LMK") puts every point at the centre of
// the face's crop square.
class PipelineModelFolder : public DetectorModelFolder {
 public:
  PipelineModelFolder() {
    WriteText("model.json", R"({"nn": {"face_detection": "fd", "face_attr": "fa"},
        "face_detection_model_list": {"10": "retina", "100": "ssd", "101": "ssd"},
        "face_landmark_model_list": {"0": "LMK"}})");
    WriteLandmarkModel(*this, kPipelineLandmarkModel, {std::vector<float>(10, 0.5f)});
  }
};

inline HVF::FaceBox PipelineBox(float x, float y, float xe, float ye, float score) {
  HVF::FaceBox box{};
  box.x = x;
  box.y = y;
  box.xe = xe;
  box.ye = ye;
  box.score = score;
  return box;
}

// What every scripted box detector of a test answers, and what they were asked.
struct BoxScript {
  // The faces inside `rect` of `frame`.
  std::function<std::vector<HVF::FaceBox>(HVF::Frame* frame, const HVF::CropRect& rect)> faces =
      [](HVF::Frame*, const HVF::CropRect&) { return std::vector<HVF::FaceBox>{}; };
  uint32_t batch_size = 1;
  // Called at the start of every DetectFaceBox; may block to hold the worker in a cycle.
  std::function<void()> on_call = [] {};

  std::mutex mutex;
  std::vector<uint32_t> call_counts;  // rectangles per DetectFaceBox call
  std::vector<HVF::CropRect> rects;   // every rectangle asked about
};

// A face box detector that answers from a BoxScript. A frame without pixels fails the call.
class ScriptedBoxDetector : public HVF::FaceBoxDetector {
 public:
  explicit ScriptedBoxDetector(std::shared_ptr<BoxScript> script) : script_(std::move(script)) {}
  bool Initialize(const HVF::HVFDetectorConfig*, HVF::ModelDescHelper*) override { return true; }
  bool Finalize() override { return true; }
  uint32_t GetBatchSize() override { return script_->batch_size; }
  bool DetectFaceBox(HVF::Frame** frames, const HVF::CropRect* rects,
                     std::vector<HVF::FaceBox>* outputs, uint32_t count) override {
    script_->on_call();
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      script_->call_counts.push_back(count);
      script_->rects.insert(script_->rects.end(), rects, rects + count);
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (frames[i]->GetWidth() == 0 || frames[i]->GetHeight() == 0) return false;
      outputs[i] = script_->faces(frames[i], rects[i]);
    }
    return true;
  }

 private:
  std::shared_ptr<BoxScript> script_;
};

inline std::function<std::unique_ptr<HVF::FaceBoxDetector>(int32_t)> ScriptedFactory(
    const std::shared_ptr<BoxScript>& script) {
  return [script](int32_t) { return std::make_unique<ScriptedBoxDetector>(script); };
}

// Waits, with a limit generous enough for a loaded machine, until `ready` holds.
template <typename Ready>
bool WaitFor(std::mutex& mutex, std::condition_variable& changed, Ready ready,
             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, limit, ready);
}

// Records what a face detector reports.
class DetectionRecorder : public HVF::FaceDetectorCallback {
 public:
  struct Result {
    HVF::Frame* frame;
    std::vector<HVF::FaceBox> boxes;
    std::chrono::steady_clock::time_point at;
  };

  bool OnFaceDetectionFinish(HVF::Frame* frame, const HVF::FaceBox* boxes,
                             uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(
        {frame, std::vector<HVF::FaceBox>(boxes, boxes + count), std::chrono::steady_clock::now()});
    changed_.notify_all();
    return true;
  }
  bool OnFaceDetectionError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors_;
    changed_.notify_all();
    return true;
  }

  bool WaitForResults(size_t count) {
    return WaitFor(mutex_, changed_, [&] { return results_.size() >= count; });
  }
  bool WaitForError() {
    return WaitFor(mutex_, changed_, [&] { return errors_ > 0; });
  }
  std::vector<Result> results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  int errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result> results_;
  int errors_ = 0;
};

// Holds a worker inside its detection call until released.
class DetectionGate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool WaitEntered(int count) {
    return WaitFor(mutex_, changed_, [&] { return entered_ >= count; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

}  // namespace ondra_test
