/*
 * Supplies the built-in detector factories, wraps what a factory makes in an owning holder, and
 * relays property calls to a detector that may be absent.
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
  // Calling an empty std::function would throw, so the maker is tested first.
  if (!maker || !maker(&made)) return nullptr;
  return Orvi2DASDetectorHolder(made);
}

int32_t ForwardOrvi2DASProperty(IOrvi2DASDetector* detector, bool set, const char* key, void* value,
                                void* extra) {
  if (detector == nullptr) return 0;
  const int32_t answer =
      set ? detector->SetProperty(key, value, extra) : detector->GetProperty(key, value, extra);
  // An answer of 3 becomes 0, while -3 stays -3.
  return answer < 0 ? answer : 0;
}
