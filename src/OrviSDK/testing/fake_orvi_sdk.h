// The test side of the fake SDK library (fake_sdk/fake_orvi_sdk.cpp, built as libOrviSDK.so by
// face_add_fake_plugin) that the automatic cropper loads: its OrviCreateInstance hands out an image
// face recognizer (27) and a photo quality detector (9) that answer from a script of faces per
// image and record what they are given. A test reaches the script by opening the same file the
// cropper opens.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "OrviSDK/IOrviQualityDetector.h"
#include "OrviSDK/IOrviRecognizer.h"

namespace orvi_cropper_test {

struct FakeSdkFace {
  FR_FaceInfo info{};
  int32_t infoResult = 0;  // negative: GetFaceInfo fails with it
  FR_FaceLandmark landmark{};
  int32_t landmarkResult = 0;
  float quality = 0.5f;  // the score the quality detector gives this face
  int32_t qualityResult = 0;
};

// One image handed to ExtractFace, its rows packed.
struct FakeSdkImage {
  FR_Image record{};
  std::vector<uint8_t> pixels;
};

struct FakeSdkQualityCall {
  FR_QualityDetectConfig request{};
  FR_FaceInfo info{};
  FR_FaceLandmark landmark{};
  int image = -1;  // index in the last ExtractFace whose pixels it was given, -1 for none
  int face = -1;   // the scripted face of that image with the same box, -1 for none
};

struct FakeSdkScript {
  std::recursive_mutex mutex;
  std::set<int32_t> refusedTypes;  // OrviCreateInstance answers -1 for these
  int32_t recognizerInitializeResult = 0;
  int32_t qualityInitializeResult = 0;
  int32_t extractResult = 0;
  std::vector<std::vector<FakeSdkFace>> faces;  // per image index of ExtractFace

  std::vector<int32_t> createdTypes;
  std::vector<FR_RecognizerConfig> recognizerConfigs;
  std::vector<FR_QualityDetectorConfig> qualityConfigs;
  std::vector<std::string> paths;  // the three paths of every Initialize, in order
  std::vector<FR_ExtractConfig> extractConfigs;
  std::vector<FakeSdkImage> extractImages;  // of the last ExtractFace
  std::vector<FakeSdkQualityCall> qualityCalls;
  int recognizerFinalizes = 0;
  int qualityFinalizes = 0;
  int objectsAlive = 0;

  void Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    refusedTypes.clear();
    recognizerInitializeResult = qualityInitializeResult = extractResult = 0;
    faces.clear();
    createdTypes.clear();
    recognizerConfigs.clear();
    qualityConfigs.clear();
    paths.clear();
    extractConfigs.clear();
    extractImages.clear();
    qualityCalls.clear();
    recognizerFinalizes = qualityFinalizes = 0;
  }
};

}  // namespace orvi_cropper_test

extern "C" orvi_cropper_test::FakeSdkScript* FakeSdkScriptOf();
