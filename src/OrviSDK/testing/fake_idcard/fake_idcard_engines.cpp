// Fakes of the ID-card engines' libraries, one per build: FAKE_IDCARD_FRAME, FAKE_IDCARD_PLUGIN,
// FAKE_IDCARD_BACK or FAKE_IDCARD_OCR picks the exports; FAKE_IDCARD_NO_EXPORTS builds the
// library without its entry points.
#include <cstring>

#include "fake_idcard_script.h"
#include "idcard/VarnelEngine.h"

// C linkage keeps the names unmangled so that they can be looked up by plain name, and the
// visibility attribute exports them even when the build hides symbols by default.
#define FAKE_IDCARD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The answers to give and the calls seen, shared by all objects of this library. It lives outside
// them, so a test can still read it after an engine has been destroyed.
fake_idcard::Script g_fakeIdCardScript;

fake_idcard::Script& S() { return g_fakeIdCardScript; }

// Records an image as the engine received it. The pixels are stored without row padding while the
// stride field keeps the value passed in, so row y of the copy starts at y * width * channels.
fake_idcard::ImageCopy CopyImage(const uint8_t* data, uint32_t width, uint32_t height,
                                 uint32_t stride, uint32_t channels, uint32_t format) {
  fake_idcard::ImageCopy copy{width, height, stride, channels, format, {}};
  // Implausible geometry is recorded without pixels. The test can still see the values, and the
  // loop below doesn't read memory on the strength of them.
  if (data == nullptr || channels == 0 || channels > 4 || width > 4096 || height > 4096 ||
      stride < width * channels) {
    return copy;
  }
  for (uint32_t y = 0; y < height; ++y) {
    // With width 2, 3 channels and a stride of 8, each row adds 6 bytes and skips the 2 bytes of
    // padding.
    copy.pixels.insert(copy.pixels.end(), data + static_cast<size_t>(y) * stride,
                       data + static_cast<size_t>(y) * stride + width * channels);
  }
  return copy;
}

// Makes a null argument distinguishable from an empty one in the records, and avoids building a
// std::string from null.
std::string TextOf(const char* text) { return text != nullptr ? text : "<null>"; }

// Reference counted, but the count sits in the shared script and not in the object. A test can
// read it after the last release, and all detectors of this library share it.
class FakeFrameDetector : public IOVDFrameDetector {
 public:
  FakeFrameDetector() { ++S().frame.alive; }
  ~FakeFrameDetector() override { --S().frame.alive; }
  uint32_t AddRef() const override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    return ++S().frame.refs;
  }
  uint32_t Release() const override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    const uint32_t left = --S().frame.refs;
    // Deleting while the lock is held works because the mutex belongs to the script and outlives
    // the object. The result is a local, so nothing of the object is touched afterwards.
    if (left == 0) delete this;
    return left;
  }
  bool QueryInterface(const uint32_t&, void**) override { return false; }
  int32_t Initialize(const OVD_InitConfig* config) override {
    // A null config is recorded as size 0.
    S().frame.initSize = config != nullptr ? config->size : 0;
    return S().frame.initializeResult;
  }
  int32_t Finalize() override {
    ++S().frame.finalizes;
    return 0;
  }
  int32_t SetProperty(const char* key, void* value, void*) override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    S().frame.setKeys.push_back(TextOf(key));
    // One value is stored per key, so both lists match by index. -999 stands for a null value;
    // otherwise the value must point to at least an int32_t.
    S().frame.setValues.push_back(value != nullptr ? *static_cast<int32_t*>(value) : -999);
    if (std::strcmp(key, "FDetector::PixelSizeLimit") == 0) {
      // A scripted refusal leaves the earlier limit in place, and GetProperty goes on reporting
      // it.
      if (S().frame.pixelLimitResult >= 0) S().frame.pixelLimit = *static_cast<int32_t*>(value);
      return S().frame.pixelLimitResult;
    }
    return 0;
  }
  int32_t GetProperty(const char* key, void* value, void*) override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    S().frame.getKeys.push_back(TextOf(key));
    if (std::strcmp(key, "FDetector::SuggestedSize") == 0) {
      // The rectangle is written only when the scripted result isn't negative, so on failure the
      // caller's value stays as it was.
      if (S().frame.suggestedResult >= 0) *static_cast<OVD_Rectangle*>(value) = S().frame.suggested;
      return S().frame.suggestedResult;
    }
    if (std::strcmp(key, "FDetector::PixelSizeLimit") == 0) {
      *static_cast<int32_t*>(value) = S().frame.pixelLimit;
      return S().frame.pixelLimitResult;
    }
    // Reading an unknown key fails, whereas setting one succeeds with 0. The key is recorded
    // either way.
    return -1;
  }
  int32_t Detect(const OVD_DetectInput* input, const FR_Image* image, OVD_LineInfo* corners,
                 uint32_t* count, float* confidence) override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    fake_idcard::FrameScript& frame = S().frame;
    // The call, its input and its image are recorded before the scripted failure is considered, so
    // failing calls are visible to the test as well.
    ++frame.detects;
    frame.input = *input;
    frame.image = CopyImage(static_cast<const uint8_t*>(image->data), image->width, image->height,
                            image->stride, image->channels, image->pixelFormat);
    if (frame.detectResult < 0) return frame.detectResult;
    // The count goes both ways: on entry it is the room in the corner array, on return the
    // scripted count. With room for 2 and a scripted 4, two corners are written and 4 is reported.
    const uint32_t given = *count;
    for (uint32_t i = 0; i < given && i < 4; ++i) corners[i] = frame.corners[i];
    *count = frame.count;
    *confidence = frame.confidence;
    return frame.detectResult;
  }
};

// Several instances can report into the same script; the kind given to Initialize is kept so that
// their requests and dump folders can be told apart.
class FakeForgeryPlugin : public IdCard::IHVIDForgeryDetector2 {
 public:
  FakeForgeryPlugin() { ++S().plugin.alive; }
  ~FakeForgeryPlugin() override { --S().plugin.alive; }
  int32_t Initialize(const IdCard::HVIDForgeryDetector2Config* config) override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    kind_ = config->kind;
    // The config holds only pointers to its strings, so their text is copied next to it and stays
    // readable after the caller's buffers are gone.
    S().plugin.inits.push_back({*config, TextOf(config->appBundlePath), TextOf(config->cacheFolder),
                                TextOf(config->appCachePath), TextOf(config->patternFolder)});
    return S().plugin.initializeResult;
  }
  int32_t Reserved3() override { return 0; }
  int32_t Detect(const IdCard::HVIDForgeryDetector2Request* request,
                 IDForgery2Detect::IDForgery2DetectResult* result) override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    fake_idcard::PluginScript& plugin = S().plugin;
    const FR_Image* image = request->image;
    // Recorded before the result is chosen, so failed detections show up too. The head shot is
    // copied by value and must not be null.
    plugin.requests.push_back(
        {kind_, request->firstFrame, request->front, *request->headShot, request->singleImage,
         CopyImage(static_cast<const uint8_t*>(image->data), image->width, image->height,
                   image->stride, image->channels, image->pixelFormat)});
    // A scripted failure returns before the queue is touched, so it uses up no answer.
    if (plugin.detectResult < 0) return plugin.detectResult;
    // Queued answers come first, in order, and then the default. With one answer queued, the
    // second call already gets the default.
    if (!plugin.answers.empty()) {
      *result = plugin.answers.front();
      plugin.answers.pop_front();
    } else {
      *result = plugin.defaultAnswer;
    }
    return plugin.detectResult;
  }
  int32_t Reserved5() override { return 0; }
  int32_t Reserved6() override { return 0; }
  bool SetDumpFolder(const char* folder) override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    // The kind is put in front of the folder; it is 0 if Initialize hasn't run.
    S().plugin.dumps.push_back(std::to_string(kind_) + " " + TextOf(folder));
    return S().plugin.dumpAnswer;
  }

 private:
  uint32_t kind_ = 0;
};

// Its calls go into the same event list as those of the engine and the factory functions, so a
// test can check the order across all three.
class FakeBackDetector : public IdCard::IHVIDForgeryEngineDetector {
 public:
  bool Initialize(uint8_t flag, const char* patternFolder) override {
    S().back.events.push_back("init " + std::to_string(flag) + " " + TextOf(patternFolder));
    return S().back.initDetector;
  }
  bool Detect(const IdCard::HVIDForgeryRequest* request) override {
    S().back.events.push_back("detect");
    // The copied request still holds the caller's image pointer. The pixels are therefore copied
    // separately, under the same index in the images list.
    S().back.requests.push_back(*request);
    const IdCard::HVIDForgeryImage* image = request->image;
    S().back.images.push_back(
        CopyImage(image->pixels, image->width, image->height, image->stride, image->channels, 0));
    return S().back.detectAnswer;
  }
  bool GetScore(float* percent) override {
    // The output is written only when the scripted answer is true, so a refusal leaves the
    // caller's variable alone. GetDetail and GetVerdict work the same way.
    if (S().back.scoreAnswer) *percent = S().back.percent;
    return S().back.scoreAnswer;
  }
  bool GetDetail(IdCard::HVIDForgeryDetail* detail) override {
    if (S().back.detailAnswer) *detail = S().back.detail;
    return S().back.detailAnswer;
  }
  bool GetVerdict(int32_t* verdict) override {
    if (S().back.verdictAnswer) *verdict = S().back.verdict;
    return S().back.verdictAnswer;
  }
  bool SetDumpFolder(const char* folder) override {
    S().back.events.push_back("dump " + TextOf(folder));
    return true;
  }
  void Finalize() override { S().back.events.push_back("finalize"); }
};

class FakeBackEngine : public IdCard::IHVIDForgeryEngine {
 public:
  bool CreateDetector(IdCard::IHVIDForgeryEngineDetector** detector, uint32_t a,
                      uint32_t b) override {
    S().back.events.push_back("create detector " + std::to_string(a) + " " + std::to_string(b));
    if (!S().back.createDetector) return false;
    *detector = new FakeBackDetector();
    return true;
  }
  // Takes the address of the caller's pointer so that it can clear it after the delete. A pointer
  // that is already null is accepted, as deleting null does nothing.
  bool DeleteDetector(IdCard::IHVIDForgeryEngineDetector** detector, uint32_t a,
                      uint32_t b) override {
    S().back.events.push_back("delete detector " + std::to_string(a) + " " + std::to_string(b));
    delete *detector;
    *detector = nullptr;
    return true;
  }
};

// Most calls turn their arguments into a line of text and pass it to Event with the scripted code,
// so a test checks sequence and arguments by comparing strings.
class FakeOcrEngine : public Varnel::IVarnelEngine {
 public:
  FakeOcrEngine() { ++S().ocr.alive; }
  ~FakeOcrEngine() override { --S().ocr.alive; }
  Varnel::VarnelResult SetModelFolder(const char* folder) override {
    return Event("model " + TextOf(folder), S().ocr.modelFolderCode);
  }
  Varnel::VarnelResult SetCacheFolder(const char* folder) override {
    return Event("cache " + TextOf(folder), S().ocr.cacheFolderCode);
  }
  Varnel::VarnelResult SetDumpFolder(const char* folder) override {
    return Event("dump " + TextOf(folder), S().ocr.dumpCode);
  }
  Varnel::VarnelResult LoadModel(int32_t modelType, int32_t version) override {
    return Event("load " + std::to_string(modelType) + " " + std::to_string(version),
                 S().ocr.loadCode);
  }
  Varnel::VarnelResult SetOcrType(int32_t ocrType, int32_t model) override {
    return Event("type " + std::to_string(ocrType) + " " + std::to_string(model),
                 S().ocr.ocrTypeCode);
  }
  Varnel::VarnelResult Recognize(const uint8_t* pixels, int32_t rows, int32_t cols,
                                 int32_t stride) override {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    // The arguments arrive as rows and then columns, but CopyImage expects width first, hence the
    // swap.
    S().ocr.images.push_back(CopyImage(pixels, static_cast<uint32_t>(cols),
                                       static_cast<uint32_t>(rows), static_cast<uint32_t>(stride),
                                       3, 3));
    // Queued codes are used up one per call before the default applies, so a test can let the
    // first attempt fail and the next succeed.
    int32_t code = S().ocr.defaultRecognize;
    if (!S().ocr.recognizeCodes.empty()) {
      code = S().ocr.recognizeCodes.front();
      S().ocr.recognizeCodes.pop_front();
    }
    // Event locks the same mutex again while this method still holds it, which works only because
    // the mutex is recursive. An image 640 wide and 480 high is logged as "recognize 480x640".
    return Event("recognize " + std::to_string(rows) + "x" + std::to_string(cols), code);
  }
  Varnel::VarnelResult GetField(int32_t fieldId, const char** text, void*) override {
    const auto found = S().ocr.fields.find(fieldId);
    // A field the script doesn't list gives 7 and leaves the output alone. Otherwise the text
    // points into the script's own map and holds until the test changes that entry.
    if (found == S().ocr.fields.end()) return 7;
    *text = found->second.c_str();
    return 0;
  }
  Varnel::VarnelResult Reserved9() override { return 0; }
  Varnel::VarnelResult Reserved10() override { return 0; }
  Varnel::VarnelResult SetBenchmarkMode(uint8_t enable) override {
    return Event("bench " + std::to_string(enable), S().ocr.benchmarkCode);
  }

 private:
  static int32_t Event(const std::string& text, int32_t code) {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    S().ocr.events.push_back(text);
    return code;
  }
};

}  // namespace

// Stands outside the conditional blocks, so that every build has it, even the one without entry
// points, and a test can reach the script of the library it loaded.
FAKE_IDCARD_EXPORT fake_idcard::Script* FakeIdCardScriptOf() { return &S(); }

#ifndef FAKE_IDCARD_NO_EXPORTS

#ifdef FAKE_IDCARD_FRAME
FAKE_IDCARD_EXPORT int32_t OVDCreateInstance(int32_t kind, IOVDFrameDetector** out) {
  // A scripted failure takes precedence over the -1 for a kind other than 1. In both cases the
  // output pointer isn't written.
  if (kind != 1 || S().frame.factoryResult < 0)
    return S().frame.factoryResult < 0 ? S().frame.factoryResult : -1;
  *out = new FakeFrameDetector();
  (*out)->AddRef();
  // The caller owns the reference added above and gives it back through Release. A positive
  // scripted result is passed on as success.
  return S().frame.factoryResult;
}
#endif

#ifdef FAKE_IDCARD_PLUGIN
// On failure the output is set to null as well as -1 being returned.
FAKE_IDCARD_EXPORT int32_t HVIDForgeryDetector2CreateInstance(IdCard::IHVIDForgeryDetector2** out) {
  *out = S().plugin.yieldsNull ? nullptr : new FakeForgeryPlugin();
  return *out != nullptr ? 0 : -1;
}
#endif

#ifdef FAKE_IDCARD_BACK
FAKE_IDCARD_EXPORT void CreateIDForgeryDetectEngine(IdCard::IHVIDForgeryEngine** engine) {
  // Logged before the engine is made, so an attempt that yields null is recorded too. As nothing
  // is returned, the null pointer is the caller's only sign of failure.
  S().back.events.push_back("create engine");
  *engine = S().back.engineYieldsNull ? nullptr : new FakeBackEngine();
}
FAKE_IDCARD_EXPORT void DeleteIDForgeryDetectEngine(IdCard::IHVIDForgeryEngine** engine) {
  S().back.events.push_back("delete engine");
  delete *engine;
  *engine = nullptr;
}
#endif

#ifdef FAKE_IDCARD_OCR
FAKE_IDCARD_EXPORT bool CreateVarnelEngine(Varnel::IVarnelEngine** engine) {
  // A refusal leaves the output pointer unwritten and adds no event.
  if (!S().ocr.createAnswer) return false;
  *engine = new FakeOcrEngine();
  return true;
}
// Receives the pointer by value, so unlike the delete functions of the back engine it can't clear
// the caller's copy. The destructor lowers the count of live engines.
FAKE_IDCARD_EXPORT void ReleaseVarnelEngine(Varnel::IVarnelEngine* engine) {
  S().ocr.events.push_back("release");
  delete engine;
}
#endif

#endif  // FAKE_IDCARD_NO_EXPORTS
