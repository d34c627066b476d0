// What the depth liveness detector uses of other subsystems, each behind the narrowest interface
// it needs: the face motion tracker of multi-face tracking, the face detection on infrared frames
// of the "arima" camera, and the clock that measures the camera's frame rate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/FR_Records.h"

struct LivenessTrackFace {
  FR_Rectangle box;
  const FR_FaceFeature* feature;
};

// Assigns track ids to faces across frames.
class LivenessFaceTracker {
 public:
  virtual ~LivenessFaceTracker() = default;
  // One id per face in input order, the ids of the tracks made now and of those that ended;
  // negative on failure.
  virtual int32_t Update(float threshold, const std::vector<LivenessTrackFace>& faces,
                         std::vector<uint32_t>* ids, std::vector<uint32_t>* newIds,
                         std::vector<uint32_t>* endedIds) = 0;
  // Hands out the ids of all current tracks (when `ids` is not null) and forgets them.
  virtual void Reset(std::vector<uint32_t>* ids) = 0;
};

// Finds faces on an infrared frame converted to BGR.
class InfraredFaceFinder {
 public:
  virtual ~InfraredFaceFinder() = default;
  virtual int32_t Initialize(const std::string& bundlePath, const std::string& dataPath,
                             const std::string& cachePath) = 0;
  // The number of faces found, kept for GetFace; negative on failure.
  virtual int32_t DetectFaces(const FR_Image& image, uint32_t* count) = 0;
  virtual int32_t GetFace(uint32_t index, FR_FaceInfo* info, FR_FaceLandmark* landmark) = 0;
};

struct DepthLivenessParts {
  std::function<std::shared_ptr<LivenessFaceTracker>(uint16_t channel,
                                                     const std::vector<FR_FaceFeatureScheme>&)>
      makeTracker;
  std::function<std::unique_ptr<InfraredFaceFinder>()> makeInfraredFinder;
  // Milliseconds of a monotonic clock.
  std::function<int64_t()> nowMs;

  // The parts of this build of the library.
  static DepthLivenessParts Default();
};
