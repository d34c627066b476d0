/*
 * Turns engine codes, model numbers and box or point records into the SDK's and back. Number
 * conversions go through three constant tables or short range checks, and a value they don't know
 * yields a fixed fallback or an error code. Geometry conversions first ask FitImageIntoFrame how
 * the image sits in the frame, then multiply by its scales towards the image or divide by them
 * towards the frame. When a size is 0 there is no fit, and coordinates pass through unscaled with
 * fewer limits. Record converters return 0 on success, -4 for a null output and -7 where the
 * caller's size field is too small. No state is kept between calls.
 */
#include "OndraUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "LogMessage.h"

namespace OndraUtils {
namespace {

// Engine values arrive as floats of any size: out-of-range and non-finite ones are pinned
// before they become integers, where a plain cast would be undefined.
template <class Int>
Int OndraUtilsTrunc(float value) {
  // Infinities become 0 as NaN does; they are not pinned to the nearest limit.
  if (!std::isfinite(value)) return 0;
  const float truncated = std::trunc(value);
  if (truncated <= static_cast<float>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  // The comparison must include equality: for int32_t the maximum 2147483647 becomes 2147483648 as
  // a float, which no longer fits. The next float below it, 2147483520, casts without trouble.
  if (truncated >= static_cast<float>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(truncated);
}

float OndraUtilsFinite(float value) { return std::isfinite(value) ? value : 0.0f; }

// One row ties an SDK level to its feature type and subtype and to two engine ids. Level 12, for
// example, is type 7, subtype 2, engine model 10 and mask engine model 8.
struct OndraUtilsLevelRow {
  int32_t level;
  int32_t type;
  int32_t sub_type;
  int32_t engine_model;
  int32_t mask_engine_model;
};

// Mask ids are non-zero exactly in the subtype 2 rows. A new level needs a row here and a matching
// one in kOndraUtilsTypes, or the conversion back from type to level fails.
constexpr OndraUtilsLevelRow kOndraUtilsLevels[] = {
    {10, 9, 0, 12, 0},   {11, 7, 0, 10, 0},   {12, 7, 2, 10, 8},   {13, 8, 0, 11, 0},
    {14, 8, 2, 11, 9},   {15, 12, 0, 15, 0},  {16, 10, 0, 13, 0},  {17, 10, 2, 13, 16},
    {18, 11, 0, 14, 0},  {19, 11, 2, 14, 17}, {20, 15, 0, 23, 0},  {21, 13, 0, 21, 0},
    {22, 13, 2, 21, 16}, {23, 14, 0, 22, 0},  {24, 14, 2, 22, 25}, {999, 999, 0, 20, 0},
};

// The result points into the constant table, so it stays valid and must not be freed. It is null
// for a level without a row.
const OndraUtilsLevelRow* OndraUtilsFindLevel(int32_t level) {
  for (const auto& row : kOndraUtilsLevels) {
    if (row.level == level) return &row;
  }
  return nullptr;
}

struct OndraUtilsNameRow {
  const char* name;
  uint32_t size;
  int32_t type;
  int32_t sub_type;
};

// The size travels with the name and not with the type: UH6 and UH_M2 are both type 10, yet have
// 1024 and 512.
constexpr OndraUtilsNameRow kOndraUtilsNames[] = {
    {"H5", 512, 9, 0},     {"H6", 512, 12, 0},    {"H10", 512, 15, 0},     {"UH5", 1024, 7, 0},
    {"UH6", 1024, 10, 0},  {"UH10", 1024, 13, 0}, {"VH5", 512, 8, 0},      {"VH6", 512, 11, 0},
    {"VH10", 512, 14, 0},  {"UH_M", 512, 3, 2},   {"UH_M2", 512, 10, 2},   {"VH_M", 512, 4, 2},
    {"VH_M2", 512, 11, 2}, {"VH_M3", 512, 14, 2}, {"UUH10", 1024, 999, 0},
};

// Subtype -1 matches any subtype.
struct OndraUtilsTypeRow {
  int32_t type;
  int32_t sub_type;
  int32_t level;
};

// Rows are tried from the top and the first match wins, so a -1 row placed before a specific
// subtype of the same type would hide it. Besides the levels of kOndraUtilsLevels, this table
// yields levels 3 to 9, which have no row there and so can't be turned back into a type.
constexpr OndraUtilsTypeRow kOndraUtilsTypes[] = {
    {9, -1, 10}, {7, 0, 11},  {7, 2, 12},  {8, 0, 13},     {8, 2, 14},   {12, -1, 15},
    {10, 0, 16}, {10, 2, 17}, {11, 0, 18}, {11, 2, 19},    {15, -1, 20}, {13, 0, 21},
    {13, 2, 22}, {14, 0, 23}, {14, 2, 24}, {999, -1, 999}, {2, 1, 4},    {3, -1, 3},
    {4, 0, 5},   {4, 2, 9},   {5, 0, 7},   {5, 2, 8},      {6, -1, 6},
};

// Both ends of the range are inclusive.
int32_t OndraUtilsKeep(int32_t value, int32_t low, int32_t high, int32_t otherwise) {
  return value >= low && value <= high ? value : otherwise;
}

// A null output means the caller doesn't want that value. T is deduced from both arguments, so a
// literal must have exactly the pointee's type, as 2048u does for a uint32_t.
template <class T>
void OndraUtilsPut(T* out, T value) {
  if (out != nullptr) *out = value;
}

// Frame coordinate to image coordinate in scaled mode: limited to the image, never negative.
int16_t OndraUtilsToImage(float value, float scale, uint32_t image_size) {
  // Pinning to 16 bits comes first, so the later cast back to int16_t can't overflow. With scale 2
  // and an image 100 wide, 50.7 becomes 101 and is then limited to 99.
  int32_t result = OndraUtilsTrunc<int16_t>(scale * value);
  // The comparison runs in 64 bits so that a very large unsigned image size doesn't turn negative.
  result = std::min<int64_t>(result, static_cast<int64_t>(image_size) - 1);
  return static_cast<int16_t>(std::max(result, 0));
}

// With a fit, all four edges are limited to the image. Without one, left and top are raised to 0,
// while right and bottom have no upper limit but that of int16_t.
FR_Rectangle OndraUtilsBoxToImage(float x, float y, float xe, float ye, const FrameFit& fit,
                                  uint32_t img_width, uint32_t img_height) {
  FR_Rectangle rect{};
  if (fit.scaled) {
    rect.left = OndraUtilsToImage(x, fit.scale_x, img_width);
    rect.top = OndraUtilsToImage(y, fit.scale_y, img_height);
    rect.right = OndraUtilsToImage(xe, fit.scale_x, img_width);
    rect.bottom = OndraUtilsToImage(ye, fit.scale_y, img_height);
  } else {
    rect.left = std::max<int16_t>(OndraUtilsTrunc<int16_t>(x), 0);
    rect.top = std::max<int16_t>(OndraUtilsTrunc<int16_t>(y), 0);
    rect.right = OndraUtilsTrunc<int16_t>(xe);
    rect.bottom = OndraUtilsTrunc<int16_t>(ye);
  }
  // An inverted box collapses to an empty one at its left or top edge. With left 10 and a NaN
  // right edge, right is first 0 and then raised to 10.
  rect.right = std::max(rect.right, rect.left);
  rect.bottom = std::max(rect.bottom, rect.top);
  return rect;
}

FR_FacePoint OndraUtilsPointToImage(const HVF::HVFPoint& point, const FrameFit& fit,
                                    uint32_t img_width, uint32_t img_height) {
  // Without a fit a point keeps its sign: -5 stays -5 here, where a box edge would become 0.
  if (!fit.scaled) return {OndraUtilsTrunc<int16_t>(point.x), OndraUtilsTrunc<int16_t>(point.y)};
  return {OndraUtilsToImage(point.x, fit.scale_x, img_width),
          OndraUtilsToImage(point.y, fit.scale_y, img_height)};
}

// Image coordinate to frame coordinate, limited to [0, size - 1] (the upper limit first).
float OndraUtilsToFrame(float value, float scale, uint32_t fitted_size) {
  // The finite check has to come before the limits, because a NaN makes comparisons false and
  // could pass through std::min and std::max. With scale 3 and a fitted size of 640, 1920 becomes
  // 640 and is then limited to 639.
  const float limited =
      std::min(OndraUtilsFinite(value / scale), static_cast<float>(fitted_size) - 1);
  return std::max(limited, 0.0f);
}

// The box is already in frame pixels, so nothing is scaled here; the fit just tells how much of
// the frame the image covers. Width and height can't come out negative.
int32_t OndraUtilsBoxCrop(float x, float y, float xe, float ye, uint32_t img_width,
                          uint32_t img_height, uint32_t frame_width, uint32_t frame_height,
                          HVF::CropRect* out) {
  if (out == nullptr) return -4;
  const FrameFit fit = FitImageIntoFrame(img_width, img_height, frame_width, frame_height);
  if (fit.scaled) {
    // Dividing the image size by the scale gives back the fitted size, up to float rounding. A
    // 1920x1080 image in a 640x640 frame has scale 3 and bounds 640 and 360, so a box from x -5 to
    // 700 becomes x 0 and width 640.
    const int32_t bound_w = OndraUtilsTrunc<int32_t>(static_cast<float>(img_width) / fit.scale_x);
    const int32_t bound_h = OndraUtilsTrunc<int32_t>(static_cast<float>(img_height) / fit.scale_y);
    out->x = std::clamp(OndraUtilsTrunc<int32_t>(x), 0, bound_w);
    out->y = std::clamp(OndraUtilsTrunc<int32_t>(y), 0, bound_h);
    const int32_t right = std::min(bound_w, OndraUtilsTrunc<int32_t>(xe));
    const int32_t bottom = std::min(bound_h, OndraUtilsTrunc<int32_t>(ye));
    out->w = std::max(right - out->x, 0);
    out->h = std::max(bottom - out->y, 0);
  } else {
    // With no fit there is no image area to limit to, so just the negative side is cut off.
    out->x = std::max(OndraUtilsTrunc<int32_t>(x), 0);
    out->y = std::max(OndraUtilsTrunc<int32_t>(y), 0);
    out->w = std::max(OndraUtilsTrunc<int32_t>(xe), out->x) - out->x;
    out->h = std::max(OndraUtilsTrunc<int32_t>(ye), out->y) - out->y;
  }
  return 0;
}

}  // namespace

// The image keeps its proportions and fills the frame in one direction. A 600x800 image in a
// 640x480 frame has ratio 0.75 against 1.33, so the height is filled and the width becomes 600 *
// 480 / 800 = 360.
FrameFit FitImageIntoFrame(uint32_t img_width, uint32_t img_height, uint32_t frame_width,
                           uint32_t frame_height) {
  FrameFit fit;
  // Returning the default fit here avoids dividing by zero below. Callers must test scaled before
  // using the fitted sizes, which are 0 in this case.
  if (img_width == 0 || img_height == 0 || frame_width == 0 || frame_height == 0) return fit;
  const float image_ratio = static_cast<float>(img_width) / static_cast<float>(img_height);
  const float frame_ratio = static_cast<float>(frame_width) / static_cast<float>(frame_height);
  if (image_ratio <= frame_ratio) {
    fit.fitted_width = static_cast<uint32_t>(static_cast<float>(img_width * frame_height) /
                                             static_cast<float>(img_height));
    fit.fitted_height = frame_height;
  } else {
    fit.fitted_width = frame_width;
    fit.fitted_height = static_cast<uint32_t>(static_cast<float>(img_height * frame_width) /
                                              static_cast<float>(img_width));
  }
  // A sliver of an image can fit as zero pixels; one pixel keeps the scales finite.
  fit.fitted_width = std::max<uint32_t>(fit.fitted_width, 1);
  fit.fitted_height = std::max<uint32_t>(fit.fitted_height, 1);
  // The scales come from the fitted sizes after truncation, so the image's far edge maps to the
  // fitted edge, and the two axes can differ slightly. A 100x333 image in a 50x50 frame fits as
  // 15x50, with scales 6.667 and 6.66.
  fit.scale_x = static_cast<float>(img_width) / static_cast<float>(fit.fitted_width);
  fit.scale_y = static_cast<float>(img_height) / static_cast<float>(fit.fitted_height);
  fit.scaled = true;
  return fit;
}

// Several engine codes share one SDK code, such as 19, 20, 33 and 49 with -50, so the engine code
// can't be recovered from the result. Unlisted codes become -1.
int32_t ToFRResult(int32_t engine_code) {
  switch (engine_code) {
    case 0:
      return 0;
    case 2:
      return -3;
    case 3:
      return -4;
    case 4:
      return -5;
    case 16:
      return -8;
    case 17:
    case 18:
      return -51;
    case 19:
    case 20:
    case 33:
    case 49:
      return -50;
    case 32:
      return -10;
    case 48:
      return -30;
    default:
      return -1;
  }
}

// On an unknown level the outputs are left untouched. That includes levels 1 to 9, which the table
// doesn't hold.
int32_t ToFeatureType(int32_t level, int32_t* type, int32_t* sub_type) {
  const OndraUtilsLevelRow* row = OndraUtilsFindLevel(level);
  if (row == nullptr) return -4;
  OndraUtilsPut(type, row->type);
  OndraUtilsPut(sub_type, row->sub_type);
  return 0;
}

// The name must match exactly, including case. The outputs are written after a match, so on
// failure they keep their old values.
int32_t ToFeatureType(const char* model_name, uint32_t* size, int32_t* type, int32_t* sub_type,
                      int32_t hint) {
  if (model_name == nullptr) return -4;
  for (const auto& row : kOndraUtilsNames) {
    if (std::strcmp(row.name, model_name) != 0) continue;
    int32_t found_type = row.type;
    // The hint matters for this one name. UH_M2 with hint 13 gives type 13, subtype 2, which
    // ToExtractModelSpeedLevel maps to level 22; any other hint leaves type 10 and so level 17.
    if (std::strcmp(model_name, "UH_M2") == 0 && hint == 13) found_type = 13;
    OndraUtilsPut(size, row.size);
    OndraUtilsPut(type, found_type);
    OndraUtilsPut(sub_type, row.sub_type);
    return 0;
  }
  return -4;
}

int32_t ToHVFExtractionModelSpeedLevel(int32_t level) {
  const OndraUtilsLevelRow* row = OndraUtilsFindLevel(level);
  return row == nullptr ? 0 : row->engine_model;
}

// A result of 0 covers both an unknown level and a known level without a mask model, such as 10.
int32_t ToHVFMaskExtractionModelSpeedLevel(int32_t level) {
  const OndraUtilsLevelRow* row = OndraUtilsFindLevel(level);
  return row == nullptr ? 0 : row->mask_engine_model;
}

int32_t ToExtractModelSpeedLevel(int32_t type, int32_t sub_type) {
  for (const auto& row : kOndraUtilsTypes) {
    if (row.type == type && (row.sub_type == -1 || row.sub_type == sub_type)) return row.level;
  }
  // Subtype 1 of type 2 was already found in the table as level 4, so this catches the type's
  // other subtypes.
  if (type == 2) return 2;
  return -1;
}

// The answer depends on the range alone and not on the level table: 1 to 9 give false, any other
// number gives true.
int32_t IsSupportedExtractModelSpeedLevel(int32_t level, bool* supported) {
  OndraUtilsPut(supported, !(level >= 1 && level <= 9));
  return 0;
}

// Levels 1 and 2 share engine model 10, so ToDetectionModelSpeedLevel can't return the 2: it
// answers 1 or 3, depending on its flag. Level 999 survives the round trip through 101.
int32_t ToHVFDetectionModelSpeedLevel(int32_t level) {
  if (level == 1 || level == 2) return 10;
  if (level == 999) return 101;
  return 0;
}

int32_t ToDetectionModelSpeedLevel(int32_t engine_model, bool flag) {
  if (engine_model == 10 || engine_model == 100) return flag ? 3 : 1;
  if (engine_model == 101) return 999;
  return 1;
}

int32_t ToHVFPersonDetectionModel(int32_t level) { return level == 1 || level == 2 ? 10 : 0; }

// Model 10 stands for both level 1 and level 2 in ToHVFPersonDetectionModel and comes back as 2;
// other models give 1.
int32_t ToPersonDetectionModelSpeedLevel(int32_t engine_model) {
  return engine_model == 10 ? 2 : 1;
}

int32_t ToHVFPersonExtractionModelSpeedLevel(int32_t level) { return level == 1 ? 100 : 0; }

int32_t ToPersonReidFeatureType(const char* model_name, uint32_t* size, int32_t* type,
                                int32_t* sub_type) {
  if (model_name == nullptr || std::strcmp(model_name, "REID_UH") != 0) return -4;
  OndraUtilsPut(size, 2048u);
  OndraUtilsPut(type, 1);
  OndraUtilsPut(sub_type, 0);
  return 0;
}

// Matches the type 1 that ToPersonReidFeatureType reports; the subtype has no influence.
int32_t ToPersonReidExtractModelSpeedLevel(int32_t type, int32_t /*sub_type*/) {
  return type == 1 ? 1 : -1;
}

// From here to ToFaceQualityLevel a value inside the range is passed on with its number unchanged,
// and one outside becomes the fallback.
int32_t ToHVFPixelFormat(int32_t format) { return OndraUtilsKeep(format, 1, 4, 0); }
int32_t ToEmotion(int32_t emotion) { return OndraUtilsKeep(emotion, 1, 5, 0); }
int32_t ToGender(int32_t gender) { return OndraUtilsKeep(gender, 1, 2, 0); }
int32_t ToDetectOutputOrder(int32_t order) { return OndraUtilsKeep(order, 1, 2, 0); }
int32_t ToHVFDetectOutputOrder(int32_t order) { return OndraUtilsKeep(order, 1, 2, 0); }
int32_t ToHVFPersonDetectOutputOrder(int32_t order) { return OndraUtilsKeep(order, 1, 1, 0); }
int32_t ToHVFFrameType(int32_t frame_type) { return OndraUtilsKeep(frame_type, 1, 2, 0); }
int32_t ToPersonBoxType(int32_t box_type) { return OndraUtilsKeep(box_type, 1, 2, 0); }
// The fallback is -1 because 0 is a valid level here.
int32_t ToFaceQualityLevel(int32_t level) { return OndraUtilsKeep(level, 0, 2, -1); }

// Formats 6, 7 and 8 change places (6 to 7, 7 to 8, 8 to 6), so the number can't be passed
// straight through as with 1 to 5.
int32_t ToHVFFrameFormat(int32_t format) {
  switch (format) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
      return format;
    case 6:
      return 7;
    case 7:
      return 8;
    case 8:
      return 6;
    default:
      return 0;
  }
}

// These input numbers are translated, unlike in ToHVFPixelFormat, which keeps 1 to 4 as they are.
int32_t ToFrameFormat(uint32_t pixel_format) {
  switch (pixel_format) {
    case 1:
      return 8;
    case 2:
      return 6;
    case 3:
      return 1;
    case 4:
      return 3;
    default:
      return 0;
  }
}

int32_t ToRecognizerEngineMode(HVF::HVFConfig config) {
  switch (static_cast<int32_t>(config.inferenceEngine)) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 5:
      if (config.targetDevice == 5) return 3;
      if (static_cast<int32_t>(config.targetDevice) == 6) return 4;
      // Engine 5 looks at the device. Devices other than 5 and 6 share mode 1 with engine 0 and
      // with unknown engines.
      return 1;
    case 10:
      return 5;
    case 9:
      return 6;
    case 11:
      return 8;
    case 7:
      return 9;
    case 13:
      return 10;
    default:
      return 1;
  }
}

void LogHVFConfig(const char* prefix, const HVF::HVFConfig& config) {
  std::ostringstream text;
  // Streaming a null character pointer is undefined, so a missing prefix is skipped.
  if (prefix != nullptr) text << prefix;
  const int32_t kind = config.inferenceEngine;
  const int32_t device = config.targetDevice;
  switch (kind) {
    case 0:
      text << "Use Software DNN Inference Engine.";
      break;
    case 1:
      text << "Use Hardware DNN Inference Engine.";
      break;
    case 2:
      text << "Use non-DNN Inference Engine.";
      break;
    case 3:
      text << "Use NN Inference Engine.";
      break;
    case 4:
      text << "Use Tensorflow Inference Engine.";
      break;
    case 5:
      if (device == 2) {
        text << "Use OpenVINO Inference Engine with CPU.";
      } else if (device == 3) {
        text << "Use OpenVINO Inference Engine with GPU.";
      } else if (device == 5) {
        text << "Use OpenVINO Inference Engine with Intel Movidius.";
      } else {
        text << "Use OpenVINO Inference Engine, device type =" << device << " .";
      }
      break;
    case 6:
      text << "Use TensorRT Inference Engine.";
      break;
    case 7:
      text << "Use TensorflowLite Inference Engine.";
      break;
    default:
      // Engines without a sentence are logged by number. These include 9, 10, 11 and 13, which
      // ToRecognizerEngineMode does tell apart.
      text << "Use Inference Engine, type=" << kind << " .";
      break;
  }
  ORVI_LOG(VERBOSE) << text.str();
}

// The caller must set the record's size before the call. On an error the record is not changed.
int32_t ToFaceInfo(const HVF::FaceBox& box, const HVF::FaceMaskOcclusion* occlusion,
                   uint32_t img_width, uint32_t img_height, uint32_t frame_width,
                   uint32_t frame_height, FR_FaceInfo* out) {
  if (out == nullptr) return -4;
  if (out->size < sizeof(FR_FaceInfo)) return -7;
  const FrameFit fit = FitImageIntoFrame(img_width, img_height, frame_width, frame_height);
  // The record is built aside and copied over whole, so no old field of the caller's survives, and
  // its size becomes that of this struct even if the caller gave a larger one.
  FR_FaceInfo info{};
  info.size = sizeof(FR_FaceInfo);
  info.confidence = box.score;
  info.validFlags = FR_FACE_INFO_VALID_CONFIDENCE | FR_FACE_INFO_VALID_RECTANGLE;
  const FR_Rectangle rect =
      OndraUtilsBoxToImage(box.x, box.y, box.xe, box.ye, fit, img_width, img_height);
  info.left = rect.left;
  info.top = rect.top;
  info.right = rect.right;
  info.bottom = rect.bottom;
  // Without occlusion data the flag stays off, which tells "not measured" apart from "nothing
  // covered"; the mask is 0 in both cases.
  if (occlusion != nullptr) {
    info.validFlags |= FR_FACE_INFO_VALID_MASK_OCCLUSION;
    for (uint32_t i = 0; i < HVF::kOcclusionEntryCount; ++i) {
      // Entry i becomes bit i: entries 0 and 2 give mask 5. The shift is defined for i below 32,
      // which bounds kOcclusionEntryCount.
      if (occlusion->occluded[i]) info.maskOcclusion |= 1u << i;
    }
  }
  *out = info;
  return 0;
}

int32_t ToFaceLandmark(const HVF::FaceBox& box, uint32_t img_width, uint32_t img_height,
                       uint32_t frame_width, uint32_t frame_height, FR_FaceLandmark* out) {
  if (out == nullptr) return -4;
  if (out->size < sizeof(FR_FaceLandmark)) return -7;
  const FrameFit fit = FitImageIntoFrame(img_width, img_height, frame_width, frame_height);
  // Clears the points beyond the five used. It also wipes the size, which therefore has to be set
  // again afterwards.
  std::memset(out, 0, sizeof(FR_FaceLandmark));
  out->size = sizeof(FR_FaceLandmark);
  out->pointCount = 5;
  // This order is a contract with the landmark overload of ToHVFFaceBox, which reads the five
  // points back by position.
  const HVF::HVFPoint* points[] = {&box.landmarks.eyeLeft, &box.landmarks.eyeRight,
                                   &box.landmarks.nose, &box.landmarks.mouthLeft,
                                   &box.landmarks.mouthRight};
  for (uint32_t i = 0; i < 5; ++i) {
    out->points[i] = OndraUtilsPointToImage(*points[i], fit, img_width, img_height);
  }
  return 0;
}

int32_t ToFaceLandmark(const HVF::HVFFace84pt& contour, uint32_t img_width, uint32_t img_height,
                       uint32_t frame_width, uint32_t frame_height, FR_FaceLandmark* out) {
  if (out == nullptr) return -4;
  if (out->size < sizeof(FR_FaceLandmark)) return -7;
  const FrameFit fit = FitImageIntoFrame(img_width, img_height, frame_width, frame_height);
  std::memset(out, 0, sizeof(FR_FaceLandmark));
  out->size = sizeof(FR_FaceLandmark);
  out->pointCount = 84;
  for (uint32_t i = 0; i < 84; ++i) {
    const auto& point = contour.points[i];
    if (fit.scaled) {
      out->points[i] = {OndraUtilsToImage(point.x, fit.scale_x, img_width),
                        OndraUtilsToImage(point.y, fit.scale_y, img_height)};
    } else {
      // The contour points are already 16-bit integers, so without a fit they are copied as they
      // are, with no truncation or limit.
      out->points[i] = {point.x, point.y};
    }
  }
  return 0;
}

// Fields are written one at a time, so size and anything else not set here keep the caller's
// values, unlike in ToFaceInfo.
int32_t ToPersonInfo(const HVF::PersonBox& box, uint32_t img_width, uint32_t img_height,
                     uint32_t frame_width, uint32_t frame_height, FR_PersonInfo* out) {
  if (out == nullptr) return -4;
  if (out->size < sizeof(FR_PersonInfo)) return -7;
  const FrameFit fit = FitImageIntoFrame(img_width, img_height, frame_width, frame_height);
  out->confidence = box.score;
  out->boxType = ToPersonBoxType(box.type);
  out->rect = OndraUtilsBoxToImage(box.x, box.y, box.xe, box.ye, fit, img_width, img_height);
  return 0;
}

int32_t ToPersonReidInfo(const HVF::PersonBox& box, uint64_t track_id, uint32_t img_width,
                         uint32_t img_height, uint32_t frame_width, uint32_t frame_height,
                         FR_PersonReidInfo* out) {
  if (out == nullptr) return -4;
  if (out->size < sizeof(FR_PersonReidInfo)) return -7;
  const FrameFit fit = FitImageIntoFrame(img_width, img_height, frame_width, frame_height);
  out->confidence = box.score;
  // The track id is passed through unchanged; it doesn't come from the box.
  out->trackId = track_id;
  out->rect = OndraUtilsBoxToImage(box.x, box.y, box.xe, box.ye, fit, img_width, img_height);
  return 0;
}

// Fills the score and the corners but leaves the landmarks alone. The overload for landmarks does
// the reverse, so both can be called on one box to complete it.
int32_t ToHVFFaceBox(const FR_FaceInfo& info, uint32_t img_width, uint32_t img_height,
                     uint32_t frame_width, uint32_t frame_height, HVF::FaceBox* out) {
  if (out == nullptr) return -4;
  const FrameFit fit = FitImageIntoFrame(img_width, img_height, frame_width, frame_height);
  out->score = info.confidence;
  if (fit.scaled) {
    out->x = OndraUtilsToFrame(info.left, fit.scale_x, fit.fitted_width);
    out->y = OndraUtilsToFrame(info.top, fit.scale_y, fit.fitted_height);
    // The upper limit is applied first and the raise to x last, so xe can't end up left of x. With
    // scale 3 and a fitted width of 640, left 300 and right 1920 give x 100 and xe 639.
    out->xe = std::max(std::min(info.right / fit.scale_x, static_cast<float>(fit.fitted_width) - 1),
                       out->x);
    out->ye = std::max(
        std::min(info.bottom / fit.scale_y, static_cast<float>(fit.fitted_height) - 1), out->y);
  } else {
    out->x = std::max<float>(info.left, 0);
    out->y = std::max<float>(info.top, 0);
    out->xe = std::max<float>(info.right, out->x);
    out->ye = std::max<float>(info.bottom, out->y);
  }
  return 0;
}

int32_t ToHVFFaceBox(const FR_FaceLandmark& landmark, uint32_t img_width, uint32_t img_height,
                     uint32_t frame_width, uint32_t frame_height, HVF::FaceBox* out) {
  // Fewer than five points are refused before any is read. Points after the fifth are ignored, and
  // the first five must be in the order the FaceBox overload of ToFaceLandmark writes.
  if (out == nullptr || landmark.pointCount < 5) return -4;
  const FrameFit fit = FitImageIntoFrame(img_width, img_height, frame_width, frame_height);
  HVF::HVFPoint* points[] = {&out->landmarks.eyeLeft, &out->landmarks.eyeRight,
                             &out->landmarks.nose, &out->landmarks.mouthLeft,
                             &out->landmarks.mouthRight};
  for (uint32_t i = 0; i < 5; ++i) {
    const FR_FacePoint& point = landmark.points[i];
    if (fit.scaled) {
      points[i]->x = OndraUtilsToFrame(point.x, fit.scale_x, fit.fitted_width);
      points[i]->y = OndraUtilsToFrame(point.y, fit.scale_y, fit.fitted_height);
    } else {
      points[i]->x = std::max<float>(point.x, 0);
      points[i]->y = std::max<float>(point.y, 0);
    }
  }
  return 0;
}

// The rectangle is in image pixels, so unlike the two box overloads this one divides by the
// scales. The result is in frame pixels.
int32_t ToBoundsHVCropRect(const FR_Rectangle& rect, uint32_t img_width, uint32_t img_height,
                           uint32_t frame_width, uint32_t frame_height, HVF::CropRect* out) {
  if (out == nullptr) return -4;
  const FrameFit fit = FitImageIntoFrame(img_width, img_height, frame_width, frame_height);
  if (fit.scaled) {
    // Edges are limited to the last fitted pixel, not to the fitted size. With scale 3 and a
    // fitted width of 640, a rectangle from -30 to 1920 gives x 0, right 639 and width 639.
    const int32_t last_x = static_cast<int32_t>(fit.fitted_width) - 1;
    const int32_t last_y = static_cast<int32_t>(fit.fitted_height) - 1;
    out->x = std::max(std::min(OndraUtilsTrunc<int32_t>(rect.left / fit.scale_x), last_x), 0);
    out->y = std::max(std::min(OndraUtilsTrunc<int32_t>(rect.top / fit.scale_y), last_y), 0);
    const int32_t right = std::min(last_x, OndraUtilsTrunc<int32_t>(rect.right / fit.scale_x));
    const int32_t bottom = std::min(last_y, OndraUtilsTrunc<int32_t>(rect.bottom / fit.scale_y));
    // An edge pair that is inverted after limiting gives an empty crop instead of a negative
    // width.
    out->w = right < out->x ? 0 : right - out->x;
    out->h = bottom < out->y ? 0 : bottom - out->y;
  } else {
    out->x = std::max<int32_t>(rect.left, 0);
    out->y = std::max<int32_t>(rect.top, 0);
    out->w = std::max<int32_t>(rect.right, out->x) - out->x;
    out->h = std::max<int32_t>(rect.bottom, out->y) - out->y;
  }
  return 0;
}

// A FaceBox is in frame pixels already, so the image and frame sizes serve just to find the
// limits.
int32_t ToBoundsHVCropRect(const HVF::FaceBox& box, uint32_t img_width, uint32_t img_height,
                           uint32_t frame_width, uint32_t frame_height, HVF::CropRect* out) {
  return OndraUtilsBoxCrop(box.x, box.y, box.xe, box.ye, img_width, img_height, frame_width,
                           frame_height, out);
}

int32_t ToBoundsHVCropRect(const HVF::PersonBox& box, uint32_t img_width, uint32_t img_height,
                           uint32_t frame_width, uint32_t frame_height, HVF::CropRect* out) {
  return OndraUtilsBoxCrop(box.x, box.y, box.xe, box.ye, img_width, img_height, frame_width,
                           frame_height, out);
}

// Undoes the packing in ToFaceInfo: mask 5 sets entries 0 and 2 and clears the others. validFlags
// isn't consulted, so a record without occlusion data reads as nothing covered as long as its mask
// is 0.
int32_t ToHVFMaskOcclusion(const FR_FaceInfo& info, HVF::FaceMaskOcclusion* out) {
  if (out == nullptr) return -4;
  for (uint32_t i = 0; i < HVF::kOcclusionEntryCount; ++i) {
    out->occluded[i] = (info.maskOcclusion >> i) & 1u;
  }
  return 0;
}

}  // namespace OndraUtils
