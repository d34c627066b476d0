// The header reader on one small header of every format it knows (the fuzzer's
// seeds), on headers cut short, on layouts a hostile program makes to have it
// and the decoder disagree, against the decoder on ordinary photos of every
// format, and on files; what decoding costs; private snapshots of files; the
// scans of JPEG files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_test/photo_layouts.h"
#include "face_test/temp_dir.h"
#include "image_header/decode_memory.h"
#include "image_header/image_header.h"
#include "image_header/jpeg_scans.h"
#include "image_header/photo_snapshot.h"

namespace {

namespace fs = std::filesystem;
using image_header::ImageFormat;
using image_header::ReadImageFileSize;
using image_header::ReadImageSize;

// FACE_SOURCE_DIR comes from the build as a string. The tests below also open the seeds "jpeg" and
// "png" by name, so renaming those breaks them.
const fs::path kSeeds = fs::path(FACE_SOURCE_DIR) / "common/image_header/fuzz/seeds";

// A file that cannot be opened gives an empty string and no error; the caller's own expectations
// have to notice.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// EXPECT and not ASSERT, since ASSERT returns without a value and so cannot stand in a function
// that returns one. After a failure the caller gets whatever bytes there are.
std::string Encoded(const char* extension, const cv::Mat& picture,
                    const std::vector<int>& parameters = {}) {
  std::vector<uchar> bytes;
  EXPECT_TRUE(cv::imencode(extension, picture, bytes, parameters)) << extension;
  return std::string(bytes.begin(), bytes.end());
}

// An exception from the decoder and an empty picture mean the same to the tests: not decoded.
// IMREAD_COLOR changes depth and channels of the result, so callers compare its sides and not its
// type.
cv::Mat Decoded(const std::string& bytes) {
  try {
    return cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
  } catch (const std::exception&) {
    return cv::Mat();
  }
}

cv::Mat Noise(int rows, int cols, int type) {
  cv::Mat picture(rows, cols, type);
  // randu leaves out the upper bound: integer samples run from 0 to 254, floating-point ones from
  // 0 to just below 1.
  cv::randu(picture, 0, CV_MAT_DEPTH(type) >= CV_32F ? 1 : 255);
  return picture;
}

// Every seed declares 640 by 480, whatever its format, so one pair of numbers serves them all; a
// new seed must declare the same.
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
  // Without this count an empty seed folder would pass, as the loop would check nothing. There are
  // more seeds than formats, so adding or removing one means changing the number.
  EXPECT_EQ(formats, 18u);
}

TEST(ImageHeaderTest, UnknownAndMisleadingHeadersTellNothing) {
  const std::string kPngStart = "\x89PNG\r\n\x1a\n";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Bytes with zeros in them are given with an explicit length, as a plain literal would end at
  // its first zero. Two cases turn on a subtraction: the J2K image ends at 10 but starts at 11,
  // and the EXR window runs from x = 5 to x = 1. Either would wrap to a huge side in unsigned
  // arithmetic.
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
      {"PAM with a field given twice", "P7\nWIDTH 640\nHEIGHT 480\nWIDTH 1\nENDHDR\n"},
      {"PAM with a field the decoder does not know", "P7\nWIDTH 640\nHEIGHT 480\nSIZE 1\nENDHDR\n"},
      {"PAM with a side the C library reads in another base", "P7\nWIDTH 0x10\nHEIGHT 4\nENDHDR\n"},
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

// Layouts on which a reader and the decoder may disagree, each built from a
// small honest file of its format: the reader refuses them. Whatever it
// answers, the decoder never decodes more pixels than it said.
TEST(ImageHeaderTest, LayoutsTheDecoderReadsOtherwiseAreRefused) {
  // Noise takes rows first: this picture is 40 wide and 300 high, 12000 pixels, so a header read
  // as saying one row or one column falls far short of what is decoded.
  const cv::Mat tall = Noise(300, 40, CV_8UC3);
  // Narrower than 8 pixels: Radiance pixels stored flat.
  const cv::Mat narrow = Noise(300, 4, CV_32FC3);
  const std::string tiff = Encoded(".tiff", tall);
  const std::string jpeg = Encoded(".jpg", tall);
  const std::string exr = Encoded(".exr", narrow);
  // The flag proves that a case is worth having: where it is true the decoder must still accept
  // the altered file, or the refusal would show nothing about a disagreement.
  struct Case {
    const char* what;
    std::string bytes;
    bool decoded;  // the decoder reads it: the layout does fool a reader
  };
  // The stray byte goes in at offset 20, right after the 2-byte start marker and the 18-byte JFIF
  // segment that libjpeg writes first. At another offset it would fall inside a segment and merely
  // change its content.
  const Case cases[] = {
      {"TIFF with ImageLength twice (the decoder keeps the first)",
       face_test::TiffWithTagRepeated(tiff, 257, 1), true},
      {"TIFF with ImageWidth twice", face_test::TiffWithTagRepeated(tiff, 256, 1), true},
      {"TIFF with RowsPerStrip twice", face_test::TiffWithTagRepeated(tiff, 278, 1), true},
      {"JPEG with FF 00 after its start and a frame hidden in a comment",
       face_test::JpegWithFrameBehindStuffedZero(jpeg, 1, 1), true},
      {"JPEG with a stray byte between two segments",
       jpeg.substr(0, 20) + std::string(1, '\0') + jpeg.substr(20), true},
      {"Radiance header line of 127 bytes",
       face_test::RadianceWithSplitLine(Encoded(".hdr", narrow), 1, 1), true},
      {"OpenEXR with dataWindow twice (the decoder keeps the last)",
       face_test::ExrWithAttributeFirst(exr, "dataWindow", "box2i", face_test::ExrBox(0, 0, 0, 0)),
       true},
      {"OpenEXR attribute whose size does not fit its type",
       face_test::ExrWithAttributeFirst(exr, "level", "int", std::string(8, '\0')), false},
      {"OpenEXR attribute of a type the reader does not know",
       face_test::ExrWithAttributeFirst(exr, "level", "fancy", std::string(4, '\0')), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto size = ReadImageSize(c.bytes);
    EXPECT_FALSE(size.has_value());
    cv::Mat decoded = Decoded(c.bytes);
    EXPECT_EQ(!decoded.empty(), c.decoded);
    // Reached only when the refusal above has already failed. It then tells whether the size was
    // also too small, the harmful direction; total() counts pixels, not channels, and is 0 for a
    // picture that was not decoded.
    if (size) {
      EXPECT_LE(decoded.total(), size->Pixels());
    }
  }
}

// Photos of every format OpenCV writes here, in its layouts: the reader gives
// the decoder's size and the format it decodes with.
TEST(ImageHeaderTest, OrdinaryPhotosOfEveryFormatAreSizedAsDecoded) {
  // The sides differ, so swapping them is noticed, and neither is a multiple of 8, so a size
  // rounded up to whole JPEG blocks is noticed too.
  const cv::Mat colour = Noise(37, 53, CV_8UC3);
  cv::Mat grey, alpha, colour16, alpha16, grey16, floats, grey_floats;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(colour, alpha, cv::COLOR_BGR2BGRA);
  // 257 is 65535 / 255, which stretches 8-bit samples over the 16-bit range: the alpha of 255
  // becomes 65535.
  colour.convertTo(colour16, CV_16UC3, 257);
  alpha.convertTo(alpha16, CV_16UC4, 257);
  grey.convertTo(grey16, CV_16UC1, 257);
  colour.convertTo(floats, CV_32FC3, 1 / 255.0);
  grey.convertTo(grey_floats, CV_32FC1, 1 / 255.0);
  // The picture is held by reference, so the matrices above must outlive the table.
  struct Case {
    const char* extension;
    const cv::Mat& picture;
    std::vector<int> parameters;
    ImageFormat format;
  };
  // Parameters are pairs of a key and its value; an empty list takes the encoder's defaults. For
  // WebP the default is lossless, so the row with a quality covers the lossy form and the other
  // two the lossless one. PXM_BINARY 0 writes the samples as text.
  const Case cases[] = {
      {".bmp", colour, {}, ImageFormat::kBmp},
      {".bmp", grey, {}, ImageFormat::kBmp},
      {".bmp", alpha, {}, ImageFormat::kBmp},
      {".hdr", floats, {}, ImageFormat::kRadiance},
      {".jpg", colour, {}, ImageFormat::kJpeg},
      {".jpg", grey, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}, ImageFormat::kJpeg},
      {".jpg", colour, {cv::IMWRITE_JPEG_RST_INTERVAL, 2}, ImageFormat::kJpeg},
      {".webp", colour, {cv::IMWRITE_WEBP_QUALITY, 80}, ImageFormat::kWebP},
      {".webp", colour, {}, ImageFormat::kWebP},
      {".webp", alpha, {}, ImageFormat::kWebP},
      {".ras", colour, {}, ImageFormat::kSunRaster},
      {".ras", grey, {}, ImageFormat::kSunRaster},
      {".ppm", colour, {}, ImageFormat::kPortableMap},
      {".ppm", colour16, {cv::IMWRITE_PXM_BINARY, 0}, ImageFormat::kPortableMap},
      {".pgm", grey16, {}, ImageFormat::kPortableMap},
      {".pbm", grey, {cv::IMWRITE_PXM_BINARY, 0}, ImageFormat::kPortableMap},
      {".pam", colour, {}, ImageFormat::kPam},
      {".pam", grey, {cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_GRAYSCALE},
       ImageFormat::kPam},
      {".pfm", floats, {}, ImageFormat::kPfm},
      {".pfm", grey_floats, {}, ImageFormat::kPfm},
      {".tiff", colour, {}, ImageFormat::kTiff},
      {".tiff", alpha16, {}, ImageFormat::kTiff},
      {".tiff", floats, {}, ImageFormat::kTiff},
      {".tiff", grey, {cv::IMWRITE_TIFF_COMPRESSION, 1}, ImageFormat::kTiff},
      {".png", colour, {}, ImageFormat::kPng},
      {".png", alpha16, {}, ImageFormat::kPng},
      {".png", grey, {cv::IMWRITE_PNG_BILEVEL, 1}, ImageFormat::kPng},
      {".jp2", colour, {}, ImageFormat::kJpeg2000},
      {".jp2", alpha16, {}, ImageFormat::kJpeg2000},
      {".exr", floats, {}, ImageFormat::kOpenExr},
      {".exr", floats, {cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_HALF}, ImageFormat::kOpenExr},
      {".exr", grey_floats, {cv::IMWRITE_EXR_COMPRESSION, cv::IMWRITE_EXR_COMPRESSION_DWAB},
       ImageFormat::kOpenExr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + " of type " + std::to_string(c.picture.type()));
    const std::string bytes = Encoded(c.extension, c.picture, c.parameters);
    cv::Mat decoded = Decoded(bytes);
    // Stops here if the decoder cannot read the file, since there would be no size to compare
    // with.
    ASSERT_FALSE(decoded.empty());
    auto size = ReadImageSize(bytes);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, static_cast<uint64_t>(decoded.cols));
    EXPECT_EQ(size->height, static_cast<uint64_t>(decoded.rows));
    EXPECT_EQ(size->format, c.format);
  }
  // Tiles and strips of a TIFF no OpenCV writer makes.
  for (const face_test::TiffLayout& layout :
       {face_test::TiffLayout{20, 20, 4, 16, 0, 16, 16}, face_test::TiffLayout{20, 20, 3, 8, 7}}) {
    // 20 is a multiple of neither 16 nor 7, so the last tiles and the last strip reach past the
    // image. The size must come from the image's own sides, not from whole blocks.
    const std::string bytes = face_test::UncompressedTiff(layout);
    auto size = ReadImageSize(bytes);
    ASSERT_TRUE(size.has_value());
    // A picture that was not decoded has size 0 by 0, so a failed decode fails this comparison as
    // well.
    EXPECT_EQ(cv::Size(static_cast<int>(size->width), static_cast<int>(size->height)),
              Decoded(bytes).size());
  }
}

TEST(ImageHeaderTest, APhotoMayHaveUpTo2To28Pixels) {
  struct Case {
    uint64_t width, height;
    bool more;
  };
  // The bound itself is allowed: 16384 * 16384 is exactly 2^28, and one more row of 16384 pixels
  // is too many. The last case multiplies to 2^62, which still fits 64 bits and so cannot wrap to
  // a small count.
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

// The decoder's block beside the picture: a tile is decoded whole, whatever
// the image's size, while a strip ends with the image.
TEST(DecodeMemoryTest, ATileCostsItsWholeSizeAStripOnlyItsRows) {
  using face_test::TiffLayout;
  using image_header::DecodeMemory;
  // A refused header costs 0 here, which would satisfy the "less than" check below; the
  // expectation inside reports it instead.
  auto cost = [](const TiffLayout& layout) {
    auto size = ReadImageSize(face_test::UncompressedTiff(layout));
    EXPECT_TRUE(size.has_value());
    return size ? DecodeMemory(*size) : 0;
  };
  // 16777216 pixels in one tile, for images of a single pixel. The first check thus asks for at
  // least 2^27 bytes and the second, with 16-bit samples, for at least 2^28.
  const uint64_t kTile = 4096 * 4096;
  EXPECT_GE(cost(TiffLayout{1, 1, 3, 8, 0, 4096, 4096}), kTile * 4 * 2);
  EXPECT_GE(cost(TiffLayout{1, 1, 4, 16, 0, 4096, 4096}), kTile * 8 * 2);
  // The strip declares 16000000 rows for an image of one row. Counted whole, at 16 pixels of 3
  // bytes a row, it would come to 768000000 bytes; cut to the image, it stays under 4096.
  EXPECT_LT(cost(TiffLayout{16, 1, 3, 8, 16000000}), 4096u) << "rows beyond the image";
  // The picture's own bytes, times what its decoder holds beside it.
  auto size = ReadImageSize(Encoded(".pfm", Noise(8, 8, CV_32FC3)));
  ASSERT_TRUE(size.has_value());
  // 8 * 8 pixels of 3 channels at 8 bytes make 1536, twice what the 4-byte floats take by
  // themselves.
  EXPECT_GE(DecodeMemory(*size), 8 * 8 * 3 * 8u);
}

// gtest builds a new fixture for each test. Two tests create a "pipe", and mkfifo would fail on a
// name that exists already.
class ImageFileTest : public ::testing::Test {
 protected:
  face_test::TempDir dir_;
};

TEST_F(ImageFileTest, ReadsOnlyTheHeaderWhereverTheFrameIs) {
  // A large metadata segment before the frame, as cameras write them.
  std::string jpeg = Contents(kSeeds / "jpeg");
  // The length field counts itself: 0xffff is its own 2 bytes plus 0xfffd of content, the longest
  // segment a JPEG can hold.
  std::string metadata = std::string("\xff\xe1\xff\xff", 4) + std::string(0xfffd, 'm');
  // Inserted after the 2-byte start marker. With its marker each segment takes 65537 bytes, so the
  // frame moves back by 131074.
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

using image_header::PhotoSnapshot;

TEST_F(ImageFileTest, ASnapshotKeepsTheBytesItReadWhateverHappensToTheFile) {
  const std::string photo = Encoded(".png", Noise(6, 9, CV_8UC3));
  std::ofstream(dir_ / "photo.png", std::ios::binary) << photo;
  std::string why;
  // The limit equals the file's size, which must pass: Take refuses what is larger than the limit,
  // not what reaches it.
  auto snapshot = PhotoSnapshot::Take(dir_ / "photo.png", photo.size(), &why);
  ASSERT_TRUE(snapshot.has_value()) << why;
  // The file is overwritten in place, then another takes its name.
  std::ofstream(dir_ / "photo.png", std::ios::binary) << "overwritten";
  std::ofstream(dir_ / "other.png", std::ios::binary) << Contents(kSeeds / "png");
  fs::rename(dir_ / "other.png", dir_ / "photo.png");
  EXPECT_EQ(snapshot->bytes(), photo);
  EXPECT_EQ(Contents(snapshot->path()), photo) << "read back through its path";
  ASSERT_TRUE(snapshot->Header().has_value());
  // The seed that now bears the name is 640 wide, so a width of 9 shows that the header came from
  // the copy.
  EXPECT_EQ(snapshot->Header()->width, 9u);
  // The result of the open is left open: if it is refused, copy is -1 and the write fails on the
  // bad descriptor; if it is granted, the seal must stop the write.
  const int copy = ::open(snapshot->path().c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(::write(copy, "x", 1), -1) << "nobody writes the copy";
  if (copy >= 0) ::close(copy);
  // The bytes must survive the move, and the emptied source must not unmap or close them when it
  // is destroyed.
  PhotoSnapshot moved = std::move(*snapshot);
  EXPECT_EQ(moved.bytes(), photo);
}

TEST_F(ImageFileTest, ASnapshotRefusesWhatItCannotOrMustNotRead) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir_ / "socket";
  // Strictly less, so that strcpy below has room for the terminating zero in the fixed array.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding is what creates the socket's name in the folder.
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Larger than allowed, and sparse: read, it would cost its whole size.
  std::ofstream(dir_ / "huge.png").close();
  // 2^30 + 1 bytes, one more than the limit this file is tried with.
  ASSERT_EQ(::truncate((dir_ / "huge.png").c_str(), (off_t{1} << 30) + 1), 0);
  struct Case {
    std::string path;
    uint64_t max_bytes;
    std::string why;
  };
  // Reasons are compared whole, so rewording a message in Take means changing them here. Take
  // names the process's file-size limit before the caller's, so the last text holds only where
  // that limit is not the one exceeded.
  const Case cases[] = {
      {dir_ / "absent.png", 100, "stat: No such file or directory"},
      // Neither opened (a pipe without a writer would block, a device may act) nor read.
      {dir_ / "pipe", 100, "not a regular file"},
      {dir_.path().string(), 100, "not a regular file"},
      {"/dev/zero", 100, "not a regular file"},
      {dir_ / "socket", 100, "not a regular file"},
      {dir_ / "huge.png", 1 << 30, "file of 1073741825 bytes exceeds the 1073741824 bytes allowed"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(PhotoSnapshot::Take(c.path, c.max_bytes, &why).has_value()) << c.path;
    EXPECT_EQ(why, c.why);
  }
  std::ofstream(dir_ / "empty.png");
  std::string why;
  // An empty file is no failure to read: it gives a snapshot, which then has no header to find.
  auto empty = PhotoSnapshot::Take(dir_ / "empty.png", 100, &why);
  ASSERT_TRUE(empty.has_value()) << why;
  EXPECT_TRUE(empty->bytes().empty());
  EXPECT_FALSE(empty->Header().has_value());
  ::close(listening);
}

using image_header::CountJpegScans;
using image_header::kMaxJpegScans;

// The scans of JPEG files as their decoder meets them: segments and the data
// of scans are passed over as it passes over them, whatever they hold.
TEST(JpegScansTest, ScansAreCountedAsTheDecoderMeetsThem) {
  const cv::Mat picture = Noise(40, 48, CV_8UC3);
  std::vector<uchar> encoded;
  ASSERT_TRUE(cv::imencode(".jpg", picture, encoded));
  // Copied out at once, because the next imencode reuses the same buffer.
  const std::string baseline(encoded.begin(), encoded.end());
  ASSERT_TRUE(cv::imencode(".jpg", picture, encoded, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
  const std::string progressive(encoded.begin(), encoded.end());
  // The cases below are stated relative to this number. Pinning it to 10 first keeps them from
  // agreeing with a count that is wrong throughout.
  const uint64_t progressive_scans = CountJpegScans(progressive);
  // libjpeg's progressive script for colour pictures.
  ASSERT_EQ(progressive_scans, 10u);
  // A scan header without coded data: 2 bytes of marker, then a length of 0x0C = 12 that counts
  // itself and the 10 bytes after it, 14 in all. The explicit length keeps the zeros inside.
  const std::string scan("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x00\x00\x10", 14);
  // A segment that holds start-of-scan markers (as a thumbnail does) is passed whole.
  const std::string thumbnail =
      "\xFF\xE1" + std::string(1, '\0') + char(2 + 3 * 14) + scan + scan + scan;
  // Takes the file by value, so that each case starts from an unchanged progressive picture.
  auto with = [](std::string jpeg, size_t at, const std::string& bytes) {
    return jpeg.insert(at, bytes);
  };
  // The last 2 bytes are the end marker. Scans inserted here still count, while those appended
  // after it do not.
  const size_t end = progressive.size() - 2;
  struct Case {
    const char* what;
    std::string jpeg;
    uint64_t scans;
  };
  // The thumbnail's length is 2 + 3 * 14 = 44, so the walk steps over its three scan markers;
  // entering the segment would count them too. The cut at byte 30 falls in the segment that starts
  // at byte 20, so the walk ends before any scan.
  const Case cases[] = {
      {"baseline", baseline, 1},
      {"a thumbnail's markers in a segment", with(progressive, 2, thumbnail), progressive_scans},
      {"empty scans", with(progressive, end, scan + scan), progressive_scans + 2},
      // In a scan's data: a stuffed FF, fill bytes and restarts end nothing.
      {"stuffed bytes and restarts", with(progressive, end, scan + "\x12\xFF\x00\xFF\xFF\xD3\x34"),
       progressive_scans + 1},
      {"scans past the end marker", progressive + scan + scan, progressive_scans},
      {"cut in a segment", progressive.substr(0, 30), 0},
      {"not a JPEG file", "GIF89a", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CountJpegScans(c.jpeg), c.scans) << c.what;
  // Counting stops one above the bound.
  std::string many = progressive.substr(0, end);
  // 10 scans of the picture and 200 added make 210, well past both bounds tried below.
  for (uint64_t i = 0; i < 2 * kMaxJpegScans; ++i) many += scan;
  // The count is raised before it is compared, so it ends at 101 and tells "too many" apart from
  // exactly 100. With a bound of 3 it ends at 4, within the picture's own scans.
  EXPECT_EQ(CountJpegScans(many), kMaxJpegScans + 1);
  EXPECT_EQ(CountJpegScans(many, 3), 4u);
}

}  // namespace
