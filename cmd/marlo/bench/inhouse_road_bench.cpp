// Does engine 1's road cost more than its networks? In one process, photo by
// photo and round by round, in turn:
// - bare: the three networks called straight through ncnn with the
//   library's runtime options, doing only the steps a template needs
//   (BareFaceRoad);
// - stages: the library's own code (linked in) stage by stage, to show
//   where a difference lies;
// - library: FetchFaceFeature of libqoral_face_sdk.so, bound by dlopen;
// - service: the same call through the service on one connection: the
//   service's own server and engine binding in a process of their own (this
//   program started again with --serve), or a running marlo given its socket.
//   Before timing, the service answers one call on each of as many
//   connections as it has workers, as a service that has served other
//   clients before.
// Prints medians per stage and whole, and the ratios library / bare and
// service / library. Pin the process (taskset) so that every road gets the
// same cores; the machine's load average is printed with the results.
//
// Usage: inhouse_road_bench [--rounds N] [--models DIR] [--socket PATH] [photo...]
// Without --models, synthetic models of a real network's cost are written;
// without photos, synthetic ones of five sizes are. A model folder holds
// Pexaro_enroll, Pexaro_lmk and Pexaro_extract as the library reads them.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_face_road.h"
#include "bench/inhouse_bench_support.h"
#include "log_utils.h"
#include "rpc/event_workers.h"
#include "zel_face_recognizer.h"

namespace {

namespace fs = std::filesystem;
using bench::BareFaceRoad;
using bench::Clock;
using bench::MillisecondsSince;
using qoral::kovis::ColorFormat;
using qoral::kovis::ZelFaceRecognizer;
using qoral::kovis::ZelObject;

constexpr std::chrono::milliseconds kQuietBetweenRoads{30};

struct Options {
  int rounds = 9;
  std::string models;
  std::string socket;
  std::string serve;  // the work folder of the service process
  std::vector<std::string> photos;
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--rounds" && has_value) {
      options.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--models" && has_value) {
      options.models = argv[++i];
    } else if (arg == "--socket" && has_value) {
      options.socket = argv[++i];
    } else if (arg == "--serve" && has_value) {
      options.serve = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      bench::Fail("usage: inhouse_road_bench [--rounds N] [--models DIR] [--socket PATH] "
                  "[photo...]");
    } else {
      options.photos.push_back(arg);
    }
  }
  return options;
}

// Sizes and kinds of the photos the measurements used, faces encoded
// for the synthetic models.
std::vector<std::string> WritePhotos(const std::string& dir) {
  struct Kind {
    int width, height;
    const char* extension;
    bool face;
  };
  const Kind kinds[] = {{1920, 1080, "jpg", true},
                        {1440, 960, "jpg", true},
                        {640, 400, "png", true},
                        {480, 300, "png", false},
                        {320, 240, "jpg", true}};
  std::vector<std::string> paths;
  for (const Kind& kind : kinds) {
    std::vector<face_test::SyntheticFace> faces;
    if (kind.face) faces.push_back(face_test::SyntheticFace{10, 5});
    const std::string path = dir + "/" + std::to_string(kind.width) + "x" +
                             std::to_string(kind.height) + (kind.face ? "_face." : "_none.") +
                             kind.extension;
    cv::imwrite(path, bench::SyntheticPhotoOfSize(kind.width, kind.height, faces),
                {cv::IMWRITE_JPEG_QUALITY, 95});
    paths.push_back(path);
  }
  return paths;
}

// Context switches of every thread of a process so far: a thread that waits
// for another (a team member asleep, a lock) adds one each time, so the count
// per call shows waiting that the load of a shared machine hides in times.
long ContextSwitches(pid_t pid) {
  long total = 0;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        total += std::atol(line.c_str() + line.find(':') + 1);
      }
    }
  }
  return total;
}

// The --serve side: the service answers in `work_dir` until its standard
// input ends; "ready" on descriptor 3 tells that it listens.
int Serve(const char* program, const std::string& work_dir, const std::string& models) {
  bench::KeepLogsIn(work_dir + "/logs");
  bench::InProcessService service(bench::LibraryPath(program), models, work_dir);
  if (::write(3, "ready\n", 6) != 6) return 1;
  ::close(3);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}

// The service in a process of its own, as marlo runs: this program started
// again with --serve. Ends when the object goes.
class ServiceProcess {
 public:
  ServiceProcess(const char* program, const std::string& work_dir, const std::string& models) {
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) bench::Fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, hold[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {program, "--serve", work_dir, "--models", models};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char line[6] = {};
    const bool up = spawned == 0 && ::read(ready[0], line, sizeof line) == 6;
    ::close(ready[0]);
    if (!up) bench::Fail("the service process did not start");
    socket_ = work_dir + "/face_sdk.sock";
  }
  ~ServiceProcess() {
    ::close(hold_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& socket() const { return socket_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::string socket_;
};

// The library's stages, with its own classes, timed one by one.
class LibraryStages {
 public:
  enum Stage { kDecode, kDetect, kLargestFace, kLandmarks, kFeature, kTemplateFile, kStageCount };
  using StageTimes = std::array<double, kStageCount>;
  static const char* StageName(int stage) {
    static const char* const kNames[kStageCount] = {
        "decode", "detect (DetectFaceEnroll)", "largest face", "landmarks (PredictFaceLandmark)",
        "feature (ExtractFaceFeature)", "template file"};
    return kNames[stage];
  }

  LibraryStages(const std::string& models, std::string template_path)
      : template_path_(std::move(template_path)) {
    recognizer_.Init(models, -1.0f, 1, qoral::kovis::AspectRatio{});
    recognizer_.InitEnrollDetector(models, -1.0f, 1);
  }

  void Run(const std::string& photo, StageTimes& times) {
    bench::StageTimer<StageTimes> timer(times);
    const cv::Mat image = cv::imread(photo, cv::IMREAD_COLOR);
    timer.Lap(kDecode);
    std::vector<ZelObject> faces;
    recognizer_.DetectFaceEnroll(image.data, image.cols, image.rows, ColorFormat::kBgr, 0, faces);
    timer.Lap(kDetect);
    if (faces.empty()) return;
    std::vector<ZelObject> largest{*std::max_element(
        faces.begin(), faces.end(), [](const ZelObject& a, const ZelObject& b) {
          return a.box.width * a.box.height < b.box.width * b.box.height;
        })};
    timer.Lap(kLargestFace);
    recognizer_.PredictFaceLandmark(image.data, image.cols, image.rows, ColorFormat::kBgr, 0,
                                    largest);
    timer.Lap(kLandmarks);
    recognizer_.ExtractFaceFeature(image.data, image.cols, image.rows, ColorFormat::kBgr, 0,
                                   largest);
    timer.Lap(kFeature);
    std::ofstream(template_path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(largest.front().faceInfo->embedding.data()), 2048);
    timer.Lap(kTemplateFile);
  }

 private:
  ZelFaceRecognizer recognizer_;
  std::string template_path_;
};

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

double Cosine(const std::vector<float>& feature, const std::string& bytes) {
  if (feature.size() * sizeof(float) != bytes.size()) return 0;
  std::vector<float> other(feature.size());
  std::memcpy(other.data(), bytes.data(), bytes.size());
  double dot = 0, a = 0, b = 0;
  for (size_t i = 0; i < feature.size(); ++i) {
    dot += static_cast<double>(feature[i]) * other[i];
    a += static_cast<double>(feature[i]) * feature[i];
    b += static_cast<double>(other[i]) * other[i];
  }
  return dot / std::sqrt(a * b);
}

std::string LoadAverage() {
  std::string text = Slurp("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// Times of one photo over the rounds, per road.
struct PhotoTimes {
  std::vector<double> bare, library, service;
  std::vector<double> bare_switches, library_switches, service_switches;
  std::vector<BareFaceRoad::StageTimes> bare_stages;
  std::vector<LibraryStages::StageTimes> library_stages;
  bool face = false;
};

// A table of median stage times: one row per stage, one column per photo.
template <size_t N>
void PrintStages(const char* road, const std::vector<std::string>& photos,
                 const std::vector<PhotoTimes>& times,
                 std::vector<std::array<double, N>> PhotoTimes::*stages,
                 const char* (*stage_name)(int)) {
  std::printf("\nmedian ms per stage, %s\n%-32s", road, "stage");
  for (const std::string& photo : photos) std::printf(" %12.12s", fs::path(photo).stem().c_str());
  for (size_t s = 0; s < N; ++s) {
    std::printf("\n%-32s", stage_name(static_cast<int>(s)));
    for (const PhotoTimes& photo : times) {
      std::vector<double> values;
      for (const auto& round : photo.*stages) values.push_back(round[s]);
      std::printf(" %12.3f", bench::Median(values));
    }
  }
  std::printf("\n");
}

// Median over the photos of the per-photo medians of a / b in each round,
// then the median and the range over the rounds.
void PrintRatio(const char* what, const std::vector<PhotoTimes>& photos,
                std::vector<double> PhotoTimes::*a, std::vector<double> PhotoTimes::*b,
                int rounds) {
  std::vector<double> per_round;
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> ratios;
    for (const PhotoTimes& photo : photos) ratios.push_back((photo.*a)[r] / (photo.*b)[r]);
    per_round.push_back(bench::Median(ratios));
  }
  const auto [low, high] = std::minmax_element(per_round.begin(), per_round.end());
  std::printf("%-20s median %.3f (rounds %.3f - %.3f)\n", what, bench::Median(per_round), *low,
              *high);
}

}  // namespace

int main(int argc, char** argv) {
  Options options = Parse(argc, argv);
  if (!options.serve.empty()) return Serve(argv[0], options.serve, options.models);
  char dir_template[] = "/tmp/inhouse_road_bench_XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  if (options.models.empty()) {
    options.models = dir + "/models";
    fs::create_directory(options.models);
    face_test::WriteSyntheticFaceModels(options.models, true);
  }
  if (options.photos.empty()) options.photos = WritePhotos(dir);
  bench::KeepLogsIn(dir + "/logs");

  std::unique_ptr<ServiceProcess> service_process;
  if (options.socket.empty()) {
    fs::create_directory(dir + "/work");
    service_process = std::make_unique<ServiceProcess>(argv[0], dir + "/work", options.models);
    options.socket = service_process->socket();
  }
  for (size_t i = 0; i < rpc::EventWorkers::DefaultCount(); ++i) {
    std::string error;
    bench::ServiceConnection(options.socket).Fetch(options.photos.front(), error);
  }
  auto service = std::make_unique<bench::ServiceConnection>(options.socket);
  BareFaceRoad bare(options.models);
  const std::string template_path = dir + "/template";
  LibraryStages stages(options.models, template_path);
  bench::InhouseLibrary inhouse(bench::LibraryPath(argv[0]), options.models, dir + "/logs");

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::printf("%zu photos, %d rounds, %d cores allowed, load average %s\n", options.photos.size(),
              options.rounds, CPU_COUNT(&cpus), LoadAverage().c_str());

  const pid_t self = ::getpid();
  const pid_t service_pid = service_process ? service_process->pid() : 0;
  struct Measured {
    double ms = 0;
    double switches = 0;
  };
  const auto measure = [](pid_t pid, const auto& body) {
    const long before = pid != 0 ? ContextSwitches(pid) : 0;
    const auto start = Clock::now();
    body();
    Measured measured{MillisecondsSince(start), 0};
    if (pid != 0) measured.switches = static_cast<double>(ContextSwitches(pid) - before);
    return measured;
  };

  std::vector<PhotoTimes> times(options.photos.size());
  std::vector<double> missing_photo;
  double lowest_cosine = 1;
  bool service_equals_library = true;
  // Round 0 warms every road up and is not counted.
  for (int round = 0; round <= options.rounds; ++round) {
    // Every handle is made by now: the library's console lines would only
    // mix with the results.
    if (round == 1) spdlog::get(qoral::kovis::kConsoleLoggerName)->set_level(spdlog::level::off);
    for (size_t p = 0; p < options.photos.size(); ++p) {
      const std::string& photo = options.photos[p];
      BareFaceRoad::StageTimes bare_stages{};
      LibraryStages::StageTimes library_stages{};
      std::vector<float> feature;
      std::string library_bytes, service_bytes, error;
      Measured bare_run, library_run, service_run;
      // Each road goes first in turn, so that none always finds the caches
      // of the one before it. Between roads the runtime's idle team members
      // are let fall asleep: they spin for some milliseconds after a network
      // ends, and in the other process they would take a core from the next
      // road.
      for (int turn = 0; turn < 4; ++turn) {
        std::this_thread::sleep_for(kQuietBetweenRoads);
        switch ((turn + round + static_cast<int>(p)) % 4) {
          case 0:
            bare_run = measure(self, [&] { feature = bare.Run(photo, bare_stages); });
            break;
          case 1:
            stages.Run(photo, library_stages);
            break;
          case 2: {
            std::remove(template_path.c_str());
            int result = -1;
            library_run = measure(self, [&] { result = inhouse.Fetch(photo, template_path); });
            library_bytes = result == 0 ? Slurp(template_path) : std::string();
            break;
          }
          case 3:
            service_run =
                measure(service_pid, [&] { service_bytes = service->Fetch(photo, error); });
            break;
        }
      }
      PhotoTimes& photo_times = times[p];
      photo_times.face = !feature.empty();
      if (photo_times.face != !library_bytes.empty()) {
        bench::Fail("the bare road and the library disagree on a face in " + photo);
      }
      if (photo_times.face) lowest_cosine = std::min(lowest_cosine, Cosine(feature, library_bytes));
      service_equals_library = service_equals_library && service_bytes == library_bytes;
      if (round == 0) continue;
      photo_times.bare.push_back(bare_run.ms);
      photo_times.library.push_back(library_run.ms);
      photo_times.service.push_back(service_run.ms);
      photo_times.bare_switches.push_back(bare_run.switches);
      photo_times.library_switches.push_back(library_run.switches);
      photo_times.service_switches.push_back(service_run.switches);
      photo_times.bare_stages.push_back(bare_stages);
      photo_times.library_stages.push_back(library_stages);
    }
    // A photo that does not exist fails at once in the library: what the
    // service itself costs per call.
    std::string error;
    std::this_thread::sleep_for(kQuietBetweenRoads);
    const Measured missing =
        measure(service_pid, [&] { service->Fetch(dir + "/missing.jpg", error); });
    if (round > 0) missing_photo.push_back(missing.ms);
  }

  std::printf("\nmedians per photo: ms, and context switches per call\n%-22s %8s %8s %8s %8s %8s "
              "%6s %6s %6s\n",
              "photo", "bare", "library", "service", "lib/bare", "svc/lib", "bare", "lib", "svc");
  for (size_t p = 0; p < options.photos.size(); ++p) {
    const PhotoTimes& t = times[p];
    const double bare_ms = bench::Median(t.bare), library_ms = bench::Median(t.library);
    const double service_ms = bench::Median(t.service);
    // A running service given by its socket is another's process: its
    // switches are not counted.
    const std::string service_switches =
        service_pid != 0 ? std::to_string(std::lround(bench::Median(t.service_switches))) : "-";
    std::printf("%-22.22s %8.2f %8.2f %8.2f %8.3f %8.3f %6.0f %6.0f %6s%s\n",
                fs::path(options.photos[p]).filename().c_str(), bare_ms, library_ms, service_ms,
                library_ms / bare_ms, service_ms / library_ms, bench::Median(t.bare_switches),
                bench::Median(t.library_switches), service_switches.c_str(),
                t.face ? "" : "  (no face)");
  }
  PrintRatio("library / bare", times, &PhotoTimes::library, &PhotoTimes::bare, options.rounds);
  PrintRatio("service / library", times, &PhotoTimes::service, &PhotoTimes::library,
             options.rounds);
  std::printf("service call on a missing photo: median %.3f ms\n", bench::Median(missing_photo));
  std::printf("templates: library against bare, lowest cosine %.6f; service %s library\n",
              lowest_cosine, service_equals_library ? "equals" : "DIFFERS FROM");

  PrintStages("bare road", options.photos, times, &PhotoTimes::bare_stages,
              BareFaceRoad::StageName);
  PrintStages("the library's code", options.photos, times, &PhotoTimes::library_stages,
              LibraryStages::StageName);
  std::printf("\nload average at the end %s\n", LoadAverage().c_str());
  service.reset();
  service_process.reset();
  fs::remove_all(dir);
  return 0;
}
