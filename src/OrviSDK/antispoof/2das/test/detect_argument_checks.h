// The checks of a detection's arguments that a 2D anti-spoofing detector makes before it looks at
// the face: a missing record, image, pixel buffer or verdict gives -4, a record or image shorter
// than its structure -7. Pixels that cannot be read as the image record says give -4 before any
// plug-in sees them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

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

// `image` describes a readable frame of at least 2 x 2 pixels; `pluginCalls` counts the frames
// the detector's plug-in was given. Each spoilt record is refused with -4 before the plug-in
// sees it, and neither the record nor the pixels change.
inline void ExpectUnreadableImagesRefused(IOrvi2DASDetector* detector,
                                          const FR_2DASDetectConfig& config, const FR_Image& image,
                                          const std::function<size_t()>& pluginCalls) {
  struct Spoilt {
    const char* name;
    void (*spoil)(FR_Image*);
  };
  const Spoilt spoilt[] = {
      {"stride shorter than a row", [](FR_Image* i) { i->stride = i->width * i->channels - 1; }},
      {"no columns", [](FR_Image* i) { i->width = 0; }},
      {"no rows", [](FR_Image* i) { i->height = 0; }},
      {"40000 columns",
       [](FR_Image* i) {
         i->width = 40000;
         i->stride = 40000 * i->channels;
       }},
      {"no channels", [](FR_Image* i) { i->channels = 0; }},
      {"one channel",
       [](FR_Image* i) {
         i->channels = 1;
         i->stride = i->width;
       }},
      {"pixel format 0", [](FR_Image* i) { i->pixelFormat = 0; }},
      {"pixel format 5", [](FR_Image* i) { i->pixelFormat = 5; }},
  };
  const auto* pixels = static_cast<const uint8_t*>(image.data);
  const std::vector<uint8_t> before(pixels, pixels + size_t{image.stride} * image.height);
  const size_t calls = pluginCalls();
  for (const Spoilt& s : spoilt) {
    SCOPED_TRACE(s.name);
    FR_Image record = image;
    s.spoil(&record);
    const FR_Image given = record;
    int32_t verdict = 0;
    EXPECT_EQ(-4, detector->Detect(&config, &record, &verdict));
    EXPECT_EQ(0, std::memcmp(&given, &record, sizeof(FR_Image)));
  }
  EXPECT_EQ(calls, pluginCalls());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), pixels));
}

}  // namespace das_test
