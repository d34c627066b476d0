// Photos decoded by the real helper program, beside this test program as it
// is beside the library: the same pixels as OpenCV decodes in process, and,
// whatever a photo makes its decoder do, an answer within the photo's limits
// while this process holds no more than the photo and its pixels.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_test/hostile_photos.h"
#include "face_test/photo_formats.h"
#include "face_test/process_figures.h"
#include "image_header/photo_snapshot.h"
#include "photo_decoding_test_support.h"

namespace photo_decoding_test {
namespace {

TEST_F(PhotoDecoderTest, EveryFormatDecodesToThePixelsOpenCvDecodesInProcess) {
  const cv::Mat colour = Picture(53, 37, 7);
  cv::Mat floats, grey, deep;
  colour.convertTo(floats, CV_32FC3, 1 / 255.0);
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  colour.convertTo(deep, CV_16UC3, 257);
  struct Case {
    const char* name;
    const cv::Mat& picture;
  };
  std::vector<Case> cases;
  for (const face_test::PhotoFormat& format : face_test::kPhotoFormats) {
    cases.push_back({format.name, format.floating ? floats : colour});
  }
  for (const Case& c : {Case{"grey.png", grey}, Case{"deep.png", deep}, Case{"deep.tiff", deep}}) {
    cases.push_back(c);
  }
  PhotoDecoder decoder(PhotoDecoder::ProgramBesideThisCode());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cv::imwrite(dir_ / c.name, c.picture));
    const PhotoDecoder::Result result = DecodeFile(decoder, dir_ / c.name);
    ASSERT_EQ(result.outcome, Outcome::kDecoded) << result.why;
    EXPECT_TRUE(SamePixels(result.picture, cv::imread(dir_ / c.name, cv::IMREAD_COLOR)));
  }
}

// A JPEG photo turned on its side by its orientation tag decodes to other
// sides than its header's: the picture comes in a file of its own.
TEST_F(PhotoDecoderTest, APictureOfOtherSidesThanItsHeaderComesWhole) {
  std::vector<uchar> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", Picture(64, 48, 3), jpeg));
  // An APP1 segment with a little-endian Exif directory of one entry:
  // orientation 6, turned a quarter clockwise.
  const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0,    0,    'I', 'I',
                                42,   0,    8,    0,    0,   0,   1,   0,   0x12, 0x01, 3,   0,
                                1,    0,    0,    0,    6,   0,   0,   0,   0,    0,    0,   0};
  jpeg.insert(jpeg.begin() + 2, std::begin(exif), std::end(exif));
  const std::string path = dir_ / "turned.jpg";
  WriteFile(path, std::string(jpeg.begin(), jpeg.end()));
  const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_EQ(expected.size(), cv::Size(48, 64)) << "the tag turns it";
  PhotoDecoder decoder(PhotoDecoder::ProgramBesideThisCode());
  const PhotoDecoder::Result result = DecodeFile(decoder, path);
  ASSERT_EQ(result.outcome, Outcome::kDecoded) << result.why;
  EXPECT_TRUE(SamePixels(result.picture, expected));
}

// The pixels of a picture handed out stay its own while the same decoding
// process decodes other photos into the memory it was lent.
TEST_F(PhotoDecoderTest, PicturesHandedOutKeepTheirPixelsWhileOthersAreDecoded) {
  PhotoDecoder decoder(PhotoDecoder::ProgramBesideThisCode());
  std::vector<cv::Mat> kept, expected;
  for (int seed = 0; seed < 4; ++seed) {
    const std::string path = Honest("photo" + std::to_string(seed) + ".png", seed);
    PhotoDecoder::Result result = DecodeFile(decoder, path);
    ASSERT_EQ(result.outcome, Outcome::kDecoded) << result.why;
    kept.push_back(result.picture);
    expected.push_back(cv::imread(path, cv::IMREAD_COLOR));
    // A copy on the same pixels, and one written to (as the quality check
    // turns the picture to RGB in place).
    if (seed == 1) cv::cvtColor(kept.back(), kept.back(), cv::COLOR_BGR2RGB);
    if (seed == 1) cv::cvtColor(expected.back(), expected.back(), cv::COLOR_BGR2RGB);
  }
  ASSERT_EQ(DecodingProcesses(decoder).size(), 1u) << "one process decoded them all";
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(SamePixels(kept[i], expected[i])) << i;
}

TEST_F(PhotoDecoderTest, HostilePhotosEndWithinTheirLimitsAndTheNextPhotoDecodes) {
  PhotoDecoder decoder(PhotoDecoder::ProgramBesideThisCode());
  const std::string honest = Honest();
  for (const face_test::HostilePhoto& c : face_test::HostilePhotos()) {
    // What decoding leaves in memory is this test's; the limit on time has a test of its own.
    if (c.costs_time) continue;
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / c.name;
    const std::string bytes = c.bytes();
    WriteFile(path, bytes);
    ASSERT_TRUE(face_test::ResetPeakResident());
    const uint64_t before = face_test::StatusBytes(::getpid(), "VmRSS");
    const PhotoDecoder::Result result = DecodeFile(decoder, path);
    // Decoded in this process, these take 0.4 to 3 GB.
    const uint64_t peak = face_test::StatusBytes(::getpid(), "VmHWM");
    EXPECT_EQ(result.outcome, Outcome::kNotDecoded) << OutcomeName(result.outcome);
    EXPECT_LT(peak, before + 2 * bytes.size() + (32u << 20));
    EXPECT_TRUE(NoDecodingProcessRuns(decoder)) << "the failed process is ended";
    const PhotoDecoder::Result next = DecodeFile(decoder, honest);
    EXPECT_EQ(next.outcome, Outcome::kDecoded) << next.why;
  }
}

// Each limit on its own ends the decoding of a photo that needs more; with
// the default limits the same photo decodes.
TEST_F(PhotoDecoderTest, EachLimitEndsADecodingThatNeedsMore) {
  const std::string slow = dir_ / "slow.jpg";
  WriteFile(slow, face_test::JpegWithEmptyScans(2048, 2048, 20000));
  const std::string large = dir_ / "large.png";
  cv::imwrite(large, Picture(2000, 1500, 5));
  struct Case {
    const char* what;
    std::string photo;
    DecodeLimits limits;
    Outcome outcome;
  };
  const Case cases[] = {
      // Some 9 MB of pixels, in 1 MB of address space.
      {"address space", large, {1 << 20, std::chrono::seconds(60), 60}, Outcome::kNotDecoded},
      // Seconds of work, and a wait of a third of one.
      {"time", slow, {1u << 30, std::chrono::milliseconds(300), 60}, Outcome::kOverTime},
      // The library waits long; the system stops the process after a second of CPU time.
      {"CPU time", slow, {1u << 30, std::chrono::seconds(60), 1}, Outcome::kDecoderLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's limits for the first photo, the usual ones after it.
    bool first = true;
    PhotoDecoder decoder(PhotoDecoder::ProgramBesideThisCode(),
                         [&](const image_header::ImageSize& size, uint64_t file_bytes) {
                           return std::exchange(first, false)
                                      ? c.limits
                                      : photo_decoding::LimitsFor(size, file_bytes);
                         });
    const Clock::time_point start = Clock::now();
    const PhotoDecoder::Result result = DecodeFile(decoder, c.photo);
    const auto took = Clock::now() - start;
    EXPECT_EQ(result.outcome, c.outcome) << OutcomeName(result.outcome) << ": " << result.why;
    if (c.outcome == Outcome::kOverTime) {
      EXPECT_GE(took, c.limits.time);
      EXPECT_TRUE(NoDecodingProcessRuns(decoder)) << "ended by the library";
    }
    // A deadlock guard only: a limit that did not hold would take minutes.
    EXPECT_LT(took, std::chrono::seconds(30));
    const PhotoDecoder::Result next = DecodeFile(decoder, Honest());
    EXPECT_EQ(next.outcome, Outcome::kDecoded) << next.why;
  }
  PhotoDecoder defaults(PhotoDecoder::ProgramBesideThisCode());
  EXPECT_EQ(DecodeFile(defaults, large).outcome, Outcome::kDecoded);
}

TEST_F(PhotoDecoderTest, AHelperMissingOrOfAnotherKindIsToldAtStartAndAtEachPhoto) {
  const std::string honest = Honest();
  for (const std::string& program : {dir_ / "absent", std::string("/bin/true")}) {
    SCOPED_TRACE(program);
    PhotoDecoder decoder(program);
    std::string why;
    EXPECT_FALSE(decoder.Start(&why));
    EXPECT_NE(why.find(program), std::string::npos) << why;
    const PhotoDecoder::Result result = DecodeFile(decoder, honest);
    EXPECT_EQ(result.outcome, Outcome::kUnavailable);
    EXPECT_NE(result.why.find(program), std::string::npos) << result.why;
  }
}

TEST_F(PhotoDecoderTest, TheHelperAndItsProcessesEndWithTheDecoder) {
  pid_t helper;
  std::vector<pid_t> processes;
  {
    PhotoDecoder decoder(PhotoDecoder::ProgramBesideThisCode());
    ASSERT_EQ(DecodeFile(decoder, Honest()).outcome, Outcome::kDecoded);
    helper = decoder.helper_pid();
    processes = DecodingProcesses(decoder);
    ASSERT_EQ(processes.size(), 1u);
  }
  EXPECT_FALSE(face_test::Running(helper));
  // Ended by the system when their helper went.
  const Clock::time_point guard = Clock::now() + std::chrono::seconds(10);
  while (face_test::Running(processes.front()) && Clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(face_test::Running(processes.front()));
}

// Under a file-size limit a write past it would end this process (SIGXFSZ):
// no photo copy, and no memory for pixels, is ever made past it.
TEST_F(PhotoDecoderTest, AFileSizeLimitFailsPhotosInsteadOfEndingTheProcess) {
  const std::string large = dir_ / "large.bmp";
  cv::imwrite(large, Picture(400, 300, 2));  // 360 KB, as its pixels
  // A few hundred bytes of file, 360 KB of pixels.
  const std::string small = dir_ / "small.png";
  cv::imwrite(small, cv::Mat(300, 400, CV_8UC3, cv::Scalar(40, 80, 120)));
  PhotoDecoder before_the_limit(PhotoDecoder::ProgramBesideThisCode());
  ASSERT_EQ(DecodeFile(before_the_limit, small).outcome, Outcome::kDecoded);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 100 << 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  std::string why;
  const bool copied = image_header::PhotoSnapshot::Take(large, 1 << 28, &why).has_value();
  const PhotoDecoder::Result started_before = DecodeFile(before_the_limit, small);
  PhotoDecoder under_the_limit(PhotoDecoder::ProgramBesideThisCode());
  const PhotoDecoder::Result started_under = DecodeFile(under_the_limit, small);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(copied);
  EXPECT_NE(why.find("file-size limit"), std::string::npos) << why;
  // A decoding process started before the limit does not have it; one
  // started under it cannot write the pixels, and says so.
  EXPECT_EQ(started_before.outcome, Outcome::kDecoded) << started_before.why;
  EXPECT_EQ(started_under.outcome, Outcome::kNotDecoded) << OutcomeName(started_under.outcome);
}

}  // namespace
}  // namespace photo_decoding_test
