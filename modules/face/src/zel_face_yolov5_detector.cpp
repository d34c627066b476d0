/*
 * Finds faces, with or without a mask class, by running a YOLOv5-style network on a frame and
 * decoding its raw output. Init chooses the configuration from the model path, creates the engine
 * and derives the grid sizes, candidate count and threshold that decoding relies on, so it has to
 * come before Process. Process runs the engine, PostProcess turns each output into candidates
 * through one of two decoders and optionally thins them by non-maximum suppression, and the boxes
 * are then scaled from network pixels to frame pixels.
 */
#include "zel_face_yolov5_detector.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "class_agnostic_nms.h"
#include "detector_failures.h"
#include "detector_frame_utils.h"
#include "log_utils.h"

namespace qoral {
namespace kovis {

namespace {

constexpr const char* kMaskModelMarker = "Pexaro_mask";
constexpr const char* kFaceModelMarker = "Pexaro_detect";
constexpr uint32_t kFirstLayerStride = 8;
constexpr uint32_t kAnchorsPerLayer = 3;
constexpr size_t kObjectness = 4;
constexpr size_t kFirstPoint = 5;
constexpr size_t kPointCount = 5;
constexpr size_t kFirstClassScore = 15;  // box, objectness, five points

// Engine kinds that report the candidate count at a fixed place of the shape.
constexpr uint8_t kCountAtOneKindA = 6;
constexpr uint8_t kCountAtOneKindB = 8;
constexpr uint8_t kCountAtThreeKind = 9;

}  // namespace

// For a very negative x the exponential becomes infinite and the result is 0, not NaN. An input of
// 0 gives 0.5.
float Sigmoid(float x) { return 1.0f / (std::exp(-x) + 1.0f); }

// A mean of 0 and a norm of 1/255 map byte values to the range 0 to 1. The configuration set here
// only stands until Init picks one by model path.
ZelFaceYoloV5Detector::ZelFaceYoloV5Detector() : config(face_yolov5_blaze_detector) {
  mean = {0.0f, 0.0f, 0.0f};
  norm = {1.0f / 255.0f, 1.0f / 255.0f, 1.0f / 255.0f};
}

ZelFaceYoloV5Detector::~ZelFaceYoloV5Detector() = default;

// The markers are searched in the whole path, directories included, and the mask marker is tried
// first. Both matches turn anchorDecode off, which sends the outputs to MultiLabelDecode. A path
// with neither marker ends in the not-implemented macro.
YoloV5Config ZelFaceYoloV5Detector::DetermineConfigByModelName(const std::string& modelPath,
                                                               std::string& engineName) {
  if (modelPath.find(kMaskModelMarker) != std::string::npos) {
    anchorDecode = false;
    engineName = "faceMask";
    return face_yolov5_blaze_mask_detector;
  }
  if (modelPath.find(kFaceModelMarker) != std::string::npos) {
    anchorDecode = false;
    engineName = "faceDetector";
    return face_yolov5_blaze_detector;
  }
  QORAL_CV_NOT_IMPLEMENTED("DetermineConfigByModelName");
}

int ZelFaceYoloV5Detector::Init(const std::string& modelPath, float confidence, int /*count*/,
                                AspectRatio /*ratio*/) {
  std::string engineName;
  config = DetermineConfigByModelName(modelPath, engineName);
  multiLabelConfs = config.multiLabelConfs;
  // A negative confidence asks for the lowest minimum among the labels: minima of 0.5 and 0.35
  // give 0.35, so this common cut removes nothing that a label's own minimum would admit. With no
  // labels the threshold stays at 1.
  if (confidence < 0) {
    confThreshold = 1.0f;
    for (const auto& entry : multiLabelConfs) {
      confThreshold = std::min(confThreshold, entry.second.minConf);
    }
  } else {
    confThreshold = confidence;
  }
  CreateEngine(NeuralEngineType::kAuto, engineName, modelPath, config.inPortNames,
               config.outPortNames, config.modelInputW, config.modelInputH, 3,
               InputChannelOrder::kRgb, 0);
  // These follow CreateEngine because the candidate count is read from the engine's output names
  // and shape.
  CalculateFeatureMapSize(config.modelInputH, config.modelInputW);
  CalculateCandidateNumber();
  return 0;
}

// The stride doubles from layer to layer: a width of 640 gives 80 cells at stride 8 and 40 at
// stride 16. Integer division drops a partial cell at the edge.
void ZelFaceYoloV5Detector::CalculateFeatureMapSize(uint32_t height, uint32_t width) {
  for (size_t i = 0; i < kLayerCount; ++i) {
    const uint32_t stride = kFirstLayerStride << i;
    featW[i] = width / stride;
    featH[i] = height / stride;
    rowPitch[i] = CalculatePitchDimension(featW[i], 0);
    layerStride[i] = stride;
  }
}

void ZelFaceYoloV5Detector::CalculateCandidateNumber() {
  // Anchor models get their count from the grid sizes instead, and a model with several outputs
  // has no single count to read.
  if (anchorDecode) return;
  const std::vector<std::string> outputs = GetOutputNames();
  if (outputs.size() != 1) return;
  const std::vector<uint32_t> shape = GetModelOutputSize(outputs[0]);
  const auto kind = static_cast<uint8_t>(GetEngineType());
  size_t index = 0;
  if (kind == kCountAtOneKindA || kind == kCountAtOneKindB) {
    index = 1;
  } else if (kind == kCountAtThreeKind) {
    index = 3;
  } else {
    if (shape.size() <= 1) {
      QORAL_CV_ASSERT_FAIL("Invalid shape size: shape size must >= 2, but got {}.", shape.size());
    }
    // The count is the second value from the end. With one class, a shape of 1, 25200, 16 gives
    // 25200 candidates, and the 16 must equal RowLength().
    index = shape.size() - 2;
    // Each row holds the box, objectness, five points and one score per
    // class; any other width would be read across rows and past the end.
    if (shape.back() != RowLength()) {
      QORAL_CV_ASSERT_FAIL("Output rows hold {} values, the model's {} classes need {}",
                           shape.back(), config.names.size(), RowLength());
    }
  }
  // Needed for the fixed places 1 and 3, which were chosen without looking at the length of the
  // shape.
  if (index >= shape.size()) {
    QORAL_CV_ASSERT_FAIL("Output shape of {} values has no element {}", shape.size(), index);
  }
  candidateNumber = shape[index];
}

int ZelFaceYoloV5Detector::Process(const uint8_t* /*pixels*/, int /*width*/, int /*height*/,
                                   ColorFormat /*format*/, std::vector<ZelObject>& /*objects*/) {
  QORAL_CV_NOT_IMPLEMENTED("Process");
}

int ZelFaceYoloV5Detector::Process(const uint8_t* pixels, int width, int height, ColorFormat format,
                                   uint64_t timestamp, std::vector<ZelObject>& objects) {
  return Process(pixels, width, height, cv::Mat(), format, timestamp, objects);
}

// Detection within a region is not done here: the result is -1 and the object list stays as it
// was.
int ZelFaceYoloV5Detector::Process(const uint8_t* /*pixels*/, int /*width*/, int /*height*/,
                                   const cv::Rect& /*region*/, ColorFormat /*format*/,
                                   uint64_t /*timestamp*/, std::vector<ZelObject>& /*objects*/) {
  return -1;
}

int ZelFaceYoloV5Detector::Process(const uint8_t* pixels, int width, int height,
                                   const cv::Mat& /*mask*/, ColorFormat format,
                                   uint64_t /*timestamp*/, std::vector<ZelObject>& objects) {
  const cv::Size used =
      RunEngineOnFrame(*this, config.inPortNames[0], pixels, width, height, format, mean.data(),
                       norm.data(), "ZelFaceYoloV5Detector::Process");
  // Only the new faces are in network pixels; what the caller's list held
  // before is left as it was.
  const size_t first = nmsEnabled ? objects.size() : 0;
  PostProcess(objects);
  // A frame 1280 wide with a used width of 640 gives a horizontal factor of 2; the vertical factor
  // is worked out separately.
  ScaleObjectsToFrame(objects, first, static_cast<float>(width) / static_cast<float>(used.width),
                      static_cast<float>(height) / static_cast<float>(used.height));
  return 0;
}

// Two classes make a row of 17 values: four for the box, one objectness, ten for the points and
// two scores.
size_t ZelFaceYoloV5Detector::RowLength() const { return kFirstClassScore + config.names.size(); }

void ZelFaceYoloV5Detector::PostProcess(std::vector<ZelObject>& objects) {
  std::vector<ZelObject> candidates;
  const std::vector<std::string> outputs = GetOutputNames();
  for (size_t i = 0; i < outputs.size(); ++i) {
    // The grid sizes, pitches and strides are held for kLayerCount layers, so a further output
    // would index past them.
    if (anchorDecode && i >= kLayerCount) {
      QORAL_CV_ASSERT_FAIL("Model has {} outputs, only {} layers are decoded", outputs.size(),
                           kLayerCount);
    }
    // Number of floats requested from the engine. An 80 by 80 grid with one class needs 3 * 80 *
    // 80 * 16 = 307200; without anchors each row counts with its padded pitch.
    const size_t count =
        anchorDecode ? static_cast<size_t>(kAnchorsPerLayer) * featH[i] * featW[i] * RowLength()
                     : candidateNumber * CalculatePitchDimension(RowLength(), 0);
    const float* data = GetEngineOutput(outputs[i], 0, count);
    if (data == nullptr) {
      QORAL_LOG_CV(err, "Invalid pointer for overhead model feature map {}", i);
      // Throwing keeps a failed read apart from a frame that simply has no faces.
      throw std::runtime_error("Invalid pointer for overhead model feature map");
    }
    if (anchorDecode) {
      DecodeLayer(data, featH[i], featW[i], rowPitch[i], kAnchorsPerLayer * i, config.anchors,
                  layerStride[i], candidates);
    } else {
      MultiLabelDecode(data, candidates);
    }
  }
  if (nmsEnabled) {
    ClassAgnosticNMS(candidates, objects, nmsThreshold);
  } else {
    objects = std::move(candidates);
  }
}

// Decodes rows whose boxes are already in network pixels, given as centre and size. A centre x of
// 100 with width 40 becomes a left edge of 80.
void ZelFaceYoloV5Detector::MultiLabelDecode(const float* data,
                                             std::vector<ZelObject>& candidates) {
  const size_t pitch = CalculatePitchDimension(RowLength(), 0);
  for (uint64_t r = 0; r < candidateNumber; ++r) {
    const float* v = data + r * pitch;
    float best = -1.0f;
    size_t bestClass = 0;
    for (size_t j = 0; j < config.names.size(); ++j) {
      // A class score of 0.9 with objectness 0.8 counts as 0.72. On a tie the later class wins.
      const float score = v[kFirstClassScore + j] * v[kObjectness];
      if (score >= best) {
        best = score;
        bestClass = j;
      }
    }
    // A score equal to the threshold is kept here, whereas DecodeLayer drops it.
    if (best < confThreshold) continue;
    // Lists just the values that go into the object. The third point, v[9] and v[10], is not used
    // and so not tested.
    if (!AllFinite({v[0], v[1], v[2], v[3], best, v[5], v[6], v[7], v[8], v[11], v[12], v[13],
                    v[14]})) {
      continue;
    }
    ZelObject object(cv::Point2f(v[0] - v[2] / 2, v[1] - v[3] / 2), v[2], v[3],
                     config.names[bestClass], best);
    // The order differs from the row: the fifth point comes first, then the first, second and
    // fourth. Code that reads keypoints by index depends on it.
    object.keypoints = {{v[13], v[14]}, {v[5], v[6]}, {v[7], v[8]}, {v[11], v[12]}};
    candidates.push_back(std::move(object));
  }
}

void ZelFaceYoloV5Detector::DecodeLayer(const float* data, uint32_t gridH, uint32_t gridW,
                                        uint32_t /*pitch*/, uint32_t firstAnchor,
                                        const std::vector<float>& anchors, uint32_t stride,
                                        std::vector<ZelObject>& candidates) {
  // Each anchor is a width and height pair. The second layer starts at anchor 3 and so needs 2 *
  // (3 + 3) = 12 values.
  if (anchors.size() < 2 * static_cast<size_t>(firstAnchor + kAnchorsPerLayer)) {
    QORAL_CV_ASSERT_FAIL("Layer from anchor {} needs {} anchor values, the model has {}",
                         firstAnchor, 2 * (firstAnchor + kAnchorsPerLayer), anchors.size());
  }
  const size_t rowLength = RowLength();
  const auto s = static_cast<double>(stride);
  for (uint32_t k = 0; k < kAnchorsPerLayer; ++k) {
    const float aw = anchors[2 * (firstAnchor + k)];
    const float ah = anchors[2 * (firstAnchor + k) + 1];
    for (uint32_t i = 0; i < gridH; ++i) {
      for (uint32_t j = 0; j < gridW; ++j) {
        // Cells run by anchor, then grid row, then column, with no padding between them. On an 80
        // by 80 grid, k = 1, i = 0, j = 5 is cell 6405. The cast makes the product size_t from the
        // start.
        const float* v = data + ((static_cast<size_t>(k) * gridH + i) * gridW + j) * rowLength;
        float best = -1e10f;
        size_t bestClass = 0;
        for (size_t m = 0; m < config.names.size(); ++m) {
          const float score = Sigmoid(v[kFirstClassScore + m]);
          if (score >= best) {
            best = score;
            bestClass = m;
          }
        }
        const float score = Sigmoid(v[kObjectness]) * best;
        if (score <= confThreshold) continue;
        // A raw 0 gives the middle of the cell: for j = 10 and stride 8, (10 + 1 - 0.5) * 8 = 84.
        // The centre can reach half a cell beyond its own cell on either side.
        const auto cx = static_cast<float>((j + 2.0 * Sigmoid(v[0]) - 0.5) * s);
        const auto cy = static_cast<float>((i + 2.0 * Sigmoid(v[1]) - 0.5) * s);
        // The factor lies between 0 and 4, and a raw 0 gives exactly the anchor's size.
        const float w = std::pow(2 * Sigmoid(v[2]), 2.0f) * aw;
        const float h = std::pow(2 * Sigmoid(v[3]), 2.0f) * ah;
        // A NaN score is not caught by the threshold test above, since comparisons with NaN are
        // false; it is dropped here.
        if (!AllFinite({cx, cy, w, h, score})) continue;
        ZelObject object(cv::Point2f(cx - w / 2, cy - h / 2), cv::Point2f(cx + w / 2, cy + h / 2),
                         config.names[bestClass], score);
        object.faceInfo = std::make_shared<ObjectIDs>();
        // Points are taken raw, without the sigmoid, as anchor-sized offsets from the cell's
        // corner. A value of 0.5 with anchor width 16 at j = 10 and stride 8 gives x = 8 + 80 =
        // 88.
        for (size_t m = 0; m < kPointCount; ++m) {
          object.faceInfo->landmarks.emplace_back(
              v[kFirstPoint + 2 * m] * aw + static_cast<float>(j * stride),
              v[kFirstPoint + 2 * m + 1] * ah + static_cast<float>(i * stride));
        }
        candidates.push_back(std::move(object));
      }
    }
  }
}

void ZelFaceYoloV5Detector::SetConfidence(float value) { confThreshold = value; }

cv::Size ZelFaceYoloV5Detector::GetInferSize() {
  return cv::Size(static_cast<int>(GetModelInputW()), static_cast<int>(GetModelInputH()));
}

ZelObjectConfMap ZelFaceYoloV5Detector::GetMultiLabelConf(uint8_t sensitivity) {
  return ConfsForSensitivity(multiLabelConfs, sensitivity);
}

std::map<ZelObjectType, int32_t> ZelFaceYoloV5Detector::GetDetectorIndices() {
  return config.indices;
}

}  // namespace kovis
}  // namespace qoral
