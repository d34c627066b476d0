// The header reader against the decoder it stands before: whatever size the
// reader gives, the decoder decodes no more pixels. Bytes the reader sizes at
// a megapixel or less are decoded; OpenCV's own pixel bound is set to four
// megapixels, so a decoder that reads a larger size from them raises its
// bound's error instead of decoding, and that too is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "image_header/decode_memory.h"
#include "image_header/image_header.h"

namespace {

constexpr uint64_t kDecodedAtMost = 1 << 20;
// Decoding stays quick and small, whatever block a header declares.
constexpr uint64_t kDecodeMemoryAtMost = 256 << 20;
const char kDecoderPixelBound[] = "4194304";

[[noreturn]] void Disagree(const image_header::ImageSize& size, const char* decoder) {
  std::fprintf(stderr, "reader: %llu x %llu; decoder: %s\n",
               static_cast<unsigned long long>(size.width),
               static_cast<unsigned long long>(size.height), decoder);
  std::abort();
}

}  // namespace

// OpenCV reads its pixel bound once, as it loads: the fuzzer starts again
// with the bound in its environment.
extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  const char* bound = std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS");
  if (bound != nullptr && std::strcmp(bound, kDecoderPixelBound) == 0) return 0;
  ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", kDecoderPixelBound, 1);
  ::setenv("OPENCV_LOG_LEVEL", "SILENT", 1);  // the decoders' complaints about broken files
  ::execv("/proc/self/exe", *argv);
  std::perror("execv /proc/self/exe");
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto found =
      image_header::ReadImageSize(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!found || found->Pixels() > kDecodedAtMost ||
      image_header::DecodeMemory(*found) > kDecodeMemoryAtMost) {
    return 0;
  }
  cv::Mat decoded;
  try {
    decoded = cv::imdecode(cv::Mat(1, static_cast<int>(size), CV_8UC1, const_cast<uint8_t*>(data)),
                           cv::IMREAD_COLOR);
  } catch (const cv::Exception& error) {
    if (std::strstr(error.what(), "CV_IO_MAX_IMAGE") != nullptr) Disagree(*found, error.what());
    return 0;
  } catch (...) {
    return 0;
  }
  if (decoded.total() > found->Pixels()) {
    char text[64];
    std::snprintf(text, sizeof text, "%d x %d decoded", decoded.cols, decoded.rows);
    Disagree(*found, text);
  }
  return 0;
}
