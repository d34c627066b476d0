// Time of the face box detectors' stages on a 1280 x 720 frame with a minimum face of 64 (a
// network input of 640 x 384), for a RetinaFace-shaped and an SSDLite-shaped synthetic network:
// - crop and resize: the frame's crop into the input matrix;
// - ncnn run: the engine's Predict on a network whose outputs are strided convolutions of the
//   input, less the crop;
// - decode, suppression and mapping: DetectFaceBox less Predict, on a network of constant
//   outputs whose score maps give 0, 100 and 1,000 candidates.
//
// Usage: ondra_face_box_bench [runs per figure, default 30]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <mat.h>
#include <opencv2/core.hpp>

#include "ondra/common/model_desc_helper.h"
#include "ondra/face_detector/retinaface/ncnn/ncnn_retinaface_ie.h"
#include "ondra/face_detector/retinaface/retinaface_detector.h"
#include "ondra/face_detector/retinaface/retinaface_model_descriptor.h"
#include "ondra/face_detector/ssdlite/ncnn/ncnn_ssdlite_ie.h"
#include "ondra/face_detector/ssdlite/ssdlite_detector.h"
#include "ondra/face_detector/ssdlite/ssdlite_model_descriptor.h"
#include "ondra/face_detector/test/detector_model_folder.h"
#include "ondra/frame_pool/cpu/cpu_frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using ondra_test::ConstantMap;

constexpr int kFrameW = 1280;
constexpr int kFrameH = 720;
constexpr uint32_t kMinFace = 64;
// Half the frame is 640 x 360, and 360 rounded up to a multiple of 64 is 384. Both sides divide
// evenly by the strides 8, 16, 32 and 64 used in main, so the map sizes computed there as side /
// stride lose no remainder.
constexpr int kInputW = 640;
constexpr int kInputH = 384;

// Sorts the timed runs and takes the element at half their number, so for an even number it is the
// upper of the two middle values: 30 runs give index 15, the 16th smallest. `runs` must be at
// least 1, which main ensures, since an empty list has no element to return.
double MedianMs(int runs, const std::function<void()>& body) {
  for (int i = 0; i < 10; ++i) body();  // warm caches, thread pools and lazy set-up
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void Print(const char* detector, const char* stage, double ms) {
  std::printf("%-11s %-46s %9.3f ms\n", detector, stage, ms);
}

// Ends the process and does not come back, so callers go on after a failed check without an error
// path of their own.
void Fail(const char* what) {
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

// The row length goes along in bytes (picture.step), not pixels: 1280 BGR pixels without padding
// are 3840 bytes.
std::unique_ptr<HVF::CpuFrame> MakeFrame(const cv::Mat& picture) {
  auto frame = std::make_unique<HVF::CpuFrame>();
  if (!frame->Initialize(picture.cols, picture.rows, HVF::PIXEL_FORMAT_BGR) ||
      !frame->SetFrame(picture.data, static_cast<uint32_t>(picture.step), picture.cols,
                       picture.rows, HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR)) {
    Fail("frame");
  }
  return frame;
}

// Marks `count` cells of a face-score plane of `cells` positions, spread evenly.
std::vector<int> CandidateCells(int cells, int count) {
  // Position i is i * cells / count rounded down, so the cells stay distinct while count does not
  // exceed cells. For 3840 cells and 100 candidates the picks begin 0, 38, 76, 115. A count of 0
  // skips the loop and with it the division.
  std::vector<int> picked;
  for (int i = 0; i < count; ++i)
    picked.push_back(static_cast<int>(static_cast<long>(i) * cells / count));
  return picked;
}

// What Run needs to know of one detector kind. The network and its description are produced from
// the same ModelWriter, because `json` takes the blob indices from the model it is given; writing
// one without the other would leave the two files disagreeing.
struct Setup {
  const char* name;
  std::string base;  // network files relative to the model directory
  std::string desc;  // description file relative to the model directory
  int32_t model_id;
  face_test::ModelWriter conv;                          // outputs from the input
  std::function<face_test::ModelWriter(int)> constant;  // outputs giving n candidates
  std::function<Json::Value(const face_test::ModelWriter&)> json;
  std::function<std::unique_ptr<HVF::FaceBoxDetector>()> detector;
};

// Median over runs of the time of `whole` less that of `part` run right before it, so that
// load changes between two separate medians do not show as stage time.
double MedianDifferenceMs(int runs, const std::function<void()>& whole,
                          const std::function<void()>& part) {
  // One untimed call of each pays for first-use set-up before the pairs are timed.
  whole();
  part();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    part();
    const auto middle = Clock::now();
    whole();
    const auto end = Clock::now();
    // Each pair gives one difference, and the median is taken over the differences. A pair with
    // 4.0 ms for `part` and 6.5 ms for `whole` counts as 2.5 ms; noise can make a single
    // difference negative, which is kept as it is.
    times.push_back(
        std::chrono::duration<double, std::milli>((end - middle) - (middle - start)).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A started engine of the setup's kind, as the detector holds it.
std::shared_ptr<void> StartEngine(
    const Setup& setup, const ondra_test::DetectorModelFolder& folder,
    const HVF::HVFDetectorConfig& config,
    std::function<void(HVF::Frame**, const HVF::CropRect*)>* predict) {
  // Keeps the path up to and including its last slash, so "fd/retina/Detect.json" becomes
  // "fd/retina/", the directory holding the description.
  const std::string model_folder = folder.Path(setup.desc.substr(0, setup.desc.rfind('/') + 1));
  if (setup.model_id == ondra_test::kRetinafaceModelId) {
    HVF::RetinafaceModelDescriptor desc;
    auto ie = std::make_shared<HVF::NcnnRetinafaceIe>();
    if (!desc.Initialize(model_folder) ||
        !ie->Initialize(model_folder, &config, kInputW, kInputH, &desc)) {
      Fail("retinaface engine");
    }
    *predict = [raw = ie.get()](HVF::Frame** frames, const HVF::CropRect* rect) {
      // The callback holds a plain pointer, so it may be called only while the engine returned
      // below is alive. The batch is fixed at 1 because the engines' request check refuses any
      // other frame count.
      raw->Predict(frames, rect, 1);
    };
    // Converting to shared_ptr<void> keeps the deleter of the concrete engine, so the two
    // unrelated engine types can share one return type and still be destroyed correctly.
    return ie;
  }
  // Any model id other than the RetinaFace one ends up here.
  HVF::SSDLiteModelDescriptor desc;
  auto ie = std::make_shared<HVF::NcnnSSDLiteIe>();
  if (!desc.Initialize(model_folder) ||
      !ie->Initialize(model_folder, &config, kInputW, kInputH, &desc)) {
    Fail("ssdlite engine");
  }
  *predict = [raw = ie.get()](HVF::Frame** frames, const HVF::CropRect* rect) {
    raw->Predict(frames, rect, 1);
  };
  return ie;
}

// Measures one setup in three steps: the crop alone, then Predict on the convolution network less
// that crop, then DetectFaceBox less Predict on the constant networks. Each subtraction removes
// what an earlier stage covers, so the printed figures do not overlap.
void Run(const Setup& setup, int runs) {
  ondra_test::DetectorModelFolder folder;
  HVF::ModelDescHelper models;
  if (!models.Initialize(folder.model_dir())) Fail("catalogue");
  HVF::HVFDetectorConfig config =
      ondra_test::DetectorConfig(setup.model_id, kFrameW, kFrameH, kMinFace);
  // A single thread keeps the figures from depending on the number of cores; the heading that main
  // prints promises it too.
  config.threadCount = 1;

  cv::Mat picture(kFrameH, kFrameW, CV_8UC3, cv::Scalar(40, 90, 160));
  auto frame = MakeFrame(picture);
  HVF::Frame* frames[] = {frame.get()};
  const HVF::CropRect rect{0, 0, kFrameW, kFrameH};

  ncnn::Mat input;
  // The same crop is timed alone and then serves as the `part` to subtract from Predict, so its
  // size and colour order must stay those the engines are set up with.
  const auto crop = [&] {
    frame->CropNcnnMat(&input, HVF::PIXEL_FORMAT_RGB, kInputW, kInputH, 0, 0, kFrameW, kFrameH);
  };
  Print(setup.name, "crop and resize", MedianMs(runs, crop));

  // Network and description have to be on disk before StartEngine, which reads the description
  // from this folder.
  folder.WriteNetwork(setup.base, setup.conv);
  folder.WriteText(setup.desc, setup.json(setup.conv).toStyledString());
  {
    // The scope ends the engine before the loop below overwrites the files it was started from.
    std::function<void(HVF::Frame**, const HVF::CropRect*)> predict;
    const auto engine = StartEngine(setup, folder, config, &predict);
    Print(setup.name, "ncnn run (Predict less crop)",
          MedianDifferenceMs(
              runs, [&] { predict(frames, &rect); }, crop));
  }

  // The files are rewritten under the same names on each pass, so the detector and the engine are
  // built anew for each candidate count.
  for (int candidates : {0, 100, 1000}) {
    const face_test::ModelWriter model = setup.constant(candidates);
    folder.WriteNetwork(setup.base, model);
    folder.WriteText(setup.desc, setup.json(model).toStyledString());
    auto detector = setup.detector();
    if (!detector->Initialize(&config, &models)) Fail("detector");
    std::function<void(HVF::Frame**, const HVF::CropRect*)> predict;
    const auto engine = StartEngine(setup, folder, config, &predict);
    std::vector<HVF::FaceBox> boxes;
    // The detector and the separately started engine use the same files, frame and crop, so
    // subtracting Predict leaves the work on the network's outputs.
    const double decode = MedianDifferenceMs(
        runs, [&] { detector->DetectFaceBox(frames, &rect, &boxes, 1); },
        [&] { predict(frames, &rect); });
    char stage[96];
    // `boxes` holds the result of the last timed call, so this has to follow the measurement. The
    // second number is what remains after suppression and mapping, and can be far below the number
    // of candidates.
    std::snprintf(stage, sizeof(stage), "decode, NMS, mapping: %4d candidates, %4zu kept",
                  candidates, boxes.size());
    Print(setup.name, stage, decode);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number is read as 0 and raised to 1, which keeps the medians defined.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

  Setup retina{"retinaface",
               "fd/retina/mnet",
               "fd/retina/Detect.json",
               ondra_test::kRetinafaceModelId,
               ondra_test::ConvNetwork({{"conf8", 8, 4, 2, 0},
                                        {"reg8", 8, 8},
                                        {"conf16", 16, 4, 2, 1},
                                        {"reg16", 16, 8},
                                        {"conf32", 32, 4, 2, 2},
                                        {"reg32", 32, 8}}),
               [](int candidates) {
                 std::vector<ConstantMap> conf, reg;
                 for (int stride : {8, 16, 32}) {
                   conf.emplace_back(kInputW / stride, kInputH / stride, 4);
                   reg.emplace_back(kInputW / stride, kInputH / stride, 8);
                 }
                 // Stride 8 gives a map of 80 x 48 = 3840 cells, enough for the largest count of
                 // 1,000, so the two coarser maps stay without candidates.
                 const int cells = conf[0].w * conf[0].h;
                 for (int cell : CandidateCells(cells, candidates)) {
                   // Values lie plane after plane, so plane 2, counted from 0, starts at 2 * 3840
                   // = 7680, and cell 38 is element 7718. One plane is marked, so that a picked
                   // cell stands for one candidate.
                   conf[0].values[2 * cells + cell] = 0.9f;
                 }
                 return ondra_test::RetinaConstantNetwork(conf, reg);
               },
               [](const face_test::ModelWriter& model) {
                 Json::Value json = ondra_test::RetinaDetectJson(ondra_test::BlobIndices(model));
                 json["input_size_stride"] = 64;
                 return json;
               },
               [] { return std::make_unique<HVF::RetinafaceDetector>(); }};

  Setup ssd{"ssdlite",
            "fd/ssd/sdl",
            "fd/ssd/Detect.json",
            ondra_test::kSsdliteModelId,
            ondra_test::ConvNetwork({{"cls16", 16, 2, 1, 0},
                                     {"reg16", 16, 4},
                                     {"cls32", 32, 2, 1, 1},
                                     {"reg32", 32, 4},
                                     {"cls64", 64, 2, 1, 2},
                                     {"reg64", 64, 4}}),
            [](int candidates) {
              std::vector<ConstantMap> cls, reg;
              for (int stride : {16, 32, 64}) {
                cls.emplace_back(kInputW / stride, kInputH / stride, 2);
                reg.emplace_back(kInputW / stride, kInputH / stride, 4);
              }
              // 1,000 candidates need more than the 960 cells of stride 16: the rest come from
              // stride 32.
              int left = candidates;
              // For 1,000 candidates the first pass marks all 40 x 24 = 960 cells and leaves 40,
              // which the second spreads over the 20 x 12 = 240 cells of stride 32. For 100 the
              // loop ends after the first pass, and for 0 it never starts.
              for (int s = 0; s < 2 && left > 0; ++s) {
                const int cells = cls[s].w * cls[s].h;
                const int here = std::min(left, cells);
                // These maps have two planes, and the marked one is the second, hence the offset
                // of one times `cells`.
                for (int cell : CandidateCells(cells, here)) cls[s].values[cells + cell] = 0.9f;
                left -= here;
              }
              return ondra_test::SsdConstantNetwork(cls, reg);
            },
            [](const face_test::ModelWriter& model) {
              return ondra_test::SsdDetectJson(ondra_test::BlobIndices(model));
            },
            [] { return std::make_unique<HVF::SSDLiteDetector>(); }};

  std::printf("medians of %d runs, frame %d x %d, input %d x %d, one thread\n", runs, kFrameW,
              kFrameH, kInputW, kInputH);
  Run(retina, runs);
  Run(ssd, runs);
  return 0;
}
