/*
 * Connects a shared detector core to the person box detector picked by model id and to the
 * caller's callback. The constructor gives the core its functions for detecting a batch,
 * delivering one frame's boxes and reporting an error. Initialize finalizes the core, stores the
 * callback and passes CreateDetector on, so the core decides when the detector is built.
 */
#include "ondra/person_detector/async_person_detector/async_person_detector_imp.h"

#include "hv_utility/logging/log_message.h"
#include "ondra/person_detector/centernet/centernet_detector.h"
#include "ondra/person_detector/yolox/yolox_person_detector.h"

namespace HVF {

AsyncPersonDetectorImp::AsyncPersonDetectorImp()
    : core_({[this](Frame** frames, std::vector<PersonBox>* boxes, uint32_t count) {
               return core_.detector()->DetectPersonBox(frames, boxes, count);
             },
             [this](Frame* frame, const PersonBox* boxes, uint32_t count) {
               // A null callback is allowed: the frames are still detected and their boxes
               // dropped.
               if (callback_ != nullptr) callback_->OnPersonDetectionFinish(frame, boxes, count);
             },
             [this]() {
               if (callback_ != nullptr) callback_->OnPersonDetectionError();
             }}) {}

AsyncPersonDetectorImp::~AsyncPersonDetectorImp() { Finalize(); }

// Reads config without a null check, so it must be given a valid pointer. An unknown model id is
// logged and yields null.
std::unique_ptr<PersonBoxDetector> AsyncPersonDetectorImp::CreateDetector(
    const HVFPersonDetectorConfig* config) {
  switch (config->personDetectionModel) {
    case 1:
      return std::make_unique<CenternetDetector>();
    case 10:
      return std::make_unique<YoloXPersonDetector>();
    default:
      HV_LOG(ERROR) << "unsupported model = " << static_cast<int64_t>(config->personDetectionModel);
      return nullptr;
  }
}

bool AsyncPersonDetectorImp::Initialize(const HVFPersonDetectorConfig* config,
                                        const char* model_dir, PersonDetectorCallback* callback) {
  // The old worker stops before the callback it reads is replaced.
  core_.Finalize();
  // Stored before the core is initialized, so that the functions the core calls already see the
  // new callback.
  callback_ = callback;
  return core_.Initialize(
      HV_HERE, config, model_dir,
      [this](const HVFPersonDetectorConfig* checked) { return CreateDetector(checked); });
}

bool AsyncPersonDetectorImp::Finalize() { return core_.Finalize(); }

bool AsyncPersonDetectorImp::EnqueueFrame(Frame* frame) { return core_.Enqueue(HV_HERE, frame); }

}  // namespace HVF
