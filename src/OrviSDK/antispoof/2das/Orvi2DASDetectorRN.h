// The RN plug-in voting detector: a window of five frames; three scores below 0.5 are a spoof
// verdict as soon as they are reached, a full window without one is live.
#pragma once

#include "Orvi2DASPluginDetector.h"

class Orvi2DASDetectorRN : public Orvi2DASPluginDetector {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrvi2DASDetector** out);
  Orvi2DASDetectorRN();
};
