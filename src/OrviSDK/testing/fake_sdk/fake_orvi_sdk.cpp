// A stand-in for libOrviSDK.so as a client loads it, with its factory export named by
// FAKE_PLUGIN_FACTORY (a build under another name has no OrviCreateInstance). Its objects answer
// from the script and record every call.
#include <cstring>

#include "OrviSDK/FR_Result.h"
#include "RefCountedObject.h"
#include "fake_orvi_sdk.h"

#ifndef FAKE_PLUGIN_FACTORY
#error FAKE_PLUGIN_FACTORY names the factory export
#endif

namespace {

// Plays the SDK for a test that has laid out which faces each image holds. The factory makes
// recognizers and quality detectors that share one global script. Initialize stores its
// configuration; ExtractFace keeps copies of the images and reports the scripted face counts,
// after which GetFaceInfo and GetFaceLandmark answer by image and face index. Detect works
// backwards, finding the image by its pixel pointer and the face by its box, so it needs an
// earlier ExtractFace.
orvi_cropper_test::FakeSdkScript g_fakeSdkScript;

using ScriptLock = std::lock_guard<std::recursive_mutex>;

std::string FakeSdkText(const char* text) { return text != nullptr ? text : "(null)"; }

// Each call adds three entries, from recognizers and quality detectors alike, so the paths of the
// second Initialize start at index 3.
void FakeSdkRecordPaths(const char* bundle, const char* data, const char* cache) {
  g_fakeSdkScript.paths.push_back(FakeSdkText(bundle));
  g_fakeSdkScript.paths.push_back(FakeSdkText(data));
  g_fakeSdkScript.paths.push_back(FakeSdkText(cache));
}

orvi_cropper_test::FakeSdkImage FakeSdkCopy(const FR_Image& image) {
  orvi_cropper_test::FakeSdkImage copy;
  copy.record = image;
  const size_t row = static_cast<size_t>(image.width) * image.channels;
  // Only the record is kept, with pixels empty, when there is no data, when the stride is shorter
  // than a row, or when a side exceeds 4096.
  if (image.data == nullptr || image.stride < row || image.width > 4096 || image.height > 4096) {
    return copy;
  }
  const auto* data = static_cast<const uint8_t*>(image.data);
  // Drops the padding at row ends: at width 100 with 3 channels and stride 320, row 2 starts at
  // byte 640 and 300 bytes of it are kept.
  for (uint32_t y = 0; y < image.height; ++y) {
    copy.pixels.insert(copy.pixels.end(), data + y * static_cast<size_t>(image.stride),
                       data + y * static_cast<size_t>(image.stride) + row);
  }
  return copy;
}

// The pointer leads into the script's own vectors, so callers keep the mutex locked while using
// it; changing the faces can invalidate it.
const orvi_cropper_test::FakeSdkFace* FakeSdkFaceAt(uint32_t image, uint32_t face) {
  if (image >= g_fakeSdkScript.faces.size() || face >= g_fakeSdkScript.faces[image].size()) {
    return nullptr;
  }
  return &g_fakeSdkScript.faces[image][face];
}

template <class Interface>
class FakeSdkObject : public BaseObject::RefCountedObject<Interface> {
 public:
  FakeSdkObject() {
    // The factory already holds this mutex on the same thread when it creates an object, which
    // works because the mutex is recursive.
    ScriptLock lock(g_fakeSdkScript.mutex);
    ++g_fakeSdkScript.objectsAlive;
  }
  ~FakeSdkObject() override {
    ScriptLock lock(g_fakeSdkScript.mutex);
    --g_fakeSdkScript.objectsAlive;
  }
};

class FakeRecognizer : public FakeSdkObject<IOrviRecognizer> {
 public:
  // Operations the cropper does not use.
  int32_t GetFeatureScheme(FR_FaceFeatureScheme*) override { return FR_NOT_IMPLEMENT; }
  int32_t SetProperty(const char*, void*, void*) override { return FR_NOT_IMPLEMENT; }
  int32_t GetProperty(const char*, void*, void*) override { return FR_NOT_IMPLEMENT; }
  int32_t GetExtractionOption(int32_t, uint32_t*) override { return FR_NOT_IMPLEMENT; }
  int32_t SetExtractionOption(int32_t, uint32_t) override { return FR_NOT_IMPLEMENT; }
  int32_t GetFaceAttribute(uint32_t, uint32_t, FR_FaceAttribute*) override {
    return FR_NOT_IMPLEMENT;
  }
  int32_t GetFaceFeature(uint32_t, uint32_t, FR_FaceFeature*) override { return FR_NOT_IMPLEMENT; }
  int32_t CompareFaceFeature(const FR_FaceFeature*, const FR_FaceFeature*, float*) override {
    return FR_NOT_IMPLEMENT;
  }

  int32_t Initialize(const FR_RecognizerConfig* config) override {
    ScriptLock lock(g_fakeSdkScript.mutex);
    g_fakeSdkScript.recognizerConfigs.push_back(*config);
    FakeSdkRecordPaths(config->appBundlePath, config->appDataPath, config->appCachePath);
    return g_fakeSdkScript.recognizerInitializeResult;
  }
  int32_t Finalize() override {
    ScriptLock lock(g_fakeSdkScript.mutex);
    ++g_fakeSdkScript.recognizerFinalizes;
    return 0;
  }
  int32_t ExtractFace(const FR_ExtractConfig* config, const FR_Image* images, uint32_t count,
                      uint32_t* faceCounts) override {
    ScriptLock lock(g_fakeSdkScript.mutex);
    g_fakeSdkScript.extractConfigs.push_back(*config);
    // Images are replaced on each call while the configurations pile up, so image indices refer to
    // the latest extraction.
    g_fakeSdkScript.extractImages.clear();
    for (uint32_t i = 0; i < count; ++i) {
      g_fakeSdkScript.extractImages.push_back(FakeSdkCopy(images[i]));
      // Counts are written even when extractResult is a failure. With one scripted image of two
      // faces and a count of 3, they become 2, 0 and 0.
      faceCounts[i] = i < g_fakeSdkScript.faces.size()
                          ? static_cast<uint32_t>(g_fakeSdkScript.faces[i].size())
                          : 0;
    }
    return g_fakeSdkScript.extractResult;
  }
  int32_t GetFaceInfo(uint32_t image, uint32_t face, FR_FaceInfo* info) override {
    ScriptLock lock(g_fakeSdkScript.mutex);
    const orvi_cropper_test::FakeSdkFace* scripted = FakeSdkFaceAt(image, face);
    if (scripted == nullptr) return FR_INDEX_OUT_OF_RANGE;
    // A scripted failure returns before info is written; a result that is not negative is reported
    // as 0.
    if (scripted->infoResult < 0) return scripted->infoResult;
    *info = scripted->info;
    return 0;
  }
  int32_t GetFaceLandmark(uint32_t image, uint32_t face, FR_FaceLandmark* landmark) override {
    ScriptLock lock(g_fakeSdkScript.mutex);
    const orvi_cropper_test::FakeSdkFace* scripted = FakeSdkFaceAt(image, face);
    if (scripted == nullptr) return FR_INDEX_OUT_OF_RANGE;
    if (scripted->landmarkResult < 0) return scripted->landmarkResult;
    *landmark = scripted->landmark;
    return 0;
  }
};

class FakeQualityDetector : public FakeSdkObject<IOrviQualityDetector> {
 public:
  // The cropper never calls these.
  int32_t SetProperty(const char*, void*, void*) override { return FR_NOT_IMPLEMENT; }
  int32_t GetProperty(const char*, void*, void*) override { return FR_NOT_IMPLEMENT; }
  bool GetHasQualityCheck() override { return false; }
  int32_t Initialize(const FR_QualityDetectorConfig* config) override {
    ScriptLock lock(g_fakeSdkScript.mutex);
    g_fakeSdkScript.qualityConfigs.push_back(*config);
    FakeSdkRecordPaths(config->appBundlePath, config->appDataPath, config->appCachePath);
    return g_fakeSdkScript.qualityInitializeResult;
  }
  int32_t Finalize() override {
    ScriptLock lock(g_fakeSdkScript.mutex);
    ++g_fakeSdkScript.qualityFinalizes;
    return 0;
  }
  int32_t Detect(const FR_QualityDetectConfig* request, const FR_Image* image,
                 FR_QualityDetectResult* result) override {
    ScriptLock lock(g_fakeSdkScript.mutex);
    orvi_cropper_test::FakeSdkQualityCall call;
    call.request = *request;
    call.info = *request->faceInfos;
    call.landmark = *request->faceLandmarks;
    const auto& images = g_fakeSdkScript.extractImages;
    for (size_t i = 0; i < images.size(); ++i) {
      // Compares the address, not the pixels, so the caller must pass the same buffer it gave
      // ExtractFace. If several entries match, the last one wins.
      if (images[i].record.data == image->data && images[i].record.width == image->width) {
        call.image = static_cast<int>(i);
      }
    }
    const orvi_cropper_test::FakeSdkFace* scripted = nullptr;
    for (size_t j = 0; call.image >= 0 && j < g_fakeSdkScript.faces[call.image].size(); ++j) {
      const FR_FaceInfo& info = g_fakeSdkScript.faces[call.image][j].info;
      // Compares the box as four consecutive int16_t values beginning at left. Faces with equal
      // boxes cannot be told apart, and the first is taken.
      if (std::memcmp(&info.left, &call.info.left, 4 * sizeof(int16_t)) == 0) {
        call.face = static_cast<int>(j);
        scripted = &g_fakeSdkScript.faces[call.image][j];
        break;
      }
    }
    // Recorded before the outcome is decided, so a call that matches no face still shows up, with
    // face at -1.
    g_fakeSdkScript.qualityCalls.push_back(call);
    if (scripted == nullptr) return FR_NOT_FOUND;
    result->qualityScore = result->qualityScore2 = scripted->quality;
    return scripted->qualityResult;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) orvi_cropper_test::FakeSdkScript*
FakeSdkScriptOf() {
  return &g_fakeSdkScript;
}

extern "C" __attribute__((visibility("default"))) int32_t FAKE_PLUGIN_FACTORY(int32_t type,
                                                                              void** out) {
  ScriptLock lock(g_fakeSdkScript.mutex);
  g_fakeSdkScript.createdTypes.push_back(type);
  if (out == nullptr || g_fakeSdkScript.refusedTypes.count(type) != 0) return FR_FAIL;
  if (type == 27) {
    auto* recognizer = new FakeRecognizer();
    // The object goes out with this reference already added for the caller. It is cast to its
    // interface before the type is lost in void, because the interface's address may differ from
    // the object's.
    recognizer->AddRef();
    *out = static_cast<IOrviRecognizer*>(recognizer);
  } else if (type == 9) {
    auto* detector = new FakeQualityDetector();
    detector->AddRef();
    *out = static_cast<IOrviQualityDetector*>(detector);
  } else {
    return FR_INVALID_ARGUMENT;
  }
  return 0;
}
