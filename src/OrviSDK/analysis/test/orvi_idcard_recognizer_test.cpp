#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "OrviIDCardRecognizer.h"
#include "OrviIDCardScanResult.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "face_test/become_user.h"
#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "hv_utility/file/fd_file.h"
#include "face_test/fake_2das_plugin.h"
#include "face_test/temp_dir.h"
#include "fake_idcard/fake_idcard_script.h"
#include "orvi_test_util.h"

namespace {

using BaseObject::scoped_refptr;

// The client's face recognizer: answers from its fields and records what it is asked.
class IdCardFakeFaceRecognizer : public BaseObject::RefCountedObject<IOrviRecognizer> {
 public:
  // The fields below are the answers a test may change before calling Detect. By default one face
  // is found, its rectangle is marked valid by 0x2 in validFlags, and the calls succeed. The
  // recorded options and images grow with each extraction, so a test that counts them uses a fresh
  // object.
  int32_t extractResult = 0;
  uint32_t faces = 1;
  int32_t infoResult = 0;
  FR_FaceInfo info{sizeof(FR_FaceInfo), 0.9f, 0x2, 10, 12, 40, 50, 0};
  int32_t featureResult = 0;
  std::vector<uint32_t> options;
  std::vector<FR_Image> images;
  int featureCalls = 0;

  // The image record is copied, but its data pointer still refers to the caller's pixels. After
  // Detect has returned, tests therefore read the size and format from the copy, not the pixels.
  int32_t ExtractFace(const FR_ExtractConfig* config, const FR_Image* image, uint32_t count,
                      uint32_t* faceCounts) override {
    options.push_back(config->extractOptions);
    EXPECT_EQ(8u, config->size);
    EXPECT_EQ(1u, count);
    images.push_back(*image);
    *faceCounts = faces;
    return extractResult;
  }
  // The caller has to fill in the size before asking, here 24 bytes; the assignment then
  // overwrites the whole record, size included, even when infoResult reports a failure.
  int32_t GetFaceInfo(uint32_t, uint32_t, FR_FaceInfo* out) override {
    EXPECT_EQ(24u, out->size);
    *out = info;
    return infoResult;
  }
  int32_t GetFaceFeature(uint32_t, uint32_t, FR_FaceFeature* feature) override {
    ++featureCalls;
    feature->featureSize = 7;
    return featureResult;
  }
  // The card recognizer never calls these.
  int32_t Initialize(const FR_RecognizerConfig*) override { return -3; }
  int32_t Finalize() override { return -3; }
  int32_t GetFeatureScheme(FR_FaceFeatureScheme*) override { return -3; }
  int32_t SetProperty(const char*, void*, void*) override { return -3; }
  int32_t GetProperty(const char*, void*, void*) override { return -3; }
  int32_t GetExtractionOption(int32_t, uint32_t*) override { return -3; }
  int32_t SetExtractionOption(int32_t, uint32_t) override { return -3; }
  int32_t GetFaceLandmark(uint32_t, uint32_t, FR_FaceLandmark*) override { return -3; }
  int32_t GetFaceAttribute(uint32_t, uint32_t, FR_FaceAttribute*) override { return -3; }
  int32_t CompareFaceFeature(const FR_FaceFeature*, const FR_FaceFeature*, float*) override {
    return -3;
  }
};

// The order matters: the position of a name here is the index into handles_ and scripts_, and the
// accessors of the fixture rely on it. Position 0 is the frame detector, 1 the forgery plug-in, 2
// the back engine and 3 the OCR engine.
const char* const kIdCardFiles[] = {"libHVFDetector.so", "libHVIDForgeryDetector2.so",
                                    "libbrinta.so", "libvarnel.so"};

// The card drawn into the test pictures: left half red, right half blue, within 400 x 300.
constexpr int kCardLeft = 50, kCardTop = 40, kCardRight = 290, kCardBottom = 190;

// The right and bottom bounds are exclusive while cv::rectangle fills up to and including its
// second point, hence the -1. With middle = (50 + 290) / 2 = 170, red covers columns 50 to 169 and
// blue 170 to 289, so the card is 240 x 150 pixels. Channels are in BGRA order, which makes (0, 0,
// 200) red.
cv::Mat IdCardPicture() {
  cv::Mat picture(300, 400, CV_8UC4, cv::Scalar(5, 5, 5, 255));
  const int middle = (kCardLeft + kCardRight) / 2;
  cv::rectangle(picture, cv::Point(kCardLeft, kCardTop), cv::Point(middle - 1, kCardBottom - 1),
                cv::Scalar(0, 0, 200, 255), cv::FILLED);
  cv::rectangle(picture, cv::Point(middle, kCardTop), cv::Point(kCardRight - 1, kCardBottom - 1),
                cv::Scalar(200, 0, 0, 255), cv::FILLED);
  return picture;
}

// Borrows the pixels of the matrix, which must therefore outlive the record. The format numbers
// used in these tests are 1 for BGRA, 2 for RGBA, 3 for BGR and 4 for RGB. The format is not
// compared with the channel count, which lets a test describe an image wrongly on purpose.
FR_Image IdCardDescribe(const cv::Mat& image, uint32_t format) {
  FR_Image record{};
  record.size = sizeof(FR_Image);
  record.data = image.data;
  record.width = static_cast<uint32_t>(image.cols);
  record.height = static_cast<uint32_t>(image.rows);
  record.stride = static_cast<uint32_t>(image.step[0]);
  record.channels = static_cast<uint32_t>(image.channels());
  record.pixelFormat = format;
  return record;
}

// Coordinates are stored as signed 16-bit values, so corners left of or above the image can be
// expressed, as the tolerance tests need.
OVD_LineInfo IdCardCorner(int x, int y) {
  OVD_LineInfo corner{};
  corner.size = sizeof(OVD_LineInfo);
  corner.x = static_cast<int16_t>(x);
  corner.y = static_cast<int16_t>(y);
  return corner;
}

class IdCardTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    bundle_ = face_test::FakePluginBundle("idcard_bundle");
    for (int i = 0; i < 4; ++i) {
      // Opening a file that is already loaded yields the same loaded object, so the script found
      // here is the one the recognizer's own calls will use. Holding the handle also keeps the
      // records readable after the recognizer has closed its own.
      handles_[i] = ::dlopen((bundle_ + "/" + kIdCardFiles[i]).c_str(), RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(nullptr, handles_[i]) << ::dlerror();
      // The four libraries export this function under the same name. Looking it up through each
      // handle, with the libraries opened RTLD_LOCAL, gives the script that belongs to that
      // library.
      auto scriptOf =
          reinterpret_cast<fake_idcard::Script* (*)()>(::dlsym(handles_[i], "FakeIdCardScriptOf"));
      ASSERT_NE(nullptr, scriptOf);
      scripts_[i] = scriptOf();
    }
    // Has to follow the loop, since it writes through every entry of scripts_. The two folders
    // named next are not created here; a test below relies on the cache folder staying empty until
    // dumps are switched on.
    ResetScripts();
    data_ = dir_ / "data";
    cache_ = dir_ / "cache";
  }
  void TearDownWithBuildTree() override {
    // A handle is still null when set-up stopped early at one of its assertions, so those entries
    // are skipped.
    for (void* handle : handles_) {
      if (handle != nullptr) ::dlclose(handle);
    }
  }

  // Every fake answers as by default; the frame detector finds the drawn card.
  void ResetScripts() {
    // Clearing comes first because it would wipe the corners. They run clockwise from the top left
    // and use the exclusive right and bottom bounds, so the differences give the card size
    // directly: 290 - 50 = 240 and 190 - 40 = 150.
    for (fake_idcard::Script* script : scripts_) script->Clear();
    frame().corners[0] = IdCardCorner(kCardLeft, kCardTop);
    frame().corners[1] = IdCardCorner(kCardRight, kCardTop);
    frame().corners[2] = IdCardCorner(kCardRight, kCardBottom);
    frame().corners[3] = IdCardCorner(kCardLeft, kCardBottom);
  }

  // These accessors pick the part of a script that its library uses; the index has to match the
  // order of kIdCardFiles.
  fake_idcard::FrameScript& frame() { return scripts_[0]->frame; }
  fake_idcard::PluginScript& plugin() { return scripts_[1]->plugin; }
  fake_idcard::BackScript& back() { return scripts_[2]->back; }
  fake_idcard::OcrScript& ocr() { return scripts_[3]->ocr; }

  // The record points into the strings of the fixture, which must stay unchanged while it is in
  // use. The plug-in flags 0x2 and option 9 are values that a later test looks for on the
  // plug-in's side.
  FR_IDCardRecognizerConfig Config(const char* model, uint32_t flags) {
    FR_IDCardRecognizerConfig config{};
    config.size = sizeof(config);
    config.appBundlePath = bundle_.c_str();
    config.appDataPath = data_.c_str();
    config.appCachePath = cache_.c_str();
    config.pluginFlags = 0x2;
    config.pluginOption = 9;
    config.cardModel = model;
    config.flags = flags;
    return config;
  }

  // CreateInstance hands over one reference and the smart pointer takes another. Releasing the raw
  // pointer leaves the returned pointer as sole owner, so setting it to null destroys the
  // recognizer, which the tear-down checks depend on.
  scoped_refptr<IOrviIDCardRecognizer> Make() {
    IOrviIDCardRecognizer* raw = nullptr;
    EXPECT_TRUE(OrviIDCardRecognizer::CreateInstance(&raw));
    scoped_refptr<IOrviIDCardRecognizer> made(raw);
    raw->Release();
    return made;
  }

  // The module version has to be set before Initialize, because it decides what is created for the
  // back side: with flag 0x4, version 1 sets up the back engine and version 2 a second plug-in
  // object.
  scoped_refptr<IOrviIDCardRecognizer> MakeInitialized(const char* model, uint32_t flags,
                                                       uint8_t moduleVersion = 1) {
    scoped_refptr<IOrviIDCardRecognizer> made = Make();
    made->SetProperty("FaceIDCardRecognizer::ModuleVersion", &moduleVersion, nullptr);
    FR_IDCardRecognizerConfig config = Config(model, flags);
    EXPECT_EQ(0, made->Initialize(&config));
    return made;
  }

  // Side 1 is the front and 2 the back. A non-zero restart makes the recognizer forget the verdict
  // so far, and in a scan it sends the OCR type again. Scan requests are built from this record
  // too.
  static FR_IDCardDetectConfig Request(uint32_t flags, uint32_t side, uint8_t restart = 0) {
    FR_IDCardDetectConfig config{};
    config.size = sizeof(config);
    config.flags = flags;
    config.side = side;
    config.restart = restart;
    config.imageCount = 1;
    return config;
  }

  // Detect checks the size field, so a result has to carry it before the call. Zeroed fields also
  // let a test see that something was not reported.
  static FR_IDCardDetectResult Result() {
    FR_IDCardDetectResult result{};
    result.size = sizeof(result);
    return result;
  }

  face_test::TempDir dir_;
  std::string bundle_, data_, cache_;
  void* handles_[4] = {};
  fake_idcard::Script* scripts_[4] = {};
  cv::Mat picture_ = IdCardPicture();
  IdCardFakeFaceRecognizer face_;
};

// Each bit of the set-up flags asks for one engine: 0x2 the front forgery plug-in, 0x4 the judge
// of the back side, 0x8 the frame detector and 0x10 the OCR engine. What is really created also
// depends on the card model and the module version.
constexpr uint32_t kIdCardAllEngines = 0x2 | 0x4 | 0x8 | 0x10;

// The folder an engine was given, from the stand-in's record "<prefix><folder>"; it ends in "/".
std::string IdCardGivenFolder(const std::string& record, const std::string& prefix) {
  EXPECT_EQ(record.compare(0, prefix.size(), prefix), 0) << record;
  // Taking the smaller length keeps substr from throwing when the record is shorter than the
  // prefix; the result is then an empty folder and the checks report it.
  const std::string folder = record.substr(std::min(prefix.size(), record.size()));
  // The prefix has 14 characters. A path of this form names an open descriptor, so it goes on
  // leading to the same folder whatever is renamed in the meantime.
  EXPECT_EQ(folder.compare(0, 14, "/proc/self/fd/"), 0) << folder;
  EXPECT_EQ(folder.back(), '/') << folder;
  return folder;
}

// Compares device and inode instead of text, since one path usually runs through /proc/self/fd and
// the other through the cache folder. A path that cannot be read counts as different. Testing one
// of the two for being a directory is enough, because equal inodes have the same type.
bool IdCardSameFolder(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         S_ISDIR(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The value for a missing file has bits outside 0777, so it equals no real mode, and it also fails
// the check that nobody else may write. Links are followed: the mode is that of the target.
uint32_t IdCardModeOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0xffffffffu;
  return status.st_mode & 0777;
}

// ---- Initialize ----

TEST_F(IdCardTest, InitializeArgumentChecks) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = Make();
  EXPECT_EQ(-4, recognizer->Initialize(nullptr));
  FR_IDCardRecognizerConfig config = Config("TW_ID", kIdCardAllEngines);
  config.size = 63;
  EXPECT_EQ(-7, recognizer->Initialize(&config));
  for (int field = 0; field < 3; ++field) {
    // The record is built anew for each field, so exactly one path is bad per round. An empty
    // string and a null pointer have to be refused alike.
    config = Config("TW_ID", kIdCardAllEngines);
    const char** path = field == 0   ? &config.appBundlePath
                        : field == 1 ? &config.appDataPath
                                     : &config.appCachePath;
    *path = "";
    EXPECT_EQ(-9, recognizer->Initialize(&config)) << field;
    *path = nullptr;
    EXPECT_EQ(-9, recognizer->Initialize(&config)) << field;
  }
  // The lower-case name shows that the card model is compared with regard to case.
  for (const char* model : {static_cast<const char*>(nullptr), "TW_PASSPORT", "tw_id"}) {
    config = Config(model, kIdCardAllEngines);
    EXPECT_EQ(-4, recognizer->Initialize(&config));
  }
  // Refusals have to come before any engine is touched, so the scripts must show no object and no
  // call.
  EXPECT_EQ(0, frame().alive);
  EXPECT_TRUE(plugin().inits.empty());
  EXPECT_TRUE(back().events.empty());
  EXPECT_TRUE(ocr().events.empty());
}

// Runs with module version 1, where the back side belongs to the back engine. That is why the
// plug-in is initialized once, with kind 2, although flag 0x4 is set as well.
TEST_F(IdCardTest, InitializeSetsUpEveryEngine) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", kIdCardAllEngines);
  EXPECT_EQ(1, frame().alive);
  EXPECT_EQ(1u, frame().refs);
  EXPECT_EQ(4u, frame().initSize);
  ASSERT_EQ(1u, plugin().inits.size());
  const fake_idcard::PluginInit& init = plugin().inits[0];
  EXPECT_EQ(64u, init.raw.size);
  EXPECT_EQ(2u, init.raw.kind);
  // The plug-in receives 1 for the flags value 0x2 of the configuration, while the option 9 is
  // passed on unchanged.
  EXPECT_EQ(1, init.raw.pluginFlag);
  EXPECT_EQ(9, init.raw.pluginOption);
  EXPECT_EQ(1, init.raw.moduleVersion);
  EXPECT_EQ(bundle_, init.bundle);
  EXPECT_EQ(data_ + "/Halvex/OrviSDK/CacheData", init.cache);
  EXPECT_EQ(cache_, init.appCache);
  EXPECT_EQ(bundle_ + "/pattern", init.pattern);
  EXPECT_EQ((std::vector<std::string>{"create engine", "create detector 1 1",
                                      "init 0 " + bundle_ + "/pattern/"}),
            back().events);
  // The OCR engine gets its folders with a slash at the end and is loaded last. The first number
  // in the load event follows the card model: 0 for TW_ID, 3 for TW_ARC_ID and 4 for TW_HEALTH_ID.
  const std::string varnelCache = data_ + "/Halvex/OrviSDK/CacheData/VarnelCache";
  EXPECT_EQ((std::vector<std::string>{"model " + bundle_ + "/comodel/",
                                      "cache " + varnelCache + "/", "load 0 1"}),
            ocr().events);
  EXPECT_TRUE(std::filesystem::is_directory(varnelCache));
  // The cache folders are shared folders of the device, never writable by everybody.
  EXPECT_EQ(0u, IdCardModeOf(varnelCache) & 0002);

  // Dropping the last reference must end every engine without an explicit Finalize. The back
  // engine is taken down in reverse order: the detector is finalized and deleted before the engine
  // that created it.
  recognizer = nullptr;
  EXPECT_EQ(0, frame().alive);
  EXPECT_EQ(1, frame().finalizes);
  EXPECT_EQ(0, plugin().alive);
  EXPECT_EQ(0, ocr().alive);
  const std::vector<std::string> tail(back().events.end() - 3, back().events.end());
  EXPECT_EQ((std::vector<std::string>{"finalize", "delete detector 1 1", "delete engine"}), tail);
}

TEST_F(IdCardTest, InitializeFlagCombinations) {
  struct Row {
    const char* model;
    uint32_t flags;
    uint8_t version;
    std::vector<uint32_t> pluginKinds;
    bool backEngine;
    int frameDetectors;
    std::string load;
  };
  // Each row gives the model, flags and version, then what has to exist afterwards. Flag 0x4 gives
  // plug-in kind 4 with version 2 but the back engine with version 1. The health and ARC cards get
  // no forgery object even when the flags ask for one, since their rows expect an empty list of
  // kinds and no back engine.
  const std::vector<Row> rows = {
      {"TW_ID", 0x2 | 0x4, 2, {2, 4}, false, 0, ""},
      {"TW_ID", 0x4, 2, {4}, false, 0, ""},
      {"TW_ID", 0x4, 1, {}, true, 0, ""},
      {"TW_ID", 0x8, 1, {}, false, 1, ""},
      {"TW_HEALTH_ID", kIdCardAllEngines, 2, {}, false, 1, "load 4 1"},
      {"TW_ARC_ID", 0x2 | 0x10, 1, {}, false, 0, "load 3 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.model) + " " + std::to_string(row.flags));
    // The libraries stay loaded between rows, so without this the records of the previous row
    // would be counted again.
    ResetScripts();
    scoped_refptr<IOrviIDCardRecognizer> recognizer =
        MakeInitialized(row.model, row.flags, row.version);
    std::vector<uint32_t> kinds;
    for (const fake_idcard::PluginInit& init : plugin().inits) {
      kinds.push_back(init.raw.kind);
      EXPECT_EQ(row.version, init.raw.moduleVersion);
    }
    EXPECT_EQ(row.pluginKinds, kinds);
    EXPECT_EQ(row.backEngine, !back().events.empty());
    EXPECT_EQ(row.frameDetectors, frame().alive);
    EXPECT_EQ(row.load, ocr().events.empty() ? "" : ocr().events.back());
  }
}

TEST_F(IdCardTest, MissingLibrariesAndSymbols) {
  face_test::TempDir empty;
  const std::string withoutExports = face_test::FakePluginBundle("idcard_no_exports");
  struct Row {
    uint32_t flags;
    uint8_t version;
    int32_t result;
  };
  // A missing frame detector is tolerated and Initialize answers 0, whereas a missing plug-in,
  // back engine or OCR engine gives -51. The row with 0x4 appears for both versions because a
  // different library is needed for each.
  const Row rows[] = {{0x8, 1, 0}, {0x2, 1, -51}, {0x4, 2, -51}, {0x4, 1, -51}, {0x10, 1, -51}};
  for (const std::string& folder : {empty.path().string(), withoutExports}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(folder + " " + std::to_string(row.flags));
      scoped_refptr<IOrviIDCardRecognizer> recognizer = Make();
      uint8_t version = row.version;
      recognizer->SetProperty("FaceIDCardRecognizer::ModuleVersion", &version, nullptr);
      FR_IDCardRecognizerConfig config = Config("TW_ID", row.flags);
      config.appBundlePath = folder.c_str();
      // The same codes are expected whether the library file is absent or present without its
      // exports. Detect is then called even after a failed Initialize, and has to work without any
      // engine as long as it is asked for the frame alone.
      EXPECT_EQ(row.result, recognizer->Initialize(&config));
      // Without a frame detector the whole image is the card.
      FR_IDCardDetectConfig request = Request(0x2, 1);
      FR_IDCardDetectResult result = Result();
      const FR_Image image = IdCardDescribe(picture_, 1);
      EXPECT_EQ(0, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
      EXPECT_EQ(400, result.cardWidth);
    }
  }
}

TEST_F(IdCardTest, RefusingEngines) {
  struct Row {
    const char* name;
    uint32_t flags;
    uint8_t version;
    std::function<void()> script;
    int32_t result;
  };
  // Each row makes one step of one engine fail. The two frame detector rows expect 0, as
  // Initialize goes on without it; the other rows expect -51. The script has to be changed after
  // the reset and before Initialize.
  const std::vector<Row> rows = {
      {"plug-in refuses", 0x2, 1, [this] { plugin().initializeResult = 1; }, -51},
      {"plug-in gives nothing", 0x4, 2, [this] { plugin().yieldsNull = true; }, -51},
      {"no back engine", 0x4, 1, [this] { back().engineYieldsNull = true; }, -51},
      {"no back detector", 0x4, 1, [this] { back().createDetector = false; }, -51},
      {"back detector refuses", 0x4, 1, [this] { back().initDetector = false; }, -51},
      {"frame detector refuses", 0x8, 1, [this] { frame().initializeResult = -1; }, 0},
      {"frame factory refuses", 0x8, 1, [this] { frame().factoryResult = -3; }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetScripts();
    row.script();
    scoped_refptr<IOrviIDCardRecognizer> recognizer = Make();
    uint8_t version = row.version;
    recognizer->SetProperty("FaceIDCardRecognizer::ModuleVersion", &version, nullptr);
    FR_IDCardRecognizerConfig config = Config("TW_ID", row.flags);
    EXPECT_EQ(row.result, recognizer->Initialize(&config));
    // Checked while the recognizer still exists, so a refused object must already have been given
    // up by Initialize and not merely by the destructor.
    EXPECT_EQ(0, plugin().alive);
    EXPECT_EQ(0, frame().alive);
  }
}

// A detector whose set-up failed is deleted but not finalized, so the event list has no finalize
// entry. The engine goes after its detector, and both are gone by the time Initialize returns -51.
TEST_F(IdCardTest, RefusedBackDetectorIsDeleted) {
  back().initDetector = false;
  scoped_refptr<IOrviIDCardRecognizer> recognizer = Make();
  FR_IDCardRecognizerConfig config = Config("TW_ID", 0x4);
  EXPECT_EQ(-51, recognizer->Initialize(&config));
  EXPECT_EQ((std::vector<std::string>{"create engine", "create detector 1 1",
                                      "init 0 " + bundle_ + "/pattern/", "delete detector 1 1",
                                      "delete engine"}),
            back().events);
}

TEST_F(IdCardTest, OcrSetUpCodes) {
  // The member pointer names the step whose code is changed, so one loop can cover loading, the
  // model folder and the cache folder.
  struct Row {
    int32_t fake_idcard::OcrScript::*step;
    int32_t code;
    int32_t result;
  };
  // Codes 1 and 3 from loading do not fail Initialize, yet the OCR engine is dropped all the same.
  // Other codes are translated: 10 becomes -51, 6 becomes -4, while 2 and 25 become -1.
  const Row rows[] = {{&fake_idcard::OcrScript::loadCode, 3, 0},
                      {&fake_idcard::OcrScript::loadCode, 1, 0},
                      {&fake_idcard::OcrScript::modelFolderCode, 10, -51},
                      {&fake_idcard::OcrScript::cacheFolderCode, 2, -1},
                      {&fake_idcard::OcrScript::loadCode, 6, -4},
                      {&fake_idcard::OcrScript::loadCode, 25, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    ocr() = fake_idcard::OcrScript();
    ocr().*row.step = row.code;
    scoped_refptr<IOrviIDCardRecognizer> recognizer = Make();
    FR_IDCardRecognizerConfig config = Config("TW_HEALTH_ID", 0x10);
    EXPECT_EQ(row.result, recognizer->Initialize(&config));
    EXPECT_EQ(0, ocr().alive);  // never kept after a non-zero code
    FR_IDCardScanConfig scan = Request(0, 1);
    const FR_Image image = IdCardDescribe(picture_, 1);
    IOrviIDCardScanResult* result = nullptr;
    // With no OCR engine kept, Scan has to answer -8 and leave the result pointer null, also in
    // the rows where Initialize reported success.
    EXPECT_EQ(-8, recognizer->Scan(&scan, &image, &result, nullptr));
    EXPECT_EQ(nullptr, result);
  }
  ocr() = fake_idcard::OcrScript();
  ocr().createAnswer = false;
  scoped_refptr<IOrviIDCardRecognizer> recognizer = Make();
  FR_IDCardRecognizerConfig config = Config("TW_ID", 0x10);
  EXPECT_EQ(-51, recognizer->Initialize(&config));
}

TEST_F(IdCardTest, DumpFoldersAreTheOwners) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x2 | 0x10);
  const std::string dumps = cache_ + "/Halvex/OrviSDK/DumpFiles";
  // Switching dumps off before they were ever on must not create folders. The engines are still
  // told, with a null path; the 2 in the plug-in's record is its kind.
  uint8_t off = 0;
  EXPECT_EQ(0, recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &off, nullptr));
  EXPECT_FALSE(std::filesystem::exists(cache_ + "/Halvex"));
  EXPECT_EQ("dump <null>", ocr().events.back());
  EXPECT_EQ((std::vector<std::string>{"2 <null>"}), plugin().dumps);

  // A folder left open by someone else is closed before identity data goes into it.
  std::filesystem::create_directories(dumps + "/IDCardOCR");
  ::chmod((dumps + "/IDCardOCR").c_str(), 0777);
  uint8_t on = 1;
  EXPECT_EQ(0, recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &on, nullptr));
  // The parent folder and both engine folders end with mode 0700, including the one that was
  // opened to 0777 just before.
  for (const char* folder : {"", "/IDCardOCR", "/IDCardForgery"}) {
    EXPECT_EQ(0700u, IdCardModeOf(dumps + folder)) << folder;
  }
  // The engines are given the folders themselves, through descriptors held while dumps are on.
  const std::string ocrDump = IdCardGivenFolder(ocr().events.back(), "dump ");
  const std::string forgeryDump = IdCardGivenFolder(plugin().dumps.back(), "2 ");
  EXPECT_TRUE(IdCardSameFolder(ocrDump, dumps + "/IDCardOCR")) << ocrDump;
  EXPECT_TRUE(IdCardSameFolder(forgeryDump, dumps + "/IDCardForgery")) << forgeryDump;

  // Refused by both the OCR engine and the front plug-in.
  ocr().dumpCode = 2;
  // The property fails when both engines refuse. In the next step the OCR engine still refuses but
  // the plug-in accepts, and one acceptance is enough for 0.
  plugin().dumpAnswer = false;
  EXPECT_EQ(-1, recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &on, nullptr));
  plugin().dumpAnswer = true;
  EXPECT_EQ(0, recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &on, nullptr));

  // A file in the way, or a link planted there, is never used.
  std::filesystem::remove_all(dumps);
  // DumpFiles itself becomes a link to a folder that exists and is usable, so the -1 can come from
  // nothing but the link being refused.
  std::filesystem::create_directories(dir_ / "elsewhere");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dumps);
  EXPECT_EQ(-1, recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &on, nullptr));
}

// A group member may make the dump folders in the shared cache folder before the recognizer does,
// to open them up and plant links in them once card images go there. Whoever the recognizer runs
// as, root included, a dump folder it did not make is used only when it is its own.
TEST_F(IdCardTest, DumpFoldersAnotherUserMadeAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folders need root";
  // Each round lets the other user make a different level: the common folder, or one of the two
  // engine folders inside it.
  for (const char* made : {"DumpFiles", "DumpFiles/IDCardOCR", "DumpFiles/IDCardForgery"}) {
    SCOPED_TRACE(made);
    ResetScripts();
    scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x2 | 0x10);
    const std::string base = cache_ + "/Halvex/OrviSDK";
    std::filesystem::remove_all(cache_);
    // Builds the tree anew with mode 0777 on each level, so that an ordinary user can create
    // entries in it. The temporary folder itself needs 0755, since that user must be able to pass
    // through it.
    std::filesystem::create_directories(base + "/DumpFiles");
    ASSERT_EQ(0, ::chmod(dir_.path().c_str(), 0755));
    for (const std::string& folder : {cache_, cache_ + "/Halvex", base, base + "/DumpFiles"}) {
      ASSERT_EQ(0, ::chmod(folder.c_str(), 0777));
    }
    // Takes away the one folder the other user is about to make. It is empty at this point, which
    // remove requires of a folder.
    std::filesystem::remove(base + "/" + made);
    const std::string theirs = base + "/" + made;
    ASSERT_EQ(face_test::RunAsUser(65534,
                               [&] {
                                 // The mode is set by a separate chmod because mkdir applies the
                                 // process's umask, which would take bits away from 0777.
                                 return ::mkdir(theirs.c_str(), 0700) == 0 &&
                                                ::chmod(theirs.c_str(), 0777) == 0
                                            ? 0
                                            : 1;
                               }),
              0);
    // The counts are taken after Initialize and before the attempts, so any later entry would mean
    // that an engine was given a folder or told to stop.
    const size_t ocrEvents = ocr().events.size();
    const size_t pluginDumps = plugin().dumps.size();
    uint8_t on = 1;
    // A program of a third user is refused alike.
    EXPECT_EQ(0, face_test::RunAsUser(65533, [&] {
                return recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &on,
                                               nullptr) == -1
                           ? 0
                           : 1;
              }));
    EXPECT_EQ(-1, recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &on, nullptr));
    // No engine was given a folder, and the other user's folder is left as it was.
    EXPECT_EQ(ocrEvents, ocr().events.size());
    EXPECT_EQ(pluginDumps, plugin().dumps.size());
    // Still 0777: the recognizer must refuse the folder without first tightening its mode to 0700.
    EXPECT_EQ(0777u, IdCardModeOf(theirs));
  }
}

// An engine that refuses a new dump folder keeps the path it was given before, through a
// descriptor of the folder it names: that descriptor stays open, so its number is never given
// to another file while the engine may write through it.
TEST_F(IdCardTest, ADumpFolderStaysOpenWhileAnEngineHoldsItsPath) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x2 | 0x10);
  const std::string dumps = cache_ + "/Halvex/OrviSDK/DumpFiles";
  uint8_t on = 1;
  ASSERT_EQ(0, recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &on, nullptr));
  const std::string kept = IdCardGivenFolder(ocr().events.back(), "dump ");
  // The OCR engine refuses the next folder and the switch-off; the front plug-in takes them.
  ocr().dumpCode = 2;
  ASSERT_EQ(0, recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &on, nullptr));
  uint8_t off = 0;
  ASSERT_EQ(0, recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &off, nullptr));
  EXPECT_EQ("2 <null>", plugin().dumps.back());
  // Descriptors opened now take the lowest free numbers.
  std::vector<hv_utility::FdFile> opened;
  // Had the folder's descriptor been closed, one of these eight would probably receive its number,
  // and the kept path would then lead to the temporary folder. The comparison that follows would
  // notice this, because it looks at the inode behind the path.
  for (int i = 0; i < 8; ++i) {
    opened.emplace_back(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  EXPECT_TRUE(IdCardSameFolder(kept, dumps + "/IDCardOCR")) << kept;
  // Once the engine is gone, nothing holds it.
  EXPECT_EQ(0, recognizer->Finalize());
}

// The dump folders moved away and a link to a folder of another user's put in their place once the
// dumps are on: what the engines write still goes into the folders that were checked.
TEST_F(IdCardTest, DumpsGoWhereTheCheckedFoldersAreWhateverIsRenamedLater) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x2 | 0x10);
  uint8_t on = 1;
  ASSERT_EQ(0, recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &on, nullptr));
  const std::string ocrDump = IdCardGivenFolder(ocr().events.back(), "dump ");
  const std::string forgeryDump = IdCardGivenFolder(plugin().dumps.back(), "2 ");
  const std::string base = cache_ + "/Halvex/OrviSDK";
  // Renaming the parent moves both engine folders at once. The paths given to the engines run
  // through open descriptors and so follow the folders to their new place, while the old name now
  // leads elsewhere through the link.
  std::filesystem::rename(base + "/DumpFiles", base + "/moved");
  const std::filesystem::path elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere / "IDCardOCR");
  std::filesystem::create_directories(elsewhere / "IDCardForgery");
  std::filesystem::create_directory_symlink(elsewhere, base + "/DumpFiles");

  // The test writes through the recorded paths in the engines' place. The paths end in a slash, so
  // a file name can be appended directly.
  orvi_test::WriteText(ocrDump + "card.png", "card");
  orvi_test::WriteText(forgeryDump + "card.png", "card");
  EXPECT_EQ("card", orvi_test::ReadText(base + "/moved/IDCardOCR/card.png"));
  EXPECT_EQ("card", orvi_test::ReadText(base + "/moved/IDCardForgery/card.png"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere / "IDCardOCR"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere / "IDCardForgery"));

  // Switched off, the engines are told so before the folders are let go.
  uint8_t off = 0;
  ASSERT_EQ(0, recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &off, nullptr));
  EXPECT_EQ("dump <null>", ocr().events.back());
  EXPECT_EQ("2 <null>", plugin().dumps.back());
}

// A link renamed over a dump folder, again and again, while the dumps are switched on: whatever
// moment the rename comes, the folder the link points to keeps its mode.
TEST_F(IdCardTest, DumpFolderSwappedForALinkNeverPassesTheModeOn) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x2 | 0x10);
  uint8_t on = 1;
  ASSERT_EQ(0, recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &on, nullptr));
  const std::string forgery = cache_ + "/Halvex/OrviSDK/DumpFiles/IDCardForgery";
  const std::string planted = forgery + "-link";
  const std::filesystem::path elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(0, ::chmod(elsewhere.c_str(), 0755));
  std::filesystem::create_directory_symlink(elsewhere, planted);
  // Shared by the two threads, hence atomic. The swapper reads it once per round, and it has to be
  // set before the join or the join would wait forever.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Only this thread renames, so it knows where the folder is: it opens the folder up again
    // (a mode the recognizer tightens) and then trades places with the link.
    bool folderAtForgery = true;
    while (!stop) {
      ::chmod((folderAtForgery ? forgery : planted).c_str(), 0755);
      // The exchange swaps both names in one step, so there is no moment at which either is
      // missing. The recognizer therefore meets the folder or the link, never an empty place where
      // it could create a new folder.
      if (::renameat2(AT_FDCWD, forgery.c_str(), AT_FDCWD, planted.c_str(), RENAME_EXCHANGE) != 0) {
        ADD_FAILURE() << "the folder and the link cannot trade places: " << std::strerror(errno);
        return;
      }
      folderAtForgery = !folderAtForgery;
    }
  });
  // Ends early as soon as the mode of the link's target has changed, since the test has then
  // failed. Both answers are acceptable, because it depends on the moment of the swap whether the
  // recognizer meets its folder or the link.
  for (int i = 0; i < 4000 && IdCardModeOf(elsewhere.string()) == 0755u; ++i) {
    const int32_t answer =
        recognizer->SetProperty("FaceIDCardRecognizer::EnableDumpLog", &on, nullptr);
    EXPECT_TRUE(answer == 0 || answer == -1) << answer;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(0755u, IdCardModeOf(elsewhere.string()));
}

TEST_F(IdCardTest, Properties) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x8 | 0x10);
  int32_t limit = 640;
  EXPECT_EQ(0, recognizer->SetProperty("FaceIDCardRecognizer::FrameDetectPixelSizeLimit", &limit,
                                       nullptr));
  EXPECT_EQ(640, frame().pixelLimit);
  int32_t read = 0;
  EXPECT_EQ(0, recognizer->GetProperty("FaceIDCardRecognizer::FrameDetectPixelSizeLimit", &read,
                                       nullptr));
  EXPECT_EQ(640, read);
  // The detector's own code -2 is not passed through: setting and reading the limit both answer
  // -1.
  frame().pixelLimitResult = -2;
  EXPECT_EQ(-1, recognizer->SetProperty("FaceIDCardRecognizer::FrameDetectPixelSizeLimit", &limit,
                                        nullptr));
  EXPECT_EQ(-1, recognizer->GetProperty("FaceIDCardRecognizer::FrameDetectPixelSizeLimit", &read,
                                        nullptr));
  uint8_t on = 1;
  EXPECT_EQ(0,
            recognizer->SetProperty("FaceIDCardRecognizer::OcrEnableBenchmarkMode", &on, nullptr));
  EXPECT_EQ("bench 1", ocr().events.back());
  ocr().benchmarkCode = 12;
  EXPECT_EQ(-51,
            recognizer->SetProperty("FaceIDCardRecognizer::OcrEnableBenchmarkMode", &on, nullptr));
  EXPECT_EQ(-4, recognizer->SetProperty("Unknown", &on, nullptr));
  EXPECT_EQ(-4, recognizer->SetProperty(nullptr, &on, nullptr));
  EXPECT_EQ(-4, recognizer->SetProperty("Profiling", nullptr, nullptr));
  // Profiling can be set but not read.
  EXPECT_EQ(-4, recognizer->GetProperty("Profiling", &on, nullptr));
  FR_PerformanceStatus status{};
  // The size is checked first, so 55 gives -7. With the right size of 56 the answer is -6 until
  // profiling is on and a Detect has run.
  status.size = 55;
  EXPECT_EQ(-7, recognizer->GetProperty("Performance", &status, nullptr));
  status.size = sizeof(status);
  EXPECT_EQ(-6, recognizer->GetProperty("Performance", &status, nullptr));
  EXPECT_EQ(0, recognizer->SetProperty("Profiling", &on, nullptr));
  FR_IDCardDetectConfig request = Request(0x2, 1);
  FR_IDCardDetectResult result = Result();
  const FR_Image image = IdCardDescribe(picture_, 1);
  ASSERT_EQ(0, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
  EXPECT_EQ(0, recognizer->GetProperty("Performance", &status, nullptr));
  EXPECT_EQ(56u, status.size);

  recognizer->Finalize();
  // After Finalize there is no frame detector to ask. The script would still answer -2, so the 0
  // shows that the call ends without reaching it. The OCR property differs and reports -8 when its
  // engine is gone.
  EXPECT_EQ(0, recognizer->SetProperty("FaceIDCardRecognizer::FrameDetectPixelSizeLimit", &limit,
                                       nullptr));
  EXPECT_EQ(-8,
            recognizer->SetProperty("FaceIDCardRecognizer::OcrEnableBenchmarkMode", &on, nullptr));
  void* view = nullptr;
  // A successful query adds a reference to the same object, which the Release below gives back.
  ASSERT_TRUE(recognizer->QueryInterface(1, &view));
  EXPECT_EQ(recognizer.get(), view);
  recognizer->Release();
}

// ---- Detect: straightening ----

TEST_F(IdCardTest, DetectStraightensTheCard) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x8);
  FR_IDCardDetectConfig request = Request(0x2, 1);
  FR_IDCardDetectResult result = Result();
  const FR_Image image = IdCardDescribe(picture_, 1);
  IOrviImage* card = nullptr;
  ASSERT_EQ(0, recognizer->Detect(&request, &image, nullptr, &result, nullptr, &card));
  ASSERT_NE(nullptr, card);
  // Detect hands over a reference to the card. The smart pointer adds its own and the first is
  // released, so the image lives until the end of the test.
  scoped_refptr<IOrviImage> held(card);
  card->Release();
  EXPECT_EQ(0x2u, result.flags);
  EXPECT_EQ(240, result.cardWidth);
  EXPECT_EQ(150, result.cardHeight);
  EXPECT_EQ(kCardRight, result.corners[1].x);
  EXPECT_EQ(kCardBottom, result.corners[2].y);
  EXPECT_EQ((std::vector<std::string>{"FDetector::DetectMode"}), frame().setKeys);
  EXPECT_EQ(2, frame().setValues[0]);
  EXPECT_EQ(32u, frame().input.size);
  EXPECT_EQ(1u, frame().image.pixelFormat);
  EXPECT_EQ(400u, frame().image.width);

  FR_Image pixels{};
  pixels.size = sizeof(pixels);
  // Format 0 asks for the pixels as they are stored, and the call writes the real format into the
  // record, here 1. A specific number asks for a conversion instead, as the next test does with 3.
  pixels.pixelFormat = 0;
  ASSERT_EQ(0, held->LockPixels(&pixels));
  EXPECT_EQ(1u, pixels.pixelFormat);
  EXPECT_EQ(240u, pixels.width);
  // Wraps the locked pixels without copying them, so it may be used only while the card is held.
  // In the 240 columns of the straight card red ends at 119, so column 10 is red and column 230
  // blue. The access takes the row first.
  const cv::Mat straight(150, 240, CV_8UC4, pixels.data, pixels.stride);
  EXPECT_EQ(cv::Vec4b(0, 0, 200, 255), straight.at<cv::Vec4b>(75, 10));
  EXPECT_EQ(cv::Vec4b(200, 0, 0, 255), straight.at<cv::Vec4b>(75, 230));
  EXPECT_EQ(cv::Vec4b(0, 0, 200, 255), straight.at<cv::Vec4b>(5, 5));
}

TEST_F(IdCardTest, DetectStraightensAPerspectiveQuadrilateral) {
  cv::Mat picture(300, 400, CV_8UC4, cv::Scalar(0, 0, 0, 255));
  const std::vector<cv::Point> quad = {{60, 30}, {330, 60}, {320, 230}, {40, 250}};
  cv::fillConvexPoly(picture, quad, cv::Scalar(0, 180, 0, 255));
  for (int i = 0; i < 4; ++i) frame().corners[i] = IdCardCorner(quad[i].x, quad[i].y);
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x8);
  FR_IDCardDetectConfig request = Request(0x2, 1);
  FR_IDCardDetectResult result = Result();
  const FR_Image image = IdCardDescribe(picture, 1);
  IOrviImage* card = nullptr;
  ASSERT_EQ(0, recognizer->Detect(&request, &image, nullptr, &result, nullptr, &card));
  scoped_refptr<IOrviImage> held(card);
  card->Release();
  // The card takes the longer of each pair of opposite sides, cut to whole pixels. The top edge
  // measures 271.7 and the bottom 280.7, giving 280; the left edge measures 220.9 and the right
  // 170.3, giving 220.
  const int width = static_cast<int>(std::max(std::hypot(270.0, 30.0), std::hypot(280.0, 20.0)));
  const int height = static_cast<int>(std::max(std::hypot(20.0, 220.0), std::hypot(10.0, 170.0)));
  EXPECT_EQ(width, result.cardWidth);
  EXPECT_EQ(height, result.cardHeight);
  FR_Image pixels{};
  pixels.size = sizeof(pixels);
  pixels.pixelFormat = 3;
  ASSERT_EQ(0, held->LockPixels(&pixels));
  const cv::Mat straight(height, width, CV_8UC3, pixels.data, pixels.stride);
  // The whole card fills the straightened image, apart from its outermost pixels.
  int astray = 0;
  // Three pixels at each border are left out, because resampling mixes the card's edge with the
  // black background. Inside, each channel may be off by 2 to allow for rounding.
  for (int y = 3; y < height - 3; ++y) {
    for (int x = 3; x < width - 3; ++x) {
      const cv::Vec3b pixel = straight.at<cv::Vec3b>(y, x);
      if (pixel[0] > 2 || std::abs(pixel[1] - 180) > 2 || pixel[2] > 2) ++astray;
    }
  }
  EXPECT_EQ(0, astray);
}

TEST_F(IdCardTest, DetectTakesEveryInputFormat) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x8);
  // Indexed by format - 1; the -1 for format 1 means that the picture is already in that order and
  // must not be converted.
  const int codes[] = {-1, cv::COLOR_BGRA2RGBA, cv::COLOR_BGRA2BGR, cv::COLOR_BGRA2RGB};
  for (uint32_t format = 1; format <= 4; ++format) {
    cv::Mat input;
    if (codes[format - 1] >= 0) {
      cv::cvtColor(picture_, input, codes[format - 1]);
    } else {
      input = picture_;
    }
    FR_IDCardDetectConfig request = Request(0x2, 1);
    FR_IDCardDetectResult result = Result();
    const FR_Image image = IdCardDescribe(input, format);
    ASSERT_EQ(0, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
    // Whatever the input, the detector must receive tightly packed BGRA: 400 x 300 x 4 = 480000
    // bytes. The formats without alpha have to get 255 back, since the comparison covers all four
    // channels.
    ASSERT_EQ(picture_.total() * 4, frame().image.pixels.size());
    EXPECT_EQ(0,
              std::memcmp(picture_.data, frame().image.pixels.data(), frame().image.pixels.size()))
        << format;
  }
  FR_IDCardDetectConfig request = Request(0x2, 1);
  FR_IDCardDetectResult result = Result();
  FR_Image image = IdCardDescribe(picture_, 7);
  EXPECT_EQ(-4, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
  image = IdCardDescribe(picture_, 3);  // four channels named BGR
  EXPECT_EQ(-4, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
  image = IdCardDescribe(picture_, 1);
  image.width = 0;
  EXPECT_EQ(-4, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
}

// Each call spoils one value and the next one repairs it before spoiling another. This keeps the
// codes apart: -4 for missing pointers, -7 for wrong sizes and -9 for a flag that this card model
// does not offer.
TEST_F(IdCardTest, DetectArgumentChecks) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_HEALTH_ID", 0x8);
  FR_IDCardDetectConfig request = Request(0x2, 1);
  FR_IDCardDetectResult result = Result();
  FR_Image image = IdCardDescribe(picture_, 1);
  EXPECT_EQ(-4, recognizer->Detect(nullptr, &image, nullptr, &result, nullptr, nullptr));
  request.size = 19;
  EXPECT_EQ(-7, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
  request.size = 20;
  EXPECT_EQ(-4, recognizer->Detect(&request, nullptr, nullptr, &result, nullptr, nullptr));
  image.size = 39;
  EXPECT_EQ(-7, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
  image = IdCardDescribe(picture_, 1);
  image.data = nullptr;
  EXPECT_EQ(-4, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
  image = IdCardDescribe(picture_, 1);
  // Forgery detection is refused for the health card as a matter of the model, before any question
  // of which engine exists.
  request.flags = 0x10;
  EXPECT_EQ(-9, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
  request.flags = 0x2;
  result.size = 59;
  EXPECT_EQ(-7, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
  EXPECT_EQ(-4, recognizer->Detect(&request, &image, nullptr, nullptr, nullptr, nullptr));
  result = Result();
  FR_FaceFeature feature{};
  feature.size = 8207;
  EXPECT_EQ(-7, recognizer->Detect(&request, &image, nullptr, &result, &feature, nullptr));
  // None of the calls above may reach the frame detector, so arguments are checked before any work
  // is done.
  EXPECT_EQ(0, frame().detects);
}

// The tolerance is counted from the last column and row. For a width of 1000 and 0.01 it is 10, so
// x may lie from -10 to 1009: 1009 is accepted and pulled back to 999, while 1010 is refused.
// Downwards 500 gives 5, so 504 becomes 499 and 505 is refused.
TEST(IdCardCornerTest, CornerTolerance) {
  struct Row {
    int corner;
    int x, y;
    bool accepted;
    int fittedX, fittedY;
  };
  // A 1000 x 500 image: 10 pixels of tolerance across, 5 down.
  const Row rows[] = {
      {0, -10, 3, true, 0, 3},    {0, -11, 3, false, 0, 0},   {0, 3, -5, true, 3, 0},
      {0, 3, -6, false, 0, 0},    {0, 0, 0, true, 0, 0},      {1, 1009, 3, true, 999, 3},
      {1, 1010, 3, false, 0, 0},  {1, 1000, 3, true, 999, 3}, {2, 999, 504, true, 999, 499},
      {2, 999, 505, false, 0, 0}, {3, -3, 500, true, 0, 499}, {3, 5, 499, true, 5, 499},
  };
  for (const Row& row : rows) {
    OVD_LineInfo corners[4] = {IdCardCorner(100, 100), IdCardCorner(900, 100),
                               IdCardCorner(900, 400), IdCardCorner(100, 400)};
    // Replaces a single corner; the other three lie well inside, so the answer depends on this
    // one. Fitted values are compared for accepted rows only.
    corners[row.corner] = IdCardCorner(row.x, row.y);
    EXPECT_EQ(row.accepted, OrviIDCardRecognizer::CheckFrameFBox(1000, 500, 0.01, corners, 4))
        << row.corner << " " << row.x << "," << row.y;
    if (row.accepted) {
      EXPECT_EQ(row.fittedX, corners[row.corner].x);
      EXPECT_EQ(row.fittedY, corners[row.corner].y);
    }
  }
  OVD_LineInfo corners[4] = {IdCardCorner(1, 1), IdCardCorner(9, 1), IdCardCorner(9, 4),
                             IdCardCorner(1, 4)};
  // Exactly four corners are required. Neither three nor five will do, even when all of them lie
  // inside the image.
  EXPECT_FALSE(OrviIDCardRecognizer::CheckFrameFBox(10, 5, 0.01, corners, 3));
  EXPECT_FALSE(OrviIDCardRecognizer::CheckFrameFBox(10, 5, 0.01, corners, 5));
  EXPECT_TRUE(OrviIDCardRecognizer::CheckFrameFBox(10, 5, 0.01, corners, 4));
}

TEST_F(IdCardTest, FramesThatAreNoCard) {
  struct Row {
    const char* name;
    std::function<void()> script;
    int32_t result;
  };
  // The confidence has to be above 0.2, not equal to it. The card must also be wider than high, so
  // a 150 x 150 square and a 100 x 150 portrait are refused. A size suggested by the detector
  // replaces the measured one: 10 to 210 by 10 to 110 gives 200 x 100.
  const std::vector<Row> rows = {
      {"confidence 0.2", [this] { frame().confidence = 0.2f; }, -10},
      {"confidence above 0.2", [this] { frame().confidence = 0.2001f; }, 0},
      {"detector fails", [this] { frame().detectResult = -3; }, -10},
      {"three corners", [this] { frame().count = 3; }, -10},
      {"corner far outside", [this] { frame().corners[0] = IdCardCorner(-20, 40); }, -10},
      {"corner just outside", [this] { frame().corners[0] = IdCardCorner(-4, -3); }, 0},
      {"square",
       [this] {
         frame().corners[1] = IdCardCorner(kCardLeft + 150, kCardTop);
         frame().corners[2] = IdCardCorner(kCardLeft + 150, kCardBottom);
       },
       -10},
      {"portrait",
       [this] {
         frame().corners[1] = IdCardCorner(kCardLeft + 100, kCardTop);
         frame().corners[2] = IdCardCorner(kCardLeft + 100, kCardBottom);
       },
       -10},
      {"suggested size",
       [this] {
         frame().suggestedResult = 0;
         frame().suggested = OVD_Rectangle{10, 10, 210, 110};
       },
       0},
      {"suggested height 0",
       [this] {
         frame().suggestedResult = 0;
         frame().suggested = OVD_Rectangle{10, 10, 210, 10};
       },
       -10},
      {"suggested size beyond the image",
       [this] {
         frame().suggestedResult = 0;
         frame().suggested = OVD_Rectangle{-32000, 0, 32000, 100};
       },
       -10},
      {"suggested negative width",
       [this] {
         frame().suggestedResult = 0;
         // Width and height are both negative here, -220 and -10, so their product is positive.
         // The refusal must therefore look at each of them and not at the area.
         frame().suggested = OVD_Rectangle{10, -300, -210, -310};
       },
       -10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetScripts();
    row.script();
    scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x8);
    FR_IDCardDetectConfig request = Request(0x2, 1);
    FR_IDCardDetectResult result = Result();
    const FR_Image image = IdCardDescribe(picture_, 1);
    EXPECT_EQ(row.result, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
    if (std::string(row.name) == "suggested size") {
      EXPECT_EQ(200, result.cardWidth);
      EXPECT_EQ(100, result.cardHeight);
    }
    if (std::string(row.name) == "corner just outside") {
      // The corner was given as (-4, -3); the result reports it after it was pulled back to the
      // image's edge.
      EXPECT_EQ(0, result.corners[0].x);
      EXPECT_EQ(0, result.corners[0].y);
    }
  }
}

TEST_F(IdCardTest, SkippingTheFrameTakesTheWholeImage) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x8);
  // Flag 0x20 skips the frame detector although it is set up, which the zero count of detections
  // confirms.
  FR_IDCardDetectConfig request = Request(0x2 | 0x20, 1);
  FR_IDCardDetectResult result = Result();
  const FR_Image image = IdCardDescribe(picture_, 1);
  ASSERT_EQ(0, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
  EXPECT_EQ(0, frame().detects);
  EXPECT_EQ(400, result.cardWidth);
  EXPECT_EQ(300, result.cardHeight);
  // The corners are the last pixels, 399 and 299, but the card size is that of the whole image,
  // 400 x 300. It is not the difference between the corners.
  EXPECT_EQ(399, result.corners[2].x);
  EXPECT_EQ(299, result.corners[2].y);
  EXPECT_EQ(0, result.corners[3].x);
  // Without 0x2 nothing about the frame is reported.
  request = Request(0, 1);
  result = Result();
  ASSERT_EQ(0, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
  EXPECT_EQ(0u, result.flags);
  EXPECT_EQ(0, result.cardWidth);
}

// ---- Detect: head shots ----

TEST_F(IdCardTest, HeadShots) {
  struct Row {
    uint32_t faces;
    uint32_t validFlags;
    uint32_t flags;
    bool withFeature;
    uint32_t options;
    uint32_t resultFlags;
  };
  // A head shot needs exactly one face; none or two leave the flags empty. The options 0x10F are
  // used when flag 0x8 is set and a feature buffer is given, otherwise 7. Rectangle and feature
  // are reported separately: an invalid rectangle with a readable feature gives 0x8 alone, and 0x8
  // without a buffer still gives the rectangle, 0x4.
  const Row rows[] = {
      {0, 0x2, 0x4, false, 7, 0},  {1, 0x2, 0x4, false, 7, 0x4},    {2, 0x2, 0x4, false, 7, 0},
      {1, 0x0, 0x4, false, 7, 0},  {1, 0x2, 0x8, true, 0x10F, 0xC}, {1, 0x2, 0x8, false, 7, 0x4},
      {1, 0x2, 0x4, true, 7, 0x4}, {1, 0x0, 0x8, true, 0x10F, 0x8},
  };
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x8);
  const FR_Image image = IdCardDescribe(picture_, 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.faces) + " faces, flags " + std::to_string(row.flags));
    IdCardFakeFaceRecognizer face;
    face.faces = row.faces;
    face.info.validFlags = row.validFlags;
    FR_FaceFeature feature{};
    feature.size = sizeof(feature);
    FR_IDCardDetectConfig request = Request(row.flags, 1);
    FR_IDCardDetectResult result = Result();
    ASSERT_EQ(0, recognizer->Detect(&request, &image, &face, &result,
                                    row.withFeature ? &feature : nullptr, nullptr));
    ASSERT_EQ(1u, face.options.size());
    EXPECT_EQ(row.options, face.options[0]);
    // The face recognizer is given the straightened card, 240 wide, and not the 400 wide picture.
    // The head shot rectangle is therefore in card coordinates.
    EXPECT_EQ(240u, face.images[0].width);
    EXPECT_EQ(1u, face.images[0].pixelFormat);
    EXPECT_EQ(row.resultFlags, result.flags);
    if ((row.resultFlags & 0x4) != 0) {
      EXPECT_EQ(10, result.headShotRect.left);
      EXPECT_EQ(50, result.headShotRect.bottom);
    } else {
      EXPECT_EQ(0, result.headShotRect.left);
      EXPECT_EQ(0, result.headShotRect.bottom);
    }
  }
  // The back side has no head shot.
  IdCardFakeFaceRecognizer face;
  FR_IDCardDetectConfig request = Request(0x4, 2);
  FR_IDCardDetectResult result = Result();
  ASSERT_EQ(0, recognizer->Detect(&request, &image, &face, &result, nullptr, nullptr));
  // For side 2 the face recognizer is not called at all, even though the request carries 0x4.
  EXPECT_TRUE(face.options.empty());
}

TEST_F(IdCardTest, HeadShotFailuresPassThrough) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x8);
  const FR_Image image = IdCardDescribe(picture_, 1);
  FR_IDCardDetectConfig request = Request(0x4, 1);
  FR_IDCardDetectResult result = Result();
  // Asking for a head shot without passing a face recognizer is an argument error, -4. Codes from
  // extraction and from reading the face are returned as they are.
  EXPECT_EQ(-4, recognizer->Detect(&request, &image, nullptr, &result, nullptr, nullptr));
  IdCardFakeFaceRecognizer face;
  face.extractResult = -8;
  EXPECT_EQ(-8, recognizer->Detect(&request, &image, &face, &result, nullptr, nullptr));
  face.extractResult = 0;
  face.infoResult = -5;
  EXPECT_EQ(-5, recognizer->Detect(&request, &image, &face, &result, nullptr, nullptr));
  // A feature that cannot be read only leaves its flag off.
  face.infoResult = 0;
  face.featureResult = -1;
  FR_FaceFeature feature{};
  feature.size = sizeof(feature);
  request.flags = 0x8;
  EXPECT_EQ(0, recognizer->Detect(&request, &image, &face, &result, &feature, nullptr));
  EXPECT_EQ(0x4u, result.flags);
}

// ---- Detect: forgery ----

struct IdCardForgeryRow {
  // The first four fields are what a test sets: module version, side, and the type and score the
  // plug-in reports. The rest is what Detect has to give: its return code, a realness of 1 for
  // genuine, 2 for forged or 0 for undecided, and the score.
  uint8_t version;
  uint32_t side;
  int32_t type;
  float score;
  int32_t answer;
  int32_t realness;
  float resultScore;
};

TEST_F(IdCardTest, ForgeryVerdictsOfOneSide) {
  // The plug-in's score is mapped into a range for each verdict: genuine into 0.8 to 1.0 and
  // forged into 0 to 0.79. A score of 0.5 therefore becomes 0.9 for a genuine card and 0.395 for a
  // forged one.
  const float genuine = 0.8f + 0.19999999f * 0.5f;
  const float forged = 0.79f * 0.5f;
  // Type 2 means genuine and type 1 forged. Type 3 makes Detect return 1 with no verdict, and 0, 7
  // and 9 leave the card undecided with score 0.
  const IdCardForgeryRow rows[] = {
      // The front is judged by the plug-in whatever the module version.
      {1, 1, 2, 0.5f, 0, 1, genuine},
      {1, 1, 1, 0.5f, 0, 2, forged},
      {1, 1, 3, 0.5f, 1, 0, 0.0f},
      {1, 1, 0, 0.5f, 0, 0, 0.0f},
      {1, 1, 7, 0.5f, 0, 0, 0.0f},
      {2, 1, 2, 0.5f, 0, 1, genuine},
      // The back of module version 2 by the plug-in too.
      {2, 2, 2, 0.5f, 0, 1, genuine},
      {2, 2, 1, 0.5f, 0, 2, forged},
      {2, 2, 3, 0.5f, 1, 0, 0.0f},
      {2, 2, 0, 0.5f, 0, 0, 0.0f},
      {2, 2, 9, 0.5f, 0, 0, 0.0f},
  };
  for (const IdCardForgeryRow& row : rows) {
    SCOPED_TRACE("version " + std::to_string(row.version) + " side " + std::to_string(row.side) +
                 " type " + std::to_string(row.type));
    ResetScripts();
    plugin().defaultAnswer = {row.type, row.score};
    scoped_refptr<IOrviIDCardRecognizer> recognizer =
        MakeInitialized("TW_ID", 0x2 | 0x4, row.version);
    FR_IDCardDetectConfig request = Request(0x10, row.side);
    FR_IDCardDetectResult result = Result();
    const FR_Image image = IdCardDescribe(picture_, 1);
    EXPECT_EQ(row.answer, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
    EXPECT_EQ(row.realness, result.realness);
    EXPECT_FLOAT_EQ(row.resultScore, result.score);
    EXPECT_FLOAT_EQ(0.5f, result.forgeryScore1);
    ASSERT_EQ(1u, plugin().requests.size());
    const fake_idcard::PluginRequest& sent = plugin().requests[0];
    // Front requests go to the object of kind 2 and back requests to kind 4. The head shot is
    // found and sent for the front although flag 0x4 was not requested; for the back it stays
    // zero. Without a frame detector the plug-in sees the whole 400 wide picture.
    EXPECT_EQ(row.side == 1 ? 2u : 4u, sent.kind);
    EXPECT_EQ(row.side == 1 ? 1 : 0, sent.front);
    EXPECT_EQ(1, sent.firstFrame);  // the side was pending
    EXPECT_EQ(1u, sent.singleImage);
    EXPECT_EQ(row.side == 1 ? 10 : 0, sent.headShot.left);
    EXPECT_EQ(1u, sent.image.pixelFormat);
    EXPECT_EQ(400u, sent.image.width);
  }
}

TEST_F(IdCardTest, BothSidesCombine) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x2 | 0x4, 2);
  const FR_Image image = IdCardDescribe(picture_, 1);
  // The answers are used in order, one per request. The front alone gives 0.8 + 0.2 * 0.5 = 0.9
  // and the back 1.0. Once both are known the result is their mean, 0.95.
  plugin().answers = {{2, 0.5f}, {2, 1.0f}};
  FR_IDCardDetectConfig request = Request(0x10, 1);
  FR_IDCardDetectResult result = Result();
  ASSERT_EQ(0, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  EXPECT_EQ(1, result.realness);
  EXPECT_NEAR(0.9f, result.score, 1e-6);
  request = Request(0x10, 2);
  ASSERT_EQ(0, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  EXPECT_EQ(1, result.realness);
  EXPECT_NEAR(0.95f, result.score, 1e-6);
  // Both sides done: a new front verdict is combined with the stored back.
  plugin().answers = {{1, 1.0f}};
  request = Request(0x10, 1);
  ASSERT_EQ(0, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  // One forged side makes the whole card forged, although the stored back was genuine. The
  // first-frame flag is 0 here, because neither side is pending any more.
  EXPECT_EQ(2, result.realness);
  EXPECT_EQ(0, plugin().requests.back().firstFrame);
  // Front genuine, back unknown.
  recognizer->ResetStatus();
  // After the reset both sides are pending again, so the front is sent as a first frame. A genuine
  // front with an undecided back leaves the whole card undecided.
  plugin().answers = {{2, 1.0f}, {0, 1.0f}};
  request = Request(0x10, 1);
  ASSERT_EQ(0, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  EXPECT_EQ(1, plugin().requests.back().firstFrame);
  request = Request(0x10, 2);
  ASSERT_EQ(0, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  EXPECT_EQ(0, result.realness);
}

TEST_F(IdCardTest, ResetStatusAndPresets) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x2 | 0x4, 2);
  const FR_Image image = IdCardDescribe(picture_, 1);
  plugin().defaultAnswer = {1, 1.0f};
  FR_IDCardDetectConfig request = Request(0x10, 1);
  FR_IDCardDetectResult result = Result();
  ASSERT_EQ(0, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  ASSERT_EQ(2, result.realness);
  // The front is no longer pending: the last answer is the preset.
  request = Request(0, 1);
  // No engine is asked without flag 0x10. The result comes from the stored verdict: forged with
  // score 1.0, which maps to 0.79.
  ASSERT_EQ(0, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  EXPECT_EQ(2, result.realness);
  EXPECT_FLOAT_EQ(0.79f, result.score);
  // restart presets 0 and 0.5 and is the first-frame flag.
  request = Request(0x10, 1, 5);
  // The request's restart value 5 reaches the plug-in unchanged as the first-frame flag. Type 7
  // decides nothing, so the forged verdict from before must not show through.
  plugin().defaultAnswer = {7, 1.0f};
  ASSERT_EQ(0, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  EXPECT_EQ(0, result.realness);
  EXPECT_EQ(5, plugin().requests.back().firstFrame);

  EXPECT_EQ(0, recognizer->ResetStatus());
  request = Request(0, 1);
  // After ResetStatus the stored verdict is gone and the preset is undecided with 0.5. A request
  // with side 0, which names neither side, gets the same values.
  ASSERT_EQ(0, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  EXPECT_EQ(0, result.realness);
  EXPECT_FLOAT_EQ(0.5f, result.score);
  request = Request(0, 0);
  result = Result();
  ASSERT_EQ(0, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  EXPECT_EQ(0, result.realness);
  EXPECT_FLOAT_EQ(0.5f, result.score);
}

TEST_F(IdCardTest, MissingForgeryObjects) {
  const FR_Image image = IdCardDescribe(picture_, 1);
  {
    scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x2);
    FR_IDCardDetectConfig request = Request(0x10, 2);
    FR_IDCardDetectResult result = Result();
    EXPECT_EQ(-11, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
    uint8_t two = 2;
    // Changing the version after Initialize picks a different judge for the back but does not
    // create it, so the answer stays -11.
    recognizer->SetProperty("FaceIDCardRecognizer::ModuleVersion", &two, nullptr);
    EXPECT_EQ(-11, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  }
  {
    scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x4);
    FR_IDCardDetectConfig request = Request(0x10, 1);
    FR_IDCardDetectResult result = Result();
    EXPECT_EQ(-11, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
    // The back engine of an earlier set-up is not used once Initialize ran without it.
    FR_IDCardRecognizerConfig config = Config("TW_ID", 0);
    ASSERT_EQ(0, recognizer->Initialize(&config));
    request = Request(0x10, 2);
    EXPECT_EQ(-11, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  }
  // Unlike a missing object, a failing plug-in passes its own code through, here -6.
  plugin().detectResult = -6;
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x2);
  FR_IDCardDetectConfig request = Request(0x10, 1);
  FR_IDCardDetectResult result = Result();
  EXPECT_EQ(-6, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
}

TEST_F(IdCardTest, BackEngineVerdicts) {
  struct Row {
    bool detect;
    float percent;
    int32_t copyKind, d, verdict;
    int32_t answer, realness;
    float score, detail2;
    uint32_t flags;
  };
  // The score is the percentage divided by 100. Verdict 2 means genuine and 1 forged; 0 gives no
  // verdict and score 0, while 6 gives no verdict but keeps 0.4. Copy kind 3 makes Detect return
  // 1. The last detail value sets the second score: 2 gives 1.0, 1 gives 0.0 and 5 leaves 0.5. If
  // detection fails, the presets remain and flag 0x10 is not set.
  const Row rows[] = {
      {true, 90, 0, 2, 2, 0, 1, 0.9f, 1.0f, 0x10}, {true, 40, 0, 1, 1, 0, 2, 0.4f, 0.0f, 0x10},
      {true, 40, 3, 5, 1, 1, 2, 0.4f, 0.5f, 0x10}, {true, 40, 0, 2, 0, 0, 0, 0.0f, 1.0f, 0x10},
      {true, 40, 0, 2, 6, 0, 0, 0.4f, 1.0f, 0x10}, {false, 40, 3, 2, 2, 0, 0, 0.0f, 0.5f, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.percent) + " verdict " + std::to_string(row.verdict));
    ResetScripts();
    back().detectAnswer = row.detect;
    back().percent = row.percent;
    // The first and last entries of the detail record vary by row; the three between them are the
    // same for each row.
    back().detail = {row.copyKind, 2, 1, 0, row.d};
    back().verdict = row.verdict;
    scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x4);
    FR_IDCardDetectConfig request = Request(0x10, 2);
    FR_IDCardDetectResult result = Result();
    const FR_Image image = IdCardDescribe(picture_, 1);
    EXPECT_EQ(row.answer, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
    EXPECT_EQ(row.realness, result.realness);
    EXPECT_FLOAT_EQ(row.score, result.score);
    EXPECT_FLOAT_EQ(row.detail2, result.forgeryScore2);
    EXPECT_FLOAT_EQ(0.5f, result.forgeryScore1);
    EXPECT_EQ(row.flags, result.flags);
    ASSERT_EQ(1u, back().requests.size());
    EXPECT_EQ(1, back().requests[0].firstFrame);
    EXPECT_EQ(0, back().requests[0].left);
    EXPECT_EQ(400u, back().images[0].width);
    EXPECT_EQ(4u, back().images[0].channels);
  }
}

// ---- Scan ----

class IdCardScanTest : public IdCardTest {
 protected:
  void SetUpWithBuildTree() override {
    // An assertion that fails in the base set-up leaves only that function. Without this wrapper
    // the next line would go on and use a script pointer that is still null.
    ASSERT_NO_FATAL_FAILURE(IdCardTest::SetUpWithBuildTree());
    // The engine reports fields by number: 0 becomes the name, 4 the ID number, 5 the father's
    // name on the back and 44 the ARC number. All are offered at once, so the tests can see that a
    // scan passes on just those of its card and side.
    ocr().fields = {{0, "WANG"}, {4, "A123456789"}, {5, "FATHER"}, {44, "ARC1"}};
  }

  // Runs one scan and keeps its outputs in the fixture. The count is passed separately from the
  // list so that 0 can be sent; it must not exceed the length of the list. Old outputs are cleared
  // first, so a scan that yields nothing leaves both pointers null.
  int32_t Scan(IOrviIDCardRecognizer* recognizer, const std::vector<FR_Image>& images,
               uint32_t count, uint32_t side, uint8_t restart = 0) {
    result_ = nullptr;
    card_ = nullptr;
    FR_IDCardScanConfig config = Request(0, side, restart);
    config.imageCount = count;
    IOrviIDCardScanResult* result = nullptr;
    IOrviImage* card = nullptr;
    const int32_t answer = recognizer->Scan(&config, images.data(), &result, &card);
    result_ = result;
    card_ = card;
    // The scan hands over references and the smart pointers have already added their own, so these
    // are given back.
    if (result != nullptr) result->Release();
    if (card != nullptr) card->Release();
    return answer;
  }

  // Needs a result from the last scan. The text is copied before its reference is released,
  // because the pointer it returns belongs to that object.
  std::string Field(const char* key) {
    BaseObject::ICharString* text = nullptr;
    if (result_->GetString(key, &text) != 0) return "<none>";
    std::string value = text->GetString();
    text->Release();
    return value;
  }

  scoped_refptr<IOrviIDCardScanResult> result_;
  scoped_refptr<IOrviImage> card_;
};

TEST_F(IdCardScanTest, OneImageReadsTheFront) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x8 | 0x10);
  const std::vector<FR_Image> images = {IdCardDescribe(picture_, 1)};
  // An image count of 0 is treated as one image.
  ASSERT_EQ(0, Scan(recognizer.get(), images, 0, 1));
  ASSERT_TRUE(result_);
  EXPECT_EQ(1, result_->GetStatus());
  EXPECT_EQ("WANG", Field("TWID:FRONT:NAME"));
  EXPECT_EQ("A123456789", Field("TWID:FRONT:ID"));
  EXPECT_EQ("<none>", Field("TWID:FRONT:BIRTH"));
  EXPECT_EQ("<none>", Field("TWID:BACK:FATHER"));
  // The type is sent before the first image is read. The sizes are given as rows by columns, so
  // 150x240 is the straightened card.
  EXPECT_EQ((std::vector<std::string>{"type 0 3", "recognize 150x240"}),
            std::vector<std::string>(ocr().events.end() - 2, ocr().events.end()));
  ASSERT_TRUE(card_);
  FR_Image pixels{};
  pixels.size = sizeof(pixels);
  ASSERT_EQ(0, card_->LockPixels(&pixels));
  EXPECT_EQ(3u, pixels.pixelFormat);
  EXPECT_EQ(240u, pixels.width);
  // Compares the first row, 240 pixels of 3 bytes, to show that the returned card is the image the
  // OCR engine read. In BGR order byte 2 is red.
  EXPECT_EQ(0, std::memcmp(pixels.data, ocr().images[0].pixels.data(), 240 * 3));
  EXPECT_EQ(200, ocr().images[0].pixels[2]);  // red on the left
}

TEST_F(IdCardScanTest, MoreImagesThenRead) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x8 | 0x10);
  cv::Mat second = picture_.clone();
  cv::rectangle(second, cv::Point(kCardLeft, kCardTop), cv::Point(kCardRight - 1, kCardBottom - 1),
                cv::Scalar(0, 90, 0, 255), cv::FILLED);
  const std::vector<FR_Image> images = {IdCardDescribe(picture_, 1), IdCardDescribe(second, 1)};
  // Code 1 asks for another image and 0 ends the scan. The second card is green, so a green value
  // of 90 in the returned image shows which of the two was kept.
  ocr().recognizeCodes = {1, 0};
  ASSERT_EQ(0, Scan(recognizer.get(), images, 2, 1));
  EXPECT_EQ(1, result_->GetStatus());
  FR_Image pixels{};
  pixels.size = sizeof(pixels);
  ASSERT_EQ(0, card_->LockPixels(&pixels));
  EXPECT_EQ(90, static_cast<const uint8_t*>(pixels.data)[1]);  // the second card decided

  ocr().recognizeCodes = {1, 1};
  // When the images run out while the engine still wants more, Scan returns 1 with status 2. The
  // fields read so far and a card are handed out all the same.
  ASSERT_EQ(1, Scan(recognizer.get(), images, 2, 1));
  EXPECT_EQ(2, result_->GetStatus());
  EXPECT_EQ("WANG", Field("TWID:FRONT:NAME"));
  ASSERT_TRUE(card_);
}

TEST_F(IdCardScanTest, EveryCodeClass) {
  struct Row {
    int32_t code;
    int32_t answer;
    int32_t status;  // -1: no result
  };
  // Some failures still give a result object that carries a status but no fields: 3 and 4 keep
  // their number, and 5 and 19 both become 5. The others give none. Code 18 is reported as -10,
  // like a picture without a card, and unknown codes such as 99 and -3 become -1.
  const Row rows[] = {{18, -10, -1}, {3, -1, 3},   {4, -1, 4},    {5, -1, 5},   {19, -1, 5},
                      {2, -1, -1},   {6, -4, -1},  {10, -51, -1}, {17, -4, -1}, {8, -1, -1},
                      {20, -1, -1},  {99, -1, -1}, {-3, -1, -1}};
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x10);
  const std::vector<FR_Image> images = {IdCardDescribe(picture_, 1)};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    ocr().recognizeCodes = {row.code};
    EXPECT_EQ(row.answer, Scan(recognizer.get(), images, 1, 1));
    EXPECT_FALSE(card_);
    if (row.status < 0) {
      EXPECT_FALSE(result_);
    } else {
      ASSERT_TRUE(result_);
      EXPECT_EQ(row.status, result_->GetStatus());
      EXPECT_EQ("<none>", Field("TWID:FRONT:NAME"));
    }
  }
}

TEST_F(IdCardScanTest, SideChangesSendTheOcrType) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ID", 0x10);
  const std::vector<FR_Image> images = {IdCardDescribe(picture_, 1)};
  // Filters the engine's events down to the type messages, since recognitions are recorded in the
  // same list.
  auto types = [this] {
    std::vector<std::string> sent;
    for (const std::string& event : ocr().events) {
      if (event.rfind("type", 0) == 0) sent.push_back(event);
    }
    return sent;
  };
  ASSERT_EQ(0, Scan(recognizer.get(), images, 1, 1));
  // The second scan of the same side sends no type. It is sent again when the side changes or when
  // restart is set, as the repeated back scan below shows.
  ASSERT_EQ(0, Scan(recognizer.get(), images, 1, 1));
  EXPECT_EQ((std::vector<std::string>{"type 0 3"}), types());
  ASSERT_EQ(0, Scan(recognizer.get(), images, 1, 2));
  EXPECT_EQ("FATHER", Field("TWID:BACK:FATHER"));
  ASSERT_EQ(0, Scan(recognizer.get(), images, 1, 2, 1));
  EXPECT_EQ((std::vector<std::string>{"type 0 3", "type 1 3", "type 1 3"}), types());
  // ResetStatus sends the type of the last side.
  EXPECT_EQ(0, recognizer->ResetStatus());
  EXPECT_EQ("type 1 3", types().back());
  // A refused type ends the scan and keeps the last side.
  ocr().ocrTypeCode = 13;
  // If the refused side were remembered, the next scan would find no change and read the front
  // with the type of the back still set.
  EXPECT_EQ(-51, Scan(recognizer.get(), images, 1, 1));
  ocr().ocrTypeCode = 0;
  ASSERT_EQ(0, Scan(recognizer.get(), images, 1, 1));
  EXPECT_EQ("type 0 3", types().back());
}

TEST_F(IdCardScanTest, ArgumentChecks) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_ARC_ID", 0x8 | 0x10);
  const std::vector<FR_Image> images = {IdCardDescribe(picture_, 1)};
  // The ARC card has no back side for this recognizer, and the refusal comes before the frame
  // detector or the OCR engine is used.
  EXPECT_EQ(-9, Scan(recognizer.get(), images, 1, 2));
  EXPECT_EQ(0, frame().detects);
  EXPECT_TRUE(ocr().images.empty());
  ASSERT_EQ(0, Scan(recognizer.get(), images, 1, 1));
  EXPECT_EQ("ARC1", Field("TWID:ARC:ID"));
  EXPECT_EQ("<none>", Field("TWID:FRONT:NAME"));
  EXPECT_EQ("type 5 8", ocr().events[ocr().events.size() - 2]);

  FR_IDCardScanConfig config = Request(0, 1);
  IOrviIDCardScanResult* result = nullptr;
  EXPECT_EQ(-4, recognizer->Scan(nullptr, images.data(), &result, nullptr));
  EXPECT_EQ(-4, recognizer->Scan(&config, nullptr, &result, nullptr));
  EXPECT_EQ(-4, recognizer->Scan(&config, images.data(), nullptr, nullptr));
  config.size = 19;
  EXPECT_EQ(-7, recognizer->Scan(&config, images.data(), &result, nullptr));
  struct Row {
    std::function<void(FR_Image*)> spoil;
    int32_t answer;
  };
  const std::vector<Row> rows = {{[](FR_Image* image) { image->size = 39; }, -7},
                                 {[](FR_Image* image) { image->data = nullptr; }, -4},
                                 {[](FR_Image* image) { image->pixelFormat = 9; }, -4},
                                 {[](FR_Image* image) { image->height = 0; }, -4}};
  for (const Row& row : rows) {
    std::vector<FR_Image> spoiled = {IdCardDescribe(picture_, 1), IdCardDescribe(picture_, 1)};
    // The second of two images is the spoiled one, so the expected code shows that images after
    // the first are checked too.
    row.spoil(&spoiled[1]);
    EXPECT_EQ(row.answer, Scan(recognizer.get(), spoiled, 2, 1));
  }
  // A frame that is no card.
  frame().confidence = 0.1f;
  EXPECT_EQ(-10, Scan(recognizer.get(), images, 1, 1));
}

TEST_F(IdCardScanTest, WithoutFrameDetectorTheImageIsRead) {
  scoped_refptr<IOrviIDCardRecognizer> recognizer = MakeInitialized("TW_HEALTH_ID", 0x10);
  cv::Mat rgb;
  cv::cvtColor(picture_, rgb, cv::COLOR_BGRA2RGB);
  const std::vector<FR_Image> images = {IdCardDescribe(rgb, 4)};
  uint8_t on = 1;
  recognizer->SetProperty("Profiling", &on, nullptr);
  ASSERT_EQ(0, Scan(recognizer.get(), images, 1, 1));
  EXPECT_EQ("recognize 300x400", ocr().events.back());
  cv::Mat bgr;
  cv::cvtColor(picture_, bgr, cv::COLOR_BGRA2BGR);
  // The input is RGB, but the OCR engine has to receive BGR. With no frame detector the whole 300
  // x 400 picture is read, and the bytes must match a direct conversion.
  EXPECT_EQ(0, std::memcmp(bgr.data, ocr().images[0].pixels.data(), bgr.total() * 3));
  FR_PerformanceStatus status{};
  status.size = sizeof(status);
  // Profiling was switched on before the scan, so Scan provides the performance figures just as
  // Detect does.
  EXPECT_EQ(0, recognizer->GetProperty("Performance", &status, nullptr));
}

// ---- through the built library ----

TEST_F(IdCardTest, TypeThirtyOneThroughTheLibrary) {
  const std::string library = (face_test::BuildDir() / "lib" / "libOrviSDK.so").string();
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << ::dlerror();
  // The library creates objects by number through a C function, and 31 is the ID card recognizer.
  // The caller receives a void pointer with one reference and has to cast it to the interface.
  auto create =
      reinterpret_cast<int32_t (*)(int32_t, void**)>(::dlsym(handle, "OrviCreateInstance"));
  ASSERT_NE(nullptr, create);
  void* made = nullptr;
  ASSERT_EQ(0, create(31, &made));
  auto* recognizer = static_cast<IOrviIDCardRecognizer*>(made);
  ocr().fields = {{1, "1990-01-01"}};
  FR_IDCardRecognizerConfig config = Config("TW_ID", kIdCardAllEngines);
  ASSERT_EQ(0, recognizer->Initialize(&config));
  FR_IDCardDetectConfig request = Request(0x2 | 0x4 | 0x10, 1);
  FR_IDCardDetectResult result = Result();
  const FR_Image image = IdCardDescribe(picture_, 1);
  ASSERT_EQ(0, recognizer->Detect(&request, &image, &face_, &result, nullptr, nullptr));
  EXPECT_EQ(240, result.cardWidth);
  // Just the frame and head shot flags, 0x2 and 0x4. A front verdict shows in realness and adds no
  // 0x10, which the back engine does set.
  EXPECT_EQ(0x6u, result.flags);
  EXPECT_EQ(1, result.realness);
  IOrviIDCardScanResult* scanned = nullptr;
  // Scan accepts the detection request as its configuration, because both are the same record
  // type.
  ASSERT_EQ(0, recognizer->Scan(&request, &image, &scanned, nullptr));
  BaseObject::ICharString* text = nullptr;
  ASSERT_EQ(0, scanned->GetString("TWID:FRONT:BIRTH", &text));
  EXPECT_STREQ("1990-01-01", text->GetString());
  text->Release();
  scanned->Release();
  // The count reaches 0 at once, so neither Detect nor Scan has left a reference behind, and the
  // engines end together with the recognizer.
  EXPECT_EQ(0u, recognizer->Release());
  EXPECT_EQ(0, frame().alive);
  EXPECT_EQ(0, ocr().alive);
}

}  // namespace
