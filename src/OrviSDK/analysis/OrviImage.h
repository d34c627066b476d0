// An image that the SDK hands to a client, given out in the pixel format the client asks for.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "OrviSDK/IOrviImage.h"
#include "RefCountedObject.h"

class OrviImage : public BaseObject::RefCountedObject<IOrviImage> {
 public:
  OrviImage(int32_t pixelFormat, cv::Mat image)
      : pixelFormat_(pixelFormat), stored_(std::move(image)) {}

  // Keeps `image` shared when it owns counted memory and copies it otherwise (foreign pixels).
  // False for a null out, no memory or a copy that fails.
  static bool CreateInstance(int32_t pixelFormat, const cv::Mat& image, IOrviImage** out);

  int32_t LockPixels(FR_Image* image) override;
  void UnlockPixels() override;
  // Id 1 gives IOrviImage.
  bool QueryInterface(const uint32_t& id, void** out) override;

 private:
  int32_t pixelFormat_;
  cv::Mat stored_;
  cv::Mat locked_;
};
