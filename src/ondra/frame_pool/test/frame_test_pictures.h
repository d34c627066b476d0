// Generated pictures and ready frames shared by the frame tests.
#pragma once

#include <cstdint>
#include <memory>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ondra/frame_pool/cpu/cpu_frame.h"

namespace ondra_test {

// A BGR picture whose three channels vary differently with x and y, so that
// any shift, swap or transpose shows.
inline cv::Mat GradientPicture(int width, int height) {
  cv::Mat picture(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uint8_t>(x * 3 + y), static_cast<uint8_t>(x + y * 5),
                    static_cast<uint8_t>(x * 7 + y * 11));
    }
  }
  return picture;
}

inline cv::Mat UniformPicture(int width, int height, uint8_t value) {
  return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(value));
}

// A frame of the picture's size holding the picture unchanged.
inline std::unique_ptr<HVF::CpuFrame> FrameHolding(const cv::Mat& picture) {
  auto frame = std::make_unique<HVF::CpuFrame>();
  EXPECT_TRUE(frame->Initialize(picture.cols, picture.rows, HVF::PIXEL_FORMAT_BGR));
  EXPECT_TRUE(frame->SetFrame(picture.data, static_cast<uint32_t>(picture.step), picture.cols,
                              picture.rows, HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR));
  return frame;
}

inline cv::Mat StoredPicture(HVF::CpuFrame* frame) {
  return cv::Mat(frame->GetHeight(), frame->GetWidth(), CV_8UC3, frame->GetData());
}

inline bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace ondra_test
