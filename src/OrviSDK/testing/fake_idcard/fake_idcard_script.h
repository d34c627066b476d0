// The test side of the fake ID-card engines (frame detector, forgery plug-in, back forgery engine
// and OCR engine): each fake library carries one script, which answers its calls and records
// what it receives. A test reaches it by opening the same library file.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "2das/OVDFrameDetector.h"
#include "idcard/HVIDForgeryDetector2.h"
#include "idcard/HVIDForgeryEngine.h"

namespace fake_idcard {

struct ImageCopy {
  uint32_t width = 0, height = 0, stride = 0, channels = 0, pixelFormat = 0;
  std::vector<uint8_t> pixels;  // rows packed
};

struct FrameScript {
  int32_t factoryResult = 0;
  int32_t initializeResult = 0;
  int32_t detectResult = 0;
  OVD_LineInfo corners[4] = {};
  uint32_t count = 4;
  float confidence = 0.9f;
  int32_t suggestedResult = -1;  // negative: no suggested size
  OVD_Rectangle suggested{};
  int32_t pixelLimitResult = 0;
  int32_t pixelLimit = 0;
  // Recorded.
  uint32_t initSize = 0;
  std::vector<std::string> setKeys;
  std::vector<int32_t> setValues;
  std::vector<std::string> getKeys;
  int detects = 0, finalizes = 0, alive = 0;
  uint32_t refs = 0;
  OVD_DetectInput input{};
  ImageCopy image;
};

struct PluginInit {
  IdCard::HVIDForgeryDetector2Config raw{};
  std::string bundle, cache, appCache, pattern;
};

struct PluginRequest {
  uint32_t kind = 0;  // of the instance asked
  uint8_t firstFrame = 0, front = 0;
  FR_Rectangle headShot{};
  uint32_t singleImage = 0;
  ImageCopy image;
};

struct PluginScript {
  bool yieldsNull = false;
  int32_t initializeResult = 0;
  int32_t detectResult = 0;
  std::deque<IDForgery2Detect::IDForgery2DetectResult> answers;  // then the default
  IDForgery2Detect::IDForgery2DetectResult defaultAnswer{2, 1.0f};
  bool dumpAnswer = true;
  std::vector<PluginInit> inits;
  std::vector<PluginRequest> requests;
  std::vector<std::string> dumps;  // "<null>" for null
  int alive = 0;
};

struct BackScript {
  bool engineYieldsNull = false;
  bool createDetector = true, initDetector = true;
  bool detectAnswer = true, scoreAnswer = true, detailAnswer = true, verdictAnswer = true;
  float percent = 90.0f;
  IdCard::HVIDForgeryDetail detail{0, 2, 1, 0, 2};
  int32_t verdict = 2;
  std::vector<std::string> events;
  std::vector<IdCard::HVIDForgeryRequest> requests;
  std::vector<ImageCopy> images;
};

struct OcrScript {
  bool createAnswer = true;
  int32_t modelFolderCode = 0, cacheFolderCode = 0, loadCode = 0, ocrTypeCode = 0;
  int32_t dumpCode = 0, benchmarkCode = 0;
  std::deque<int32_t> recognizeCodes;  // then the default
  int32_t defaultRecognize = 0;
  std::map<int32_t, std::string> fields;  // field id -> text; others answer 7
  std::vector<std::string> events;
  std::vector<ImageCopy> images;
  int alive = 0;
};

struct Script {
  std::recursive_mutex mutex;
  FrameScript frame;
  PluginScript plugin;
  BackScript back;
  OcrScript ocr;

  void Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    frame = FrameScript();
    plugin = PluginScript();
    back = BackScript();
    ocr = OcrScript();
  }
};

}  // namespace fake_idcard

extern "C" fake_idcard::Script* FakeIdCardScriptOf();
