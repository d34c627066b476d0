// The in-house library as the service sees it: the real shared library
// loaded with dlopen, synthetic models in a temporary model directory and
// generated photos with encoded faces.
#include "qoral_face_sdk.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "face_test/log_capture.h"
#include "face_test/planted_names.h"
#include "face_test/synthetic_faces.h"
#include "face_test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using face_test::SyntheticFace;

const char* const kExports[] = {"NewSerializer", "DropSerializer", "InitializeSerializer",
                                "FetchFaceFeature", "ImageQualityDetection"};

std::string LibraryPath() {
  return (face_test::BuildDir() / "lib" / "libqoral_face_sdk.so").string();
}

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

mode_t PermissionBits(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Names a staged write leaves behind when it does not clean up after itself.
std::vector<std::string> TemporaryNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.find(".tmp.") != std::string::npos) names.push_back(name);
  }
  return names;
}

// The library's five functions, bound by name as the service binds them.
class Library {
 public:
  Library() : handle_(::dlopen(LibraryPath().c_str(), RTLD_LAZY | RTLD_LOCAL)) {
    if (handle_ == nullptr) return;
    new_serializer = reinterpret_cast<decltype(new_serializer)>(::dlsym(handle_, kExports[0]));
    drop_serializer = reinterpret_cast<decltype(drop_serializer)>(::dlsym(handle_, kExports[1]));
    initialize = reinterpret_cast<decltype(initialize)>(::dlsym(handle_, kExports[2]));
    fetch = reinterpret_cast<decltype(fetch)>(::dlsym(handle_, kExports[3]));
    quality = reinterpret_cast<decltype(quality)>(::dlsym(handle_, kExports[4]));
  }
  // Never closed, as in the service: the loggers the library registers live
  // in the process-wide registry and hold code of the library.
  bool loaded() const {
    return handle_ != nullptr && new_serializer && drop_serializer && initialize && fetch &&
           quality;
  }

  void* (*new_serializer)(const char*) = nullptr;
  void (*drop_serializer)(void*) = nullptr;
  void (*initialize)(void*, QoralParseArg) = nullptr;
  int (*fetch)(void*, const char*, const char*) = nullptr;
  int (*quality)(void*, const char*, QualityCheckResp*) = nullptr;

 private:
  void* handle_;
};

class QoralFaceSdkTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    ASSERT_TRUE(lib_.loaded()) << ::dlerror();
    fs::create_directory(dir_.path() / "models");
    face_test::WriteSyntheticFaceModels(dir_ / "models");
  }
  void TearDownWithBuildTree() override {
    if (handle_ != nullptr) lib_.drop_serializer(handle_);
  }

  void* Open(const char* log_dir = nullptr) {
    handle_ = lib_.new_serializer(log_dir);
    const std::string models = dir_ / "models";
    lib_.initialize(handle_, QoralParseArg{models.c_str(), 1280, 720, 0.05});
    return handle_;
  }
  std::string Photo(const std::string& name, const std::vector<SyntheticFace>& faces) {
    const std::string path = dir_ / (name + ".png");
    cv::imwrite(path, face_test::SyntheticPhoto(faces));
    return path;
  }
  // The template of a photo, or the library's result when it failed.
  std::string Template(const std::string& photo, int* result = nullptr) {
    const std::string out = dir_ / "template.bin";
    fs::remove(out);
    int rc = lib_.fetch(handle_, photo.c_str(), out.c_str());
    if (result != nullptr) *result = rc;
    return rc == 0 ? Slurp(out) : std::string();
  }

  Library lib_;
  face_test::TempDir dir_;
  void* handle_ = nullptr;
};

TEST_F(QoralFaceSdkTest, OnlyTheFiveFunctionsAreExported) {
  std::string command = "nm -D --defined-only " + LibraryPath();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> functions;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name && (kind == "T" || kind == "W")) functions.insert(name);
  }
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(functions, std::set<std::string>(std::begin(kExports), std::end(kExports)));
}

TEST_F(QoralFaceSdkTest, TheTemplateIsTheNormalisedFeatureOfTheLargestFace) {
  Open();
  const SyntheticFace large{3, 4, face_test::kLargeFace, true, 1};
  const SyntheticFace small{15, 14, 96, false, 2};
  const std::string alone = Template(Photo("large", {large}));
  const std::string other = Template(Photo("small", {small}));
  ASSERT_EQ(alone.size(), 2048u);
  ASSERT_EQ(other.size(), 2048u);
  EXPECT_NE(alone, other) << "different faces give different features";

  for (const auto& faces : {std::vector<SyntheticFace>{large, small}, {small, large}}) {
    EXPECT_EQ(Template(Photo("both", faces)), alone) << "the larger face is kept";
  }
  EXPECT_EQ(Template(Photo("large", {large})), alone) << "the same photo, the same feature";

  std::vector<float> values(512);
  std::memcpy(values.data(), alone.data(), alone.size());
  double sum = 0;
  for (float v : values) sum += static_cast<double>(v) * v;
  EXPECT_NEAR(sum, 1.0, 1e-5);
}

TEST_F(QoralFaceSdkTest, FetchFailuresLeaveNoFile) {
  Open();
  face_test::LogCapture logs({"CONSOLE", "CV"});
  const std::string face = Photo("face", {SyntheticFace{}});
  const std::string empty = Photo("empty", {});
  const std::string missing_dir = dir_ / "no/such/dir/t.bin";
  struct Case {
    const char* what;
    void* handle;
    const char* photo;
    std::string out;
    std::string message;
  };
  const Case cases[] = {
      {"no face", handle_, empty.c_str(), dir_ / "t1", "Early return due to no face detected"},
      {"unreadable photo", handle_, "/no/such.png", dir_ / "t2",
       "Failed to open image: /no/such.png"},
      {"template folder missing", handle_, face.c_str(), missing_dir,
       "Failed to open file: " + missing_dir},
      {"null handle", nullptr, face.c_str(), dir_ / "t3", "Handler is null in FetchFaceFeature"},
      {"null photo", handle_, nullptr, dir_ / "t4",
       "Image path or template path is null in FetchFaceFeature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs.Clear();
    EXPECT_EQ(lib_.fetch(c.handle, c.photo, c.out.c_str()), -1);
    EXPECT_FALSE(fs::exists(c.out));
    EXPECT_EQ(logs.Count("CONSOLE", c.message), 1);
    EXPECT_EQ(logs.Count("CV", c.message), 1);
  }
  EXPECT_EQ(lib_.fetch(handle_, face.c_str(), nullptr), -1);
}

TEST_F(QoralFaceSdkTest, QualityFlagsFollowEachCheck) {
  Open();
  struct Case {
    const char* what;
    std::vector<SyntheticFace> faces;
    int result;
    QualityCheckResp want;  // faceCount, quality, size, degrees, mask, blurness
  };
  SyntheticFace sharp;
  SyntheticFace small = sharp, turned = sharp, masked = sharp, flat = sharp, corner = sharp;
  small.side = face_test::kSmallFace;
  turned.red = 200;
  masked.mask = true;
  flat.sharp = false;
  corner.cell_x = corner.cell_y = 0;  // the box reaches past the top left
  const Case cases[] = {
      {"one sharp face", {sharp}, 0, {1, true, true, true, true, true}},
      {"no face", {}, -1, {0, false, false, false, false, false}},
      {"two faces", {sharp, SyntheticFace{15, 15}}, -1, {2, false, false, false, false, false}},
      {"small face", {small}, 0, {1, false, false, true, true, true}},
      {"turned head", {turned}, 0, {1, false, true, false, true, true}},
      {"mask", {masked}, 0, {1, false, true, true, false, true}},
      {"blurred face", {flat}, 0, {1, false, true, true, true, false}},
      {"box past the photo's edge", {corner}, 0, {1, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QualityCheckResp resp{7, true, true, true, true, true};
    const std::string photo = Photo("photo", c.faces);
    EXPECT_EQ(lib_.quality(handle_, photo.c_str(), &resp), c.result);
    EXPECT_EQ(resp.faceCount, c.want.faceCount);
    EXPECT_EQ(resp.quality, c.want.quality);
    EXPECT_EQ(resp.size, c.want.size);
    EXPECT_EQ(resp.degrees, c.want.degrees);
    EXPECT_EQ(resp.mask, c.want.mask);
    EXPECT_EQ(resp.blurness, c.want.blurness);
  }
}

TEST_F(QoralFaceSdkTest, QualityRefusesMissingInputs) {
  Open();
  face_test::LogCapture logs({"CONSOLE", "CV"});
  const std::string face = Photo("face", {SyntheticFace{}});
  QualityCheckResp resp{3, true, true, true, true, true};
  EXPECT_EQ(lib_.quality(nullptr, face.c_str(), &resp), -1);
  EXPECT_EQ(logs.Count("CV", "Handler is null in ImageQualityDetection"), 1);
  EXPECT_EQ(lib_.quality(handle_, nullptr, &resp), -1);
  EXPECT_EQ(lib_.quality(handle_, face.c_str(), nullptr), -1);
  EXPECT_EQ(logs.Count("CV", "Image path or quality check result is null in ImageQualityDetection"),
            2);
  EXPECT_EQ(lib_.quality(handle_, "/no/such.png", &resp), -1);
  EXPECT_EQ(logs.Count("CV", "Failed to open image: /no/such.png"), 1);
  EXPECT_EQ(resp.faceCount, 0u) << "the record is reset before the photo is read";
  EXPECT_FALSE(resp.quality);
}

// A detector network whose outputs are far smaller than their layout makes
// the library throw inside; the functions answer -1 and the next call works
// again.
TEST_F(QoralFaceSdkTest, ExceptionsStayInsideTheLibrary) {
  face_test::ModelWriter broken;
  broken.Input("input");
  for (const char* kind : {"classification", "regression"}) {
    for (const char* stride : {"16", "32", "64"}) {
      broken.MemoryData(std::string(kind) + "_stride_" + stride, 1, 0, 0, {0});
    }
  }
  broken.Save(dir_ / "models/Pexaro_enroll");
  Open();
  face_test::LogCapture logs({"CONSOLE", "CV"});
  const std::string face = Photo("face", {SyntheticFace{}});
  QualityCheckResp resp{5, true, true, true, true, true};
  EXPECT_EQ(lib_.quality(handle_, face.c_str(), &resp), -1);
  EXPECT_EQ(resp.faceCount, 0u);
  EXPECT_FALSE(resp.quality);
  EXPECT_EQ(Template(face), "");
  int standard = 0;
  for (const auto& message : logs.Messages()) {
    standard += message.logger == "CV" &&
                (message.text.rfind("Standard exception in ImageQualityDetection: ", 0) == 0 ||
                 message.text.rfind("Standard exception in FetchFaceFeature: ", 0) == 0);
  }
  EXPECT_EQ(standard, 2);
}

TEST_F(QoralFaceSdkTest, HandlesBeforeAndWithoutInitialisation) {
  face_test::LogCapture logs({"CONSOLE", "CV"});
  void* bare = lib_.new_serializer("");
  ASSERT_NE(bare, nullptr) << "an empty log folder still gives a handle";
  const std::string face = Photo("face", {SyntheticFace{}});
  const std::string out = dir_ / "t.bin";
  EXPECT_EQ(lib_.fetch(bare, face.c_str(), out.c_str()), -1) << "no models yet";
  EXPECT_FALSE(fs::exists(out));
  lib_.drop_serializer(bare);

  lib_.initialize(nullptr, QoralParseArg{"/models", 1280, 720, 0.05});
  EXPECT_EQ(logs.Count("CV", "Handler is null in InitializeSerializer"), 1);
  lib_.drop_serializer(nullptr);
  EXPECT_EQ(logs.Count("CV", "Attempting to delete null handler in DropSerializer"), 1);

  void* unmodelled = lib_.new_serializer(nullptr);
  lib_.initialize(unmodelled, QoralParseArg{"/no/such/models", 1280, 720, 0.05});
  EXPECT_EQ(lib_.fetch(unmodelled, face.c_str(), out.c_str()), -1);
  lib_.drop_serializer(unmodelled);
}

TEST_F(QoralFaceSdkTest, ALogFolderReceivesTheLibrarysLogFiles) {
  // Loggers live as long as the process and keep the folder of the first
  // initialisation; start from none, as a fresh service does.
  spdlog::drop_all();
  const std::string logs = dir_ / "logs";
  Open(logs.c_str());
  int result = 0;
  Template(Photo("empty", {}), &result);
  EXPECT_EQ(result, -1);
  EXPECT_NE(Slurp(logs + "/cv_log_rotate.log").find("Early return due to no face detected"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(logs + "/sys_log_rotate.log"));
}

// The service may call both functions on one handle from several tasks at
// once: each call answers for its own photo, as it does with the handle alone.
TEST_F(QoralFaceSdkTest, CallsOnOneHandleFromSeveralThreadsAnswerForTheirOwnPhoto) {
  Open();
  const std::vector<std::string> photos = {
      Photo("p0", {SyntheticFace{4, 4, face_test::kLargeFace, true, 1}}),
      Photo("p1", {SyntheticFace{6, 5, 160, true, 2}}),
      Photo("p2", {SyntheticFace{3, 7, face_test::kLargeFace, true, 3}}),
  };
  std::vector<std::string> templates;
  std::vector<QualityCheckResp> verdicts;
  for (const std::string& photo : photos) {
    templates.push_back(Template(photo));
    ASSERT_EQ(templates.back().size(), 2048u);
    QualityCheckResp resp;
    std::memset(&resp, 0, sizeof resp);
    ASSERT_EQ(lib_.quality(handle_, photo.c_str(), &resp), 0);
    verdicts.push_back(resp);
  }
  ASSERT_EQ(std::set<std::string>(templates.begin(), templates.end()).size(), photos.size());

  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const size_t which = static_cast<size_t>(t + round) % photos.size();
        if ((t + round) % 4 == 3) {
          QualityCheckResp resp;
          std::memset(&resp, 0, sizeof resp);  // padding too: compared whole below
          const QualityCheckResp& want = verdicts[which];
          const bool same = lib_.quality(handle_, photos[which].c_str(), &resp) == 0 &&
                            std::memcmp(&resp, &want, sizeof resp) == 0;
          wrong += same ? 0 : 1;
          continue;
        }
        const std::string out =
            dir_ / ("thread" + std::to_string(t) + "_" + std::to_string(round) + ".bin");
        const bool same = lib_.fetch(handle_, photos[which].c_str(), out.c_str()) == 0 &&
                          Slurp(out) == templates[which];
        wrong += same ? 0 : 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Settings that would let every face pass the size check, or none, or have
// models looked for in the root folder, are refused whole with a line in the
// log; the handle stays without models, and takes good settings afterwards.
TEST_F(QoralFaceSdkTest, InitialisationRefusesUnusableSettings) {
  face_test::LogCapture logs({"CONSOLE", "CV"});
  const std::string models = dir_ / "models";
  const std::string face = Photo("face", {SyntheticFace{}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string ratio = "Minimum face ratio ";
  const std::string frame = "Frame size ";
  struct Case {
    const char* what;
    QoralParseArg arg;
    std::string message;  // the start of the refusal
  };
  const Case cases[] = {
      {"no model folder", {nullptr, 1280, 720, 0.05}, "No model directory given"},
      {"empty model folder", {"", 1280, 720, 0.05}, "No model directory given"},
      {"ratio not a number", {models.c_str(), 1280, 720, nan}, ratio},
      {"infinite ratio", {models.c_str(), 1280, 720, inf}, ratio},
      {"negative ratio", {models.c_str(), 1280, 720, -1.0}, ratio},
      {"ratio far above one", {models.c_str(), 1280, 720, 1e10}, ratio},
      {"ratio past any int", {models.c_str(), 1280, 720, 1e300}, ratio},
      {"negative frame width", {models.c_str(), -1, 720, 0.05}, frame},
      {"huge frame width", {models.c_str(), std::numeric_limits<int32_t>::max(), 720, 0.05}, frame},
      {"huge frame height", {models.c_str(), 1280, 1 << 20, 0.05}, frame},
  };
  const auto refusals = [&](const std::string& start) {
    int count = 0;
    for (const auto& message : logs.Messages()) {
      count += message.logger == "CV" && message.text.rfind(start, 0) == 0 &&
               message.text.find("InitializeSerializer") != std::string::npos;
    }
    return count;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs.Clear();
    void* handle = lib_.new_serializer(nullptr);
    lib_.initialize(handle, c.arg);
    EXPECT_EQ(refusals(c.message), 1);
    QualityCheckResp resp{};
    EXPECT_EQ(lib_.quality(handle, face.c_str(), &resp), -1) << "no models were loaded";
    lib_.initialize(handle, QoralParseArg{models.c_str(), 1280, 720, 0.05});
    EXPECT_EQ(lib_.quality(handle, face.c_str(), &resp), 0);
    EXPECT_TRUE(resp.size);
    lib_.drop_serializer(handle);
  }

  // The ends of the range are settings like any other.
  struct Edge {
    QoralParseArg arg;
    bool size;
  };
  for (const Edge& e :
       {Edge{{models.c_str(), 0, 0, 0.0}, true}, Edge{{models.c_str(), 0, 0, 1.0}, false},
        Edge{{models.c_str(), 65536, 65536, 0.002}, true}}) {
    SCOPED_TRACE(e.arg.minFace);
    void* handle = lib_.new_serializer(nullptr);
    lib_.initialize(handle, e.arg);
    QualityCheckResp resp{};
    EXPECT_EQ(lib_.quality(handle, face.c_str(), &resp), 0);
    EXPECT_EQ(resp.size, e.size);
    lib_.drop_serializer(handle);
  }
}

// A FIFO where a model file should be is no model: initialisation answers at
// once without it.
TEST_F(QoralFaceSdkTest, AFifoInTheModelFolderIsNoModel) {
  const std::string param = dir_ / "models/Pexaro_extract.param";
  fs::remove(param);
  face_test::Plant(face_test::Planted::kFifo, param, "", "");
  EXPECT_TRUE(face_test::AnswersWithoutWaitingOnFifos([&] { Open(); }, {param}));
  int result = 0;
  EXPECT_EQ(Template(Photo("face", {SyntheticFace{}}), &result), "");
  EXPECT_EQ(result, -1) << "no extractor, no template";
}

// Whatever the creation mask, a template is its owner's alone, and nothing of
// the staged write is left beside it.
TEST_F(QoralFaceSdkTest, TemplatesAreTheOwnersAloneWhateverTheMask) {
  Open();
  const std::string face = Photo("face", {SyntheticFace{}});
  for (const mode_t mask : {mode_t{000}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    const std::string out = dir_ / ("mask" + std::to_string(mask) + ".bin");
    const mode_t previous = ::umask(mask);
    const int result = lib_.fetch(handle_, face.c_str(), out.c_str());
    ::umask(previous);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(PermissionBits(out), 0600u);
  }
  EXPECT_EQ(TemporaryNames(dir_.path()), std::vector<std::string>{});
}

// A link or a FIFO planted at the template's name: the call answers -1 at
// once and writes nothing through it; a device is left as it is. A second
// name of another file is replaced as a name, the other file kept.
TEST_F(QoralFaceSdkTest, ATemplateIsNeverWrittenThroughAPlantedName) {
  using face_test::Planted;
  Open();
  const std::string face = Photo("face", {SyntheticFace{}});
  const std::string content = "the victim's own bytes";
  for (const Planted kind : {Planted::kLink, Planted::kFifo}) {
    SCOPED_TRACE(face_test::PlantedName(kind));
    const std::string path = dir_ / "planted.bin";
    const std::string target = dir_ / "victim";
    fs::remove(path);
    face_test::Plant(kind, path, target, content);
    int result = 0;
    EXPECT_TRUE(face_test::AnswersWithoutWaitingOnFifos(
        [&] { result = lib_.fetch(handle_, face.c_str(), path.c_str()); }, {path}));
    EXPECT_EQ(result, -1);
    face_test::ExpectUntouched(kind, path, target, content);
  }
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(lib_.fetch(handle_, face.c_str(), "/dev/full"), -1);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
  }

  const std::string other = dir_ / "other";
  const std::string second = dir_ / "second.bin";
  std::ofstream(other) << content;
  fs::create_hard_link(other, second);
  EXPECT_EQ(lib_.fetch(handle_, face.c_str(), second.c_str()), 0);
  EXPECT_EQ(Slurp(other), content);
  EXPECT_EQ(Slurp(second).size(), 2048u);
  EXPECT_EQ(TemporaryNames(dir_.path()), std::vector<std::string>{});
}

// A link or a FIFO at a log file's name: the handle comes at once, logging
// goes on without that file, and nothing is written through it.
TEST_F(QoralFaceSdkTest, LogFilesAreNeverWrittenThroughPlantedNames) {
  using face_test::Planted;
  spdlog::drop_all();  // the loggers of a fresh service
  const std::string logs = dir_ / "logs";
  fs::create_directory(logs);
  const std::string link = logs + "/cv_log_rotate.log";
  const std::string fifo = logs + "/sys_log_rotate.log";
  const std::string target = dir_ / "victim";
  const std::string content = "the victim's own bytes";
  face_test::Plant(Planted::kLink, link, target, content);
  face_test::Plant(Planted::kFifo, fifo, "", "");
  EXPECT_TRUE(face_test::AnswersWithoutWaitingOnFifos(
      [&] { handle_ = lib_.new_serializer(logs.c_str()); }, {fifo}));
  ASSERT_NE(handle_, nullptr);
  const std::string models = dir_ / "models";
  lib_.initialize(handle_, QoralParseArg{models.c_str(), 1280, 720, 0.05});
  EXPECT_EQ(Template(Photo("empty", {})), "");
  face_test::ExpectUntouched(Planted::kLink, link, target, content);
  face_test::ExpectUntouched(Planted::kFifo, fifo, "", "");
  spdlog::drop_all();
}

// A path is quoted in the log as it is given: a line break in it must not
// start a line of its own, and a huge one must not fill the log files.
TEST_F(QoralFaceSdkTest, EveryLogLineIsOneLineOfBoundedLength) {
  spdlog::drop_all();
  const std::string logs = dir_ / "logs";
  Open(logs.c_str());
  const std::string forged = "/no/such\n2030-01-01 00:00:00.000 <E>: forged line\r\x1b[2J.png";
  const std::string huge = "/no/" + std::string(20 << 20, 'x') + ".png";
  for (const std::string& photo : {forged, huge}) {
    EXPECT_EQ(lib_.fetch(handle_, photo.c_str(), (dir_ / "t.bin").c_str()), -1);
  }
  const std::string text = Slurp(logs + "/cv_log_rotate.log");
  EXPECT_EQ(text.find("\n2030-01-01"), std::string::npos) << "a forged line";
  EXPECT_EQ(text.find_first_of("\r\x1b"), std::string::npos);
  EXPECT_NE(text.find("/no/such\\n2030-01-01 00:00:00.000 <E>: forged line\\r\\x1b[2J.png"),
            std::string::npos);
  EXPECT_NE(text.find(" more bytes cut]"), std::string::npos);
  size_t longest = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
  EXPECT_GT(longest, 16u * 1024);
  EXPECT_LT(longest, 17u * 1024);
  spdlog::drop_all();
}

// OpenCV reads its own pixel bound (OPENCV_IO_MAX_IMAGE_PIXELS) once, as it
// loads; a program that sets it low, as the service sets it to the photo
// bound, sees a photo above it fail as one the library cannot read, the
// decoder's exception kept inside. Run by the test below, in a process of its
// own with the bound set; disabled in every other run, where it would only skip.
TEST_F(QoralFaceSdkTest, DISABLED_UnderOpenCVsPixelBoundALargerPhotoIsUnreadable) {
  if (std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS") == nullptr) {
    GTEST_SKIP() << "run with OpenCV's pixel bound set";
  }
  Open();
  face_test::LogCapture logs({"CONSOLE", "CV"});
  const std::string face = Photo("face", {SyntheticFace{}});
  QualityCheckResp resp{};
  EXPECT_EQ(lib_.quality(handle_, face.c_str(), &resp), -1);
  int result = 0;
  EXPECT_EQ(Template(face, &result), "");
  EXPECT_EQ(result, -1);
  int refused = 0;
  for (const auto& message : logs.Messages()) {
    refused += message.logger == "CV" && message.text.rfind("Image cannot be decoded: ", 0) == 0;
  }
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(logs.Count("CV", "Failed to open image: " + face), 2);
}

TEST(QoralFaceSdkBoundTest, OpenCVsPixelBoundIsKeptBelowTheLibrary) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  // The test above, alone, in a child with the bound set below the photo's.
  std::vector<std::string> environment = {"OPENCV_IO_MAX_IMAGE_PIXELS=1000"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    if (variable.rfind("GTEST_", 0) != 0 &&
        variable.rfind("OPENCV_IO_MAX_IMAGE_PIXELS=", 0) != 0) {
      environment.push_back(variable);
    }
  }
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string filter =
      "--gtest_filter=QoralFaceSdkTest.DISABLED_UnderOpenCVsPixelBoundALargerPhotoIsUnreadable";
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::string self = fs::read_symlink("/proc/self/exe");
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  face_test::TempDir dir;
  const std::string output = dir / "output";
  posix_spawn_file_actions_t actions;
  ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string printed = Slurp(output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
  EXPECT_NE(printed.find("[  PASSED  ] 1 test."), std::string::npos) << printed;
  EXPECT_EQ(printed.find("SKIPPED"), std::string::npos) << printed;
}

}  // namespace
