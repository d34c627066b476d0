// Engine 1 of the service: the run-time binding of the in-house library and
// the engine object over it, against stand-in libraries built for the tests
// and loaded with dlopen from temporary locations.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "api/face/face_api.h"
#include "awaited_call.h"
#include "face_sdk/face_inhouse_impl/face_inhouse_factory.h"
#include "face_sdk/face_inhouse_impl/face_inhouse_impl.h"
#include "face_sdk/qoral_face_sdk/qoral_face_sdk.h"
#include "face_sdk/sdk/face_sdk_repo.h"
#include "face_test/build_dir.h"
#include "face_test/png_header.h"
#include "face_test/temp_dir.h"
#include "utils/files/files.h"

namespace {

namespace fs = std::filesystem;
using marlo::Error;
using marlo::FaceInhouseImpl;
using marlo::FaceInhouseLocations;

// A null Error means success, so mapping it to "ok" lets one expected string stand for either
// outcome in the case tables below.
std::string Text(const Error& error) { return error ? error->Text() : "ok"; }

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison with the expected text.
std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The variant is the last part of the built file's name: "full" gives
// tests/stand_in/libqoral_face_sdk_stand_in_full.so under the build directory.
fs::path StandInBuild(const std::string& variant) {
  return face_test::BuildDir() / "tests" / "stand_in" /
         ("libqoral_face_sdk_stand_in_" + variant + ".so");
}

// A test hook of the stand-in library that is loaded at `path`.
template <typename Fn>
Fn Hook(const std::string& path, const char* name) {
  // RTLD_NOLOAD finds a library that is already in the process and never loads one, so a hook acts
  // on the very instance the binding uses. The result is null when the library is not loaded, and
  // most callers invoke it at once, so ask for a hook only while the library is bound.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  auto fn = reinterpret_cast<Fn>(::dlsym(library, name));
  ::dlclose(library);  // the binding still holds it
  return fn;
}

// Even a probing dlopen adds a reference. Without the dlclose the library would stay mapped after
// the binding lets go of it, and the later checks that it is gone would fail.
bool IsLoaded(const std::string& path) {
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library != nullptr) ::dlclose(library);
  return library != nullptr;
}

// The binding is state of the whole process, not of an engine object, so the fixture unbinds
// before and after the test body. A library left bound would satisfy the next load request
// whatever path that request named.
class FaceInhouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FACE_SKIP_WITHOUT_BUILD_DIR();
    unload_qoral_face_library();
  }
  // This runs after the engines local to the test body are destroyed and before dir_ goes, so the
  // library is released while its file still exists.
  void TearDown() override { unload_qoral_face_library(); }

  // Places a copy of a stand-in (or any text) at `name` under the temp dir.
  std::string Install(const std::string& name, const std::string& variant) {
    // Each name gets its own copy of the built file. The dynamic loader tells libraries apart by
    // file, so two installed copies count as two libraries, each with its own counters and flags.
    fs::path target = dir_.path() / name;
    fs::create_directories(target.parent_path());
    fs::copy_file(StandInBuild(variant), target, fs::copy_options::overwrite_existing);
    return target.string();
  }
  // The stream is a temporary that is flushed and closed at the end of its statement, so the
  // content is on disk before the path is returned. An existing file of that name is replaced, but
  // a missing parent directory is not created, unlike in Install.
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }
  // The libraries are candidates in order of preference. The models directory is not created by
  // these tests; its path is only compared as text with what the library received.
  FaceInhouseLocations Locations(std::vector<std::string> libraries) const {
    return FaceInhouseLocations{std::move(libraries), dir_ / "models"};
  }

  face_test::TempDir dir_;
};

// Walks the binding through its states: nothing bound, failed loads, bound, and unbound again. The
// load result is 0 for a bound library, -1 for a file that cannot be opened as a library, and -2
// for one that opens but lacks a function.
TEST_F(FaceInhouseTest, BindingTakesOnlyALibraryWithAllFiveFunctions) {
  std::string full = Install("full/libqoral_face_sdk.so", "full");
  std::string partial = Install("partial/libqoral_face_sdk.so", "partial");
  QoralQualityCheckResp resp{};
  QoralParseArg arg{"/models", 1, 1, 0.5};

  EXPECT_EQ(NewSerializer_wrapper("/logs"), nullptr) << "nothing bound yet";
  EXPECT_EQ(FetchFaceFeature_wrapper(nullptr, "a", "b"), -1);
  EXPECT_EQ(ImageQualityDetection_wrapper(nullptr, "a", &resp), -1);
  // These two calls give nothing to compare; what is tested is that they return at all with no
  // library and a null handle.
  InitializeSerializer_wrapper(nullptr, &arg);
  DropSerializer_wrapper(nullptr);

  EXPECT_EQ(load_qoral_face_library((dir_ / "absent.so").c_str()), -1);
  EXPECT_EQ(load_qoral_face_library(WriteFile("text.so", "not a library").c_str()), -1);
  EXPECT_EQ(load_qoral_face_library(partial.c_str()), -2);
  EXPECT_FALSE(IsLoaded(partial)) << "a library missing a function is closed again";
  EXPECT_EQ(NewSerializer_wrapper("/logs"), nullptr) << "and nothing of it stays bound";

  ASSERT_EQ(load_qoral_face_library(full.c_str()), 0);
  // The 0 says that some library is bound, not that the requested one is: the partial library
  // would give -2 by itself, yet here its path is not even opened.
  EXPECT_EQ(load_qoral_face_library(partial.c_str()), 0) << "a loaded library is kept";
  EXPECT_FALSE(IsLoaded(partial));
  void* handle = NewSerializer_wrapper("/logs");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Hook<int (*)()>(full, "StandInLiveHandles")(), 1);
  InitializeSerializer_wrapper(handle, &arg);
  EXPECT_STREQ(Hook<const char* (*)()>(full, "StandInLastInit")(), "/models 1x1 0.5")
      << "the record reaches the library by value, field by field";
  // The handle goes back while the library is still bound, because the code that frees it is
  // unmapped by the unload below.
  DropSerializer_wrapper(handle);
  EXPECT_EQ(Hook<int (*)()>(full, "StandInLiveHandles")(), 0);

  EXPECT_EQ(unload_qoral_face_library(), 0);
  EXPECT_FALSE(IsLoaded(full));
  // Unloading with nothing bound also succeeds, which SetUp and TearDown depend on.
  EXPECT_EQ(unload_qoral_face_library(), 0);
  EXPECT_EQ(NewSerializer_wrapper("/logs"), nullptr);
}

// The choice rests on existence alone. Once the first existing path is picked, a failure to load
// it is final: in "first lacks a function" a complete library waits at the second path, and the
// error still names the first.
TEST_F(FaceInhouseTest, TheFirstLibraryPathThatExistsIsLoaded) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> present;  // name, content
    std::string want;  // "ok" or the error text; {} stands for the first path
  };
  const std::string first = dir_ / "usr/lib/libqoral_face_sdk.so";
  const std::string second = dir_ / "usr/local/lib/libqoral_face_sdk.so";
  const std::string prefix = "load library failed: ";
  const std::vector<Case> cases = {
      {"neither",
       {},
       prefix + "failed to find qoral_face_sdk library in any of the expected paths"},
      {"second only", {{"usr/local/lib/libqoral_face_sdk.so", "full"}}, "ok"},
      {"first only", {{"usr/lib/libqoral_face_sdk.so", "full"}}, "ok"},
      {"first lacks a function",
       {{"usr/lib/libqoral_face_sdk.so", "partial"},
        {"usr/local/lib/libqoral_face_sdk.so", "full"}},
       prefix + "failed to load symbols from library: " + first},
      {"first is no library",
       {{"usr/lib/libqoral_face_sdk.so", "text"}, {"usr/local/lib/libqoral_face_sdk.so", "full"}},
       prefix + "failed to load library: " + first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both resets are needed between cases. A leftover file at the first path would be chosen
    // again, and a library still bound would make the next load return 0, hiding the two cases
    // that expect an error.
    fs::remove_all(dir_.path() / "usr");
    unload_qoral_face_library();
    for (const auto& [name, variant] : c.present) {
      if (variant == "text") {
        // WriteFile needs the directory to exist, while Install makes its own.
        fs::create_directories((dir_.path() / name).parent_path());
        WriteFile(name, "not a library");
      } else {
        Install(name, variant);
      }
    }
    FaceInhouseImpl engine(Locations({first, second}));
    EXPECT_EQ(Text(engine.Initialize("ignored")), c.want);
    if (c.want == "ok") {
      // The cases that expect "ok" place a single file, so the front entry is the one that must
      // have been loaded.
      EXPECT_EQ(engine.library_path(), dir_ / c.present.front().first);
    } else {
      // An engine whose initialisation failed can still be called: both operations answer with
      // code 1 instead of using a null handle.
      EXPECT_EQ(Text(engine.ImageQualityDetection("photo")),
                R"({"Code":1,"Message":"handler is not initialized"})");
      EXPECT_EQ(Text(engine.FetchFaceFeature("photo", dir_ / "out")),
                R"({"Code":1,"Message":"handler is not initialized"})");
    }
  }
}

TEST_F(FaceInhouseTest, InitializeCreatesOneHandleWithTheFixedSettings) {
  std::string library = Install("lib/libqoral_face_sdk.so", "full");
  std::string work_dir;
  ASSERT_EQ(marlo::GetWorkingDirectory(&work_dir), nullptr);

  FaceInhouseImpl engine(Locations({library}));
  ASSERT_EQ(Text(engine.Initialize("")), "ok");
  EXPECT_EQ(engine.log_path(), work_dir + "/face_inhouse.log");
  // Despite the hook's name, the library receives the full path of the log file, not its
  // directory.
  EXPECT_EQ(Hook<const char* (*)()>(library, "StandInLastLogDir")(), engine.log_path());
  EXPECT_EQ(Hook<const char* (*)()>(library, "StandInLastInit")(),
            dir_ / "models" + " 1280x720 0.05");

  // Initialising again replaces the handle instead of leaking the first one.
  ASSERT_EQ(Text(engine.Initialize("")), "ok");
  // A count of 2 here would mean that the first handle was left behind.
  EXPECT_EQ(Hook<int (*)()>(library, "StandInLiveHandles")(), 1);

  // A second engine object shares the loaded library but has its own handle.
  FaceInhouseImpl other(Locations({library}));
  ASSERT_EQ(Text(other.Initialize("")), "ok");
  // The first engine is still in scope, so its handle counts too: one each makes 2.
  EXPECT_EQ(Hook<int (*)()>(library, "StandInLiveHandles")(), 2);

  // The refusal is a switch inside the loaded library and is not turned off again here, so steps
  // that need a new handle have to come before it.
  Hook<void (*)(bool)>(library, "StandInRefuseHandles")(true);
  FaceInhouseImpl refused(Locations({library}));
  // A library that loads but yields no handle is reported under the same "load library failed"
  // prefix as one that does not load.
  EXPECT_EQ(Text(refused.Initialize("")),
            "load library failed: failed to create serializer handler");
  EXPECT_EQ(Text(refused.ImageQualityDetection("photo")),
            R"({"Code":1,"Message":"handler is not initialized"})");
}

TEST_F(FaceInhouseTest, QualityResultsBecomeTheFirstFailingCode) {
  FaceInhouseImpl engine(Locations({Install("lib/libqoral_face_sdk.so", "full")}));
  ASSERT_EQ(Text(engine.Initialize("")), "ok");
  const std::string not_run =
      R"({"Code":2,"Message":"image quality detection failed: image quality detection failed"})";
  struct Case {
    const char* photo;  // rc count quality size degrees mask blurness
    std::string want;
  };
  // The order is return code, face count, size, degrees, mask, blurness, then quality. "-1 2 ..."
  // gives code 2 because the return code comes before the count, and "0 1 0 1 0 0 0" gives 6 for
  // degrees although quality, with the lower code 4, failed too. A count of 0 passes; just counts
  // above one are refused.
  const Case cases[] = {
      {"0 1 1 1 1 1 1", "ok"},
      {"-1 0 0 0 0 0 0", not_run},
      {"-1 2 0 0 0 0 0", not_run},
      {"0 2 1 1 1 1 1", R"({"Code":3,"Message":"face count is greater than one"})"},
      {"0 2 0 0 0 0 0", R"({"Code":3,"Message":"face count is greater than one"})"},
      {"0 1 0 0 0 0 0", R"({"Code":5,"Message":"size is not passed"})"},
      {"0 1 0 1 0 0 0", R"({"Code":6,"Message":"degrees is not passed"})"},
      {"0 1 0 1 1 0 0", R"({"Code":7,"Message":"mask is not passed"})"},
      {"0 1 0 1 1 1 0", R"({"Code":11,"Message":"blurness is not passed"})"},
      {"0 1 0 1 1 1 1", R"({"Code":4,"Message":"quality is not passed"})"},
      {"0 0 1 1 1 1 1", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photo);
    EXPECT_EQ(Text(engine.ImageQualityDetection(WriteFile("photo", c.photo))), c.want);
  }
  // A photo that does not exist gets the same answer as a detection that failed, not a code of its
  // own.
  EXPECT_EQ(Text(engine.ImageQualityDetection(dir_ / "absent.jpg")), not_run);
}

TEST_F(FaceInhouseTest, FetchLeavesTheLibrarysTemplateOrFails) {
  FaceInhouseImpl engine(Locations({Install("lib/libqoral_face_sdk.so", "full")}));
  ASSERT_EQ(Text(engine.Initialize("")), "ok");
  std::string out = dir_ / "template";
  ASSERT_EQ(Text(engine.FetchFaceFeature(WriteFile("photo", "face bytes"), out)), "ok");
  EXPECT_EQ(Slurp(out), "face bytes");
  // The library is handed the service's private copy of the photo, not the
  // photo's own path, and the copy is gone after the call.
  const std::string handed = Hook<const char* (*)()>(
      dir_ / "lib/libqoral_face_sdk.so", "StandInLastImagePath")();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(handed.rfind("/proc/self/fd/", 0), 0u) << handed;
  EXPECT_FALSE(std::ifstream(handed).good());
  // A photo declaring more pixels than any camera takes, or a file larger
  // than a photo file may be, never reaches the library, and fails as one it
  // cannot read.
  const std::string too_large = WriteFile("large.png", face_test::PngHeader(16384, 16385));
  // This header declares a modest 64 x 48, so the pixel count cannot be what refuses the file.
  // Extending it with truncate to one byte over 256 MiB leaves the file's size as the reason.
  const std::string huge = WriteFile("huge.png", face_test::PngHeader(64, 48));
  ASSERT_EQ(::truncate(huge.c_str(), (off_t{1} << 28) + 1), 0);
  for (const std::string& photo :
       {WriteFile("photo", "fail"), dir_ / "absent.jpg", too_large, huge}) {
    EXPECT_EQ(Text(engine.FetchFaceFeature(photo, dir_ / "other")),
              "fetch face feature failed: failed to extract face feature");
    // A failed call must not leave an output file that could be taken for a template.
    EXPECT_FALSE(fs::exists(dir_ / "other"));
  }
}

// A path that names no regular file is refused before the library sees it,
// unopened (a pipe without a writer would hold the call for good), as a photo
// the library cannot read; a client's long path is logged cut short.
TEST_F(FaceInhouseTest, PathsNamingNoRegularFileNeverReachTheLibrary) {
  FaceInhouseImpl engine(Locations({Install("lib/libqoral_face_sdk.so", "full")}));
  ASSERT_EQ(Text(engine.Initialize("")), "ok");
  // One good call first gives the hook a known last path. If a refused path reached the library
  // later, that value would change.
  ASSERT_EQ(Text(engine.FetchFaceFeature(WriteFile("photo", "face bytes"), dir_ / "out")), "ok");
  auto last_image =
      Hook<const char* (*)()>(dir_ / "lib/libqoral_face_sdk.so", "StandInLastImagePath");
  const std::string handed = last_image();
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir_ / "socket";
  // The address was zeroed and one byte is held back, so the name stays terminated. The temporary
  // path has to fit into sun_path, or the socket would be created under a shortened name. Binding
  // alone creates the file; nothing needs to connect.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const std::string& path :
       {dir_ / "pipe", std::string("/dev/zero"), dir_.path().string(), socket_path}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Text(engine.FetchFaceFeature(path, dir_ / "other")),
              "fetch face feature failed: failed to extract face feature");
    EXPECT_EQ(
        Text(engine.ImageQualityDetection(path)),
        R"({"Code":2,"Message":"image quality detection failed: image quality detection failed"})");
  }
  EXPECT_EQ(std::string(last_image()), handed) << "the library saw none of them";
  ::close(listening);

  // 900 << 10 is 921600 bytes, the number the log line must state after the first 256 bytes of the
  // path.
  const std::string long_path(900 << 10, 'p');
  // Capture starts right before the call, so the size limit below measures what this one refusal
  // logs.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Text(engine.FetchFaceFeature(long_path, dir_ / "other")),
            "fetch face feature failed: failed to extract face feature");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("photo not handed to the engine: " + long_path.substr(0, 256) +
                     "... (a path of 921600 bytes): "),
            std::string::npos)
      << log.substr(0, 400);
  EXPECT_LT(log.size(), 1024u);
}

// Folds the call's outcome into one string, "ok" or the error text, with the result left in
// `reply`.
std::string Fetch(marlo::FaceAPI& api, const marlo::FetchFaceFeatureRequest& request,
                  marlo::FetchFeatureReply* reply) {
  return marlo_test::CallAndWait(api, &marlo::FaceAPI::FetchFaceFeature, request, reply);
}

TEST_F(FaceInhouseTest, TheServiceRetriesCreationUntilTheLibraryIsThere) {
  // The factory receives this path while no file is there yet; nothing is loaded until a request
  // needs the engine.
  const std::string library = dir_ / "lib/libqoral_face_sdk.so";
  marlo::FaceSDKRepo repo;
  repo.RegisterFaceSDKFactory(marlo::FaceSDKInhouse,
                              std::make_shared<marlo::FaceInhouseFactory>(Locations({library})));
  fs::create_directory(dir_.path() / "work");
  marlo::FaceAPI api(dir_ / "work", repo);

  // Engine number 1 is asked for twice on purpose: repeated numbers are not merged, so two
  // features are expected below.
  marlo::FetchFaceFeatureRequest request{WriteFile("photo", "face bytes"), {1, 1}, ""};
  marlo::FetchFeatureReply reply;
  EXPECT_EQ(Fetch(api, request, &reply),
            "[inhouse] load sdk failed: load library failed: failed to find qoral_face_sdk "
            "library in any of the expected paths");

  // The same api and repo objects go on being used, so success here shows that the earlier failure
  // was not remembered.
  Install("lib/libqoral_face_sdk.so", "full");
  ASSERT_EQ(Fetch(api, request, &reply), "ok");
  ASSERT_EQ(reply.Feature.size(), 2u);
  for (const auto& feature : reply.Feature) {
    EXPECT_EQ(feature.Feature, "face bytes");
    EXPECT_EQ(feature.SDK, 1);
  }
  EXPECT_TRUE(fs::is_empty(dir_.path() / "work")) << "template files are removed";

  request.ImagePath = WriteFile("photo", "fail");
  // Two layers each add their prefix: the service names the engine and the step, then the engine's
  // own message follows.
  EXPECT_EQ(Fetch(api, request, &reply),
            "[inhouse] fetch face feature failed: fetch face feature failed: failed to extract "
            "face feature");
  // In this photo text the fifth number, degrees, is the one that is 0. The engine's coded error
  // comes through unchanged, without the "[inhouse]" prefix that fetch errors carry.
  marlo::ImageQualityDetectionReply quality;
  EXPECT_EQ(
      marlo_test::CallAndWait(api, &marlo::FaceAPI::ImageQualityDetection,
                              marlo::ImageQualityDetectionRequest{
                                  WriteFile("photo", "0 1 1 1 0 1 1"), {1}, ""},
                              &quality),
      R"({"Code":6,"Message":"degrees is not passed"})");
}

}  // namespace
