// The per-camera settings of depth anti-spoofing, read from "das_model_desc.json" in the model
// folder: one JSON object with a member per camera id.
#pragma once

#include <string>

struct DasCameraDesc {
  bool hasValidRange = false;
  double validRange[2] = {0, 0};  // mean inner-face depth, in the depth map's units
  bool hasAngleLimits = false;
  float angleLimits[3] = {0, 0, 0};  // degrees
};

class DasModelDesc {
 public:
  static constexpr const char* kFileName = "das_model_desc.json";
  // Files above this are refused before they are read.
  static constexpr size_t kMaxFileSize = 1u << 20;

  // A camera id names a model folder, so it may hold no "/" and no "..".
  static bool IsSafeCameraId(const std::string& id);

  // The member named `cameraId` of the JSON text. False, with the reason, when the text does not
  // parse, is not an object or has no object member of that name. A value of the wrong type
  // reads as missing; a missing or non-numeric array element, or one that is not finite, as 0.
  static bool Parse(const std::string& text, const std::string& cameraId, DasCameraDesc* desc,
                    std::string* errors);

  // Reads "<bundle>/model/das_model_desc.json" whole and parses it as above.
  static bool Read(const std::string& bundlePath, const std::string& cameraId, DasCameraDesc* desc,
                   std::string* errors);
};
