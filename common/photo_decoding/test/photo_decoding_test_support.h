// What the tests of the photo decoding share: pictures with detail in every
// channel, photo files decoded as the library decodes them, and a fixture that
// sees the helper's decoding processes.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_test/build_dir.h"
#include "face_test/process_figures.h"
#include "face_test/temp_dir.h"
#include "image_header/photo_snapshot.h"
#include "photo_decoding/photo_decoder.h"

namespace photo_decoding_test {

using photo_decoding::DecodeLimits;
using photo_decoding::PhotoDecoder;
using Outcome = PhotoDecoder::Outcome;
using Clock = std::chrono::steady_clock;

inline const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDecoded:
      return "decoded";
    case Outcome::kNotDecoded:
      return "not decoded";
    case Outcome::kOverTime:
      return "over time";
    case Outcome::kDecoderLost:
      return "decoder lost";
    case Outcome::kBadAnswer:
      return "bad answer";
    case Outcome::kUnavailable:
      return "unavailable";
  }
  return "?";
}

// A picture with detail in every channel, which every format keeps apart.
inline cv::Mat Picture(int width, int height, int seed) {
  cv::Mat picture(height, width, CV_8UC3);
  cv::RNG rng(static_cast<uint64_t>(seed));
  rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(picture, picture, cv::Size(5, 5), 1.5);
  return picture;
}

// The photo file's private copy, as the library reads it, and its decoding.
inline PhotoDecoder::Result DecodeFile(PhotoDecoder& decoder, const std::string& path) {
  std::string why;
  const std::optional<image_header::PhotoSnapshot> photo =
      image_header::PhotoSnapshot::Take(path, image_header::kMaxPhotoFileBytes, &why);
  if (!photo || !photo->Header()) {
    PhotoDecoder::Result refused;
    refused.why = "not a photo: " + why;
    return refused;
  }
  return decoder.Decode(photo->fd(), photo->bytes().size(), *photo->Header());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class PhotoDecoderTest : public ::testing::Test {
 protected:
  // The pictures this process writes and compares need no thread team of
  // OpenCV's (whose pool the thread-race stage cannot follow): the threads
  // under test are the callers'. The tests decode with the helper program the build places
  // beside this one.
  void SetUp() override {
    FACE_SKIP_WITHOUT_BUILT_FILE(PhotoDecoder::ProgramBesideThisCode());
    cv::setNumThreads(0);
  }

  std::string Honest(const std::string& name = "honest.png", int seed = 1) {
    const std::string path = dir_ / name;
    cv::imwrite(path, Picture(320, 240, seed));
    return path;
  }
  // The decoding processes the helper runs now.
  static std::vector<pid_t> DecodingProcesses(const PhotoDecoder& decoder) {
    std::vector<pid_t> running;
    for (pid_t pid : face_test::ChildProcesses(decoder.helper_pid())) {
      if (face_test::Running(pid)) running.push_back(pid);
    }
    return running;
  }
  // True once at most `most` decoding processes run: one ended is killed at
  // once, and gone a moment later.
  static bool AtMostRun(const PhotoDecoder& decoder, size_t most) {
    const Clock::time_point guard = Clock::now() + std::chrono::seconds(10);
    while (DecodingProcesses(decoder).size() > most) {
      if (Clock::now() > guard) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  static bool NoDecodingProcessRuns(const PhotoDecoder& decoder) { return AtMostRun(decoder, 0); }

  face_test::TempDir dir_;
};

}  // namespace photo_decoding_test
