// The FNN plug-in voting detector: a window of six frames (seven in vote mode 2) in which every
// score is a spoof vote below the threshold; a full window without a spoof verdict is live.
#pragma once

#include "Orvi2DASPluginDetector.h"

class Orvi2DASDetectorFNN : public Orvi2DASPluginDetector {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrvi2DASDetector** out);
  Orvi2DASDetectorFNN();
};
