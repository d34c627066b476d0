/*
 * Runs the camera manager against fake camera modules that are copied into a temporary folder,
 * each steered by a script text beside it. A test fills the bundle, initializes the manager on
 * that folder, and judges the result by the capturers it can create, the merged camera list and
 * the log lines caught by the sink. The fixture owns the manager, the bundle and the sink, and
 * lets go of the manager before it detaches the sink. Modules have to be in the folder before the
 * manager is initialized; a script may be rewritten later to act as a change of the attached
 * cameras.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "LogMessage.h"
#include "OrviCameraCapturer.h"
#include "OrviCameraManager.h"
#include "OrviSDK/FR_Result.h"
#include "face_test/build_dir.h"
#include "face_test/png_header.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

namespace {

// The text is simply appended to the fake_camera build folder, so a relative piece works too:
// "../fake_cuda/libcuda.so" leads to the neighbouring fake_cuda folder.
std::string FakeCameraBuild(const char* file) {
  return (face_test::BuildDir() / "tests/fake_camera" / file).string();
}

// A bundle folder of fake camera modules, each with its script.
class CameraBundle {
 public:
  // One built library stands for all modules: the copy's file name gives it its role, and the
  // script with the same stem gives it its behaviour. HVCVCamera becomes libHVCVCamera.so beside
  // libHVCVCamera.script. With with_entry false the copy comes from the build without the entry,
  // which the manager must refuse.
  void Add(const std::string& module, const std::string& script, bool with_entry = true) {
    std::filesystem::copy_file(
        FakeCameraBuild(with_entry ? "libfake_camera.so" : "libfake_camera_without_entry.so"),
        dir_ / ("lib" + module + ".so"), std::filesystem::copy_options::overwrite_existing);
    Script(module, script);
  }
  // Called alone, it changes the script of a module that is already in place and leaves the
  // library file untouched.
  void Script(const std::string& module, const std::string& script) {
    orvi_test::WriteText(dir_ / ("lib" + module + ".script"), script);
  }
  std::string Path() const { return dir_.path().string(); }

 private:
  face_test::TempDir dir_;
};

// Holds at most one manager at a time. It is made by the first Initialize call or by the test
// itself, and the helpers below work on manager_, so Capture and ListCameras need it to be set.
class OrviCameraManagerTest : public testing::Test {
 protected:
  // The body runs after the members are built, so the sink is complete when its address is handed
  // over.
  OrviCameraManagerTest() { Logger::LogMessage::SetLogSink(&sink_); }
  // A skip raised in SetUp keeps googletest from running the test body, which would need the built
  // fakes.
  void SetUp() override { FACE_SKIP_WITHOUT_BUILD_DIR(); }
  // The manager goes first, so lines logged during its teardown still find the sink. The sink is
  // then detached before the members are destroyed, or the logger would keep a pointer to a dead
  // object. A null manager is normal here, after a skip or after a test that released it.
  ~OrviCameraManagerTest() override {
    if (manager_ != nullptr) manager_->Release();
    Logger::LogMessage::SetLogSink(nullptr);
  }

  // A second call in the same test reuses the manager, which is how tests reach re-initialization.
  // The code is returned and not asserted, so the caller decides what counts as success.
  int32_t Initialize(uint32_t options = 8) {
    if (manager_ == nullptr) {
      EXPECT_TRUE(OrviCameraManager::CreateInstance(&manager_));
    }
    // Needs a name of its own: the configuration keeps only the c_str() pointer, which must stay
    // valid through the call below.
    const std::string bundle = bundle_.Path();
    const FR_CameraManagerConfig config{40, 0, bundle.c_str(), "/data", "/cache", options, 0};
    return manager_->Initialize(&config);
  }

  // The module and request behind a capturer, or the error code as text.
  std::string Capture(int32_t type, const char* name, int32_t index = 0) {
    // The first value is the size the manager checks: 8 is accepted, while 7 is answered with
    // FR_INCONSISTENT_VERSION.
    const FR_CameraCapturerConfig config{8, type};
    IOrviCameraCapturer* capturer = nullptr;
    // Only a null name selects the overload by index; an empty name still goes by name. For type 3
    // that makes the difference between -11 (null) and -4 (empty).
    const int32_t result = name != nullptr
                               ? manager_->CreateCameraCapturer(name, &config, &capturer)
                               : manager_->CreateCameraCapturer(index, &config, &capturer);
    // A code comes back as text so that one expected string covers both outcomes, "-10" for a
    // refusal or "HVCVCamera 0 4" for a capturer.
    if (result != FR_OK) return std::to_string(result);
    // The fake writes module, type, and index or name here, such as "HVCVCamera 1 3". No length is
    // passed along, so the text and its terminator have to fit.
    char request[256] = {};
    EXPECT_EQ(capturer->GetProperty("FakeCamera::Request", request, nullptr), 0);
    capturer->Release();
    return request;
  }

  // Names (and paths) of the merged list of enumerator type 0.
  std::vector<std::string> ListCameras() {
    const FR_CameraEnumeratorConfig config{8, 0};
    IOrviCameraEnumerator* enumerator = nullptr;
    std::vector<std::string> names;
    // Entries contain an @, so this word cannot be mistaken for a camera, and a refused enumerator
    // shows up as a mismatch in the caller's comparison.
    if (manager_->CreateCameraEnumerator(&config, &enumerator) != FR_OK) return {"error"};
    // The cursor starts before the first entry, so Next has to come before GetCurrent. The first
    // answer other than FR_OK ends the walk.
    while (enumerator->Next() == FR_OK) {
      IOrviCameraInfo* info = nullptr;
      EXPECT_EQ(enumerator->GetCurrent(&info), FR_OK);
      BaseObject::ICharString* name = nullptr;
      BaseObject::ICharString* path = nullptr;
      info->GetString(FR_CAMERA_INFO_DEVICE_NAME, &name);
      info->GetString(FR_CAMERA_INFO_DEVICE_PATH, &path);
      // Builds an entry such as "Acme Webcam@v1". The characters are copied before the two string
      // objects that own them are released.
      names.push_back(std::string(name->GetString()) + "@" + path->GetString());
      name->Release();
      path->Release();
      info->Release();
    }
    enumerator->Release();
    return names;
  }

  // True if a line ends with the text followed by exactly one more character, which is not looked
  // at. "options=8" has 9 characters, so a line of 60 is compared from position 50 on. Whatever
  // stands before the text is ignored, but further words behind it make the line a miss.
  bool Logged(const std::string& text) {
    for (const auto& line : sink_.Texts()) {
      // Keeps the unsigned subtraction below from wrapping around on lines shorter than the text.
      if (line.size() >= text.size() + 1 &&
          line.compare(line.size() - text.size() - 1, text.size(), text) == 0) {
        return true;
      }
    }
    return false;
  }

  // Looser than Logged: the text may stand anywhere in the line, and a line counts once however
  // often it contains the text. Lines of earlier Initialize calls in the same test are included.
  size_t CountLogged(const std::string& text) {
    size_t count = 0;
    for (const auto& line : sink_.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }

  orvi_test::RecordingSink sink_;
  CameraBundle bundle_;
  // An owned reference. A test that releases it must set it back to null, or the destructor
  // releases it a second time.
  IOrviCameraManager* manager_ = nullptr;
};

TEST_F(OrviCameraManagerTest, ValidatesItsConfiguration) {
  // Created directly, because the fixture's Initialize passes a complete configuration and could
  // not show these refusals.
  ASSERT_TRUE(OrviCameraManager::CreateInstance(&manager_));
  EXPECT_EQ(manager_->Initialize(nullptr), FR_INVALID_ARGUMENT);
  const FR_CameraManagerConfig short_config{39, 0, "/b", "/d", "/c", 8, 0};
  EXPECT_EQ(manager_->Initialize(&short_config), FR_INCONSISTENT_VERSION);
  const FR_CameraManagerConfig no_cache{40, 0, "/b", "/d", nullptr, 8, 0};
  EXPECT_EQ(manager_->Initialize(&no_cache), FR_CONFIG_ERROR);
  // The refused configuration is logged as well, with the null cache path printed as nothing: only
  // the one closing character follows the last equals sign.
  EXPECT_TRUE(Logged("appBundlePath=/b,appDataPath=/d,appCachePath="));
  uint8_t on = 1;
  EXPECT_EQ(manager_->SetProperty("FR::CameraSetting::Unknown", &on, nullptr), FR_INVALID_ARGUMENT);
  EXPECT_EQ(manager_->GetProperty("FR::CameraSetting::DisableWMModule", &on, nullptr),
            FR_INVALID_ARGUMENT);
}

TEST_F(OrviCameraManagerTest, LoadsTheFirstBasicModulesAndTheExtraOnes) {
  // Each module lists one camera under its own path, so a request by path tells whether that
  // module's cameras are in the merged list.
  for (const char* module : {"HVCVFFCamera", "HVCVCamera", "HVCVImageCamera", "HVCVCUImageCamera",
                             "HVIRSCamera", "HVHimaxCamera", "HVWMCamera"}) {
    bundle_.Add(module, "camera 0|" + std::string(module) + "|/dev/" + module + "\n");
  }
  ASSERT_EQ(Initialize(8), FR_OK);
  EXPECT_EQ(Capture(1, nullptr), "HVCVCamera 1 0");
  EXPECT_EQ(Capture(2, nullptr), "HVCVImageCamera 2 0");
  EXPECT_TRUE(Logged("options=8"));
  EXPECT_TRUE(Logged("appBundlePath=" + bundle_.Path() + ",appDataPath=/data,appCachePath=/cache"));
  EXPECT_TRUE(Logged("Load basic camera module HVCVCamera complete"));
  EXPECT_TRUE(Logged("Load basic image camera module HVCVImageCamera complete"));
  EXPECT_TRUE(Logged("Load camera module HVIRSCamera complete"));
  EXPECT_TRUE(Logged("Load camera module HVWMCamera complete"));
  // The module is in the bundle, so the missing line means that it was passed over in favour of
  // HVCVCamera.
  EXPECT_FALSE(Logged("Load basic camera module HVCVFFCamera complete"));

  uint8_t on = 1;
  // The property shows its effect at the next Initialize. The log gathers both rounds, so the
  // counts below tell them apart: HVWMCamera reaches 2 because it is loaded again, while
  // HVHimaxCamera and HVIRSCamera stay at 1 because the second round leaves them out.
  ASSERT_EQ(manager_->SetProperty("FR::CameraSetting::3DCameraModule", &on, nullptr), FR_OK);
  ASSERT_EQ(Initialize(8), FR_OK);
  EXPECT_EQ(Capture(0, "/dev/HVWMCamera"), "-10");  // no IR model id: WM cameras are not listed
  EXPECT_EQ(Capture(0, "/dev/HVIRSCamera"), "-10");
  // Cameras of the image module belong to the merged list of type 0 too, and the request goes back
  // to the module that listed the path.
  EXPECT_EQ(Capture(0, "/dev/HVCVImageCamera"), "HVCVImageCamera 0 /dev/HVCVImageCamera");
  EXPECT_EQ(CountLogged("Load camera module HVWMCamera complete"), 2u);
  EXPECT_EQ(CountLogged("Load camera module HVHimaxCamera complete"), 1u);
  EXPECT_EQ(CountLogged("Load camera module HVIRSCamera complete"), 1u);
}

// The probe runs against the tests' stand-in driver, loaded under the driver's name.
TEST_F(OrviCameraManagerTest, CudaProbeChoosesTheGpuModules) {
  void* driver = ::dlopen(FakeCameraBuild("../fake_cuda/libcuda.so").c_str(), RTLD_NOW);
  ASSERT_NE(driver, nullptr) << ::dlerror();
  orvi_test::ScopedEnv capabilities("FAKE_CUDA_CAPABILITIES", std::string("5.0"));
  for (const char* module :
       {"HVCVFFCamera", "HVCVCamera", "HVCVImageCamera", "HVCVCUImageCamera"}) {
    // An empty script lists no cameras. Requests of types 1 and 2 still succeed, since they are
    // not looked up in the merged list.
    bundle_.Add(module, "");
  }
  struct Case {
    const char* version;
    uint32_t options;
    const char* basic;
    const char* image;
  };
  // Neighbouring rows differ in one input. With options 3, going from 11020 to 11030 moves both
  // choices to the other modules; with 11030 kept, options 8 brings the first pair back.
  const Case cases[] = {
      {"11020", 3, "HVCVCamera 1 0", "HVCVImageCamera 2 0"},
      {"11030", 3, "HVCVFFCamera 1 0", "HVCVCUImageCamera 2 0"},
      {"11030", 8, "HVCVCamera 1 0", "HVCVImageCamera 2 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    orvi_test::ScopedEnv version("FAKE_CUDA_VERSION", std::string(c.version));
    // The same manager serves all rows, so each call also has to replace the modules chosen in the
    // row before.
    ASSERT_EQ(Initialize(c.options), FR_OK);
    EXPECT_EQ(Capture(1, nullptr), c.basic);
    EXPECT_EQ(Capture(2, nullptr), c.image);
  }
  ::dlclose(driver);
}

// Three ways to fail: no entry, a create result of -1 and an initialize result of -6. HVCVFFCamera
// and HVCVCUImageCamera are present but do not step in for the refused basic modules, so types 1
// and 2 end up without a module and answer -8. Initialize still gives FR_OK with HVWMCamera left.
TEST_F(OrviCameraManagerTest, RefusedModulesAreSkippedWithAWarning) {
  bundle_.Add("HVCVFFCamera", "");
  bundle_.Add("HVCVCamera", "", false);
  bundle_.Add("HVCVImageCamera", "create -1\n");
  bundle_.Add("HVCVCUImageCamera", "");
  bundle_.Add("HVIRSCamera", "initialize -6\n");
  bundle_.Add("HVWMCamera", "");
  EXPECT_EQ(Initialize(8), FR_OK);
  EXPECT_TRUE(Logged("Failed to load basic camera module HVCVCamera"));
  EXPECT_TRUE(Logged("Failed to load basic image camera module HVCVImageCamera"));
  EXPECT_FALSE(Logged("Load camera module HVIRSCamera complete"));
  EXPECT_EQ(Capture(1, nullptr), "-8");
  EXPECT_EQ(Capture(2, nullptr), "-8");
  EXPECT_EQ(Capture(1, "cam"), "-8");
}

TEST_F(OrviCameraManagerTest, NoModuleKeepsTheEarlierOnes) {
  bundle_.Add("HVCVCamera", "camera 0|Cam|/dev/video0\n");
  ASSERT_EQ(Initialize(), FR_OK);
  // A folder that exists but is empty, so the refusal comes from the lack of modules and not from
  // a bad path.
  CameraBundle empty;
  const std::string path = empty.Path();
  const FR_CameraManagerConfig config{40, 0, path.c_str(), "/d", "/c", 8, 0};
  EXPECT_EQ(manager_->Initialize(&config), FR_NOT_SUPPORT);
  // Type 1 hands index 3 on to the module although only camera 0 is listed. Type 0 on the next
  // line does need the listed camera, which shows that the list survived as well.
  EXPECT_EQ(Capture(1, nullptr, 3), "HVCVCamera 1 3");
  EXPECT_EQ(Capture(0, nullptr, 0), "HVCVCamera 0 0");
}

TEST_F(OrviCameraManagerTest, ModulesLogThroughTheLibrarySink) {
  bundle_.Add("HVCVCamera", "log hello from the module\n");
  ASSERT_EQ(Initialize(), FR_OK);
  bool found = false;
  // Compared as a whole line: the module's text has to arrive with nothing added before or after
  // it.
  for (const auto& line : sink_.Texts()) found |= line == "hello from the module";
  EXPECT_TRUE(found);
}

TEST_F(OrviCameraManagerTest, MergesTheModulesLists) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> scripts;
    std::vector<std::string> expected;
  };
  // Row one: all words of "Acme Depth X1" occur in "Acme Depth X1 RGB", which is dropped; "Acme
  // Webcam" shares just one word and stays. Row two: B is missing in "A C", so counting ends after
  // A and both stay. Row three: Cam2 has the last field, IR9, and replaces its namesake; Cam1 has
  // no id and Other fills only the field before it, so neither WM entry is listed. The expected
  // order counts: a winning entry stands at its own module's place, not at that of the entry it
  // replaces.
  const Case cases[] = {
      {"depth camera removes its RGB twin",
       {{"HVCVCamera", "camera 0|Acme Depth X1 RGB|v0\ncamera 1|Acme Webcam|v1\n"},
        {"HVIRSCamera", "camera 2|Acme Depth X1|d0\n"}},
       {"Acme Webcam@v1", "Acme Depth X1@d0"}},
      {"word counting stops at the first missing word",
       {{"HVCVCamera", "camera 0|A C|v0\n"}, {"HVHimaxCamera", "camera 1|A B C|h0\n"}},
       {"A C@v0", "A B C@h0"}},
      {"WM cameras replace by exact name only with a model id",
       {{"HVCVCamera", "camera 0|Cam1|v0\ncamera 1|Cam2|v1\ncamera 2|Cam3|v2\n"},
        {"HVWMCamera", "camera 3|Cam1|w0\ncamera 4|Cam2|w1||IR9\ncamera 5|Other|w2|3D1\n"}},
       {"Cam1@v0", "Cam3@v2", "Cam2@w1"}},
      {"the later module wins a name",
       {{"HVCVCamera", "camera 0|Same|v0\ncamera 1|Mine|v1\n"},
        {"HVCVImageCamera", "camera 2|Same|i0\n"}},
       {"Mine@v1", "Same@i0"}},
      {"a failing module enumerator adds nothing",
       {{"HVCVCamera", "camera 0|Cam|v0\n"}, {"HVIRSCamera", "enumerator -3\ncamera 1|X Y|d0\n"}},
       {"Cam@v0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that no module of an earlier row can be loaded.
    CameraBundle bundle;
    for (const auto& script : c.scripts) bundle.Add(script.first, script.second);
    IOrviCameraManager* manager = nullptr;
    ASSERT_TRUE(OrviCameraManager::CreateInstance(&manager));
    // ListCameras works on manager_, so the row's manager is lent to the fixture and taken back
    // before its release. If an assertion leaves the test in between, the destructor finds it in
    // manager_ and releases it.
    std::swap(manager, manager_);
    const std::string path = bundle.Path();
    const FR_CameraManagerConfig config{40, 0, path.c_str(), "/d", "/c", 8, 0};
    ASSERT_EQ(manager_->Initialize(&config), FR_OK);
    EXPECT_EQ(ListCameras(), c.expected);
    std::swap(manager, manager_);
    manager->Release();
  }
}

// A module whose enumerator never reports an end is cut off with a warning, and the manager goes
// on with the other modules and with capturer requests.
TEST_F(OrviCameraManagerTest, AnEndlessCameraListIsCutWithAWarning) {
  bundle_.Add("HVCVCamera", "camera 0|Cam|v0\nendless_enumerator\n");
  bundle_.Add("HVIRSCamera", "camera 9|Depth Cam|d0\n");
  ASSERT_EQ(Initialize(), FR_OK);
  const std::vector<std::string> cameras = ListCameras();
  // 256 entries of the endless module plus the single one of HVIRSCamera.
  ASSERT_EQ(cameras.size(), 257u);
  // The repeats all stay, so the rule that a later module wins a name does not fold equal names
  // inside one module's list.
  EXPECT_EQ(std::count(cameras.begin(), cameras.end(), "Cam@v0"), 256);
  EXPECT_EQ(cameras.back(), "Depth Cam@d0");
  EXPECT_TRUE(Logged("Camera module HVCVCamera lists more than 256 cameras; the rest are left out"));
  EXPECT_EQ(Capture(0, nullptr, 9), "HVIRSCamera 0 9");
}

// The cursor starts before the first camera, and a Next that finds nothing leaves it where it was:
// after First and Last the third call answers FR_NOT_FOUND, yet GetCurrent still gives the camera
// with id 1.
TEST_F(OrviCameraManagerTest, EnumeratorCursor) {
  bundle_.Add("HVCVCamera", "camera 0|First|v0\ncamera 1|Last|v1\n");
  ASSERT_EQ(Initialize(), FR_OK);
  const FR_CameraEnumeratorConfig config{8, 0};
  EXPECT_EQ(manager_->CreateCameraEnumerator(&config, nullptr), FR_INVALID_ARGUMENT);
  const FR_CameraEnumeratorConfig short_config{7, 0};
  IOrviCameraEnumerator* enumerator = nullptr;
  EXPECT_EQ(manager_->CreateCameraEnumerator(&short_config, &enumerator), FR_INCONSISTENT_VERSION);
  ASSERT_EQ(manager_->CreateCameraEnumerator(&config, &enumerator), FR_OK);
  IOrviCameraInfo* info = nullptr;
  EXPECT_EQ(enumerator->GetCurrent(&info), FR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(enumerator->GetCurrent(nullptr), FR_INVALID_ARGUMENT);
  EXPECT_EQ(enumerator->Next(), FR_OK);
  EXPECT_EQ(enumerator->Next(), FR_OK);
  EXPECT_EQ(enumerator->Next(), FR_NOT_FOUND);
  ASSERT_EQ(enumerator->GetCurrent(&info), FR_OK);
  int32_t id = -1;
  EXPECT_EQ(info->GetInteger(FR_CAMERA_INFO_DEVICE_ID, &id), 0);
  EXPECT_EQ(id, 1);
  info->Release();
  enumerator->Release();
}

TEST_F(OrviCameraManagerTest, CapturersByTypeIndexAndName) {
  bundle_.Add("HVCVCamera", "camera 4|Cam|/dev/video4\n");
  bundle_.Add("HVCVImageCamera", "image_stream\n");
  ASSERT_EQ(Initialize(), FR_OK);
  struct Case {
    int32_t type;
    const char* name;
    int32_t index;
    std::string expected;
  };
  // Type 0 is looked up in the merged list, by index or path, and gives -10 when nothing matches.
  // Types 1 and 2 pass index or name to their module unchecked, even an empty name. Type 3 works
  // by name only: an index gives -11 and an empty name -4. Type 7 is refused with -11 either way.
  const Case cases[] = {
      {0, nullptr, 4, "HVCVCamera 0 4"},
      {0, "/dev/video4", 0, "HVCVCamera 0 /dev/video4"},
      {0, nullptr, 5, "-10"},
      {0, "/dev/video5", 0, "-10"},
      {1, nullptr, 9, "HVCVCamera 1 9"},
      {1, "any", 0, "HVCVCamera 1 any"},
      {2, nullptr, 2, "HVCVImageCamera 2 2"},
      {2, "", 0, "HVCVImageCamera 2 "},
      {3, nullptr, 0, "-11"},
      {3, "front", 0, "HVCVCamera 3 front"},
      {3, "", 0, "-4"},
      {7, nullptr, 0, "-11"},
      {7, "x", 0, "-11"},
  };
  for (const Case& c : cases) {
    // A null name cannot be appended to a string, so # marks the requests by index.
    SCOPED_TRACE(std::to_string(c.type) + (c.name != nullptr ? c.name : "#"));
    EXPECT_EQ(Capture(c.type, c.name, c.index), c.expected);
  }
  const FR_CameraCapturerConfig short_config{7, 1};
  IOrviCameraCapturer* capturer = nullptr;
  EXPECT_EQ(manager_->CreateCameraCapturer(0, &short_config, &capturer), FR_INCONSISTENT_VERSION);
  EXPECT_EQ(manager_->CreateCameraCapturer(0, nullptr, &capturer), FR_INVALID_ARGUMENT);
}

TEST_F(OrviCameraManagerTest, ImageStreamOnlyWhereTheModuleHasOne) {
  bundle_.Add("HVCVCamera", "");
  bundle_.Add("HVCVImageCamera", "image_stream\n");
  ASSERT_EQ(Initialize(), FR_OK);
  const FR_CameraCapturerConfig camera{8, 1};
  const FR_CameraCapturerConfig images{8, 2};
  IOrviCameraCapturer* plain = nullptr;
  IOrviCameraCapturer* fed = nullptr;
  ASSERT_EQ(manager_->CreateCameraCapturer(0, &camera, &plain), FR_OK);
  ASSERT_EQ(manager_->CreateCameraCapturer(0, &images, &fed), FR_OK);
  void* stream = nullptr;
  EXPECT_FALSE(plain->QueryInterface(2, &stream));
  face_test::TempDir photos;
  const std::string photo = photos / "photo.png";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // AddImage opens it.
  std::ofstream(photo, std::ios::binary) << face_test::PngHeader(640, 480);
  int64_t id = 0;
  // QueryInterface has just refused the stream, so the cast through the concrete class is the way
  // to reach AddImage and see that the call itself answers FR_NOT_INIT too.
  EXPECT_EQ(static_cast<IOrviImageStream*>(static_cast<OrviCameraCapturer*>(plain))
                ->AddImage(photo.c_str(), &id),
            FR_NOT_INIT);
  ASSERT_TRUE(fed->QueryInterface(2, &stream));
  auto* fed_images = static_cast<IOrviImageStream*>(stream);
  EXPECT_EQ(fed_images->AddImage(photo.c_str(), &id), FR_OK);
  EXPECT_EQ(id, 42);
  // The module is handed a private copy of the photo, which keeps the bytes
  // that were checked when another file takes the photo's name.
  char handed[256] = {};
  ASSERT_EQ(fed->GetProperty("FakeCamera::LastImagePath", handed, nullptr), FR_OK);
  EXPECT_NE(std::string(handed), photo);
  // Written under another name and then renamed over the photo, so the photo's name leads to other
  // bytes in one step while the handed copy must still hold the 640 by 480 header.
  std::ofstream(photos / "huge.png", std::ios::binary) << face_test::PngHeader(30000, 30000);
  std::filesystem::rename(photos / "huge.png", photo);
  std::ifstream copy(handed, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), face_test::PngHeader(640, 480));
  // A photo declaring more pixels than any camera takes never reaches the
  // module, nor does a path that names no photo file; one of a camera's size
  // does.
  struct Photo {
    uint32_t width, height;
    int32_t result;
  };
  // 16384 by 16385 is 268,451,840 pixels, one row more than 16384 squared, and is refused; 16320
  // by 12240 is 199,756,800 and passes.
  for (const Photo& size : {Photo{16384, 16385, FR_INVALID_ARGUMENT}, Photo{16320, 12240, FR_OK}}) {
    const std::string path = photos / ("photo_" + std::to_string(size.width) + ".png");
    std::ofstream(path, std::ios::binary) << face_test::PngHeader(size.width, size.height);
    // Cleared each round, or the 42 of an earlier success would hide an id that was not written.
    id = 0;
    EXPECT_EQ(fed_images->AddImage(path.c_str(), &id), size.result);
    EXPECT_EQ(id, size.result == FR_OK ? 42 : 0);
  }
  // A file that does not exist and a folder: both are refused, and the id stays untouched.
  for (const std::string& path : {photos / "absent.jpg", photos.path().string()}) {
    id = 0;
    EXPECT_EQ(fed_images->AddImage(path.c_str(), &id), FR_INVALID_ARGUMENT) << path;
    EXPECT_EQ(id, 0);
  }
  // QueryInterface handed out a reference of its own, which is given back apart from the
  // capturer's.
  fed_images->Release();
  plain->Release();
  fed->Release();
}

// Capturers and enumerators keep their module loaded; the sanitizer build checks each order.
TEST_F(OrviCameraManagerTest, ObjectsOutliveTheManagerInEitherOrder) {
  bundle_.Add("HVCVCamera", "camera 0|Cam|/dev/video0\n");
  // Four rounds pair two ways of ending the manager with two release orders: even rounds call
  // Finalize and odd ones release the manager; rounds 0 and 1 release the capturer first, 2 and 3
  // the enumerator.
  for (int order = 0; order < 4; ++order) {
    SCOPED_TRACE(order);
    // After an even round this initializes the finalized manager again; after an odd one it
    // creates a new manager, because manager_ was set to null.
    ASSERT_EQ(Initialize(), FR_OK);
    const FR_CameraCapturerConfig camera{8, 0};
    const FR_CameraEnumeratorConfig list{8, 0};
    IOrviCameraCapturer* capturer = nullptr;
    IOrviCameraEnumerator* enumerator = nullptr;
    ASSERT_EQ(manager_->CreateCameraCapturer(0, &camera, &capturer), FR_OK);
    ASSERT_EQ(manager_->CreateCameraEnumerator(&list, &enumerator), FR_OK);
    if (order % 2 == 0) {
      EXPECT_EQ(manager_->Finalize(), FR_OK);
    } else {
      manager_->Release();
      manager_ = nullptr;
    }
    if (order < 2) {
      EXPECT_EQ(capturer->Stop(), 0);
      capturer->Release();
      // With the manager finalized or gone and the capturer released, the enumerator alone must
      // still be able to walk its cameras again.
      enumerator->Reset();
      EXPECT_EQ(enumerator->Next(), FR_OK);
      enumerator->Release();
    } else {
      enumerator->Release();
      EXPECT_EQ(capturer->Start(nullptr, nullptr), 0);
      capturer->Release();
    }
  }
}

TEST_F(OrviCameraManagerTest, NewCamerasAppearAfterAResetOrAnotherInitialize) {
  bundle_.Add("HVCVCamera", "camera 0|Cam|/dev/video0\n");
  ASSERT_EQ(Initialize(), FR_OK);
  EXPECT_EQ(Capture(0, nullptr, 0), "HVCVCamera 0 0");
  // Rewriting the script acts as attaching a second camera while the manager is running.
  bundle_.Script("HVCVCamera", "camera 0|Cam|/dev/video0\ncamera 1|New|/dev/video1\n");
  // The merged list was built before the change, and a request by index does not refresh it.
  EXPECT_EQ(Capture(0, nullptr, 1), "-10");
  ASSERT_EQ(ListCameras().size(), 2u);  // an adapter's reset rebuilds the shared list
  EXPECT_EQ(Capture(0, nullptr, 1), "HVCVCamera 0 1");
  bundle_.Script("HVCVCamera", "camera 2|Other|/dev/video2\n");
  ASSERT_EQ(Initialize(), FR_OK);
  // Initialize has dropped the old list: camera 1 is gone and camera 2 is found without a call of
  // ListCameras in between.
  EXPECT_EQ(Capture(0, nullptr, 1), "-10");
  EXPECT_EQ(Capture(0, nullptr, 2), "HVCVCamera 0 2");
}

}  // namespace
