// The initialisation values the service always sends to the vendor adapter,
// kept as a template and copied for each initialisation.
#pragma once

#include <cstdint>
#include <string>

#include "face_sdk/SerializerHandlerWrapperC.h"

namespace marlo {

struct ParseArg {
  std::string Fdm = "DNN";
  std::string Frm = "DEFAULT";
  bool IsLog = false;
  int32_t MaxFrameWidth = 1280;
  int32_t MaxFrameHeight = 720;
  double MinFace = 0.05;
  std::string FarWord = "1E-6";
  std::string Chip = "CPU";
  std::string ExtractFeature = "FULL";
  uint32_t Thread = 1;
  std::string MinQualityLevel = "Medium";
  std::string OrviDataPath;

  // The C record; its texts point into this object and live as long as it.
  OrviParseArg ToC() const;
};

}  // namespace marlo
