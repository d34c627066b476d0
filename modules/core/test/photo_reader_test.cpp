// Reading photos: decoded when their header declares a photo's size, refused
// unread otherwise.
#include <gtest/gtest.h>

#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "face_test/png_header.h"
#include "face_test/temp_dir.h"
#include "photo_reader.h"

namespace {

using qoral::kovis::ReadColorPhoto;

TEST(PhotoReaderTest, DecodesPhotosAndRefusesWhatNoCameraTakes) {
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
  };
  for (const Case& c : refused) {
    std::ofstream(dir / "photo", std::ios::binary) << c.bytes;
    EXPECT_TRUE(ReadColorPhoto(dir / "photo").empty()) << c.what;
  }
  EXPECT_TRUE(ReadColorPhoto(dir / "absent.png").empty());
}

}  // namespace
