// Gives every face that the frame pipelines see a stable tracker ID across
// frames. Detections are matched to tracklets by an optimal assignment over
// embedding similarity and box overlap; faces are linked to the person boxes
// that hold them. Times are the caller's frame timestamps in milliseconds; no
// decision reads a clock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include <opencv2/core/types.hpp>

#include "munkres_data.h"
#include "pose_utils.h"
#include "zel_face_tracklet.h"
#include "zel_object.h"

namespace qoral {
namespace kovis {

// Process-wide tracker-ID counter, shared by every tracker and by single-image
// inference, so an ID is never handed out twice in a process.
extern std::atomic<int32_t> g_TrackerID;

// The next tracker ID: 1, 2, 3, ...
int32_t NextTrackerID();

// Intersection over union; 0 when either rectangle is empty.
template <typename T>
float IoU(const cv::Rect_<T>& a, const cv::Rect_<T>& b) {
  if (a.empty() || b.empty()) return 0.f;
  const float intersection = static_cast<float>((a & b).area());
  const float denominator =
      static_cast<float>(a.area()) + static_cast<float>(b.area()) - intersection;
  return denominator > 0.f ? intersection / denominator : 0.f;
}

class ZelFaceTracker {
 public:
  using TrackletMap = std::map<int32_t, ZelFaceTracklet>;
  using TrackletPredicate = std::function<bool(const ZelFaceTracklet&)>;

  // Tracks the faces of one frame. `objects` are the frame's other detections
  // (only persons are used); `out` is replaced by the tracked faces: each
  // tracklet matched in this frame and at least once before. Returns 0.
  int64_t Process(const std::vector<ZelObject>& faces, const std::vector<ZelObject>& objects,
                  int frameWidth, int frameHeight, uint64_t timestamp, std::vector<ZelObject>& out);

  const ZelFaceTracklet* GetTracklet(uint32_t trackerId) const;

  // The next match of the tracklet(s) resets identity, anti-spoofing counts and
  // still period and takes a new pivot; the ID stays.
  void Refresh();
  void Refresh(uint32_t trackerId);

  // Forgets the access tokens held by the latest faces.
  void RefreshAccessToken();

  // How likely `face` belongs to `object`: overlap, position above the
  // object's centre, and plausible relative size.
  float ComputeFaceToObjectBoxAssociationScore(const ZelObject& object,
                                               const ZelObject& face) const;

  void AssociateFeaturesToTrackers(const std::vector<ZelObject>& faces, int frameWidth,
                                   int frameHeight, uint64_t timestamp, bool withFeatures,
                                   TrackletMap& tracklets, std::map<int32_t, ZelObject>& matched,
                                   std::vector<ZelObject>& unmatched);

  void ProcessTracklets(std::map<int32_t, ZelObject> matched, std::vector<ZelObject> unmatched,
                        TrackletMap& tracklets, uint64_t timestamp, std::vector<ZelObject>& out);

  // Erases, in key order, every tracklet for which `shouldErase` holds.
  void CleanUpLostTracklets(TrackletMap& tracklets, uint64_t timestamp,
                            const TrackletPredicate& shouldErase);

  void UpdateStationaryStatus(ZelFaceTracklet& tracklet, uint64_t timestamp, ZelObject& detection);

  // Counts the detection's anti-spoofing verdict on the tracklet and writes
  // the resulting state into the detection's face record.
  void UpdateFasStatus(ZelFaceTracklet& tracklet, ZelObject& detection, uint64_t timestamp);

  // Pose limits (yaw, roll, pitch) in degrees for a detection to become a pivot.
  PoseLimits poseLimits{50.f, 45.f, 45.f};
  float minAssociationSimilarity = 1.19f;
  float spoofThreshold = 0.5f;
  int32_t stationaryTimeMs = 2000;
  bool filterPersonLinked = true;
  TrackletMap featureTracklets;  // faces with a face record
  TrackletMap boxTracklets;      // faces without one
  int32_t fasWindow = 100;
  uint32_t fasMinCount = 5;

 private:
  std::vector<ZelObject> LinkFacesToPersons(const std::vector<ZelObject>& faces,
                                            const std::vector<ZelObject>& objects) const;
  std::vector<bool> FindAmbiguousPersons(const std::vector<ZelObject>& objects) const;
  float AssociationCost(const ZelObject& face, const ZelFaceTracklet& tracklet, int frameWidth,
                        int frameHeight, uint64_t timestamp, bool withFeatures) const;
  bool ChoosePivotUpdate(ZelFaceTracklet& tracklet, ZelObject& detection, uint64_t timestamp);
  void CreateTracklet(const ZelObject& face, TrackletMap& tracklets, uint64_t timestamp);
  void AppendOutput(TrackletMap& tracklets, uint64_t timestamp, std::vector<ZelObject>& out);
  void TrackList(const std::vector<ZelObject>& faces, int frameWidth, int frameHeight,
                 uint64_t timestamp, bool withFeatures, TrackletMap& tracklets,
                 std::vector<ZelObject>& out);
};

}  // namespace kovis
}  // namespace qoral
