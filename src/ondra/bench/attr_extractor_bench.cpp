// Time per face of each attribute extractor, on synthetic models of a real network's shape and
// cost: identity 112 x 112 (four strided convolutions, 512 values), FSA-Net 64 x 64, eye region
// 24 x 24 grey (two passes), quality score 112 x 112, and the landmark regression with 300 RBF
// support vectors per angle. One face in a 640 x 480 frame; medians over the runs.
//
// Usage: ondra_attr_bench [runs per figure, default 200]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "face_test/model_writer.h"
#include "ondra/attribute_engine/test/attr_model_folder.h"
#include "ondra/bench/bench_attr_networks.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/face_attribute_extractor/insight_face/face_id_feature_extractor.h"
#include "ondra/face_attribute_extractor/insight_face/face_quality_score_extractor.h"
#include "ondra/face_eye_region_feature_extractor/ERF_extractor.h"
#include "ondra/face_pose_estimator/fsa_net/fsa_face_pose_extractor.h"
#include "ondra/face_pose_estimator/svr/svr_face_pose_extractor.h"
#include "ondra/frame_pool/cpu/cpu_frame.h"

namespace {

using BenchClock = std::chrono::steady_clock;

using ondra_bench::FirstHeadBlob;
using ondra_bench::HeadNetwork;
using ondra_bench::RandomValues;

// Collects the synthetic models in one folder and opens a catalogue on it. Call Add for each
// network, then Finish once; the catalogue is of use only after that.
class BenchModels {
 public:
  // The name ties together the network and its entries in both descriptions. The heads must be
  // those the network was built with, in the same order.
  void Add(const std::string& name, const face_test::ModelWriter& model,
           const std::vector<int>& heads, int first_head_blob, int size, bool warp,
           const std::vector<float>& anchors) {
    folder_.WriteNetwork(name, model);
    Json::Value& ie = folder_.ie_desc()[name];
    ie["input_name"] = "0";
    Json::Value& general = folder_.general_desc()[name];
    // Relies on the heads being consecutive blobs. Nine heads from blob 14 are listed as "14" to
    // "22", each with its size at the same position in the other list.
    for (size_t h = 0; h < heads.size(); ++h) {
      ie["output_name_list"].append(std::to_string(first_head_blob + h));
      general["output_size_list"].append(heads[h]);
    }
    general["face_size"].append(size);
    general["face_size"].append(size);
    general["use_warp"] = warp;
    // Warp and crop is chosen only for a model that has anchors but no plain warp. In main that is
    // ERF alone: ID warps, while FQE and FSA have no anchors.
    general["use_warp_and_crop"] = !warp && !anchors.empty();
    for (float a : anchors) general["ref_anchors"].append(a);
  }

  void Finish(const std::string& svr_model) {
    folder_.WriteDescriptions();
    // The folder has to exist before the three pose files are written into it.
    std::filesystem::create_directories(folder_.Path("pose"));
    // All three angles get the same model text, so they cost the same.
    for (const char* file : {"yaw_model", "pitch_model", "roll_model"}) {
      folder_.WriteText(std::string("pose/") + file, svr_model);
    }
    folder_.WriteText("model.json", R"({"nn": {"face_attr": "fa"}, "face_pose": "pose",
                                        "face_extraction_model_list": {"1": "ID"}})");
    // Comes last because it reads the files written above.
    catalogue_.Initialize(folder_.model_dir());
  }

  // The pointer is into this object, which must outlive the extractors initialised with it.
  HVF::ModelDescHelper* catalogue() { return &catalogue_; }

 private:
  ondra_test::AttrModelFolder folder_;
  HVF::ModelDescHelper catalogue_;
};

// Builds a model in libsvm's text format. Each support vector line holds its coefficient, then ten
// features numbered from 1, as in "0.5 1:0.2 ... 10:-1.3".
std::string SvrModelText(int support_vectors) {
  std::string text = "svm_type epsilon_svr\nkernel_type rbf\ngamma 0.1\nnr_class 2\ntotal_sv " +
                     std::to_string(support_vectors) + "\nrho 0.5\nSV\n";
  for (int i = 0; i < support_vectors; ++i) {
    // Value 0 is the coefficient and values 1 to 10 are the features, all drawn from -2 to 2.
    const std::vector<float> values = RandomValues(11, 2.0f);
    text += std::to_string(values[0]);
    for (int k = 1; k <= 10; ++k) text += " " + std::to_string(k) + ":" + std::to_string(values[k]);
    text += "\n";
  }
  return text;
}

// Calls the body once untimed and then runs times. Returns -1 as soon as a call fails, which no
// real median can equal because a steady clock never runs backwards. Needs runs of at least 1.
double MedianMicroseconds(int runs, const std::function<bool()>& body) {
  if (!body()) return -1;  // also warms caches and lazy set-up
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = BenchClock::now();
    if (!body()) return -1;
    times.push_back(std::chrono::duration<double, std::micro>(BenchClock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With 200 runs this is index 100, the upper of the two middle values.
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::vector<float> id_anchors = {38.29f, 51.69f, 73.53f, 51.5f, 56.02f,
                                         71.74f, 41.55f, 92.37f, 70.73f, 92.2f};
  const std::vector<float> eye_anchors = {30, 16, 66, 16, 48, 26, 34, 36, 62, 36};
  const std::vector<int> id_widths = {16, 32, 64, 128};
  const std::vector<int> fsa_widths = {16, 32, 64};
  const std::vector<int> erf_widths = {16, 32};
  // Nine outputs in three groups of 9, 3 and 3 values; the same list sizes the network's heads and
  // its description.
  const std::vector<int> fsa_heads = {9, 3, 3, 9, 3, 3, 9, 3, 3};

  BenchModels models;
  // The networks and the SVR text draw their weights from one shared generator, so adding,
  // removing or reordering these calls changes the weights of those that follow.
  models.Add("ID", HeadNetwork(3, id_widths, 2, {512}), {512}, FirstHeadBlob(4, 1), 112, true,
             id_anchors);
  models.Add("FQE", HeadNetwork(3, id_widths, 2, {1}), {1}, FirstHeadBlob(4, 1), 112, false, {});
  // With three convolutions and nine heads the first head is blob 1 + 3 + 1 + 9 = 14. The 9 stands
  // for the copies of the mean, which exist only when there is more than one head.
  models.Add("FSA", HeadNetwork(3, fsa_widths, 2, fsa_heads), fsa_heads, FirstHeadBlob(3, 9), 64,
             false, {});
  // The first head is blob 1 + 2 + 1 + 3 = 7. The single input channel matches the grey picture,
  // and stride 1 keeps the convolutions from shrinking it.
  models.Add("ERF", HeadNetwork(1, erf_widths, 1, {2, 2, 2}), {2, 2, 2}, FirstHeadBlob(2, 3), 24,
             false, eye_anchors);
  models.Finish(SvrModelText(300));

  cv::Mat picture(480, 640, CV_8UC3);
  cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
  HVF::CpuFrame frame;
  if (!frame.Initialize(640, 480, HVF::PIXEL_FORMAT_BGR) ||
      !frame.SetFrame(picture.data, static_cast<uint32_t>(picture.step), 640, 480,
                      HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR)) {
    std::fprintf(stderr, "cannot make the frame\n");
    return 1;
  }
  HVF::FaceBox face{};
  face.x = 220;
  face.y = 120;
  face.xe = 420;
  face.ye = 360;
  face.landmarks = {{270, 210}, {370, 210}, {320, 260}, {280, 310}, {360, 310}};
  // Built once outside the timed body, so making these lists does not count towards any extractor.
  const std::vector<HVF::Frame*> frames = {&frame};
  const std::vector<std::vector<HVF::FaceBox>> boxes = {{face}};

  HVF::HVFFaceAttrConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;
  config.threadCount = 1;
  config.feature_model_id = 1;
  config.normalize_feature = true;

  // Declared after the models, so the extractors are destroyed before the catalogue they were
  // given.
  HVF::FaceIdFeatureExtractor identity;
  HVF::SvrFacePoseExtractor svr;
  HVF::FsaFacePoseExtractor fsa;
  HVF::FaceEyeExtractor eye;
  HVF::FaceQualityScoreExtractor quality;
  // Pairs a label with an extractor it does not own.
  struct Case {
    const char* name;
    HVF::FaceAttrExtractor* extractor;
  };
  const Case cases[] = {{"identity feature 112x112, 512 values", &identity},
                        {"SVR pose, 3 x 300 RBF support vectors", &svr},
                        {"FSA-Net pose 64x64", &fsa},
                        {"eye region, two 24x24 passes", &eye},
                        {"quality score 112x112", &quality}};
  std::printf("%-40s %12s\n", "extractor (one face, 1 thread)", "median us");
  // Each extractor is initialised just before its own runs, outside the timing. The first failure
  // ends the program with 1; rows already printed stand.
  for (const Case& c : cases) {
    HVF::FaceAttrParameter parameter{};
    if (!c.extractor->Initialize(&config, models.catalogue(), &parameter)) {
      std::fprintf(stderr, "%s: Initialize failed\n", c.name);
      return 1;
    }
    // Shared by all runs of one extractor, including the untimed first.
    std::vector<std::vector<HVF::HVFFaceAttr>> results;
    const double us = MedianMicroseconds(
        runs, [&] { return c.extractor->ExtractFaceAttr(frames, boxes, &results); });
    if (us < 0) {
      std::fprintf(stderr, "%s: ExtractFaceAttr failed\n", c.name);
      return 1;
    }
    std::printf("%-40s %12.1f\n", c.name, us);
  }
  return 0;
}
