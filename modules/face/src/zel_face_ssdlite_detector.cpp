/*
 * Detects faces with an SSD-style network that gives a face score and a box offset for each anchor
 * of each feature-map cell. Init copies the fixed configuration, builds the prior boxes and map
 * sizes and creates the engine, so it has to run before the first frame. The timestamped Process
 * runs the engine, gathers scored anchors stride by stride, decodes them against the priors,
 * optionally suppresses overlaps and scales the boxes to frame pixels. The scratch arrays for
 * positives are members that every stride overwrites, so calls on one instance must not overlap.
 */
#include "zel_face_ssdlite_detector.h"

#include <cmath>
#include <stdexcept>

#include "class_agnostic_nms.h"
#include "detector_failures.h"
#include "detector_frame_utils.h"
#include "log_utils.h"

namespace qoral {
namespace kovis {

namespace {

// Regression values are multiplied by these before they reach the prior, so they must equal the
// variances the model was trained with. A centre offset of 1 moves the box by a tenth of the
// prior's size.
constexpr float kCenterVariance = 0.1f;
constexpr float kSizeVariance = 0.2f;
constexpr int kFaceClassChannel = 1;
constexpr uint32_t kClassCount = 2;  // background, face
constexpr uint32_t kRegValues = 4;

// Engine kinds whose classification outputs are position-major records.
constexpr uint8_t kPositionMajorKindA = 3;
constexpr uint8_t kPositionMajorKindB = 6;

// For ONNX the layout is told from the anchor count alone. A kind that is neither accepted here
// nor ncnn makes GetAllPositiveClsResult return no positives for the stride.
bool PositionMajorScores(NeuralEngineType type, uint32_t anchors) {
  const auto kind = static_cast<uint8_t>(type);
  if (kind == kPositionMajorKindA || kind == kPositionMajorKindB) return true;
  return type == NeuralEngineType::kOnnx && (anchors == 2 || anchors == 6);
}

}  // namespace

ZelFaceSSDLiteDetector::ZelFaceSSDLiteDetector() : config(ssdlite_face_detector) {
  mean = {127.0f, 127.0f, 127.0f};
  norm = {1.0f, 1.0f, 1.0f};
}

ZelFaceSSDLiteDetector::~ZelFaceSSDLiteDetector() = default;

// The confidence, count and ratio arguments are ignored; the score threshold comes from
// SetConfidence. The anchor tables must be copied before the priors and map sizes are computed, as
// both read them.
int ZelFaceSSDLiteDetector::Init(const std::string& modelPath, float /*confidence*/, int /*count*/,
                                 AspectRatio /*ratio*/) {
  config = ssdlite_face_detector;
  multiLabelConfs = config.multiLabelConfs;
  regNames = config.regNames;
  clsNames = config.clsNames;
  anchorNum = config.anchorNum;
  anchorStride = config.anchorStride;
  anchorSize = config.anchorSize;
  GeneratePriorBoxes(config.modelInputH, config.modelInputW);
  CreateEngine(NeuralEngineType::kAuto, "SSDLiteFaceDetector", modelPath, config.inPortNames,
               config.outPortNames, config.modelInputW, config.modelInputH, 3,
               InputChannelOrder::kBgr, 0);
  CalculateFeatureMapSize(config.modelInputH, config.modelInputW);
  return 0;
}

// Uses the same integer division as GeneratePriorBoxes, so cells and priors stay in step. A width
// of 300 at stride 16 gives 18 cells and drops the remainder. The pitch is kept apart from the
// width because engine rows may be padded.
void ZelFaceSSDLiteDetector::CalculateFeatureMapSize(uint32_t height, uint32_t width) {
  for (size_t i = 0; i < kStrideCount; ++i) {
    featW[i] = width / anchorStride[i];
    featH[i] = height / anchorStride[i];
    rowPitch[i] = CalculatePitchDimension(featW[i], 0);
  }
  clsPitch = CalculatePitchDimension(kClassCount, 0);
}

// Priors are centre and size as fractions of the model input. The nesting of row, column and
// anchor fixes the index that DecodeBoxByPosition computes, so neither can change alone. At width
// 320 and stride 16, column 3 has its centre at 3.5 * 16 / 320 = 0.175.
void ZelFaceSSDLiteDetector::GeneratePriorBoxes(uint32_t height, uint32_t width) {
  // Without this a second Init would append another set of strides behind the old one.
  priors.clear();
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  for (size_t i = 0; i < kStrideCount; ++i) {
    const uint32_t stride = anchorStride[i];
    const auto s = static_cast<float>(stride);
    std::vector<BoxFloat> stridePriors;
    stridePriors.reserve(static_cast<size_t>(height / stride) * (width / stride) * anchorNum[i]);
    for (uint32_t row = 0; row < height / stride; ++row) {
      for (uint32_t col = 0; col < width / stride; ++col) {
        for (uint32_t anchor = 0; anchor < anchorNum[i]; ++anchor) {
          const auto side = static_cast<float>(anchorSize[i][anchor]);
          stridePriors.push_back({(static_cast<float>(col) + 0.5f) * s / w,
                                  (static_cast<float>(row) + 0.5f) * s / h, side / w, side / h});
        }
      }
    }
    priors.push_back(std::move(stridePriors));
  }
}

int ZelFaceSSDLiteDetector::Process(const uint8_t* /*pixels*/, int /*width*/, int /*height*/,
                                    ColorFormat /*format*/, std::vector<ZelObject>& /*objects*/) {
  QORAL_CV_NOT_IMPLEMENTED("Process");
}

// Passes an empty mask, which the full overload does not read.
int ZelFaceSSDLiteDetector::Process(const uint8_t* pixels, int width, int height,
                                    ColorFormat format, uint64_t timestamp,
                                    std::vector<ZelObject>& objects) {
  return Process(pixels, width, height, cv::Mat(), format, timestamp, objects);
}

int ZelFaceSSDLiteDetector::Process(const uint8_t* pixels, int width, int height,
                                    const cv::Mat& /*mask*/, ColorFormat format,
                                    uint64_t /*timestamp*/, std::vector<ZelObject>& objects) {
  // Decoded boxes are in network pixels, so the returned size is the divisor that takes them back
  // to the frame: a 1280 wide frame with a used width of 320 is scaled by 4.
  const cv::Size used =
      RunEngineOnFrame(*this, config.inPortNames[0], pixels, width, height, format, mean.data(),
                       norm.data(), "ZelFaceSSDLiteDetector::Process");
  std::vector<ZelObject> candidates;
  for (size_t i = 0; i < kStrideCount; ++i) RunPerStride(i, candidates);

  // Only the new faces are in network pixels; what the caller's list held
  // before is left as it was.
  size_t first = objects.size();
  if (nmsEnabled) {
    ClassAgnosticNMS(candidates, objects, nmsThreshold);
  } else {
    // Here the list is replaced instead of extended, so scaling has to start at index 0.
    objects = std::move(candidates);
    first = 0;
  }
  ScaleObjectsToFrame(objects, first, static_cast<float>(width) / static_cast<float>(used.width),
                      static_cast<float>(height) / static_cast<float>(used.height));
  return 0;
}

void ZelFaceSSDLiteDetector::RunPerStride(size_t stride, std::vector<ZelObject>& candidates) {
  const size_t slots = static_cast<size_t>(featW[stride]) * featH[stride] * anchorNum[stride];
  // Sized for the case where every anchor is positive, since GetAllPositiveClsResult writes by
  // index without a bounds check.
  posScore.resize(slots);
  posAnchor.resize(slots);
  posCell.resize(slots);
  const size_t positives = GetAllPositiveClsResult(stride, confidence);
  for (size_t p = 0; p < positives; ++p) {
    const std::array<float, 4> reg = GetRegResult(stride, posAnchor[p], posCell[p]);
    const std::array<float, 4> box = DecodeBoxByPosition(
        reg, priors[stride], posCell[p], posAnchor[p], featW[stride], anchorNum[stride]);
    // The exponent in the decoder can overflow to infinity, and a NaN score gets past the
    // threshold test because comparing it yields false. Both are dropped here, before overlap
    // suppression sees them.
    if (!AllFinite({box[0], box[1], box[2], box[3], posScore[p]})) continue;
    candidates.emplace_back(cv::Point2f(box[0], box[1]), cv::Point2f(box[2], box[3]),
                            ZelObjectType::kFace, posScore[p]);
  }
}

// Fills the first entries of the three parallel scratch arrays and returns how many are valid;
// anything beyond that count is left over from earlier use.
size_t ZelFaceSSDLiteDetector::GetAllPositiveClsResult(size_t stride, float threshold) {
  const uint32_t anchors = anchorNum[stride];
  const size_t cells = static_cast<size_t>(featW[stride]) * featH[stride];
  size_t recordSize = 0;  // floats per anchor; 0 for one bare face score
  int channel = 0;
  if (GetEngineType() == NeuralEngineType::kNcnn) {
    // With ncnn each class is its own channel, so the face channel holds one bare score per
    // anchor.
    channel = kFaceClassChannel;
    recordSize = 1;
  } else if (PositionMajorScores(GetEngineType(), anchors)) {
    recordSize = clsPitch;
  } else {
    return 0;
  }
  const float* scores = GetEngineOutput(clsNames[stride], channel, cells * anchors * recordSize);
  if (scores == nullptr) {
    QORAL_LOG_CV(err, "Invalid pointer for classification feature map {}", stride);
    throw std::runtime_error("Invalid pointer for classification feature map");
  }
  // A position-major record starts with the background score, so the face score is one further on.
  // With a record size of 2 and 2 anchors, cell 5 and anchor 1 read index (5 * 2 + 1) * 2 + 1 =
  // 23.
  const size_t scoreOffset = channel == kFaceClassChannel ? 0 : 1;
  size_t count = 0;
  for (uint32_t y = 0; y < featH[stride]; ++y) {
    for (uint32_t x = 0; x < featW[stride]; ++x) {
      const size_t cell = static_cast<size_t>(y) * featW[stride] + x;
      for (uint32_t a = 0; a < anchors; ++a) {
        const float score = scores[(cell * anchors + a) * recordSize + scoreOffset];
        if (score <= threshold) continue;
        posScore[count] = score;
        posAnchor[count] = a;
        posCell[count] = cv::Point(static_cast<int>(x), static_cast<int>(y));
        ++count;
      }
    }
  }
  return count;
}

// Regression data is planar: value c of an anchor lies in plane 4 * anchor + c. The offset inside
// a plane steps by the row pitch, not the map width, so padded rows are skipped correctly.
std::array<float, 4> ZelFaceSSDLiteDetector::GetRegResult(size_t stride, uint32_t anchor,
                                                          const cv::Point& cell) {
  const size_t plane = static_cast<size_t>(rowPitch[stride]) * featH[stride];
  const size_t offset =
      static_cast<size_t>(cell.x) + static_cast<size_t>(rowPitch[stride]) * cell.y;
  const std::string& regName = regNames[stride];
  const auto missing = [stride]() {
    QORAL_LOG_CV(err, "Invalid pointer for regression feature map {}", stride);
    throw std::runtime_error("Invalid pointer for regression feature map");
  };
  std::array<float, 4> d{};
  // Each plane is fetched as a separate channel, as ncnn may leave gaps between channels.
  if (GetEngineType() == NeuralEngineType::kNcnn) {
    for (uint32_t c = 0; c < kRegValues; ++c) {
      const float* values =
          GetEngineOutput(regName, static_cast<int>(kRegValues * anchor + c), plane);
      if (values == nullptr) missing();
      d[c] = values[offset];
    }
    return d;
  }
  // Here all planes sit in one block. With a pitch of 20 and 15 rows a plane is 300 floats, so
  // value 2 of anchor 1 starts at plane 6, float 1800.
  const float* values = GetEngineOutput(regName, 0, kRegValues * anchorNum[stride] * plane);
  if (values == nullptr) missing();
  for (uint32_t c = 0; c < kRegValues; ++c)
    d[c] = values[(kRegValues * anchor + c) * plane + offset];
  return d;
}

// Returns corners in network pixels, not clamped to the image. The exponential keeps sizes
// positive. A prior with cx 0.5 and w 0.2 and offsets of 1 and 0 gives cx 0.52 and w 0.2, so x1 is
// 0.42, or 134.4 pixels at width 320.
std::array<float, 4> ZelFaceSSDLiteDetector::DecodeBoxByPosition(
    const std::array<float, 4>& reg, const std::vector<BoxFloat>& stridePriors,
    const cv::Point& cell, uint32_t anchor, uint32_t mapWidth, uint32_t anchorCount) const {
  const size_t index = (static_cast<size_t>(cell.y) * mapWidth + cell.x) * anchorCount + anchor;
  const BoxFloat& prior = stridePriors[index];
  const float cx = prior.cx + reg[0] * kCenterVariance * prior.w;
  const float cy = prior.cy + reg[1] * kCenterVariance * prior.h;
  const float w = prior.w * std::exp(reg[2] * kSizeVariance);
  const float h = prior.h * std::exp(reg[3] * kSizeVariance);
  const float x1 = cx - w / 2;
  const float y1 = cy - h / 2;
  const auto modelW = static_cast<float>(GetModelInputW());
  const auto modelH = static_cast<float>(GetModelInputH());
  return {x1 * modelW, y1 * modelH, (x1 + w) * modelW, (y1 + h) * modelH};
}

void ZelFaceSSDLiteDetector::SetConfidence(float value) { confidence = value; }

ZelObjectConfMap ZelFaceSSDLiteDetector::GetMultiLabelConf(uint8_t sensitivity) {
  return ConfsForSensitivity(multiLabelConfs, sensitivity);
}

std::map<ZelObjectType, int32_t> ZelFaceSSDLiteDetector::GetDetectorIndices() {
  return {{ZelObjectType::kFace, 0}};
}

}  // namespace kovis
}  // namespace qoral
