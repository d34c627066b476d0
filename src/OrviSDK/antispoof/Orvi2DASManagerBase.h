// What both 2D anti-spoofing managers do alike around their own detectors: besides creation and
// interface ids (PrimaryInterfaceObject), the run of Initialize (argument checks, the record the
// detectors get, the dump base), property calls under the lock, the makers of the detectors, the
// dump file and the finalising of the detectors. `Manager` supplies
// `InitializeDetectors(const FR_2DASDetectorConfig& record)`, which makes its detectors from
// `makers_` (-8 when a required one cannot be made or initialised), and its property keys,
// `SetManagerProperty` and `GetManagerProperty`. The base adds no virtual function.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "2das/Orvi2DASContract.h"
#include "Orvi2DASDetectorMakers.h"
#include "Orvi2DASDumpFile.h"
#include "OrviSDK/IOrvi2DASManager.h"
#include "PrimaryInterfaceObject.h"

template <class Manager>
class Orvi2DASManagerBase : public BaseObject::PrimaryInterfaceObject<Manager, IOrvi2DASManager> {
 public:
  int32_t Initialize(const FR_2DASDetectorConfig* config) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (const int32_t checked = Orvi2DAS::CheckInitializeArgs(config); checked != 0) return checked;
    if (config->appBundlePath == nullptr || config->appBundlePath[0] == '\0') return -9;
    try {
      const FR_2DASDetectorConfig record = Orvi2DASDetectorRecord(*config);
      dump_.SetBase(config->appDataPath);
      const int32_t result = static_cast<Manager*>(this)->InitializeDetectors(record);
      // Which detector failed the client cannot learn from the code alone.
      if (result == -8) ORVI_2DAS_LOG_FAILURE(result);
      return result;
    } catch (const std::bad_alloc&) {
      return -2;
    }
  }

  int32_t SetProperty(const char* key, void* value, void* extra) override {
    return RunOrvi2DASManagerProperty(mutex_, key, value, [&] {
      return static_cast<Manager*>(this)->SetManagerProperty(key, value, extra);
    });
  }

  int32_t GetProperty(const char* key, void* value, void* extra) override {
    return RunOrvi2DASManagerProperty(mutex_, key, value, [&] {
      return static_cast<Manager*>(this)->GetManagerProperty(key, value, extra);
    });
  }

  // Replaces how the next Initialize makes the detectors.
  void UseDetectorMakers(Orvi2DASDetectorMakers makers) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    makers_ = std::move(makers);
  }

  // The folder of the open dump file (empty when none).
  std::string DumpFolder() { return dump_.folder(); }

 protected:
  Orvi2DASManagerBase() : makers_(Orvi2DASDetectorMakers::Default()) {}
  ~Orvi2DASManagerBase() override = default;

  // Finalize: closes the dump file, then finalises and releases the detectors in `order`.
  int32_t FinalizeDetectors(std::initializer_list<Orvi2DASDetectorHolder*> order) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    dump_.Close();
    for (Orvi2DASDetectorHolder* slot : order) {
      if (*slot) (*slot)->Finalize();
      slot->reset();
    }
    return 0;
  }

  std::recursive_mutex mutex_;
  Orvi2DASDetectorMakers makers_;
  Orvi2DASDumpFile dump_;
  int32_t enableMask_ = 0;
  int32_t reportMask_ = 0;
};
