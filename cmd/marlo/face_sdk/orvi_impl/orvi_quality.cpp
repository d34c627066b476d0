/*
 * Turns the adapter's photo quality record into a log line and into the client's answer. Two
 * tables drive this through pointers to the record's flag bytes: DescribeQualityResponse walks
 * kFlagNames to print the flags, and CheckQualityResponse walks kFlagChecks to find the first one
 * that is zero. The tables are separate, so a flag can be logged without being judged, as
 * occlusion is. Nothing is stored between calls.
 */
#include "face_sdk/orvi_impl/orvi_quality.h"

#include "face_sdk/error/process_error.h"

namespace marlo {
namespace {

using Flag = unsigned char OrviQualityCheckResp::*;

// Pairs a label for the log with the record member it prints; the member pointer is applied to a
// given record with the .* operator.
struct NamedFlag {
  const char* name;
  Flag flag;
};

// In the record's order.
const NamedFlag kFlagNames[] = {
    {"Quality", &OrviQualityCheckResp::quality},
    {"Size", &OrviQualityCheckResp::size},
    {"Degrees", &OrviQualityCheckResp::degrees},
    {"Occlusion", &OrviQualityCheckResp::occlusion},
    {"Left_eye", &OrviQualityCheckResp::left_eye},
    {"Right_eye", &OrviQualityCheckResp::right_eye},
    {"Nose", &OrviQualityCheckResp::nose},
    {"Mouth", &OrviQualityCheckResp::mouth},
    {"Mask", &OrviQualityCheckResp::mask},
    {"Left_eyebrow", &OrviQualityCheckResp::left_eyebrow},
    {"Right_eyebrow", &OrviQualityCheckResp::right_eyebrow},
    {"Camera_focus", &OrviQualityCheckResp::camera_focus},
    {"Lighting", &OrviQualityCheckResp::lighting},
    {"Color", &OrviQualityCheckResp::color},
};

// A flag that must be non-zero, with the code and message the client gets when it is not.
struct FlagCheck {
  Flag flag;
  int code;
  const char* message;
};

// In the order clients rely on: the first failed flag decides the answer.
// Occlusion, mouth and the eyebrows are not judged.
const FlagCheck kFlagChecks[] = {
    {&OrviQualityCheckResp::size, CODE_DEVICE_UPLOAD_PHOTO_FACE_SIZE_NOT_PASSED,
     "size is not passed"},
    {&OrviQualityCheckResp::degrees, CODE_DEVICE_UPLOAD_PHOTO_FACE_DEGREES_NOT_PASSED,
     "degrees is not passed"},
    {&OrviQualityCheckResp::mask, CODE_DEVICE_UPLOAD_PHOTO_FACE_MASK_NOT_PASSED,
     "mask is not passed"},
    {&OrviQualityCheckResp::left_eye, CODE_DEVICE_UPLOAD_PHOTO_FACE_LEFT_EYE_NOT_PASSED,
     "left eye is not passed"},
    {&OrviQualityCheckResp::right_eye, CODE_DEVICE_UPLOAD_PHOTO_FACE_RIGHT_EYE_NOT_PASSED,
     "right eye is not passed"},
    {&OrviQualityCheckResp::nose, CODE_DEVICE_UPLOAD_PHOTO_FACE_NOSE_NOT_PASSED,
     "nose is not passed"},
    {&OrviQualityCheckResp::camera_focus, CODE_DEVICE_UPLOAD_PHOTO_FACE_CAMERA_FOCUS_NOT_PASSED,
     "camera focus is not passed"},
    {&OrviQualityCheckResp::lighting, CODE_DEVICE_UPLOAD_PHOTO_FACE_LIGHTING_NOT_PASSED,
     "lighting is not passed"},
    {&OrviQualityCheckResp::color, CODE_DEVICE_UPLOAD_PHOTO_FACE_COLOR_NOT_PASSED,
     "color is not passed"},
    {&OrviQualityCheckResp::quality, CODE_DEVICE_UPLOAD_PHOTO_FACE_QUALITY_NOT_PASSED,
     "quality is not passed"},
};

}  // namespace

std::string DescribeQualityResponse(const OrviQualityCheckResp& resp) {
  std::string text = "&{FaceCount:" + std::to_string(resp.face_count);
  for (const NamedFlag& named : kFlagNames) {
    // The flags are bytes, so any non-zero value prints as true, just as it passes in
    // CheckQualityResponse.
    text += std::string(" ") + named.name + ":" + (resp.*named.flag ? "true" : "false");
  }
  return text + "}";
}

Error CheckQualityResponse(const OrviQualityCheckResp& resp) {
  // The count comes before the flags: a record with 2 faces gives code 3 even when flags failed
  // too.
  if (resp.face_count > 1) {
    return NewProcessError(CODE_DEVICE_UPLOAD_PHOTO_FACE_GREATER_THAN_ONE,
                           "face count is greater than one");
  }
  // A result without a face has nothing to judge: it is a photo without a
  // face, whatever the flags say.
  if (resp.face_count == 0) {
    return NewProcessError(CODE_DEVICE_UPLOAD_PHOTO_FACE_NO_FOUND, "face is not found");
  }
  // With one face and only left_eye and quality at 0, the loop passes size, degrees and mask, then
  // stops at left_eye with code 18; quality is not reached.
  for (const FlagCheck& check : kFlagChecks) {
    if (!(resp.*check.flag)) return NewProcessError(check.code, check.message);
  }
  return nullptr;
}

}  // namespace marlo
