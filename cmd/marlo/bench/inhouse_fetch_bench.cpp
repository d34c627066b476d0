// Time of one FetchFaceFeature on engine 1 through the service (real server,
// socket, engine binding and libqoral_face_sdk.so), and of each stage of the
// library's road run alone, on a 1280 x 720 JPEG with synthetic models of a
// real network's cost (detector input 640 x 640, extractor 112 x 112). The
// service figure minus the library's own shows the cost outside inference.
//
// Usage: inhouse_fetch_bench [runs per figure, default 30]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/inhouse_bench_support.h"
#include "face_alignment.h"
#include "log_utils.h"
#include "zel_face_extractor.h"
#include "zel_face_landmark.h"
#include "zel_face_ssdlite_detector.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using namespace qoral::kovis;

// The body runs once more than runs, so it must be repeatable, and what it leaves behind comes
// from its last call; Stages passes image, faces and aligned on that way. With runs at 0, as atoi
// gives for text, the body still runs once and the median is 0.
double MedianMs(int runs, const std::function<void()>& body) {
  body();  // warm caches and lazy set-up
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(bench::MillisecondsSince(start));
  }
  return bench::Median(times);
}

// A 1280 x 720 photo with one face: the synthetic 640 photo doubled, top part.
std::string WritePhoto(const std::string& dir) {
  const std::string path = dir + "/photo.jpg";
  cv::imwrite(path, bench::SyntheticPhotoOfSize(1280, 720, {face_test::SyntheticFace{10, 5}}),
              {cv::IMWRITE_JPEG_QUALITY, 95});
  return path;
}

void Print(const char* stage, double ms) { std::printf("%-34s %9.3f ms\n", stage, ms); }

// The stages must stay in this order, since each works on what the timed bodies before it left in
// image, faces, face and aligned.
void Stages(const std::string& models, const std::string& photo, const std::string& dir, int runs) {
  cv::Mat image;
  Print("decode (imread)", MedianMs(runs, [&] { image = cv::imread(photo, cv::IMREAD_COLOR); }));

  ZelFaceSSDLiteDetector detector;
  detector.Init(models + "/Pexaro_enroll.param", -1.0f, 1, AspectRatio{});
  const TensorDesc frame("input",
                         {3, static_cast<uint32_t>(image.rows), static_cast<uint32_t>(image.cols)});
  const float mean[3] = {127, 127, 127}, norm[3] = {1, 1, 1};
  int used_w = 0, used_h = 0;
  const double prepare = MedianMs(runs, [&] {
    detector.SetEngineInput(image.data, frame, ColorFormat::kBgr, mean, norm, used_w, used_h);
  });
  std::vector<ZelObject> faces;
  const double process = MedianMs(runs, [&] {
    // Emptied on each run so that the count checked below is that of a single detection.
    faces.clear();
    detector.Process(image.data, image.cols, image.rows, ColorFormat::kBgr, 0, faces);
  });
  Print("detector input preparation", prepare);
  // Process starts from the raw image, so its time is taken to include the input preparation
  // measured above. Both are medians of separate runs, which makes the difference an estimate.
  Print("detection (run and decode)", process - prepare);
  if (faces.size() != 1) {
    bench::Fail("expected one face, found " + std::to_string(faces.size()));
  }
  // This copy carries results onward: the landmark stage is handed it before alignment reads
  // faceInfo->landmarks, and extraction before the file write reads the embedding.
  ZelObject face = faces.front();

  cv::Mat rgb;
  cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
  ZelFaceLandmark landmark;
  landmark.Init(models + "/Pexaro_lmk.param", 1);
  // Clipped because OpenCV refuses a view that reaches outside the image.
  const cv::Rect crop = cv::Rect(face.box) & cv::Rect(0, 0, rgb.cols, rgb.rows);
  Print("landmarks", MedianMs(runs, [&] {
          // A view keeps the row step of the full image, but Process is given only a pointer,
          // width and height; the clone packs the rows. Its cost counts as part of this stage.
          cv::Mat cut = rgb(crop).clone();
          landmark.Process(cut.data, cut.cols, cut.rows, ColorFormat::kRgb, face);
        }));

  ZelFaceExtractor extractor;
  extractor.Init(models + "/Pexaro_extract.param", 1);
  cv::Mat aligned;
  Print("alignment", MedianMs(runs, [&] {
          CropAndAlignFace(rgb, aligned, face.faceInfo->landmarks, extractor.GetRefAnchor(),
                           extractor.GetModelInputSize());
        }));
  Print("extraction", MedianMs(runs, [&] {
          extractor.Process(aligned.data, aligned.cols, aligned.rows, ColorFormat::kRgb, face);
        }));

  const std::string out = dir + "/stage_template";
  Print("template file write", MedianMs(runs, [&] {
          std::FILE* file = std::fopen(out.c_str(), "wb");
          // 512 floats make a file of 2048 bytes.
          std::fwrite(face.faceInfo->embedding.data(), sizeof(float), 512, file);
          std::fclose(file);
        }));
  std::remove(out.c_str());
}

double LibraryFetch(const std::string& library, const std::string& models, const std::string& photo,
                    const std::string& dir, int runs) {
  // Binding the library and initialising its handle happen outside MedianMs, so only fetches are
  // timed.
  const bench::InhouseLibrary inhouse(library, models, dir + "/library_logs");
  const std::string out = dir + "/library_template";
  double ms = MedianMs(runs, [&] {
    if (inhouse.Fetch(photo, out) != 0) bench::Fail("library fetch failed");
  });
  std::remove(out.c_str());
  return ms;
}

double ServiceFetch(const std::string& library, const std::string& models, const std::string& photo,
                    const std::string& dir, int runs) {
  const std::string work = dir + "/work";
  // The folder must exist before the service starts, which binds its socket inside it.
  fs::create_directory(work);
  bench::InProcessService service(library, models, work);
  // Declared after service and so destroyed first: the client goes before the service shuts its
  // listener and joins the accepting thread. All runs share this one connection, so connecting is
  // not timed.
  bench::ServiceConnection connection(service.socket());
  return MedianMs(runs, [&] {
    std::string error;
    connection.Fetch(photo, error);
    if (!error.empty()) bench::Fail("call failed: " + error);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir_template[] = "/tmp/inhouse_fetch_bench_XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string models = dir + "/models";
  fs::create_directory(models);
  face_test::WriteSyntheticFaceModels(models, true);
  const std::string photo = WritePhoto(dir);
  // Found relative to the program's own path: build/bench/inhouse_fetch_bench leads to
  // build/lib/libqoral_face_sdk.so, so start the bench by its path.
  const std::string library = bench::LibraryPath(argv[0]);
  // Comes before Stages, the first user of the library's classes, so that their loggers already
  // point into the temporary folder.
  bench::KeepLogsIn(dir + "/logs");

  std::printf("one FetchFaceFeature, 1280 x 720 JPEG, median of %d runs\n", runs);
  Stages(models, photo, dir, runs);
  const double library_ms = LibraryFetch(library, models, photo, dir, runs);
  const double service_ms = ServiceFetch(library, models, photo, dir, runs);
  Print("library FetchFaceFeature, whole", library_ms);
  Print("service call, whole", service_ms);
  Print("reply (service call - library)", service_ms - library_ms);
  fs::remove_all(dir);
  return 0;
}
