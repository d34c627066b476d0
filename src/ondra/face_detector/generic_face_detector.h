// Ordered face boxes with five landmarks each: a box detector chosen by model id, the size filter,
// the landmark extractor on the boxes that reach into the frame, then the clamp to the frame and
// the output order. DetectFace looks at whole frames; TrackFace only around the faces found
// earlier in each frame's stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"
#include "ondra/face_attribute_extractor/insight_face/face_landmark_extractor.h"
#include "ondra/face_detector/face_box_detector.h"

namespace HVF {

class Frame;
class ModelDescHelper;

// Used by one thread at a time.
class GenericFaceDetector {
 public:
  // Makes the (not yet initialised) box detector for a model id, or null for an unknown id.
  using BoxDetectorFactory = std::function<std::unique_ptr<FaceBoxDetector>(int32_t model_id)>;

  GenericFaceDetector();
  ~GenericFaceDetector();
  GenericFaceDetector(const GenericFaceDetector&) = delete;
  GenericFaceDetector& operator=(const GenericFaceDetector&) = delete;

  bool Initialize(const HVFDetectorConfig* config, ModelDescHelper* models);
  bool Finalize();
  uint32_t GetBatchSize() const { return batch_size_; }

  // results gets one list per frame.
  bool DetectFace(Frame** frames, uint32_t count, std::vector<std::vector<FaceBox>>* results);
  // earlier_boxes holds at least count lists: the faces found earlier in frame i's stream.
  bool TrackFace(Frame** frames, uint32_t count,
                 const std::vector<std::vector<FaceBox>>* earlier_boxes,
                 std::vector<std::vector<FaceBox>>* results);
  bool DetectLandmarkAndReorder(Frame** frames, uint32_t count,
                                std::vector<std::vector<FaceBox>>* boxes);
  bool CreateFaceBoxDetector(const HVFDetectorConfig* config, ModelDescHelper* models,
                             std::unique_ptr<FaceBoxDetector>* slot);

  // Replaces the model-id table for later Initialize calls; null restores it. Lets tests run
  // box detectors of any batch size.
  void SetBoxDetectorFactory(BoxDetectorFactory factory) { factory_ = std::move(factory); }

 private:
  // The search squares of the earlier boxes that show some of their frame, each with its frame
  // and that frame's index; false for a box that makes no square.
  bool CollectSearchCrops(Frame** frames, uint32_t count,
                          const std::vector<std::vector<FaceBox>>& earlier);
  void FilterBySize(std::vector<std::vector<FaceBox>>* results) const;
  void LogResults(const std::vector<std::vector<FaceBox>>& results, uint32_t count) const;

  bool initialized_ = false;
  uint32_t batch_size_ = 1;
  uint32_t min_face_size_ = 0;
  uint32_t max_face_size_ = 0;
  int32_t output_order_ = 0;
  std::unique_ptr<FaceBoxDetector> face_box_detector_;
  FaceLandmarkExtractor landmark_detector_;
  BoxDetectorFactory factory_;

  std::vector<CropRect> crop_rects_;
  std::vector<std::vector<FaceBox>> crop_results_;
  std::vector<Frame*> crop_frames_;
  std::vector<uint32_t> crop_frame_indices_;
  std::vector<std::vector<FaceBox>> merged_boxes_;
  std::vector<Frame*> frame_list_;
  std::vector<std::vector<HVFFaceAttr>> landmark_results_;
};

}  // namespace HVF
