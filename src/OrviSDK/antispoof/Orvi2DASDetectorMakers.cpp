/*
 * Makes 2D anti-spoofing detectors through replaceable makers and brings them up in a fixed order:
 * make, hardware preference, Initialize. The holder owns the maker's one reference from the start,
 * so a detector that fails a later step is released on the way out. Property calls to a detector
 * that may be absent go through one forwarding function, which evens out the answers.
 */
#include "Orvi2DASDetectorMakers.h"

#include "2das/Orvi2DASDetectorD.h"
#include "2das/Orvi2DASDetectorFNN.h"
#include "2das/Orvi2DASDetectorM.h"
#include "2das/Orvi2DASDetectorN.h"
#include "2das/Orvi2DASDetectorRN.h"

Orvi2DASDetectorMakers Orvi2DASDetectorMakers::Default() {
  return {&Orvi2DASDetectorN::CreateInstance, &Orvi2DASDetectorFNN::CreateInstance,
          &Orvi2DASDetectorHF::CreateInstance, &Orvi2DASDetectorMV::CreateInstance,
          &Orvi2DASDetectorRN::CreateInstance};
}

Orvi2DASDetectorHolder MakeOrvi2DASDetector(const Orvi2DASDetectorMaker& maker) {
  IOrvi2DASDetector* made = nullptr;
  if (!maker || !maker(&made)) return nullptr;
  return Orvi2DASDetectorHolder(made);
}

// Copies the folder pointers, not their text, so the client's strings must outlive every use of
// the record.
FR_2DASDetectorConfig Orvi2DASDetectorRecord(const FR_2DASDetectorConfig& config) {
  FR_2DASDetectorConfig record{};
  record.size = sizeof(FR_2DASDetectorConfig);
  record.appBundlePath = config.appBundlePath;
  record.appDataPath = config.appDataPath;
  record.appCachePath = config.appCachePath;
  return record;
}

bool InitializeOrvi2DASDetector(IOrvi2DASDetector* detector, const FR_2DASDetectorConfig& config,
                                const char* hardwareKey, uint8_t hardwarePreference) {
  // Set before Initialize so that the preference is in place when the detector sets itself up. The
  // answer is not looked at: only Initialize decides whether the detector took.
  if (hardwareKey != nullptr) detector->SetProperty(hardwareKey, &hardwarePreference, nullptr);
  return detector->Initialize(&config) >= 0;
}

Orvi2DASDetectorHolder MakeOrvi2DASDetector(const Orvi2DASDetectorMaker& maker,
                                            const FR_2DASDetectorConfig& config,
                                            const char* hardwareKey, uint8_t hardwarePreference) {
  Orvi2DASDetectorHolder detector = MakeOrvi2DASDetector(maker);
  if (!detector ||
      !InitializeOrvi2DASDetector(detector.get(), config, hardwareKey, hardwarePreference)) {
    return nullptr;
  }
  return detector;
}

int32_t ForwardOrvi2DASProperty(IOrvi2DASDetector* detector, bool set, const char* key, void* value,
                                void* extra) {
  if (detector == nullptr) return 0;
  const int32_t answer =
      set ? detector->SetProperty(key, value, extra) : detector->GetProperty(key, value, extra);
  return answer < 0 ? answer : 0;
}
