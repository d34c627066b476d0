// Engine 1 end to end: the real service with the real in-house library at
// its fixed system paths and synthetic models at the fixed model folder,
// called by the Go standard-library peer; and engine 1 beside engine 2 (the
// scripted stand-in adapter at the adapter's fixed path) in one call. The fixed paths are real
// system paths, so each service runs in a private mount namespace where /usr/lib and /usr/local/lib
// are overlays whose changes live in a tmpfs of the test's own; the machine and tests running
// beside this one see nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "child_process.h"
#include "face_test/build_dir.h"
#include "face_test/hostile_photos.h"
#include "face_test/refused_threads.h"
#include "face_test/synthetic_faces.h"
#include "face_test/temp_dir.h"
#include "image_header/image_header.h"
#include "photo_decoding/decode_limits.h"
#include "process_status.h"

namespace {

namespace fs = std::filesystem;
using face_test::SyntheticFace;
using marlo_test::BuiltProgram;
using marlo_test::ChildProcess;
using nlohmann::json;

const char kUnshare[] = "/usr/bin/unshare";
const char kSystemLibrary[] = "/usr/lib/libqoral_face_sdk.so";
const char kLocalLibrary[] = "/usr/local/lib/libqoral_face_sdk.so";
const char kModelDir[] = "/usr/lib/qoral_face_model";
const char kAdapterPath[] = "/usr/lib/libOrvi_Sample_Serialize.so";

// Sets up the overlays, puts the library ($2) at $1 ("none" for nowhere),
// with the photo decoder program beside it (if it has one) as installed, and
// the models ($3)
// at the model folder, and, when given, the stand-in
// adapter ($7, scripted by the control file $8) at the adapter's path; then
// becomes the service ($5) in the working directory ($4).
const char kNamespaceScript[] = R"(set -e
mount -t tmpfs tmpfs "$6"
for d in /usr/lib /usr/local/lib; do
  n=$(echo "$d" | tr / _)
  mkdir -p "$6/$n/upper" "$6/$n/work"
  mount -t overlay overlay -o "lowerdir=$d,upperdir=$6/$n/upper,workdir=$6/$n/work" "$d"
done
rm -rf /usr/lib/libqoral_face_sdk.so /usr/local/lib/libqoral_face_sdk.so /usr/lib/qoral_face_model
rm -f /usr/lib/qoral_photo_decoder /usr/local/lib/qoral_photo_decoder
if [ "$1" != none ]; then
  cp "$2" "$1"
  decoder="$(dirname "$2")/qoral_photo_decoder"
  if [ -e "$decoder" ]; then cp "$decoder" "$(dirname "$1")/qoral_photo_decoder"; fi
fi
cp -r "$3" /usr/lib/qoral_face_model
if [ "$7" != none ]; then
  cp "$7" /usr/lib/libOrvi_Sample_Serialize.so
  export ORVI_STAND_IN_CONTROL="$8"
fi
cd "$4"
exec "$5"
)";

std::vector<uint8_t> Base64Decode(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> bytes;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    size_t value = kAlphabet.find(c);
    if (value == std::string::npos) continue;  // padding
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>(buffer >> bits));
    }
  }
  return bytes;
}

// What the fixed paths hold on the machine, to prove it is left as found.
std::string SystemState() {
  std::string state;
  for (const char* path : {kSystemLibrary, kLocalLibrary, kModelDir, kAdapterPath}) {
    std::error_code error;
    state += std::string(path) + (fs::exists(path, error) ? " present\n" : " absent\n");
  }
  return state;
}

class InhouseEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FACE_SKIP_WITHOUT_BUILD_DIR();
    if (::geteuid() != 0 || !fs::exists(kUnshare)) GTEST_SKIP() << "needs root and unshare";
    if (!fs::exists(BuiltProgram("marlo_go_peer"))) GTEST_SKIP() << "no Go toolchain";
    system_before_ = SystemState();
    fs::create_directories(dir_.path() / "models");
    fs::create_directories(dir_.path() / "work");
    fs::create_directories(dir_.path() / "overlay");
    face_test::WriteSyntheticFaceModels(dir_ / "models");
  }
  void TearDown() override {
    marlo_.reset();
    if (!system_before_.empty()) {
      EXPECT_EQ(SystemState(), system_before_);
    }
  }

  // Starts the service with the library file at `where` (or nowhere), and
  // the stand-in adapter when `adapter` is not "none".
  void Start(const std::string& where, const fs::path& library,
             const std::string& adapter = "none") {
    marlo_ = std::make_unique<ChildProcess>(
        kUnshare,
        std::vector<std::string>{"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                 kNamespaceScript, "sh", where, library.string(), dir_ / "models",
                                 dir_ / "work", BuiltProgram("marlo"), dir_ / "overlay", adapter,
                                 control()},
        dir_ / "work");
    ASSERT_TRUE(marlo_->WaitForErrorLine("Listening on socket: ")) << marlo_->err();
  }
  void Restart(const std::string& where, const fs::path& library) {
    marlo_.reset();
    fs::remove_all(dir_.path() / "work");
    fs::create_directory(dir_.path() / "work");
    Start(where, library);
  }

  json Peer(const std::string& op, const std::string& photo, const std::string& engines) {
    std::string out, err;
    int status = marlo_test::RunToEnd(
        BuiltProgram("marlo_go_peer"),
        {"-socket", dir_ / "work/face_sdk.sock", "-op", op, "-image", photo, "-sdk", engines}, &out,
        &err);
    EXPECT_EQ(status, 0) << err;
    return status == 0 ? json::parse(out) : json::object();
  }
  std::string Photo(const std::string& name, const std::vector<SyntheticFace>& faces) {
    const std::string path = dir_ / (name + ".png");
    cv::imwrite(path, face_test::SyntheticPhoto(faces));
    return path;
  }
  std::string control() const { return dir_ / "control.json"; }
  void Script(const json& script) {
    const std::string temporary = control() + ".new";
    std::ofstream(temporary) << script.dump();
    fs::rename(temporary, control());
  }
  // The stand-in adapter's calls, by name.
  std::vector<std::string> AdapterCalls() const {
    std::vector<std::string> names;
    std::ifstream file(control() + ".calls");
    for (std::string line; std::getline(file, line);) names.push_back(json::parse(line)["call"]);
    return names;
  }

  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "work"))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path build_ = face_test::BuildDir();
  fs::path library_ = build_ / "lib/libqoral_face_sdk.so";
  fs::path partial_ = build_ / "tests/stand_in/libqoral_face_sdk_stand_in_partial.so";
  face_test::TempDir dir_;
  std::unique_ptr<ChildProcess> marlo_;
  std::string system_before_;
};

TEST_F(InhouseEndToEndTest, TemplatesAndQualityCodesFromTheRealLibrary) {
  Start(kSystemLibrary, library_);
  const std::string face = Photo("face", {SyntheticFace{}});

  for (const std::string engines : {"1", "1,1"}) {
    SCOPED_TRACE(engines);
    json reply = Peer("fetch", face, engines);
    EXPECT_EQ(reply["error"], "");
    ASSERT_EQ(reply["features"].size(), engines == "1" ? 1u : 2u);
    std::vector<uint8_t> first;
    for (const json& feature : reply["features"]) {
      EXPECT_EQ(feature["SDK"], 1);
      std::vector<uint8_t> bytes = Base64Decode(feature["Feature"].get<std::string>());
      ASSERT_EQ(bytes.size(), 2048u);
      std::vector<float> values(512);
      std::memcpy(values.data(), bytes.data(), bytes.size());
      double sum = 0;
      for (float v : values) sum += static_cast<double>(v) * v;
      EXPECT_NEAR(sum, 1.0, 1e-5);
      if (first.empty()) first = bytes;
      EXPECT_EQ(bytes, first);
    }
  }
  EXPECT_EQ(WorkFiles(),
            (std::vector<std::string>{"face.lock", "face_inhouse.log", "face_sdk.sock"}))
      << "no template file is left behind";
  EXPECT_TRUE(fs::exists(dir_.path() / "work/face_inhouse.log/cv_log_rotate.log"));

  EXPECT_EQ(Peer("fetch", Photo("empty", {}), "1")["error"],
            "[inhouse] fetch face feature failed: fetch face feature failed: failed to extract "
            "face feature");

  SyntheticFace sharp;
  SyntheticFace small = sharp, turned = sharp, masked = sharp, flat = sharp;
  small.side = face_test::kSmallFace;
  turned.red = 200;
  masked.mask = true;
  flat.sharp = false;
  const std::string not_run =
      R"({"Code":2,"Message":"image quality detection failed: image quality detection failed"})";
  struct Case {
    const char* what;
    std::vector<SyntheticFace> faces;
    std::string error;
  };
  const Case cases[] = {
      {"fit for enrollment", {sharp}, ""},
      {"no face", {}, not_run},
      {"two faces", {sharp, SyntheticFace{15, 15}}, not_run},
      {"small face", {small}, R"({"Code":5,"Message":"size is not passed"})"},
      {"turned head", {turned}, R"({"Code":6,"Message":"degrees is not passed"})"},
      {"mask", {masked}, R"({"Code":7,"Message":"mask is not passed"})"},
      {"blurred", {flat}, R"({"Code":11,"Message":"blurness is not passed"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Peer("quality", Photo("photo", c.faces), "1")["error"], c.error);
  }
}

TEST_F(InhouseEndToEndTest, TheLibraryIsFoundWhereverItIsInstalled) {
  const std::string face = Photo("face", {SyntheticFace{}});
  const std::string load_failed = "[inhouse] load sdk failed: load library failed: ";
  struct Case {
    const char* where;
    fs::path library;
    std::string error;
  };
  const Case cases[] = {
      {kLocalLibrary, library_, ""},
      {"none", library_,
       load_failed + "failed to find qoral_face_sdk library in any of the expected paths"},
      {kSystemLibrary, partial_,
       load_failed + "failed to load symbols from library: " + kSystemLibrary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Restart(c.where, c.library);
    json reply = Peer("fetch", face, "1");
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_EQ(reply["features"].size(), c.error.empty() ? 1u : 0u);
    EXPECT_EQ(Peer("quality", face, "1")["error"], c.error) << "and the next call tries again";
  }
}

TEST_F(InhouseEndToEndTest, BothEnginesAnswerOneCallInTheOrderAsked) {
  Script({{"template_hex", "00ff7f80"}});
  Start(kSystemLibrary, library_, BuiltProgram("liborvi_stand_in_adapter.so"));
  const std::string face = Photo("face", {SyntheticFace{}});

  json reply = Peer("fetch", face, "2,1");
  EXPECT_EQ(reply["error"], "");
  ASSERT_EQ(reply["features"].size(), 2u);
  EXPECT_EQ(reply["features"][0], json::parse(R"({"Feature":"AP9/gA==","SDK":2})"));
  EXPECT_EQ(reply["features"][1]["SDK"], 1);
  EXPECT_EQ(Base64Decode(reply["features"][1]["Feature"].get<std::string>()).size(), 2048u);
  EXPECT_EQ(Peer("quality", face, "1,2")["error"], "");

  // Engine 1 passes the photo; the verdict is engine 2's.
  Script({{"failed_flags", {"nose"}}});
  EXPECT_EQ(Peer("quality", face, "1,2")["error"], R"({"Code":9,"Message":"nose is not passed"})");

  // Engine 1 fails first, and engine 2 is not asked at all.
  const std::string empty = Photo("empty", {});
  const size_t calls_before = AdapterCalls().size();
  EXPECT_EQ(
      Peer("quality", empty, "1,2")["error"],
      R"({"Code":2,"Message":"image quality detection failed: image quality detection failed"})");
  EXPECT_EQ(Peer("fetch", empty, "1,2")["error"],
            "[inhouse] fetch face feature failed: fetch face feature failed: failed to extract "
            "face feature");
  EXPECT_EQ(AdapterCalls().size(), calls_before);
  EXPECT_EQ(AdapterCalls(),
            (std::vector<std::string>{"NewSerializer", "InitializeSerializer", "FetchFaceFeature",
                                      "ImageQualityDetection", "ImageQualityDetection"}));
  EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"face.lock", "face_inhouse.log", "face_sdk.sock",
                                                   "orvi_sdk"}))
      << "no template file of either engine is left behind";
}

TEST_F(InhouseEndToEndTest, APhotoTooLargeToDecodeIsRefusedUnread) {
  Start(kSystemLibrary, library_);
  const std::string face = Photo("face", {SyntheticFace{}});
  ASSERT_EQ(Peer("fetch", face, "1")["error"], "");  // models loaded, memory as in use
  // A few kilobytes declaring 30000 x 30000 pixels; and a whole one-bit photo
  // of 16384 x 16385 pixels, one row more than a photo may have, which would
  // decode to 805 MB.
  std::string declared("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x75\x30\0\0\x75\x30\x01\0\0\0\0", 29);
  declared += std::string(4, '\0');  // the header's checksum
  declared += std::string("\0\0\x10\0IDAT", 8) + std::string(4096, '\0');
  const std::string small = dir_ / "declared.png";
  std::ofstream(small, std::ios::binary) << declared;
  const std::string whole = dir_ / "whole.png";
  cv::imwrite(whole, cv::Mat::zeros(16385, 16384, CV_8UC1), {cv::IMWRITE_PNG_BILEVEL, 1});
  ASSERT_LT(fs::file_size(whole), 1u << 20);

  const uint64_t peak_before = marlo_test::PeakBytes(marlo_->pid());
  for (const std::string& photo : {small, whole}) {
    SCOPED_TRACE(photo);
    EXPECT_EQ(Peer("fetch", photo, "1")["error"],
              "[inhouse] fetch face feature failed: fetch face feature failed: failed to extract "
              "face feature");
    EXPECT_EQ(
        Peer("quality", photo, "1")["error"],
        R"({"Code":2,"Message":"image quality detection failed: image quality detection failed"})");
  }
  EXPECT_LT(marlo_test::PeakBytes(marlo_->pid()), peak_before + (100u << 20));
  EXPECT_EQ(Peer("fetch", face, "1")["error"], "") << "and the engine goes on";
}

// Another program swaps a photo too large to decode and a small one onto the
// path of a photo while calls run, to have one checked and the other decoded.
// The service reads the photo once into a copy, checks the copy and hands the
// library the copy, which the library reads once in turn: the large photo is
// never decoded, whichever the calls find.
TEST_F(InhouseEndToEndTest, APhotoSwappedDuringCallsIsNeverDecodedUnchecked) {
  Start(kSystemLibrary, library_);
  const std::string face = Photo("face", {SyntheticFace{}});
  ASSERT_EQ(Peer("fetch", face, "1")["error"], "");  // models loaded, memory as in use
  const std::string large = dir_ / "large.png";  // 805 MB decoded
  cv::imwrite(large, cv::Mat::zeros(16385, 16384, CV_8UC1), {cv::IMWRITE_PNG_BILEVEL, 1});
  const std::string path = dir_ / "swapped.png";
  const std::string next = dir_ / "next.png";
  fs::copy_file(face, path);
  const uint64_t peak_before = marlo_test::PeakBytes(marlo_->pid());
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    for (int turn = 0; swapping; ++turn) {
      fs::remove(next);
      fs::create_hard_link(turn % 2 ? face : large, next);
      fs::rename(next, path);
    }
  });
  const std::string refused =
      "[inhouse] fetch face feature failed: fetch face feature failed: failed to extract face "
      "feature";
  int templates = 0, refusals = 0;
  for (int call = 0; call < 100; ++call) {
    const json reply = Peer("fetch", path, "1");
    if (reply["error"] == "") {
      ++templates;
      EXPECT_EQ(reply["features"].size(), 1u);
    } else {
      ++refusals;
      EXPECT_EQ(reply["error"], refused);
    }
  }
  swapping = false;
  swapper.join();
  // Far below the large photo's 805 MB; above what a sanitizer build keeps of
  // the memory the calls freed.
  EXPECT_LT(marlo_test::PeakBytes(marlo_->pid()), peak_before + (400u << 20));
  EXPECT_GT(templates, 0) << "the small photo was found";
  EXPECT_GT(refusals, 0) << "the large photo was found";
}

// Photos whose header declares an ordinary picture while their decoder would
// take up to 3 GB, or the better part of a minute, or leaves memory behind:
// each call is answered within the photo's limits while the service holds no
// more than the photo and its pixels, and an honest call behind it, waiting
// in the engine's queue, is answered within that limit and its own.
TEST_F(InhouseEndToEndTest, HostilePhotosAreAnsweredWithinTheirLimits) {
  // Freed memory the sanitizer holds back would count as held.
  face_test::ScopedEnvironmentSetting options(
      "ASAN_OPTIONS", "quarantine_size_mb=0:detect_stack_use_after_return=0");
  Start(kSystemLibrary, library_);
  const std::string face = Photo("face", {SyntheticFace{}});
  ASSERT_EQ(Peer("fetch", face, "1")["error"], "");  // models loaded, memory as in use
  const auto honest_limit =
      photo_decoding::LimitsFor(*image_header::ReadImageFileSize(face), fs::file_size(face)).time;
  const std::string failed =
      "[inhouse] fetch face feature failed: fetch face feature failed: failed to extract face "
      "feature";
  for (const face_test::HostilePhoto& c : face_test::HostilePhotos()) {
    SCOPED_TRACE(c.name);
    const std::string photo = dir_ / c.name;
    const std::string bytes = c.bytes();
    std::ofstream(photo, std::ios::binary) << bytes;
    const auto limit =
        photo_decoding::LimitsFor(*image_header::ReadImageFileSize(photo), bytes.size()).time;
    marlo_test::ResetPeak(marlo_->pid());
    const uint64_t before = marlo_test::ResidentBytes(marlo_->pid());
    json hostile, honest;
    const auto start = std::chrono::steady_clock::now();
    std::thread hostile_caller([&] { hostile = Peer("fetch", photo, "1"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread honest_caller([&] { honest = Peer("fetch", face, "1"); });
    honest_caller.join();
    const auto honest_took = std::chrono::steady_clock::now() - start;
    hostile_caller.join();
    EXPECT_EQ(hostile["error"], failed);
    EXPECT_EQ(honest["error"], "");
    EXPECT_LT(honest_took, limit + honest_limit);
    EXPECT_EQ(
        Peer("quality", photo, "1")["error"],
        R"({"Code":2,"Message":"image quality detection failed: image quality detection failed"})");
    // The photo's copies (the service's and the library's) and what the
    // calls allocate beside them.
    EXPECT_LT(marlo_test::PeakBytes(marlo_->pid()), before + 2 * bytes.size() + (64u << 20));
  }
}

}  // namespace
