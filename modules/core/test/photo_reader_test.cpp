// Reading photos: read once into a private copy, decoded when their header
// declares a photo's size and they are no JPEG file of more scans than a photo
// has, refused unread otherwise; whatever the decoder does with a hostile
// photo, the reader answers with an empty image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "face_test/build_dir.h"
#include "face_test/hostile_photos.h"
#include "face_test/photo_formats.h"
#include "face_test/png_header.h"
#include "face_test/refused_threads.h"
#include "face_test/temp_dir.h"
#include "image_header/jpeg_scans.h"
#include "photo_decoding/photo_decoder.h"
#include "photo_reader.h"

namespace {

namespace fs = std::filesystem;
using qoral::kovis::ReadColorPhoto;

size_t OpenDescriptors() {
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

TEST(PhotoReaderTest, DecodesPhotosAndRefusesWhatNoCameraTakes) {
  FACE_SKIP_WITHOUT_BUILT_FILE(photo_decoding::PhotoDecoder::ProgramBesideThisCode());
  face_test::TempDir dir;
  cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(90));
  ASSERT_TRUE(cv::imwrite(dir / "grey.png", grey));
  cv::Mat photo = ReadColorPhoto(dir / "grey.png");
  ASSERT_FALSE(photo.empty());
  EXPECT_EQ(photo.size(), cv::Size(64, 48));
  EXPECT_EQ(photo.type(), CV_8UC3) << "always three colour channels";

  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case refused[] = {
      {"more pixels than a photo may have", face_test::PngHeader(16384, 16385)},
      {"a size its header does not tell", "not an image"},
      {"a photo's size, cut short after its header", face_test::PngHeader(640, 480)},
      // OpenCV's own bound on a side throws from inside its decoder.
      {"a side longer than the decoder takes", face_test::PngHeader((1 << 20) + 1, 1)},
  };
  for (const Case& c : refused) {
    std::ofstream(dir / "photo", std::ios::binary) << c.bytes;
    EXPECT_TRUE(ReadColorPhoto(dir / "photo").empty()) << c.what;
  }
  EXPECT_TRUE(ReadColorPhoto(dir / "absent.png").empty());
  // A file larger than a photo file may be, refused unread (it is sparse:
  // read, it would cost its whole size).
  std::ofstream(dir / "huge.png", std::ios::binary) << face_test::PngHeader(64, 48);
  ASSERT_EQ(::truncate((dir / "huge.png").c_str(), (off_t{1} << 28) + 1), 0);
  EXPECT_TRUE(ReadColorPhoto(dir / "huge.png").empty());
}

// OpenCV writes the bytes of some formats to a temporary file of its own to
// decode them; the reader decodes every format from its private copy. With
// OpenCV's temporary folder out of reach, every format still decodes.
TEST(PhotoReaderTest, EveryFormatIsDecodedFromThePrivateCopy) {
  FACE_SKIP_WITHOUT_BUILT_FILE(photo_decoding::PhotoDecoder::ProgramBesideThisCode());
  face_test::TempDir dir;
  cv::Mat colour(37, 53, CV_8UC3);
  cv::randu(colour, 0, 255);
  cv::Mat floats;
  colour.convertTo(floats, CV_32FC3, 1 / 255.0);
  for (const face_test::PhotoFormat& format : face_test::kPhotoFormats) {
    ASSERT_TRUE(cv::imwrite(dir / format.name, format.floating ? floats : colour)) << format.name;
  }
  face_test::ScopedEnvironmentSetting nowhere("OPENCV_TEMP_PATH", dir / "absent");
  for (const face_test::PhotoFormat& format : face_test::kPhotoFormats) {
    cv::Mat photo = ReadColorPhoto(dir / format.name);
    EXPECT_EQ(photo.size(), cv::Size(53, 37)) << format.name;
  }
}

// Each scan of a progressive JPEG file makes its decoder walk every block:
// files of many scans are refused before any decoding, those of as many as a
// photo may have are decoded.
TEST(PhotoReaderTest, JpegFilesOfMoreScansThanAPhotoHasAreRefused) {
  FACE_SKIP_WITHOUT_BUILT_FILE(photo_decoding::PhotoDecoder::ProgramBesideThisCode());
  face_test::TempDir dir;
  // libjpeg's progressive script writes 10 scans for a colour picture.
  constexpr int kWritten = 10;
  const int most = static_cast<int>(image_header::kMaxJpegScans);
  for (const int scans : {kWritten, most, most + 1, 20000}) {
    std::ofstream(dir / "photo.jpg", std::ios::binary)
        << face_test::JpegWithEmptyScans(64, 48, scans - kWritten);
    EXPECT_EQ(ReadColorPhoto(dir / "photo.jpg").empty(), scans > most) << scans << " scans";
  }
}

// OpenCV leaves a broken Radiance photo's file open after it failed to decode
// it; that happens in a decoding process, which goes with it, or every such
// photo would keep a descriptor and a copy of itself here. (The first photo
// starts the decoding, which keeps its own descriptors from then on.)
TEST(PhotoReaderTest, BrokenPhotosLeaveNothingOpen) {
  face_test::TempDir dir;
  cv::Mat floats(9, 12, CV_32FC3, cv::Scalar(0.2, 0.4, 0.6));
  std::vector<uchar> radiance;
  ASSERT_TRUE(cv::imencode(".hdr", floats, radiance));
  std::ofstream(dir / "cut.hdr", std::ios::binary)
      .write(reinterpret_cast<const char*>(radiance.data()), 60);  // the header and a few bytes
  EXPECT_TRUE(ReadColorPhoto(dir / "cut.hdr").empty());
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(ReadColorPhoto(dir / "cut.hdr").empty());
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
