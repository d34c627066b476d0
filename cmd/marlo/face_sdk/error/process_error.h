// The error that carries a numeric code to the client. Its text is its JSON
// form, {"Code":N,"Message":"..."}.
#pragma once

#include <string>

#include "utils/error/error.h"

namespace marlo {

enum ProcessErrorCode : int {
  CODE_DEVICE_FACEID_SDK_NOT_INITIALIZED = 1,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_NO_FOUND = 2,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_GREATER_THAN_ONE = 3,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_QUALITY_NOT_PASSED = 4,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_SIZE_NOT_PASSED = 5,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_DEGREES_NOT_PASSED = 6,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_MASK_NOT_PASSED = 7,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_RIGHT_EYE_NOT_PASSED = 8,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_NOSE_NOT_PASSED = 9,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_MOUTH_NOT_PASSED = 10,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_CAMERA_FOCUS_NOT_PASSED = 11,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_LIGHTING_NOT_PASSED = 12,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_COLOR_NOT_PASSED = 13,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_OCCLUSION_NOT_PASSED = 14,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_LEFT_EYEBROW_NOT_PASSED = 15,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_RIGHT_EYEBROW_NOT_PASSED = 16,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_BLURNESS_NOT_PASSED = 17,
  CODE_DEVICE_UPLOAD_PHOTO_FACE_LEFT_EYE_NOT_PASSED = 18,
  CODE_MEMORY_INSUFFICIENT = 19,
};

class ProcessError : public ErrorValue {
 public:
  ProcessError(int code, std::string message) : code_(code), message_(std::move(message)) {}

  int code() const { return code_; }
  const std::string& message() const { return message_; }
  std::string Text() const override;

 private:
  int code_;
  std::string message_;
};

// The message is used as given; callers format it first.
Error NewProcessError(int code, std::string message);

// Returns `error` unchanged when it is or wraps a ProcessError, so that the
// client sees the code; otherwise the link "context: error text".
Error WrapProcessChain(Error error, std::string context);

}  // namespace marlo
