// Steps the face detectors share around one network run: checking the
// caller's picture and mapping boxes from network pixels back to the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zel_object.h"

namespace qoral {
namespace kovis {

// A null picture or a side of zero or less is an invalid-argument error.
void RequireFramePixels(const uint8_t* pixels, int width, int height, const char* detector);

// Scales boxes and key points of objects[first..] by (scaleX, scaleY); the
// objects before `first` were already in frame pixels.
void ScaleObjectsToFrame(std::vector<ZelObject>& objects, size_t first, float scaleX, float scaleY);

}  // namespace kovis
}  // namespace qoral
