// What every 2D anti-spoofing detector does alike around its own judgement: besides creation and
// interface ids (PrimaryInterfaceObject), the run of Initialize (argument checks, Finalize, the
// lock, the failure logged at ERROR), the status kept for the client and the lock of its
// operations.
// `Detector` supplies its start, `InitializeDetector(const FR_2DASDetectorConfig&)`, which runs
// under the lock on a record that passed the checks, after the detector was finalised. The base
// adds no virtual function, so the slots of a detector stay those of its interface.
#pragma once

#include <cstdint>
#include <mutex>

#include "Orvi2DASContract.h"
#include "OrviSDK/IOrvi2DASDetector.h"
#include "PrimaryInterfaceObject.h"

template <class Detector>
class Orvi2DASDetectorBase
    : public BaseObject::PrimaryInterfaceObject<Detector, IOrvi2DASDetector> {
 public:
  int32_t Initialize(const FR_2DASDetectorConfig* config) override {
    const int32_t result =
        Orvi2DAS::RunInitialize(config, this, &mutex_, [this](const FR_2DASDetectorConfig& sound) {
          return static_cast<Detector*>(this)->InitializeDetector(sound);
        });
    if (result != 0) ORVI_2DAS_LOG_FAILURE(result);
    return result;
  }

  void SetStatus(int32_t status) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    status_ = status;
  }

  int32_t GetStatus() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return status_;
  }

 protected:
  Orvi2DASDetectorBase() = default;
  ~Orvi2DASDetectorBase() override = default;

  std::recursive_mutex mutex_;

 private:
  int32_t status_ = 0;
};
