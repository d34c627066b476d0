// What the two still-image detectors (photo quality and eye region) share: the stored paths, the
// engine library binding kept across Finalize, the device preference with its GPU attempt, the
// one-frame allocator, and the road from a caller's picture and faces to an engine frame and boxes.
// Each detector supplies only its engine worker and what it makes of the worker's answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "HVOndra.h"
#include "HVOndraLib.h"
#include "OrviSDK/FR_Records.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

// The fields the two detectors' 48-byte configuration records have in common.
struct OrviStillImageSettings {
  uint32_t size = 0;
  const char* appBundlePath = nullptr;
  const char* appDataPath = nullptr;
  const char* appCachePath = nullptr;
  int32_t preference = 0;
  uint8_t gpuId = 0;
  uint32_t maxFrameWidth = 0;
  uint32_t maxFrameHeight = 0;

  template <class Record>
  static OrviStillImageSettings From(const Record& record) {
    return {record.size,       record.appBundlePath, record.appDataPath,   record.appCachePath,
            record.preference, record.gpuId,         record.maxFrameWidth, record.maxFrameHeight};
  }
  // A detector's configuration record read and logged: -4 for none, -7 for an older record.
  template <class Record>
  static int32_t Read(const Record* record, OrviStillImageSettings* out) {
    if (record == nullptr) return FR_INVALID_ARGUMENT;
    if (record->size < sizeof(Record)) return FR_INCONSISTENT_VERSION;
    *out = From(*record);
    out->Log();
    return FR_OK;
  }
  void Log() const;
  uint32_t FrameWidth() const;
  uint32_t FrameHeight() const;
};

// The log texts of one kind of engine worker.
struct OrviStillImageTexts {
  const char* failToCreate;
  const char* missingModel;
  const char* cpu;
  const char* created;
};

// A caller's picture in an engine frame, with the faces as engine boxes in frame pixels.
struct OrviStillImageFrame {
  BaseObject::scoped_refptr<IOrviVideoFrame> video;
  HVF::Frame* native = nullptr;
  std::vector<HVF::FaceBox> boxes;
};

class OrviStillImageEngine {
 public:
  static constexpr int32_t kGpuTarget = 0x2;

  // Makes the detector's worker over `engine`: the wrapper's creation code (0 made).
  using CreateWorker =
      std::function<int32_t(const std::shared_ptr<HVOndra>& engine, const std::string& modelDir)>;
  // One attempt for a target (0 or kGpuTarget).
  using Attempt = std::function<int32_t(int32_t target)>;

  OrviStillImageEngine() = default;
  ~OrviStillImageEngine();

  // Copies and logs the paths: -9 when one is empty.
  int32_t StorePaths(const OrviStillImageSettings& settings);
  // The GPU attempt when asked for, then the CPU one unless the GPU one settled it.
  static int32_t RunPreference(const OrviStillImageSettings& settings, const Attempt& attempt);
  // Binds the engine, fills the common part of `config`, probes the GPU on the GPU target, makes
  // the worker and the frame allocator. On any failure nothing is kept.
  int32_t RunAttempt(const OrviStillImageSettings& settings, int32_t target, HVF::HVFConfig* config,
                     const OrviStillImageTexts& texts, const CreateWorker& create);
  // Drops the allocator; paths and library binding stay.
  void Finalize();

  // The override when one is set, else 1 (GPU engine) for the GPU target and 0 for the CPU.
  int32_t EngineSupport(int32_t target) const;
  // Stores a value of 0 or more; the property answers -4 either way.
  int32_t SetEngineOverride(const char* expectedKey, const char* key, const void* value);

  // Puts the picture into a frame and converts the faces: 0 or a negative code.
  int32_t PrepareFrame(const FR_Image& image, uint32_t count, const FR_FaceInfo* infos,
                       const FR_FaceLandmark* landmarks, OrviStillImageFrame* frame);

  // Serves a caller's array of `count` records: refuses one older than Result, clears each with
  // `reset`, and copies the answers of `detect` back only when it succeeds.
  template <class Result, class Reset, class Detect>
  static int32_t FillCallerRecords(Result* results, uint32_t count, Reset reset, Detect detect) {
    constexpr uint32_t kResultSize = sizeof(Result);
    for (uint32_t i = 0; i < count; ++i) {
      if (results[i].size < kResultSize) return FR_INCONSISTENT_VERSION;
      reset(&results[i]);
    }
    std::vector<Result> scratch;
    const int32_t result = detect(&scratch);
    if (result < 0) return result;
    for (uint32_t i = 0; i < count; ++i) {
      scratch[i].size = kResultSize;
      results[i] = scratch[i];
    }
    return result;
  }

  // Runs `detect` (frame, answers) -> engine code on the picture and faces and maps one answer a
  // face into `results`; `answerName` names the answers in the log when too few come back.
  template <class Answer, class Result, class Detect, class Map>
  int32_t DetectFaces(const FR_Image& image, uint32_t count, const FR_FaceInfo* infos,
                      const FR_FaceLandmark* landmarks, const char* answerName, Detect detect,
                      Map map, std::vector<Result>* results) {
    try {
      OrviStillImageFrame frame;
      const int32_t prepared = PrepareFrame(image, count, infos, landmarks, &frame);
      if (prepared < 0) return prepared;
      std::vector<Answer> answers;
      const int32_t code = detect(frame, &answers);
      if (code != 0) return EngineFailure(code);
      // Fewer answers than faces would leave faces unjudged: the engine failed the request.
      if (answers.size() < count) return TooFewAnswers(answers.size(), answerName, count);
      results->resize(count);
      for (uint32_t i = 0; i < count; ++i) (*results)[i] = map(answers[i]);
      return FR_OK;
    } catch (const std::bad_alloc&) {
      return FR_OUT_OF_MEMORY;
    }
  }

 private:
  static int32_t EngineFailure(int32_t code);
  static int32_t TooFewAnswers(size_t got, const char* answerName, uint32_t count);
  int32_t ProbeGpu(const std::shared_ptr<HVOndra>& engine, const std::string& modelDir,
                   HVF::HVFConfig* config);
  static int32_t WorkerFailure(const OrviStillImageTexts& texts, int32_t code, int32_t target,
                               int32_t lastError, const HVF::HVFConfig& config,
                               const std::string& modelDir);
  int32_t MakeAllocator(const std::shared_ptr<HVOndra>& engine,
                        const OrviStillImageSettings& settings, int32_t inferenceEngine,
                        IOrviVideoFrameAllocator** out);

  std::string m_appBundlePath;
  std::string m_appDataPath;
  std::string m_appCachePath;
  std::shared_ptr<HVOndraLib> m_spEngineLib;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> m_frameAllocator;
  std::string m_cacheDataDir;
  std::atomic<int32_t> m_engineOverride{-1};

  friend class OrviStillImageEngineTestAccess;
};
