// Results of running the identification road on one image file.
#pragma once

#include <cstdint>

namespace qoral {
namespace kovis {

enum ImageInferenceStatus : int32_t {
  kInferenceOk = 0,                 // faces returned
  kInferenceImageUnreadable = 100,  // the file cannot be read or holds no picture
  kInferenceNoFace = 200,           // no face detected
  kInferenceNoQualifiedFace = 300,  // no face passed the selection
  kInferenceInvalidPose = 400,      // every selected face is turned too far
};

}  // namespace kovis
}  // namespace qoral
