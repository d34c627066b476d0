// Steps the face detectors share around one network run: checking the
// caller's picture, running the network on it and mapping boxes from network
// pixels back to the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine_backend.h"
#include "zel_object.h"

namespace qoral {
namespace kovis {

// A null picture or a side of zero or less is an invalid-argument error.
void RequireFramePixels(const uint8_t* pixels, int width, int height, const char* detector);

// Checks the picture, letter-boxes it into the input `inputName` and runs the
// network; returns where the scaled picture landed in the network input. A
// failed run is logged and thrown as std::runtime_error naming `detector`.
cv::Size RunEngineOnFrame(EngineBackend& backend, const std::string& inputName,
                          const uint8_t* pixels, int width, int height, ColorFormat format,
                          const float* mean, const float* norm, const char* detector);

// Scales boxes and key points of objects[first..] by (scaleX, scaleY); the
// objects before `first` were already in frame pixels.
void ScaleObjectsToFrame(std::vector<ZelObject>& objects, size_t first, float scaleX, float scaleY);

// True when every decoded value of a candidate is a finite number. A network
// can produce NaN or infinity (a large regression value through exp), and no
// later step removes such a box: NMS compares with it and casts truncate it.
bool AllFinite(std::initializer_list<float> values);

}  // namespace kovis
}  // namespace qoral
