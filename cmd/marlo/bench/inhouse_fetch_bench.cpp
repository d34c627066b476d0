// Time of one FetchFaceFeature on engine 1 through the service (real server,
// socket, engine binding and libqoral_face_sdk.so), and of each stage of the
// library's road run alone, on a 1280 x 720 JPEG with synthetic models of a
// real network's cost (detector input 640 x 640, extractor 112 x 112). The
// service figure minus the library's own shows the cost outside inference.
//
// Usage: inhouse_fetch_bench [runs per figure, default 30]
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "api/face/face_api.h"
#include "api/face/records.h"
#include "app/rpc_registration.h"
#include "bench/bench_support.h"
#include "face_alignment.h"
#include "face_sdk/face_inhouse_impl/face_inhouse_factory.h"
#include "face_sdk/sdk/face_sdk_repo.h"
#include "face_test/synthetic_faces.h"
#include "log_utils.h"
#include "rpc/client.h"
#include "rpc/server.h"
#include "zel_face_extractor.h"
#include "zel_face_landmark.h"
#include "zel_face_ssdlite_detector.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qoral::kovis;

double MedianMs(int runs, const std::function<void()>& body) {
  body();  // warm caches and lazy set-up
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A 1280 x 720 photo with one face: the synthetic 640 photo doubled, top part.
std::string WritePhoto(const std::string& dir) {
  cv::Mat small = face_test::SyntheticPhoto({face_test::SyntheticFace{10, 5}});
  cv::Mat large;
  cv::resize(small, large, cv::Size(1280, 1280), 0, 0, cv::INTER_NEAREST);
  const std::string path = dir + "/photo.jpg";
  cv::imwrite(path, large(cv::Rect(0, 0, 1280, 720)), {cv::IMWRITE_JPEG_QUALITY, 95});
  return path;
}

void Print(const char* stage, double ms) { std::printf("%-34s %9.3f ms\n", stage, ms); }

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
    faces.clear();
    detector.Process(image.data, image.cols, image.rows, ColorFormat::kBgr, 0, faces);
  });
  Print("detector input preparation", prepare);
  Print("detection (run and decode)", process - prepare);
  if (faces.size() != 1) {
    std::fprintf(stderr, "expected one face, found %zu\n", faces.size());
    std::exit(1);
  }
  ZelObject face = faces.front();

  cv::Mat rgb;
  cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
  ZelFaceLandmark landmark;
  landmark.Init(models + "/Pexaro_lmk.param", 1);
  const cv::Rect crop = cv::Rect(face.box) & cv::Rect(0, 0, rgb.cols, rgb.rows);
  Print("landmarks", MedianMs(runs, [&] {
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
          std::fwrite(face.faceInfo->embedding.data(), sizeof(float), 512, file);
          std::fclose(file);
        }));
  std::remove(out.c_str());
}

double LibraryFetch(const std::string& library, const std::string& models, const std::string& photo,
                    const std::string& dir, int runs) {
  void* lib = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    std::exit(1);
  }
  struct Arg {
    const char* modelPath;
    int32_t w, h;
    double minFace;
  };
  auto make = reinterpret_cast<void* (*)(const char*)>(::dlsym(lib, "NewSerializer"));
  auto init = reinterpret_cast<void (*)(void*, Arg)>(::dlsym(lib, "InitializeSerializer"));
  auto fetch =
      reinterpret_cast<int (*)(void*, const char*, const char*)>(::dlsym(lib, "FetchFaceFeature"));
  const std::string logs = dir + "/library_logs";
  void* handle = make(logs.c_str());
  init(handle, Arg{models.c_str(), 1280, 720, 0.05});
  const std::string out = dir + "/library_template";
  double ms = MedianMs(runs, [&] {
    if (fetch(handle, photo.c_str(), out.c_str()) != 0) {
      std::fprintf(stderr, "library fetch failed\n");
      std::exit(1);
    }
  });
  std::remove(out.c_str());
  return ms;  // the handle and the library stay, as in the service
}

double ServiceFetch(const std::string& library, const std::string& models, const std::string& photo,
                    const std::string& dir, int runs) {
  marlo::FaceSDKRepo repo;
  repo.RegisterFaceSDKFactory(
      marlo::FaceSDKInhouse,
      std::make_shared<marlo::FaceInhouseFactory>(marlo::FaceInhouseLocations{{library}, models}));
  const std::string work = dir + "/work";
  fs::create_directory(work);
  marlo::FaceAPI api(work, repo);
  const std::string socket = work + "/face_sdk.sock";
  int listener = bench::ListenOn(socket);
  rpc::Server server;
  marlo::RegisterFaceAPI(api, server);
  std::thread acceptor([&] { server.Accept(listener); });
  double ms = 0;
  {
    rpc::Client client(socket);
    marlo::FetchFaceFeatureRequest request{photo, {1}, ""};
    const rpc::gob::Value args = request.ToGob();
    ms = MedianMs(runs, [&] {
      auto response =
          client.Call("FaceAPI.FetchFaceFeature", marlo::FetchFaceFeatureRequest::GobType(), args);
      if (!response.header.error.empty()) {
        std::fprintf(stderr, "call failed: %s\n", response.header.error.c_str());
        std::exit(1);
      }
    });
  }
  ::shutdown(listener, SHUT_RDWR);
  acceptor.join();
  ::close(listener);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  char dir_template[] = "/tmp/inhouse_fetch_bench_XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string models = dir + "/models";
  fs::create_directory(models);
  face_test::WriteSyntheticFaceModels(models, true);
  const std::string photo = WritePhoto(dir);
  const std::string library =
      (fs::path(argv[0]).parent_path().parent_path() / "lib/libqoral_face_sdk.so").string();

  // The library's loggers would otherwise open files in the system log folder.
  const std::string logs = dir + "/logs";
  qoral::kovis::LogRegister(qoral::kovis::kCvLoggerName, qoral::kovis::kCvLogFileBaseName, logs);
  qoral::kovis::LogRegister(qoral::kovis::kSystemLoggerName, qoral::kovis::kSystemLogFileBaseName,
                            logs);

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
