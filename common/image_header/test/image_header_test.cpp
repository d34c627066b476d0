// The header reader on one small header of every format it knows (the fuzzer's
// seeds), on headers cut short, and on files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "face_test/temp_dir.h"
#include "image_header/image_header.h"

namespace {

namespace fs = std::filesystem;
using image_header::ReadImageFileSize;
using image_header::ReadImageSize;

const fs::path kSeeds = fs::path(FACE_SOURCE_DIR) / "common/image_header/fuzz/seeds";

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ImageHeaderTest, EveryKnownFormatGivesTheSizeItDeclares) {
  size_t formats = 0;
  for (const auto& entry : fs::directory_iterator(kSeeds)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::string header = Contents(entry.path());
    auto size = ReadImageSize(header);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 640u);
    EXPECT_EQ(size->height, 480u);
    EXPECT_EQ(size->Pixels(), 640u * 480u);
    // Cut before the size is declared, the header tells nothing.
    EXPECT_FALSE(ReadImageSize(std::string_view(header).substr(0, 6)).has_value());
    ++formats;
  }
  EXPECT_EQ(formats, 18u);
}

TEST(ImageHeaderTest, UnknownAndMisleadingHeadersTellNothing) {
  const std::string kPngStart = "\x89PNG\r\n\x1a\n";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text", "hello, this is no image"},
      {"DICOM, whose size is not read", std::string(128, '\0') + "DICM" + std::string(64, '\0')},
      {"PNG without its IHDR first", kPngStart + std::string("\0\0\0\x0dIDAT", 8) +
                                         std::string(16, '\x7f')},
      {"JPEG data before any frame", std::string("\xff\xd8\xff\xda\x00\x08", 6) +
                                         std::string(16, '\0')},
      {"JPEG segment shorter than its length field", std::string("\xff\xd8\xff\xe0\x00\x01", 6)},
      {"TIFF directory beyond the end", std::string("II\x2a\x00\xff\xff\xff\x00", 8)},
      {"PPM with a non-number", "P6 640 lots 255\n"},
      {"PPM side of 2^32", "P5 4294967296 1 255\n"},
      {"PAM without ENDHDR", "P7\nWIDTH 640\nHEIGHT 480\n"},
      {"HDR without its axes", "#?RADIANCE\n\n-Y 480 +Z 640\n"},
      {"J2K with its offset beyond the image",
       std::string("\xff\x4f\xff\x51\x00\x29\x00\x00", 8) + std::string("\0\0\0\x0a\0\0\0\x0a", 8) +
           std::string("\0\0\0\x0b\0\0\0\x00", 8)},
      {"EXR with an empty data window",
       std::string("\x76\x2f\x31\x01\x02\0\0\0dataWindow\0box2i\0\x10\0\0\0", 29) +
           std::string("\x05\0\0\0\0\0\0\0\x01\0\0\0\x01\0\0\0", 16) + std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ReadImageSize(c.bytes).has_value()) << c.what;
  }
}

TEST(ImageHeaderTest, APhotoMayHaveUpTo2To28Pixels) {
  struct Case {
    uint64_t width, height;
    bool more;
  };
  const Case cases[] = {
      {16320, 12240, false},  // a 200-megapixel phone photo
      {16384, 16384, false},
      {16384, 16385, true},
      {uint64_t{1} << 28, 1, false},
      {(uint64_t{1} << 28) + 1, 1, true},
      {uint64_t{1} << 31, uint64_t{1} << 31, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_header::MoreThanAPhoto({c.width, c.height}), c.more)
        << c.width << "x" << c.height;
  }
}

class ImageFileTest : public ::testing::Test {
 protected:
  face_test::TempDir dir_;
};

TEST_F(ImageFileTest, ReadsOnlyTheHeaderWhereverTheFrameIs) {
  // A large metadata segment before the frame, as cameras write them.
  std::string jpeg = Contents(kSeeds / "jpeg");
  std::string metadata = std::string("\xff\xe1\xff\xff", 4) + std::string(0xfffd, 'm');
  jpeg.insert(2, metadata + metadata);
  std::ofstream(dir_ / "big.jpg", std::ios::binary) << jpeg;
  auto size = ReadImageFileSize(dir_ / "big.jpg");
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 640u);
  EXPECT_EQ(size->height, 480u);
}

TEST_F(ImageFileTest, NoRegularFileGivesNothingWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(ReadImageFileSize(dir_ / "pipe").has_value()) << "no writer: must not block";
  EXPECT_FALSE(ReadImageFileSize(dir_.path().string()).has_value());
  EXPECT_FALSE(ReadImageFileSize(dir_ / "absent.png").has_value());
}

}  // namespace
