// The N plug-in voting detector: a spoofing and a liveness instance of one plug-in score every
// frame, and a full window decides by spoof votes first, then live votes.
#pragma once

#include "Orvi2DASPluginDetector.h"

class Orvi2DASDetectorN : public Orvi2DASPluginDetector {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrvi2DASDetector** out);
  Orvi2DASDetectorN();
};
