/*
 * Extracts person attributes asynchronously by wiring a shared core to one of two extractors and
 * to the caller's callback. Initialize picks the extractor by type, hands it to the core and then
 * starts the core; queued persons go to the core, which uses the functions given at construction
 * to extract and to report. Those functions read callback_ when they run, so it is set before the
 * start and cleared only after the core has been finalized.
 */
#include "ondra/person_extractor/async_person_attr_extractor_imp.h"

#include <cstring>
#include <utility>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/person_extractor/person_par_extractor.h"
#include "ondra/person_extractor/person_reid_extractor.h"

namespace HVF {

// The functions capture this, so they hold only while the object stays at its address. They refer
// to core_ while it is being constructed, which works because they look it up when called.
// Initialize accepts a null callback, hence the checks: results and errors are then dropped.
AsyncPersonAttrExtractorImp::AsyncPersonAttrExtractorImp()
    : core_({[this](const std::vector<Frame*>& frames,
                    const std::vector<std::vector<PersonBox>>& boxes,
                    std::vector<std::vector<HVFPersonAttr>>* results) {
               return core_.extractor()->ExtractPersonAttr(frames, boxes, results);
             },
             [this](Frame* frame, const HVFPersonAttr* attrs, uint32_t count) {
               if (callback_ != nullptr) {
                 callback_->OnPersonAttrExtractionFinish(core_.model_name().c_str(), frame, attrs,
                                                         count);
               }
             },
             [this]() {
               if (callback_ != nullptr) callback_->OnPersonAttrExtractionError();
             }}) {}

AsyncPersonAttrExtractorImp::~AsyncPersonAttrExtractorImp() { Finalize(); }

bool AsyncPersonAttrExtractorImp::CreateExtractor(int32_t type, const HVFPersonAttrConfig* config,
                                                  const char* model_dir,
                                                  PersonAttrParameter* parameter) {
  std::unique_ptr<PersonAttrExtractor> extractor;
  switch (type) {
    case PERSON_ATTR_REID_FEATURE:
      extractor = std::make_unique<PersonReIdFeatureExtractor>();
      break;
    case PERSON_ATTR_RECOGNITION:
      extractor = std::make_unique<PersonPARExtractor>();
      break;
    default:
      HV_LOG(ERROR) << "unsupported type = " << type;
      return false;
  }
  // Ownership of the extractor passes to core_; an unsupported type has already returned without
  // touching it.
  return core_.SetUpExtractor(HV_HERE, std::move(extractor), type, config, model_dir, parameter);
}

bool AsyncPersonAttrExtractorImp::Initialize(int32_t type, const HVFPersonAttrConfig* config,
                                             const char* model_dir,
                                             PersonAttrExtractorCallback* callback,
                                             PersonAttrParameter* parameter) {
  // Runs before the arguments are checked, so even a call refused for a null pointer ends the
  // previous session.
  Finalize();
  if (config == nullptr || model_dir == nullptr || parameter == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  callback_ = callback;
  // Clears the caller's name buffer, so no name from an earlier use remains when it is handed to
  // Start below.
  std::memset(parameter->model_name, 0, sizeof(parameter->model_name));
  if (!CreateExtractor(type, config, model_dir, parameter)) {
    HV_LOG(ERROR) << "failed in CreateExtractor";
    return false;
  }
  return core_.Start(HV_HERE, parameter->model_name, sizeof(parameter->model_name));
}

bool AsyncPersonAttrExtractorImp::Finalize() {
  // The core goes first, because its functions still read callback_ for results they deliver.
  core_.Finalize();
  callback_ = nullptr;
  return true;
}

bool AsyncPersonAttrExtractorImp::EnqueuePersons(Frame* frame, const PersonBox* boxes,
                                                 uint32_t count) {
  return core_.Enqueue(HV_HERE, frame, boxes, count);
}

bool AsyncPersonAttrExtractorImp::SetExecutionTriggerSize(uint32_t size) {
  return core_.SetTriggerSize(HV_HERE, size);
}

}  // namespace HVF
