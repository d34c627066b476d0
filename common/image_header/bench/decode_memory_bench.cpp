// What decoding a photo costs in memory, by format and layout: the measurement
// behind DecodeMemory's table. Each layout is decoded at two sizes, each time
// in a fresh process and the way the in-house library decodes (from the bytes,
// or from the file for the formats OpenCV decodes only from a file); the
// growth of the peak resident memory between the two sizes, divided by the
// growth of the decoded picture (8-bit, three channels), is the layout's cost
// per picture byte, so that what a decoder sets up once does not count. For
// TIFF tiles and OpenEXR runs of scan lines, the growth is divided by the
// growth of the block the header declares (ImageSize::block_pixels times
// block_pixel_bytes) once the picture's own cost is taken off.
//
// Usage: decode_memory_bench
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_test/photo_layouts.h"
#include "face_test/temp_dir.h"
#include "image_header/image_header.h"

namespace {

long StatusKilobytes(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

// In the child: decodes the file and prints the growth of the peak.
int Measure(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uchar> bytes((std::istreambuf_iterator<char>(file)), {});
  const auto size = image_header::ReadImageSize(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!size) return 1;
  const long before = StatusKilobytes("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
  cv::Mat decoded = image_header::DecodedFromNamedFileOnly(size->format)
                        ? cv::imread(path, cv::IMREAD_COLOR)
                        : cv::imdecode(bytes, cv::IMREAD_COLOR);
  const long peak = StatusKilobytes("VmHWM:");
  if (decoded.empty()) return 1;
  std::printf("%ld\n", (peak - before) * 1024);
  return 0;
}

// In the parent: the child's answer, or -1.
double PeakGrowth(const std::string& self, const std::string& path) {
  const std::string output = path + ".peak";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string mode = "--measure";
  std::string file = path;
  char* argv[] = {const_cast<char*>(self.c_str()), mode.data(), file.data(), nullptr};
  pid_t child = -1;
  int status = 0;
  const bool ran = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ) == 0 &&
                   ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  double bytes = -1;
  if (ran) std::ifstream(output) >> bytes;
  return bytes;
}

std::string Encoded(const char* extension, const cv::Mat& picture, std::vector<int> parameters) {
  std::vector<uchar> bytes;
  if (!cv::imencode(extension, picture, bytes, parameters)) return {};
  return std::string(bytes.begin(), bytes.end());
}

cv::Mat Noise(int rows, int cols, int type) {
  cv::Mat picture(rows, cols, type);
  cv::randu(picture, 0, CV_MAT_DEPTH(type) >= CV_32F ? 1 : 255);
  cv::GaussianBlur(picture, picture, cv::Size(5, 5), 0);  // compresses as photos do
  return picture;
}

// One layout: its file for a picture of the given size.
struct Layout {
  const char* name;
  std::function<std::string(int cols, int rows)> file;
  int cols[2];
  int rows[2];
  bool per_block;  // the block grows, the picture stays
};

std::function<std::string(int, int)> Written(const char* extension, int type,
                                             std::vector<int> parameters = {}) {
  return [=](int cols, int rows) {
    cv::Mat picture = Noise(rows, cols, CV_MAKETYPE(CV_8U, CV_MAT_CN(type)));
    if (CV_MAT_DEPTH(type) == CV_16U) picture.convertTo(picture, type, 257);
    if (CV_MAT_DEPTH(type) == CV_32F) picture.convertTo(picture, type, 1 / 255.0);
    return Encoded(extension, picture, parameters);
  };
}

// A 1 x 1 TIFF of one tile of `side` x `side`.
std::function<std::string(int, int)> TiffTile(uint16_t samples, uint16_t bits) {
  return [=](int side, int) {
    face_test::TiffLayout layout;
    layout.width = layout.height = 1;
    layout.samples = samples;
    layout.bits = bits;
    layout.tile_width = layout.tile_height = static_cast<uint32_t>(side);
    return face_test::UncompressedTiff(layout);
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--measure") return Measure(argv[2]);
  const std::string self = std::filesystem::canonical("/proc/self/exe");
  const int kCols[2] = {1500, 3000}, kRows[2] = {1000, 2000};
  auto sized = [&](const char* name, std::function<std::string(int, int)> file) {
    return Layout{name, std::move(file), {kCols[0], kCols[1]}, {kRows[0], kRows[1]}, false};
  };
  const std::vector<Layout> layouts = {
      sized("BMP 24 bits", Written(".bmp", CV_8UC3)),
      sized("BMP 8 bits", Written(".bmp", CV_8UC1)),
      sized("BMP 32 bits", Written(".bmp", CV_8UC4)),
      sized("Radiance", Written(".hdr", CV_32FC3)),
      sized("JPEG", Written(".jpg", CV_8UC3)),
      sized("JPEG progressive", Written(".jpg", CV_8UC3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})),
      sized("JPEG progressive grey", Written(".jpg", CV_8UC1, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})),
      sized("WebP lossy", Written(".webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 90})),
      sized("WebP lossless", Written(".webp", CV_8UC3)),
      sized("WebP lossless alpha", Written(".webp", CV_8UC4)),
      sized("Sun raster", Written(".ras", CV_8UC3)),
      sized("PPM", Written(".ppm", CV_8UC3)),
      sized("PPM 16 bits", Written(".ppm", CV_16UC3)),
      sized("PAM", Written(".pam", CV_8UC3)),
      sized("PFM colour", Written(".pfm", CV_32FC3)),
      sized("PFM grey", Written(".pfm", CV_32FC1)),
      sized("TIFF", Written(".tiff", CV_8UC3)),
      sized("TIFF 16 bits alpha", Written(".tiff", CV_16UC4)),
      sized("TIFF float", Written(".tiff", CV_32FC3)),
      sized("PNG", Written(".png", CV_8UC3)),
      sized("PNG 16 bits alpha", Written(".png", CV_16UC4)),
      sized("JPEG 2000", Written(".jp2", CV_8UC3)),
      sized("JPEG 2000 16 bits alpha", Written(".jp2", CV_16UC4)),
      sized("OpenEXR", Written(".exr", CV_32FC3)),
      sized("OpenEXR DWAB alpha",
            Written(".exr", CV_32FC4,
                    {cv::IMWRITE_EXR_COMPRESSION, cv::IMWRITE_EXR_COMPRESSION_DWAB})),
      {"TIFF 1x1, one tile, 8-bit RGB", TiffTile(3, 8), {2048, 4096}, {0, 0}, true},
      {"TIFF 1x1, one tile, 16-bit RGBA", TiffTile(4, 16), {2048, 4096}, {0, 0}, true},
      {"OpenEXR DWAB alpha, 256 rows",
       Written(".exr", CV_32FC4, {cv::IMWRITE_EXR_COMPRESSION, cv::IMWRITE_EXR_COMPRESSION_DWAB}),
       {32768, 65536},
       {256, 256},
       true},
  };
  face_test::TempDir dir;
  std::printf("%-34s %16s %16s\n", "layout", "per picture byte", "per block byte");
  for (const Layout& layout : layouts) {
    double peak[2], picture[2], block[2];
    bool measured = true;
    for (int i = 0; i < 2; ++i) {
      const std::string path = dir / ("photo" + std::to_string(i));
      const std::string bytes = layout.file(layout.cols[i], layout.rows[i]);
      std::ofstream(path, std::ios::binary) << bytes;
      const auto size = image_header::ReadImageSize(bytes);
      peak[i] = PeakGrowth(self, path);
      measured = measured && size && peak[i] >= 0;
      if (!measured) break;
      picture[i] = static_cast<double>(size->Pixels() * image_header::kDecodedBytesPerPixel);
      block[i] = static_cast<double>(size->block_pixels * size->block_pixel_bytes);
    }
    if (!measured) {
      std::printf("%-34s %16s\n", layout.name, "(not decoded)");
      continue;
    }
    if (!layout.per_block) {
      std::printf("%-34s %16.2f\n", layout.name, (peak[1] - peak[0]) / (picture[1] - picture[0]));
      continue;
    }
    // The picture's own cost, one byte a byte, taken off.
    const double per_block =
        (peak[1] - peak[0] - (picture[1] - picture[0])) / (block[1] - block[0]);
    std::printf("%-34s %16s %16.2f\n", layout.name, "", per_block);
  }
  return 0;
}
