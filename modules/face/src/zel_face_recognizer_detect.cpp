// Detection stages of the recognizer: the enrollment detector, the face
// detector on a whole frame or on the persons' part of a high-resolution
// frame, and the choice of the faces the later stages work on.
#include <algorithm>
#include <exception>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "face_level_thresholds.h"
#include "log_utils.h"
#include "pixel_format.h"
#include "rect_utils.h"
#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {

namespace {

// Largest crop side of the high-resolution frame; a larger region of persons
// is detected on the low-resolution frame instead.
constexpr int kMaxPyramidCropSide = 1100;
// Applied to both sides before the region is squared, so the crop takes in some margin around the
// persons. At 1.1 a region about 1000 pixels long grows to about 1100, the longest side still
// cropped.
constexpr float kPyramidRegionGrowth = 1.1f;

// Box selection measures sizes in a frame scaled to this side.
constexpr float kSelectionFrameSide = 1000.0f;
// In units of the scaled frame: a face 300 pixels wide in a 1920-pixel-wide frame measures 300 *
// 1000 / 1920 = 156 and counts as large.
constexpr float kLargeFaceSide = 150.0f;
// Aspect is width over height, and both limits are themselves accepted: a 120 x 50 box (2.4) is
// dropped, a 100 x 50 box (2.0) stays.
constexpr float kMaxAspect = 2.0f;
constexpr float kMinAspect = 0.5f;

void EraseType(std::vector<ZelObject>& objects, ZelObjectType type) {
  objects.erase(std::remove_if(objects.begin(), objects.end(),
                               [type](const ZelObject& object) { return object.type == type; }),
                objects.end());
}

// Moves the elements out of `found`, so a caller must not read them afterwards.
void Append(std::vector<ZelObject>& objects, std::vector<ZelObject>& found) {
  objects.insert(objects.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
}

void LogNoFaceDetector(bool directRun) {
  if (directRun) {
    QORAL_LOG_CV(warn, "Direct run face detection is enabled, but no face detector is initialized");
  } else {
    QORAL_LOG_CV(warn,
                 "Keep original detected faces without running secondary face detector due to "
                 "not initialized");
  }
}

// RGB picture of a whole NV12 frame with rows of `stride` bytes.
cv::Mat Nv12ToRgb(const uint8_t* pixels, int width, int height, int stride) {
  // An NV12 frame has `height` luma rows followed by half as many rows of interleaved chroma, so
  // 1080 picture rows make a 1620-row matrix. The matrix only borrows `pixels`; the conversion
  // below writes to memory of its own, which lets the result outlive the frame.
  const cv::Mat nv12(height * 3 / 2, width, CV_8UC1, const_cast<uint8_t*>(pixels),
                     static_cast<size_t>(stride));
  cv::Mat rgb;
  cv::cvtColor(nv12, rgb, cv::COLOR_YUV2RGB_NV12);
  return rgb;
}

// Wraps the caller's pixels without copying, taking each row as exactly width * 3 bytes. The
// result is valid only as long as `pixels`, hence the clone() at each use.
cv::Mat PackedColour(const uint8_t* pixels, int width, int height) {
  return cv::Mat(height, width, CV_8UC3, const_cast<uint8_t*>(pixels));
}

// The smallest rectangle holding the persons' boxes, in high-resolution pixels.
cv::Rect2f PersonsRegion(const std::vector<ZelObject>& persons, float scaleX, float scaleY) {
  cv::Rect2f region;
  for (size_t i = 0; i < persons.size(); ++i) {
    cv::Rect2f box = persons[i].box;
    scaledRect(box, scaleX, scaleY);
    // An empty region is replaced instead of joined, so a first box without area does not stretch
    // the result towards its corner. If no box has any area, the result is empty and the caller
    // gives up.
    if (i == 0 || region.empty()) {
      region = box;
    } else if (!box.empty()) {
      region |= box;
    }
  }
  return region;
}

}  // namespace

// Adds to `objects` without removing faces already there, unlike a secondary run of DetectFace.
void ZelFaceRecognizer::DetectFaceEnroll(const uint8_t* pixels, int width, int height,
                                         ColorFormat format, uint64_t timestamp,
                                         std::vector<ZelObject>& objects) {
  if (!enrollDetector) {
    QORAL_LOG_CV(err, "Enrollment detector not initialized");
    return;
  }
  std::vector<ZelObject> found;
  enrollDetector->Process(pixels, width, height, format, timestamp, found);
  Append(objects, found);
}

void ZelFaceRecognizer::DetectFace(const uint8_t* pixels, int width, int height, ColorFormat format,
                                   uint64_t timestamp, bool directRun,
                                   std::vector<ZelObject>& objects) {
  if (!stageFlags.faceDetection || !faceDetector) {
    LogNoFaceDetector(directRun);
    return;
  }
  // A secondary run replaces the faces already in the list; a direct run adds to them. Objects of
  // other types stay in both cases.
  if (!directRun) EraseType(objects, ZelObjectType::kFace);
  // Kept for later calls: BoxSelection applies its stricter confidence only after a direct run,
  // and DetectFacePyramid picks its log message by it. The early return above leaves the previous
  // value in place.
  directRunDetection = directRun;
  std::vector<ZelObject> found;
  faceDetector->Process(pixels, width, height, format, timestamp, found);
  Append(objects, found);
}

void ZelFaceRecognizer::DetectFacePyramid(const uint8_t* highPixels, int highWidth, int highHeight,
                                          int highStride, const uint8_t* lowPixels, int lowWidth,
                                          int lowHeight, int lowStride, float scaleX, float scaleY,
                                          ColorFormat format, uint64_t timestamp,
                                          std::vector<ZelObject>& objects) {
  if (!stageFlags.faceDetection || !faceDetector) {
    LogNoFaceDetector(directRunDetection);
    return;
  }
  std::vector<ZelObject> persons;
  std::copy_if(objects.begin(), objects.end(), std::back_inserter(persons),
               [](const ZelObject& object) { return object.type == ZelObjectType::kPerson; });
  // From here on the old faces are gone, so the failure returns below leave the list without
  // faces, not with outdated ones.
  EraseType(objects, ZelObjectType::kFace);

  std::vector<ZelObject> found;
  if (persons.empty()) {
    faceDetector->Process(lowPixels, lowWidth, lowHeight, format, timestamp, found);
    Append(objects, found);
    return;
  }

  // Person boxes are in low-resolution pixels and are scaled up first. The final intersection
  // bounds whatever the growing and squaring produced: in a 1920 x 1080 frame a square of 1200 can
  // keep at most 1080 rows.
  cv::Rect2f regionF = PersonsRegion(persons, scaleX, scaleY);
  resizeRect(regionF, kPyramidRegionGrowth, kPyramidRegionGrowth);
  squareRect(regionF, std::max(regionF.width, regionF.height));
  shiftOutOfBound(regionF, static_cast<float>(highWidth), static_cast<float>(highHeight));
  regionF &= cv::Rect2f(0.0f, 0.0f, static_cast<float>(highWidth), static_cast<float>(highHeight));
  if (regionF.empty()) {
    QORAL_LOG_CV(warn, "Empty crop region for pyramid detection");
    return;
  }
  // Rounding each value on its own can carry the far edge one pixel past the
  // frame.
  cv::Rect region = Rect2fToRect(regionF) & cv::Rect(0, 0, highWidth, highHeight);

  cv::Mat input;
  ColorFormat inputFormat = ColorFormat::kRgb;
  bool cropped = false;
  if (!PreparePyramidInput(highPixels, highWidth, highHeight, highStride, lowPixels, lowWidth,
                           lowHeight, lowStride, format, region, input, inputFormat, cropped)) {
    return;
  }

  faceDetector->Process(input.data, input.cols, input.rows, inputFormat, timestamp, found);
  // Boxes found in a crop are relative to its corner, in high-resolution pixels. The corner must
  // be added before dividing by the scale: with scale 3 and region.x 600, a face at x 90 and 120
  // wide becomes x 230, width 40. Without a crop the detector saw the low-resolution frame and its
  // boxes already fit.
  if (cropped) {
    for (ZelObject& face : found) {
      face.box.x += static_cast<float>(region.x);
      face.box.y += static_cast<float>(region.y);
      face.box.x *= 1.0f / scaleX;
      face.box.width *= 1.0f / scaleX;
      face.box.y *= 1.0f / scaleY;
      face.box.height *= 1.0f / scaleY;
    }
  }
  Append(objects, found);
}

bool ZelFaceRecognizer::PreparePyramidInput(const uint8_t* highPixels, int highWidth,
                                            int highHeight, int highStride,
                                            const uint8_t* lowPixels, int lowWidth, int lowHeight,
                                            int lowStride, ColorFormat format, cv::Rect& region,
                                            cv::Mat& input, ColorFormat& inputFormat,
                                            bool& cropped) {
  if (format != ColorFormat::kNv12 && format != ColorFormat::kRgb && format != ColorFormat::kBgr) {
    QORAL_LOG_CV(err, "Unsupported color format for pyramid detection: {}",
                 static_cast<int>(format));
    return false;
  }
  // Colour frames are copied as they are, so the detector is told their own
  // channel order; NV12 is converted to RGB.
  inputFormat = format == ColorFormat::kNv12 ? ColorFormat::kRgb : format;
  // Both sides must fit: 1100 x 1100 is still cropped, while 1101 on either side switches to the
  // whole low-resolution frame.
  cropped = region.width <= kMaxPyramidCropSide && region.height <= kMaxPyramidCropSide;
  try {
    if (cropped && format == ColorFormat::kNv12) {
      const cv::Mat nv12(highHeight * 3 / 2, highWidth, CV_8UC1, const_cast<uint8_t*>(highPixels),
                         static_cast<size_t>(highStride));
      cv::Mat crop;
      CropYUVNV12(nv12, crop, cv::Size(highWidth, highHeight), region);
      // An empty crop skips the conversion, which would throw, and leaves `input` empty for the
      // check below to report.
      if (!crop.empty()) cv::cvtColor(crop.clone(), input, cv::COLOR_YUV2RGB_NV12);
    } else if (cropped) {
      // A view of the region keeps the full frame's row step, but the detector is given no stride.
      // clone() packs the rows together and also detaches them from the caller's frame.
      input = PackedColour(highPixels, highWidth, highHeight)(region).clone();
    } else if (format == ColorFormat::kNv12) {
      input = Nv12ToRgb(lowPixels, lowWidth, lowHeight, lowStride);
    } else {
      input = PackedColour(lowPixels, lowWidth, lowHeight).clone();
    }
  } catch (const std::exception& error) {
    QORAL_LOG_CV(err, "Error cropping image for pyramid detection: {}", error.what());
    return false;
  }
  if (input.empty()) {
    QORAL_LOG_CV(warn, "Failed to crop image for pyramid detection");
    return false;
  }
  return true;
}

// Takes every object of the requested `types` out of `objects` and puts at most `maxCount` of
// those that pass the filters into `out`, replacing its content.
void ZelFaceRecognizer::BoxSelection(uint32_t maxCount, std::vector<ZelObject>& objects,
                                     const std::set<ZelObjectType>& types, bool maskFilter,
                                     bool sizeFilter, std::vector<ZelObject>& out, int frameWidth,
                                     int frameHeight) {
  const float strictConfidence = FaceLevelThresholds::ThresholdTable::Get(
      FaceLevelThresholds::Name::kDetectConfidence, RecognitionLevel::kHigh);
  const std::string& maskName = s_ZelObjectTypeToString.at(ZelObjectType::kFaceMask);
  const auto passes = [&](const ZelObject& object) {
    if (types.count(object.type) == 0) return false;
    const float aspect = object.box.width / object.box.height;
    if (aspect > kMaxAspect || aspect < kMinAspect) return false;
    if (sizeFilter) {
      // Width and height are scaled separately, each by its own frame side, so the limit means the
      // same share of the frame at any resolution.
      const float width = object.box.width * kSelectionFrameSide / static_cast<float>(frameWidth);
      const float height =
          object.box.height * kSelectionFrameSide / static_cast<float>(frameHeight);
      const bool large = width > kLargeFaceSide || height > kLargeFaceSide;
      if (large && object.conf < largeFaceConfidence) return false;
    }
    if (maskFilter &&
        object.GetAttrVal<ObjectAttrType::kFaceMask, std::string>().value_or("") == maskName) {
      return false;
    }
    if (object.conf < minDetectConfidence) return false;
    // Comes on top of minDetectConfidence, so in a direct run at the automatic level the higher of
    // the two limits decides.
    if (directRunDetection && recognitionLevel == RecognitionLevel::kAuto &&
        object.conf < strictConfidence) {
      return false;
    }
    return true;
  };

  std::vector<ZelObject> candidates;
  std::copy_if(objects.begin(), objects.end(), std::back_inserter(candidates), passes);
  // Must follow the copy above. Rejected objects of these types are removed too, so they are in
  // neither list afterwards; other types keep their order.
  objects.erase(
      std::remove_if(objects.begin(), objects.end(),
                     [&types](const ZelObject& object) { return types.count(object.type) != 0; }),
      objects.end());

  // Nothing has to be dropped, so the candidates keep their detection order and are not ranked.
  if (candidates.size() <= maxCount) {
    out = std::move(candidates);
    return;
  }
  float maxArea = 0.0f;
  for (const ZelObject& object : candidates) maxArea = std::max(maxArea, object.box.area());
  // Without any area to compare, confidence alone ranks the faces.
  std::vector<float> scores;
  for (const ZelObject& object : candidates) {
    // Size weighs as much as confidence: with a largest area of 40000, a face of confidence 0.9
    // and area 10000 scores 0.225 and loses to one of 0.6 with the full area, which scores 0.6.
    scores.push_back(maxArea > 0.0f ? object.conf * object.box.area() / maxArea : object.conf);
  }
  // Indices are sorted in place of the objects, so `scores` stays aligned with `candidates`. The
  // stable sort lets equal scores keep detection order.
  std::vector<size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&scores](size_t a, size_t b) { return scores[a] > scores[b]; });
  out.clear();
  // More than `maxCount` candidates exist here, so order[i] is in range, and each index occurs
  // once, so no object is moved twice.
  for (size_t i = 0; i < maxCount; ++i) out.push_back(std::move(candidates[order[i]]));
}

}  // namespace kovis
}  // namespace qoral
