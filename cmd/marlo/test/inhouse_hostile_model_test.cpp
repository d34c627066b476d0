// Engine 1 through the real service with model files that do not fit the
// library: the call answers its failure chain, and the service goes on
// answering. As in the end-to-end test of engine 1, the library and the models
// sit at their fixed system paths inside a private mount namespace whose
// /usr/lib and /usr/local/lib are overlays over a tmpfs of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "child_process.h"
#include "face_test/build_dir.h"
#include "face_test/model_writer.h"
#include "face_test/synthetic_faces.h"
#include "face_test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using marlo_test::BuiltProgram;
using marlo_test::ChildProcess;
using nlohmann::json;

const char kHostileModelUnshare[] = "/usr/bin/unshare";

// Overlays /usr/lib and /usr/local/lib on a tmpfs at $4, puts the library $1
// at the system path with its photo decoder program beside it, and the models
// $2 at the model folder, then becomes the service $5 in the working
// directory $3.
const char kHostileModelNamespaceScript[] = R"(set -e
mount -t tmpfs tmpfs "$4"
for d in /usr/lib /usr/local/lib; do
  n=$(echo "$d" | tr / _)
  mkdir -p "$4/$n/upper" "$4/$n/work"
  mount -t overlay overlay -o "lowerdir=$d,upperdir=$4/$n/upper,workdir=$4/$n/work" "$d"
done
rm -rf /usr/lib/libqoral_face_sdk.so /usr/local/lib/libqoral_face_sdk.so /usr/lib/qoral_face_model
cp "$1" /usr/lib/libqoral_face_sdk.so
cp "$(dirname "$1")/qoral_photo_decoder" /usr/lib/qoral_photo_decoder
cp -r "$2" /usr/lib/qoral_face_model
cd "$3"
exec "$5"
)";

class InhouseHostileModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FACE_SKIP_WITHOUT_BUILD_DIR();
    if (::geteuid() != 0 || !fs::exists(kHostileModelUnshare)) {
      GTEST_SKIP() << "needs root and unshare";
    }
    if (!fs::exists(BuiltProgram("marlo_go_peer"))) GTEST_SKIP() << "no Go toolchain";
    for (const char* folder : {"models", "work", "overlay"}) {
      fs::create_directories(dir_.path() / folder);
    }
  }

  void Start() {
    marlo_ = std::make_unique<ChildProcess>(
        kHostileModelUnshare,
        std::vector<std::string>{"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                 kHostileModelNamespaceScript, "sh", library_.string(),
                                 dir_ / "models", dir_ / "work", dir_ / "overlay",
                                 BuiltProgram("marlo")},
        dir_ / "work");
    ASSERT_TRUE(marlo_->WaitForErrorLine("Listening on socket: ")) << marlo_->err();
  }

  json Peer(const std::string& op) {
    const std::string photo = dir_ / "face.png";
    cv::imwrite(photo, face_test::SyntheticPhoto({face_test::SyntheticFace{}}));
    std::string out, err;
    const int status = marlo_test::RunToEnd(
        BuiltProgram("marlo_go_peer"),
        {"-socket", dir_ / "work/face_sdk.sock", "-op", op, "-image", photo, "-sdk", "1"}, &out,
        &err);
    EXPECT_EQ(status, 0) << err;
    return status == 0 ? json::parse(out) : json::object();
  }

  // The unshare process becomes the service through exec, so its id is the
  // service's own.
  bool ServiceRunning() const { return ::kill(marlo_->pid(), 0) == 0; }

  fs::path library_ = face_test::BuildDir() / "lib/libqoral_face_sdk.so";
  face_test::TempDir dir_;
  std::unique_ptr<ChildProcess> marlo_;
};

// Every call answers its failure chain and the service stays up; before,
// a network fed under a name it does not have brought the process down.
TEST_F(InhouseHostileModelTest, ModelsThatDoNotFitFailTheCallAndTheServiceGoesOn) {
  const struct {
    const char* what;
    const char* model;  // the file replaced
    const char* input;
    int outputs;
  } cases[] = {
      {"detector input blob named data instead of input", "Pexaro_enroll", "data", 0},
      {"extractor input blob named data instead of input", "Pexaro_extract", "data", 512},
      {"extractor with 16 feature values instead of 512", "Pexaro_extract", "input", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    face_test::WriteSyntheticFaceModels(dir_ / "models");
    const std::string base = dir_ / (std::string("models/") + c.model);
    if (c.outputs == 0) {
      // The synthetic detector itself, its input blob renamed.
      std::ifstream in(base + ".param");
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::ofstream(base + ".param")
          << std::regex_replace(text, std::regex("\\binput\\b"), c.input);
    } else {
      face_test::ModelWriter()
          .Input(c.input)
          .GlobalPooling(c.input, "colour", true)
          .InnerProduct("colour", "embedding", c.outputs,
                        std::vector<float>(static_cast<size_t>(c.outputs) * 3, 0.01f),
                        std::vector<float>(static_cast<size_t>(c.outputs), 0.1f))
          .Save(base);
    }
    Start();
    for (int call = 0; call < 2; ++call) {
      const json reply = Peer("fetch");
      const std::string error = reply.value("error", "");
      // The library loads its models on the call, so the call answers the
      // failure of its own chain.
      EXPECT_EQ(error.rfind("[inhouse] fetch face feature failed: ", 0), 0u) << error;
      EXPECT_TRUE(reply.value("features", json::array()).empty());
      ASSERT_TRUE(ServiceRunning()) << marlo_->err();
    }
    Peer("quality");
    ASSERT_TRUE(ServiceRunning()) << marlo_->err();
    marlo_.reset();
    fs::remove_all(dir_.path() / "work");
    fs::create_directory(dir_.path() / "work");
  }
}

}  // namespace
