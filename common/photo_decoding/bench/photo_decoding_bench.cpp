// What decoding photos in decoding processes costs, and whether honest photos
// fit their limits:
// - cost: photos of a few sizes read into their private copy and decoded,
//   in this process with OpenCV as the library did before, and through
//   PhotoDecoder, in turn, round after round; medians per photo and the
//   difference. Then what a broken photo costs, for which the decoding
//   process is replaced every time.
// - limits: an honest photo of every format at one size (default 12 MP),
//   each decoded by a fresh decoding process: how far its address space grew
//   against the photo's limit, and how long it took against its time limit.
//
// Usage: photo_decoding_bench [--rounds N] [--megapixels M]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_test/hostile_photos.h"
#include "face_test/process_figures.h"
#include "face_test/temp_dir.h"
#include "image_header/photo_snapshot.h"
#include "photo_decoding/photo_decoder.h"

namespace {

using photo_decoding::PhotoDecoder;
using Clock = std::chrono::steady_clock;

// Read from the steady clock, so a change of the system's wall time cannot bend a measurement.
double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its own copy to sort. An even count gives the upper of the two middle values (four values:
// index 2), and no values give 0.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Declared as never returning, so callers can go on to use a value they have just checked without
// an else branch.
[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "photo_decoding_bench: %s\n", why.c_str());
  std::exit(1);
}

// A photo-like picture: smooth areas and edges, as a camera's.
cv::Mat Picture(int width, int height) {
  cv::Mat picture(height, width, CV_8UC3);
  // A fixed seed draws the same picture for the same size on every run, so figures of different
  // runs compare.
  cv::RNG rng(7);
  // One random colour per 16x16 block, enlarged below into smooth areas: 4000x3000 starts from
  // 250x187. The lower bound of 1 keeps the small matrix from being empty for tiny pictures.
  cv::Mat small(std::max(height / 16, 1), std::max(width / 16, 1), CV_8UC3);
  rng.fill(small, cv::RNG::UNIFORM, 0, 256);
  cv::resize(small, picture, picture.size(), 0, 0, cv::INTER_CUBIC);
  // Thin circles add the sharp edges. The upper bound of a radius is exclusive and at least 5, so
  // the range from 4 is never empty; a width of 4000 gives radii of 4 to 499.
  for (int i = 0; i < 40; ++i) {
    cv::circle(picture, {rng.uniform(0, width), rng.uniform(0, height)},
               rng.uniform(4, std::max(width / 8, 5)),
               cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), 3);
  }
  return picture;
}

// Ends the program when the file cannot be taken or has no readable header, so callers may
// dereference Header() unchecked.
image_header::PhotoSnapshot Snapshot(const std::string& path) {
  std::string why;
  std::optional<image_header::PhotoSnapshot> photo =
      image_header::PhotoSnapshot::Take(path, image_header::kMaxPhotoFileBytes, &why);
  if (!photo || !photo->Header()) Fail(path + ": " + why);
  return std::move(*photo);
}

cv::Mat DecodeInProcess(const std::string& path) {
  const image_header::PhotoSnapshot photo = Snapshot(path);
  const std::string_view bytes = photo.bytes();
  // Some formats cannot be decoded from memory; these are read through the snapshot's own path, so
  // both branches decode the private copy and not the original file.
  if (image_header::DecodedFromNamedFileOnly(photo.Header()->format)) {
    return cv::imread(photo.path(), cv::IMREAD_COLOR);
  }
  // The matrix only wraps the snapshot's bytes as one row, without copying them, so `photo` has to
  // live until imdecode returns. The cast is there because cv::Mat takes no const pointer;
  // imdecode only reads.
  return cv::imdecode(
      cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
      cv::IMREAD_COLOR);
}

// Takes a new snapshot as DecodeInProcess does, so the copying and header reading weigh equally on
// both sides of the comparison.
cv::Mat DecodeInDecodingProcess(PhotoDecoder& decoder, const std::string& path) {
  const image_header::PhotoSnapshot photo = Snapshot(path);
  PhotoDecoder::Result result = decoder.Decode(photo.fd(), photo.bytes().size(), *photo.Header());
  if (result.outcome != PhotoDecoder::Outcome::kDecoded) Fail(path + ": " + result.why);
  return result.picture;
}

void Cost(const std::string& dir, int rounds) {
  struct Kind {
    int width, height;
    const char* extension;
  };
  const Kind kinds[] = {
      {640, 480, "jpg"}, {1920, 1080, "jpg"}, {1920, 1080, "png"}, {4000, 3000, "jpg"}};
  // One decoder serves all the sizes and the broken photo, so the timed rounds show the cost of a
  // decoder already in use.
  PhotoDecoder decoder(PhotoDecoder::ProgramBesideThisCode());
  std::printf("median ms per photo over %d rounds (copy, header and decoding)\n", rounds);
  std::printf("%-22s %12s %12s %10s\n", "photo", "in process", "decoding", "added");
  for (const Kind& kind : kinds) {
    const std::string path = dir + "/" + std::to_string(kind.width) + "x" +
                             std::to_string(kind.height) + "." + kind.extension;
    cv::imwrite(path, Picture(kind.width, kind.height), {cv::IMWRITE_JPEG_QUALITY, 92});
    // An untimed decode each way comes first. It proves that both give the same pixels (the
    // largest difference of any channel is 0), and keeps whatever the first Decode has to set up
    // out of the timings.
    const cv::Mat in_process_pixels = DecodeInProcess(path);
    if (cv::norm(in_process_pixels, DecodeInDecodingProcess(decoder, path), cv::NORM_INF) != 0) {
      Fail(path + ": other pixels");
    }
    std::vector<double> in_process, decoding;
    // The two ways alternate within a round, so a slow spell of the machine falls on both instead
    // of on one.
    for (int round = 0; round < rounds; ++round) {
      Clock::time_point start = Clock::now();
      // The returned matrix is dropped at the end of the statement, so releasing its pixels is
      // timed too, here and below.
      DecodeInProcess(path);
      in_process.push_back(MillisecondsSince(start));
      start = Clock::now();
      DecodeInDecodingProcess(decoder, path);
      decoding.push_back(MillisecondsSince(start));
    }
    // The name is the path without the directory and its slash, such as "640x480.jpg". The last
    // column is the difference of the two medians, not the median of the differences per round.
    std::printf("%-22s %12.2f %12.2f %+10.2f\n", path.substr(dir.size() + 1).c_str(),
                Median(in_process), Median(decoding), Median(decoding) - Median(in_process));
  }
  const std::string broken = dir + "/broken.hdr";
  std::ofstream(broken, std::ios::binary) << face_test::BrokenRadiance();
  // Taken once, outside the loop: unlike the rows above, these times hold neither copying nor
  // header reading. The header must still be readable, or Snapshot ends the program.
  const image_header::PhotoSnapshot photo = Snapshot(broken);
  std::vector<double> times;
  for (int round = 0; round < 10 * rounds; ++round) {
    const Clock::time_point start = Clock::now();
    // Called directly, since DecodeInDecodingProcess would end the program on a photo that does
    // not decode.
    decoder.Decode(photo.fd(), photo.bytes().size(), *photo.Header());
    times.push_back(MillisecondsSince(start));
  }
  std::printf("%-22s %12s %12.2f   (its decoding process replaced each time)\n", "broken.hdr", "",
              Median(times));
}

void Limits(const std::string& dir, double megapixels) {
  // Sides in the ratio 4:3 with the wanted area: 12 megapixels give sqrt(16,000,000) = 4000, and
  // so 4000x3000.
  const int width = static_cast<int>(std::sqrt(megapixels * 1e6 * 4 / 3));
  const int height = width * 3 / 4;
  const cv::Mat colour = Picture(width, height);
  cv::Mat floats, deep, alpha;
  // Scales 0..255 to 0..1 for the float formats; the factor 257 below spreads it over all 16 bits,
  // as 255 * 257 = 65535.
  colour.convertTo(floats, CV_32FC3, 1 / 255.0);
  colour.convertTo(deep, CV_16UC3, 257);
  cv::cvtColor(deep, alpha, cv::COLOR_BGR2BGRA);
  struct Case {
    const char* name;
    // A reference, so the matrices above must outlive the table; cases share them without copies.
    const cv::Mat& picture;
    std::vector<int> options;
  };
  const Case cases[] = {
      {"bmp", colour, {}},
      {"jpg", colour, {}},
      {"jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
      {"png", colour, {}},
      {"png", alpha, {}},
      {"tiff", alpha, {}},
      {"webp", colour, {cv::IMWRITE_WEBP_QUALITY, 101}},  // lossless
      {"webp", colour, {}},
      {"ppm", colour, {}},
      {"pam", colour, {}},
      {"ras", colour, {}},
      {"jp2", colour, {}},
      {"pfm", floats, {}},
      {"hdr", floats, {}},
      {"exr", floats, {}},
  };
  std::printf("\n%dx%d photos, each decoded by a fresh decoding process\n", width, height);
  std::printf("%-22s %10s %10s %7s %10s %10s\n", "photo", "grew MB", "limit MB", "share", "ms",
              "limit ms");
  for (const Case& c : cases) {
    // Cases of the same format share a path, so each file is written just before its own decoding
    // and replaced by the next.
    const std::string path = dir + "/limits." + c.name;
    if (!cv::imwrite(path, c.picture, c.options)) Fail(path + ": not written");
    std::string label = c.name;
    if (c.picture.depth() != CV_8U) label += c.picture.depth() == CV_16U ? " 16-bit" : " float";
    if (c.picture.channels() == 4) label += " alpha";
    // Only the first option is looked at, and anything but progressive is labelled lossless; a
    // case with another option needs a label of its own here.
    if (!c.options.empty())
      label += c.options[0] == cv::IMWRITE_JPEG_PROGRESSIVE ? " progressive" : " lossless";
    // A new decoder for every case, because a process's peak address space never falls: in a
    // shared process, a large case would hide the growth of the smaller ones after it.
    PhotoDecoder decoder(PhotoDecoder::ProgramBesideThisCode());
    std::string why;
    if (!decoder.Start(&why)) Fail(why);
    // A decoding process of its own, started on a photo of one pixel.
    const std::string tiny = dir + "/tiny.png";
    cv::imwrite(tiny, cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)));
    DecodeInDecodingProcess(decoder, tiny);
    // Exactly one child is required, so that the process measured is surely the one that decodes.
    const std::vector<pid_t> processes = face_test::ChildProcesses(decoder.helper_pid());
    if (processes.size() != 1) Fail("no decoding process");
    // The baseline is read after the tiny photo, so the growth leaves out what the process needs
    // merely to start and decode something.
    const uint64_t before = face_test::StatusBytes(processes.front(), "VmSize");
    std::string why_not;
    // Not through Snapshot, which would end the program: a format that cannot be read here gets a
    // row saying so, and the other cases still run. A failed decoding below is treated alike.
    std::optional<image_header::PhotoSnapshot> taken =
        image_header::PhotoSnapshot::Take(path, image_header::kMaxPhotoFileBytes, &why_not);
    if (!taken || !taken->Header()) {
      std::printf("%-22s not read: %s\n", label.c_str(), why_not.c_str());
      continue;
    }
    const image_header::PhotoSnapshot& photo = *taken;
    const photo_decoding::DecodeLimits limits =
        photo_decoding::LimitsFor(*photo.Header(), photo.bytes().size());
    // Started after the snapshot, so the time covers the decoding request alone, which is what the
    // time limit is compared with.
    const Clock::time_point start = Clock::now();
    PhotoDecoder::Result result = decoder.Decode(photo.fd(), photo.bytes().size(), *photo.Header());
    const double took = MillisecondsSince(start);
    if (result.outcome != PhotoDecoder::Outcome::kDecoded) {
      std::printf("%-22s not decoded: %s\n", label.c_str(), result.why.c_str());
      continue;
    }
    // The peak and not the current size, since working memory may already be given back when the
    // picture arrives. Megabytes here are millions of bytes, for the limit too.
    const double grew =
        static_cast<double>(face_test::StatusBytes(processes.front(), "VmPeak") - before) / 1e6;
    const double limit = static_cast<double>(limits.address_space_growth) / 1e6;
    std::printf("%-22s %10.1f %10.1f %6.0f%% %10.1f %10lld\n", label.c_str(), grew, limit,
                100 * grew / limit, took, static_cast<long long>(limits.time.count()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 21;
  double megapixels = 12;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds") {
      // Text that is no number reads as 0 and becomes 1, so Median always has a value to report.
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--megapixels") {
      // The least size, 0.01 megapixels, still gives a picture of 115x86, so neither side can
      // become 0.
      megapixels = std::max(0.01, std::atof(argv[i + 1]));
    } else {
      Fail("usage: photo_decoding_bench [--rounds N] [--megapixels M]");
    }
  }
  face_test::TempDir dir;
  Cost(dir.path().string(), rounds);
  Limits(dir.path().string(), megapixels);
  return 0;
}
