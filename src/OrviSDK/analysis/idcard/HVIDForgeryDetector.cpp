/*
 * Creates, starts and ends one detector of a forgery engine. Create wraps the detector only once
 * it is initialised, and the destructor finalises it before deleting it. The shared engine is held
 * throughout, since deletion goes through it.
 */
#include "idcard/HVIDForgeryDetector.h"

#include <new>

int32_t HVIDForgeryDetector::Create(std::shared_ptr<HVIDForgeryDetectEngine> engine, uint8_t flag,
                                    const std::string& patternFolder,
                                    std::shared_ptr<HVIDForgeryDetector>* out) {
  if (!engine || engine->get() == nullptr) return -51;
  IdCard::IHVIDForgeryEngine* raw = engine->get();
  IdCard::IHVIDForgeryEngineDetector* detector = nullptr;
  if (!raw->CreateDetector(&detector, 1, 1) || detector == nullptr) return -51;
  if (!detector->Initialize(flag, patternFolder.c_str())) {
    // A detector that did not start is deleted without Finalize, unlike one that did.
    raw->DeleteDetector(&detector, 1, 1);
    return -51;
  }
  out->reset(new (std::nothrow) HVIDForgeryDetector(std::move(engine), detector));
  if (!*out) {
    detector->Finalize();
    raw->DeleteDetector(&detector, 1, 1);
    return -2;
  }
  return 0;
}

HVIDForgeryDetector::~HVIDForgeryDetector() {
  detector_->Finalize();
  engine_->get()->DeleteDetector(&detector_, 1, 1);
}
