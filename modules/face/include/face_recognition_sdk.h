// Interface of the face pipeline object behind a handle of the in-house
// library: the detector interface plus the face stages, the tracker and
// database controls and the accuracy settings. It also holds the three face
// detectors and the fisheye settings that every implementation shares.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine_types.h"
#include "face_rognition_system_config.h"
#include "object_detector.h"
#include "zel_object.h"

namespace qoral {
namespace kovis {

class FaceRecognitionSDK : public ObjectDetector {
 public:
  FaceRecognitionSDK();
  ~FaceRecognitionSDK() override;

  using ObjectDetector::Init;
  // Loads every model found in the model directory `modelPath`.
  int Init(const std::string& modelPath, float confidence, int count,
           AspectRatio ratio) override = 0;
  // The face detector's classes with their configured confidences, whatever
  // sensitivity is asked; empty without a face detector.
  ZelObjectConfMap GetMultiLabelConf(uint8_t sensitivity) override;

  // Enrolls the faces of an image tree (one folder per subject, named by the
  // subject) into the enrollment database directory `databaseDir`, with a
  // thumbnail of each enrolled face.
  virtual void RegisterFaceImages(const std::string& imageRoot, const std::string& databaseDir) = 0;
  // Detection, selection, pose filter, landmarks and features on one image
  // file; faces come back with boxes on a 1000 x 1000 frame and fresh tracker
  // IDs. Returns an ImageInferenceStatus.
  virtual int32_t InferenceOnImage(const std::string& imagePath, std::vector<ZelObject>& out) = 0;
  // Load a database directory; false, with the database left empty, when it
  // is missing, unreadable or empty.
  virtual bool LoadFaceDB(const std::string& directory) = 0;
  virtual bool LoadAccessDB(const std::string& directory) = 0;

  // Face detection on a whole frame. Without `directRun` the faces already in
  // `objects` are replaced by the detector's; with it they are kept.
  virtual void DetectFace(const uint8_t* pixels, int width, int height, ColorFormat format,
                          uint64_t timestamp, bool directRun, std::vector<ZelObject>& objects) = 0;
  // Face detection on the part of a high-resolution frame that holds the
  // persons of `objects`, found in a low-resolution frame; faces come back in
  // low-resolution coordinates. The strides are read for NV12 frames only.
  virtual void DetectFacePyramid(const uint8_t* highPixels, int highWidth, int highHeight,
                                 int highStride, const uint8_t* lowPixels, int lowWidth,
                                 int lowHeight, int lowStride, float scaleX, float scaleY,
                                 ColorFormat format, uint64_t timestamp,
                                 std::vector<ZelObject>& objects) = 0;

  // Per-face stages: each runs one model over every face of `objects` and
  // writes its result into the face.
  virtual void PredictFaceLandmark(const uint8_t* pixels, int width, int height, ColorFormat format,
                                   uint64_t timestamp, std::vector<ZelObject>& objects) = 0;
  virtual void ExtractFaceFeature(const uint8_t* pixels, int width, int height, ColorFormat format,
                                  uint64_t timestamp, std::vector<ZelObject>& objects) = 0;
  virtual void EstimateFacePose(const uint8_t* pixels, int width, int height, ColorFormat format,
                                uint64_t timestamp, std::vector<ZelObject>& objects) = 0;
  virtual void EstimateFaceAttribute(const uint8_t* pixels, int width, int height,
                                     ColorFormat format, uint64_t timestamp,
                                     std::vector<ZelObject>& objects) = 0;
  virtual void EstimateFaceQuality(const uint8_t* pixels, int width, int height, ColorFormat format,
                                   uint64_t timestamp, std::vector<ZelObject>& objects) = 0;
  virtual void EstimateFaceLiveness2D(const uint8_t* pixels, int width, int height,
                                      ColorFormat format, uint64_t timestamp,
                                      std::vector<ZelObject>& objects) = 0;
  virtual void VerifyFaceQuality(const uint8_t* pixels, int width, int height, ColorFormat format,
                                 uint64_t timestamp, std::vector<ZelObject>& objects) = 0;
  virtual void VerifyNonFace(const uint8_t* pixels, int width, int height, ColorFormat format,
                             uint64_t timestamp, std::vector<ZelObject>& objects) = 0;
  // Frame pipelines over a full-resolution frame and the detections of a
  // smaller, possibly mirrored or flipped detection picture.
  virtual void ProcessFaceRoI(const uint8_t* pixels, const uint8_t* unusedPixels, int width,
                              int height, int stride, float scaleX, float scaleY, bool mirror,
                              bool flip, ColorFormat format, uint64_t timestamp,
                              std::vector<ZelObject>& faces) = 0;
  virtual void ProcessFaceUnlock(const uint8_t* pixels, const uint8_t* unusedPixels, int width,
                                 int height, int stride, const uint8_t* detectionPixels,
                                 int detectionWidth, int detectionHeight, int unused, float scaleX,
                                 float scaleY, bool mirror, bool flip, ColorFormat format,
                                 uint64_t timestamp, std::vector<ZelObject>& faces) = 0;

  // The reference detection of a tracked face, or null for an unknown ID.
  virtual const ZelObject* GetPivotFace(uint32_t trackerId) const = 0;
  // Scores the large, frontal, usable faces with the 2D liveness model and
  // updates each tracked face's anti-spoofing state. `unusedPixels` and
  // `unusedStride` are not read.
  virtual void ProcessFaceLiveness2D(const uint8_t* pixels, const uint8_t* unusedPixels, int width,
                                     int height, int unusedStride, float scaleX, float scaleY,
                                     bool mirror, bool flip, ColorFormat format, uint64_t timestamp,
                                     std::vector<ZelObject>& faces) = 0;
  virtual void SetSimilarityThreshold(float value) = 0;
  virtual float GetSimilarityThreshold() = 0;
  virtual void EnableFaceRecognition() = 0;
  virtual void DisableFaceRecognition() = 0;
  virtual void SetMountType(const std::string& mount) = 0;
  virtual void SetSystemConfig(FaceRognitionSystemConfig config) = 0;
  virtual void SetStrictFilterMode(bool enabled) = 0;
  virtual void SetIsFilterPersonLinked(bool enabled) = 0;
  virtual void RefreshFaceTracker() = 0;
  virtual void RefreshFaceTracker(uint32_t trackerId) = 0;
  virtual void RefreshFaceTrackerAccessToken() = 0;
  virtual void EnableFakeFace(bool enabled) = 0;
  // Takes the anti-spoofing parameters of a level name; an unknown name acts
  // as "auto".
  virtual void SetAntiSpoofingAccuracy(const std::string& level) = 0;
  // Takes the thresholds of a level named "low", "medium", "high",
  // "critical", "auto" or "none"; any other text is only logged.
  virtual void SetRecognitionAccuracy(const std::string& level) = 0;
  virtual void IsEnableFaceUnlock(bool enabled) = 0;
  virtual void ResetFasProcessTargetFace() = 0;
  // The NV12 picture of a new face-unlock target face, once; null otherwise.
  virtual const uint8_t* GetFasProcessTargetFaceIfAny() = 0;

  std::unique_ptr<ObjectDetector> faceDetector;
  std::unique_ptr<ObjectDetector> enrollDetector;
  std::unique_ptr<ObjectDetector> maskDetector;
  bool isFisheye = false;
  std::string mountType;
};

}  // namespace kovis
}  // namespace qoral
