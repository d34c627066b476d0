// What the camera recognizer tests set up alike: the recognizer itself, the engine library it
// loads, the fake camera module in its bundle and the configuration it starts from.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "OrviFactory.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/IOrviCameraRecognizer.h"
#include "OrviSDK/BaseObject.h"
#include "face_test/build_dir.h"
#include "orvi_test_util.h"

namespace camera_test {

// The real engine library of this build.
inline std::filesystem::path OndraLibrary() {
  return face_test::BuildDir() / "lib" / "libondra.so";
}

// The engine's OpenMP runtime stays for the process's life, as in the other engine tests.
inline bool KeepOndraLoaded() {
  static void* resident = ::dlopen(OndraLibrary().c_str(), RTLD_NOW | RTLD_NODELETE);
  return resident != nullptr;
}

// A handler that ignores every event; tests override the events they look at.
class QuietHandler : public IOrviCameraRecognizerHandler {
 public:
  void OnFaceDetected(uint64_t, const FR_VideoFrameInfo*, const FR_DetectResults*,
                      FR_DetectExtractRequest*) override {}
  void OnDetectionError(int32_t) override {}
  void OnFaceExtracted(uint64_t, const FR_VideoFrameInfo*, const FR_ExtractResults*,
                       FR_AdvancedExtractRequest*) override {}
  void OnExtractionError(int32_t) override {}
  void OnFaceImagesExtracted(uint64_t, const FR_VideoFrameInfo*, const FR_FaceImages*) override {}
  void OnFaceImagesExtractionError(uint64_t, const FR_VideoFrameInfo*, int32_t) override {}
  void OnImageExtracted(uint64_t, const FR_VideoFrameInfo*, const FR_Image*) override {}
  void OnImageExtractionError(uint64_t, const FR_VideoFrameInfo*, int32_t) override {}
  void OnFaceQualityChecked(uint64_t, const FR_VideoFrameInfo*, const FR_QualityCheckResults*,
                            FR_ExtractRequest*) override {}
  void OnFaceQualityCheckError(uint64_t, const FR_VideoFrameInfo*, int32_t) override {}
};

// A new recognizer the caller owns (one reference), or nullptr where the factory refuses.
inline IOrviCameraRecognizer* CreateRecognizer() {
  void* out = nullptr;
  if (OrviFactory::CreateInstance(28, &out) != FR_OK) return nullptr;
  return static_cast<IOrviCameraRecognizer*>(out);
}

// The same, held by a reference that releases it.
inline BaseObject::scoped_refptr<IOrviCameraRecognizer> NewRecognizer() {
  BaseObject::scoped_refptr<IOrviCameraRecognizer> recognizer = CreateRecognizer();
  if (recognizer) recognizer->Release();
  return recognizer;
}

// Finalizes and drops a recognizer of CreateRecognizer (none is fine); Finalize's answer.
inline int32_t FinalizeAndRelease(IOrviCameraRecognizer* recognizer) {
  if (recognizer == nullptr) return FR_OK;
  const int32_t code = recognizer->Finalize();
  recognizer->Release();
  return code;
}

// The fake camera build under the module name the manager loads first.
inline void CopyFakeCameraModule(const std::string& bundle) {
  const auto module = face_test::BuildDir() / "tests" / "fake_camera" / "libfake_camera.so";
  std::filesystem::copy_file(module, std::filesystem::path(bundle) / "libHVCVCamera.so",
                             std::filesystem::copy_options::overwrite_existing);
}

// The script that tells the fake module which cameras to offer and what to push.
inline void WriteFakeCameraScript(const std::string& bundle, const std::string& script) {
  orvi_test::WriteText(bundle + "/libHVCVCamera.script", script);
}

// Four cameras, each pushing `width` x `height` frames with `faces` faces every `intervalMs`.
inline std::string FourCameraScript(uint32_t width, uint32_t height, uint32_t faces,
                                    int intervalMs) {
  std::string script;
  for (int i = 0; i < 4; ++i) {
    script += "camera " + std::to_string(i) + "|Cam" + std::to_string(i) + "|/dev/cam" +
              std::to_string(i) + "|-|-\n";
  }
  script += "frames\nframe_size " + std::to_string(width) + " " + std::to_string(height) +
            "\nfaces " + std::to_string(faces) + "\nframe_interval " +
            std::to_string(intervalMs) + "\n";
  return script;
}

inline void InstallFakeCamera(const std::string& bundle, const std::string& script) {
  CopyFakeCameraModule(bundle);
  WriteFakeCameraScript(bundle, script);
}

// The configuration points into `bundle` and `data`, which must outlive its use.
inline FR_CameraRecognizerConfig RecognizerConfig(const std::string& bundle,
                                                  const std::string& data, int32_t extraction) {
  FR_CameraRecognizerConfig config{};
  config.size = sizeof(config);
  config.appBundlePath = bundle.c_str();
  config.appDataPath = data.c_str();
  config.appCachePath = data.c_str();
  config.detectionModelSpeedLevel = 1;
  config.extractionModelSpeedLevel = extraction;
  return config;
}

}  // namespace camera_test
