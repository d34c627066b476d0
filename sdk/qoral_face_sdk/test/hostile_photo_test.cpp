// The real library, loaded with dlopen, against photos whose header declares
// an ordinary picture while their decoder would spend far more: each call
// answers within the photo's limits while this process holds no more than
// the photo and its pixels, the next honest call decodes, a decoder's leak on
// every failure stays out of this process, and a library without its decoder
// program says so at set-up and at every photo.
#include "qoral_face_sdk.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "face_test/build_dir.h"
#include "face_test/hostile_photos.h"
#include "face_test/log_capture.h"
#include "face_test/process_figures.h"
#include "face_test/refused_threads.h"
#include "face_test/synthetic_faces.h"
#include "face_test/temp_dir.h"
#include "image_header/image_header.h"
#include "photo_decoding/decode_limits.h"
#include "photo_decoding/photo_decoder.h"

namespace hostile_photo_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The functions of the library file at `path`, bound by name.
struct Exports {
  explicit Exports(const std::string& path)
      : handle(::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
    if (handle == nullptr) return;
    new_serializer = reinterpret_cast<decltype(new_serializer)>(::dlsym(handle, "NewSerializer"));
    drop_serializer = reinterpret_cast<decltype(drop_serializer)>(::dlsym(handle, "DropSerializer"));
    initialize = reinterpret_cast<decltype(initialize)>(::dlsym(handle, "InitializeSerializer"));
    fetch = reinterpret_cast<decltype(fetch)>(::dlsym(handle, "FetchFaceFeature"));
    quality = reinterpret_cast<decltype(quality)>(::dlsym(handle, "ImageQualityDetection"));
  }
  // Never closed, as in the service.
  bool loaded() const {
    return new_serializer && drop_serializer && initialize && fetch && quality;
  }

  void* handle;
  void* (*new_serializer)(const char*) = nullptr;
  void (*drop_serializer)(void*) = nullptr;
  void (*initialize)(void*, QoralParseArg) = nullptr;
  int (*fetch)(void*, const char*, const char*) = nullptr;
  int (*quality)(void*, const char*, QualityCheckResp*) = nullptr;
};

std::string BuiltLibrary() { return (face_test::BuildDir() / "lib/libqoral_face_sdk.so").string(); }

class HostilePhotoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FACE_SKIP_WITHOUT_BUILD_DIR();
    ASSERT_TRUE(library_.loaded()) << ::dlerror();
    fs::create_directory(dir_.path() / "models");
    face_test::WriteSyntheticFaceModels(dir_ / "models");
  }
  void TearDown() override {
    for (auto& [library, handle] : opened_) library->drop_serializer(handle);
  }
  // A handle set up on the synthetic models, dropped after the test.
  void* Open(Exports& library) {
    void* handle = library.new_serializer(nullptr);
    const std::string models = dir_ / "models";
    library.initialize(handle, QoralParseArg{models.c_str(), 1280, 720, 0.05});
    opened_.emplace_back(&library, handle);
    return handle;
  }
  std::string HonestPhoto() {
    const std::string path = dir_ / "honest.png";
    cv::imwrite(path, face_test::SyntheticPhoto({face_test::SyntheticFace{}}));
    return path;
  }

  face_test::TempDir dir_;
  Exports library_{BuiltLibrary()};
  std::vector<std::pair<Exports*, void*>> opened_;
};

TEST_F(HostilePhotoTest, EachIsAnsweredWithinItsLimitsAndTheNextHonestCallDecodes) {
  void* handle = Open(library_);
  const std::string honest = HonestPhoto();
  const std::string out = dir_ / "template.bin";
  ASSERT_EQ(library_.fetch(handle, honest.c_str(), out.c_str()), 0);
  const auto honest_limit =
      photo_decoding::LimitsFor(*image_header::ReadImageFileSize(honest), fs::file_size(honest))
          .time;
  for (const face_test::HostilePhoto& photo : face_test::HostilePhotos()) {
    SCOPED_TRACE(photo.name);
    const std::string path = dir_ / photo.name;
    const std::string bytes = photo.bytes();
    std::ofstream(path, std::ios::binary) << bytes;
    const std::optional<image_header::ImageSize> size = image_header::ReadImageFileSize(path);
    ASSERT_TRUE(size.has_value()) << "a header that declares an ordinary picture";
    const auto limit = photo_decoding::LimitsFor(*size, bytes.size()).time;
    ASSERT_TRUE(face_test::ResetPeakResident());
    const uint64_t before = face_test::StatusBytes(::getpid(), "VmRSS");
    const Clock::time_point start = Clock::now();
    QualityCheckResp resp{};
    EXPECT_EQ(library_.fetch(handle, path.c_str(), out.c_str()), -1);
    EXPECT_EQ(library_.quality(handle, path.c_str(), &resp), -1);
    // The photo's copy and pixels, and what the sanitizer keeps beside them.
    EXPECT_LT(face_test::StatusBytes(::getpid(), "VmHWM"), before + 2 * bytes.size() + (64u << 20));
    // Behind the hostile calls, an honest one: each ends within its limit.
    EXPECT_EQ(library_.fetch(handle, honest.c_str(), out.c_str()), 0);
    EXPECT_LT(Clock::now() - start, 2 * limit + honest_limit);
  }
}

// Each broken Radiance photo used to leave its decoder's file object
// allocated in the process for good; now it stays in a decoding process that
// is ended with it.
TEST_F(HostilePhotoTest, TenThousandBrokenPhotosLeaveTheProcessAsLargeAsItWas) {
  const std::string broken = dir_ / "broken.hdr";
  std::ofstream(broken, std::ios::binary) << face_test::BrokenRadiance();
  // Freed memory the sanitizer holds back would count as held.
  face_test::ScopedEnvironmentSetting no_quarantine("ASAN_OPTIONS", "quarantine_size_mb=0");
  face_test::ExpectInChildProcess([&]() -> std::string {
    // On a few handles at once, as a busy service would call.
    constexpr int kCallers = 4;
    std::vector<void*> handles;
    for (int i = 0; i < kCallers; ++i) handles.push_back(library_.new_serializer(nullptr));
    std::atomic<int> read{0};
    auto calls = [&](int each) {
      std::vector<std::thread> callers;
      for (void* handle : handles) {
        callers.emplace_back([&, handle] {
          const std::string out = dir_ / ("template" + std::to_string(::gettid()));
          for (int i = 0; i < each; ++i)
            read += library_.fetch(handle, broken.c_str(), out.c_str()) != -1;
        });
      }
      for (std::thread& caller : callers) caller.join();
    };
    calls(50);
    const uint64_t before = face_test::StatusBytes(::getpid(), "VmRSS");
    calls(10000 / kCallers);
    const uint64_t after = face_test::StatusBytes(::getpid(), "VmRSS");
    for (void* handle : handles) library_.drop_serializer(handle);
    if (read != 0) return "a broken photo was read";
    // 4.5 KB a photo would be 45 MB.
    if (after > before + (8u << 20)) {
      return "grew from " + std::to_string(before) + " to " + std::to_string(after) + " bytes";
    }
    return "";
  });
}

TEST_F(HostilePhotoTest, ALibraryWithoutItsDecoderSaysSoAtSetUpAndAtEachPhoto) {
  const std::string honest = HonestPhoto();
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> place;
    std::string why;
  };
  const Case cases[] = {
      {"no decoder program", [](const fs::path&) {}, "No such file or directory"},
      {"another program in its place",
       [](const fs::path& program) { fs::copy_file("/bin/true", program); },
       "did not start as one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy of the library in a folder of its own, loaded as another library.
    const fs::path folder = dir_.path() / ("lib_" + std::to_string(&c - cases));
    fs::create_directory(folder);
    fs::copy_file(BuiltLibrary(), folder / "libqoral_face_sdk.so");
    const fs::path program = folder / photo_decoding::PhotoDecoder::kProgramName;
    c.place(program);
    static std::vector<std::unique_ptr<Exports>> copies;  // loaded for good, as in the service
    copies.push_back(std::make_unique<Exports>((folder / "libqoral_face_sdk.so").string()));
    Exports& copy = *copies.back();
    ASSERT_TRUE(copy.loaded()) << ::dlerror();
    face_test::LogCapture logs({"CONSOLE", "CV"});
    void* handle = Open(copy);
    // A line of the CV logger that starts so and names the program and why.
    auto told = [&](const std::string& start) {
      for (const auto& message : logs.Messages()) {
        if (message.logger == "CV" && message.text.rfind(start, 0) == 0 &&
            message.text.find(program.string()) != std::string::npos &&
            message.text.find(c.why) != std::string::npos) {
          return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(told("Photo decoding unavailable, no photo can be read: ")) << "at set-up";
    logs.Clear();
    const std::string out = dir_ / "template.bin";
    EXPECT_EQ(copy.fetch(handle, honest.c_str(), out.c_str()), -1);
    EXPECT_TRUE(told("Image cannot be decoded: " + honest + ": ")) << "at the photo";
  }
}

}  // namespace hostile_photo_test
