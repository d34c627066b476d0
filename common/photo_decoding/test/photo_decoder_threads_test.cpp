// The photo decoding under calls from many threads at once, and while its
// processes are killed: run in the thread-race stage too.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "face_test/hostile_photos.h"
#include "face_test/process_figures.h"
#include "photo_decoding_test_support.h"

namespace photo_decoding_test {
namespace {

// Killed in the middle of a decoding, the decoding process or the helper
// above it: that photo fails, and the next decodes in a new one.
TEST_F(PhotoDecoderTest, AProcessKilledInTheMiddleFailsItsPhotoAndTheNextDecodes) {
  const std::string slow = dir_ / "slow.jpg";
  WriteFile(slow, face_test::JpegWithEmptyScans(2048, 2048, 20000));
  const std::string honest = Honest();
  for (const bool kill_helper : {false, true}) {
    SCOPED_TRACE(kill_helper ? "the helper" : "the decoding process");
    PhotoDecoder decoder(PhotoDecoder::ProgramBesideThisCode(),
                         [](const image_header::ImageSize&, uint64_t) {
                           return DecodeLimits{1u << 30, std::chrono::seconds(120), 120};
                         });
    ASSERT_EQ(DecodeFile(decoder, honest).outcome, Outcome::kDecoded);
    const pid_t helper = decoder.helper_pid();
    const std::vector<pid_t> processes = DecodingProcesses(decoder);
    ASSERT_EQ(processes.size(), 1u);
    const pid_t decoding = processes.front();
    const long idle_ticks = face_test::CpuTicks(decoding);
    PhotoDecoder::Result result;
    std::thread caller([&] { result = DecodeFile(decoder, slow); });
    // Busy with the slow photo once it spends CPU time again.
    const Clock::time_point guard = Clock::now() + std::chrono::seconds(60);
    while (face_test::CpuTicks(decoding) < idle_ticks + 5 && Clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(::kill(kill_helper ? helper : decoding, SIGKILL), 0);
    caller.join();
    EXPECT_EQ(result.outcome, Outcome::kDecoderLost) << OutcomeName(result.outcome);
    const PhotoDecoder::Result next = DecodeFile(decoder, honest);
    EXPECT_EQ(next.outcome, Outcome::kDecoded) << next.why;
    if (kill_helper) {
      EXPECT_NE(decoder.helper_pid(), helper) << "a new helper";
    }
  }
}

TEST_F(PhotoDecoderTest, CallsFromManyThreadsEachGetTheirOwnPicture) {
  PhotoDecoder decoder(PhotoDecoder::ProgramBesideThisCode());
  constexpr int kThreads = 6;
  constexpr int kPhotos = 5;
  std::vector<std::string> paths;
  for (int i = 0; i < kThreads * kPhotos; ++i) {
    paths.push_back(Honest("photo" + std::to_string(i) + (i % 2 ? ".png" : ".bmp"), i));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every picture held to the end, so that none may share memory with another.
      std::vector<cv::Mat> pictures;
      for (int p = 0; p < kPhotos; ++p)
        pictures.push_back(DecodeFile(decoder, paths[t * kPhotos + p]).picture);
      for (int p = 0; p < kPhotos; ++p) {
        if (!SamePixels(pictures[p], cv::imread(paths[t * kPhotos + p], cv::IMREAD_COLOR))) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(AtMostRun(decoder, PhotoDecoder::kMostWaiting)) << "the others are ended";
}

}  // namespace
}  // namespace photo_decoding_test
