// The checks of a detection's arguments that a 2D anti-spoofing detector makes before it looks at
// the face: a missing record, image, pixel buffer or verdict gives -4, a record or image shorter
// than its structure -7.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "OrviSDK/IOrvi2DASDetector.h"

namespace das_test {

// `config` and `image` describe a frame the detector would take.
inline void ExpectDetectArgumentChecks(IOrvi2DASDetector* detector,
                                       const FR_2DASDetectConfig& config, const FR_Image& image) {
  int32_t verdict = 0;
  FR_2DASDetectConfig small = config;
  small.size = 47;
  FR_Image spoilt = image;
  EXPECT_EQ(-4, detector->Detect(nullptr, &image, &verdict));
  EXPECT_EQ(-7, detector->Detect(&small, &image, &verdict));
  EXPECT_EQ(-4, detector->Detect(&config, nullptr, &verdict));
  spoilt.size = 39;
  EXPECT_EQ(-7, detector->Detect(&config, &spoilt, &verdict));
  spoilt = image;
  spoilt.data = nullptr;
  EXPECT_EQ(-4, detector->Detect(&config, &spoilt, &verdict));
  EXPECT_EQ(-4, detector->Detect(&config, &image, nullptr));
}

}  // namespace das_test
