// What the engine-1 benches share: the library bound through dlopen as the
// service binds it, the service itself in this process behind its socket,
// and photos with synthetic faces of any size. Header-only, like
// bench_support.h.
#pragma once

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "api/face/face_api.h"
#include "api/face/records.h"
#include "app/rpc_registration.h"
#include "bench/bench_support.h"
#include "face_sdk/face_inhouse_impl/face_inhouse_factory.h"
#include "face_sdk/sdk/face_sdk_repo.h"
#include "face_test/synthetic_faces.h"
#include "log_utils.h"
#include "rpc/client.h"
#include "rpc/server.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Times the stages of one run into `times`, each from the end of the last.
template <typename Times>
class StageTimer {
 public:
  explicit StageTimer(Times& times) : times_(times) { times_.fill(0); }
  void Lap(size_t stage) {
    times_[stage] = MillisecondsSince(start_);
    start_ = Clock::now();
  }

 private:
  Times& times_;
  Clock::time_point start_ = Clock::now();
};

// libqoral_face_sdk.so of the build tree the bench program `program` is in.
inline std::string LibraryPath(const char* program) {
  namespace fs = std::filesystem;
  return (fs::path(program).parent_path().parent_path() / "lib/libqoral_face_sdk.so").string();
}

// The library's loggers would otherwise open files in the system log folder.
inline void KeepLogsIn(const std::string& dir) {
  using namespace qoral::kovis;
  LogRegister(kCvLoggerName, kCvLogFileBaseName, dir);
  LogRegister(kSystemLoggerName, kSystemLogFileBaseName, dir);
}

// A bench cannot go on without what it measures, so failures end it.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// libqoral_face_sdk.so bound by name, with one initialised handle. The
// library stays loaded, as in the service.
class InhouseLibrary {
 public:
  InhouseLibrary(const std::string& library, const std::string& models,
                 const std::string& log_dir) {
    void* lib = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (lib == nullptr) Fail(::dlerror());
    auto make = reinterpret_cast<void* (*)(const char*)>(::dlsym(lib, "NewSerializer"));
    auto init = reinterpret_cast<void (*)(void*, Arg)>(::dlsym(lib, "InitializeSerializer"));
    fetch_ = reinterpret_cast<int (*)(void*, const char*, const char*)>(
        ::dlsym(lib, "FetchFaceFeature"));
    if (make == nullptr || init == nullptr || fetch_ == nullptr) Fail("library lacks a function");
    handle_ = make(log_dir.c_str());
    init(handle_, Arg{models.c_str(), 1280, 720, 0.05});
  }

  // The library's result; on 0 the template file exists.
  int Fetch(const std::string& photo, const std::string& template_path) const {
    return fetch_(handle_, photo.c_str(), template_path.c_str());
  }

 private:
  struct Arg {
    const char* modelPath;
    int32_t maxFrameWidth, maxFrameHeight;
    double minFace;
  };
  void* handle_ = nullptr;
  int (*fetch_)(void*, const char*, const char*) = nullptr;
};

// One FetchFaceFeature call on engine 1 over a connection to a service.
class ServiceConnection {
 public:
  explicit ServiceConnection(const std::string& socket) : client_(socket) {}

  // The template bytes, or the call's error text in `error`.
  std::string Fetch(const std::string& photo, std::string& error) {
    const marlo::FetchFaceFeatureRequest request{photo, {1}, ""};
    auto response = client_.Call("FaceAPI.FetchFaceFeature",
                                 marlo::FetchFaceFeatureRequest::GobType(), request.ToGob());
    error = response.header.error;
    if (!error.empty()) return std::string();
    const auto reply = marlo::FetchFeatureReply::FromGob(response.body);
    return reply.Feature.empty() ? std::string() : reply.Feature.front().Feature;
  }

 private:
  rpc::Client client_;
};

// The service's FaceAPI with engine 1 on the given library and models, served
// by the real server on a socket in `work_dir`.
class InProcessService {
 public:
  InProcessService(const std::string& library, const std::string& models,
                   const std::string& work_dir)
      : api_(work_dir, repo_), socket_(work_dir + "/face_sdk.sock") {
    repo_.RegisterFaceSDKFactory(
        marlo::FaceSDKInhouse,
        std::make_shared<marlo::FaceInhouseFactory>(marlo::FaceInhouseLocations{{library}, models}));
    listener_ = ListenOn(socket_);
    marlo::RegisterFaceAPI(api_, server_);
    acceptor_ = std::thread([this] { server_.Accept(listener_); });
  }
  ~InProcessService() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
  }

  const std::string& socket() const { return socket_; }

 private:
  marlo::FaceSDKRepo repo_;
  marlo::FaceAPI api_;
  rpc::Server server_;
  std::string socket_;
  int listener_ = -1;
  std::thread acceptor_;
};

// A photo of the given size holding the synthetic photo scaled by the larger
// side over 640 (so that the detector's input sees the synthetic faces at
// their own size), cut at the top left.
inline cv::Mat SyntheticPhotoOfSize(int width, int height,
                                    const std::vector<face_test::SyntheticFace>& faces) {
  const cv::Mat photo = face_test::SyntheticPhoto(faces);
  const int side = std::max(width, height);
  cv::Mat scaled;
  cv::resize(photo, scaled, cv::Size(side, side), 0, 0,
             side >= photo.cols ? cv::INTER_NEAREST : cv::INTER_AREA);
  return scaled(cv::Rect(0, 0, width, height)).clone();
}

}  // namespace bench
