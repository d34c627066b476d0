// The photo formats the decoding reads, as files OpenCV writes: each is a file name whose suffix
// names the format, and whether OpenCV writes it from floating-point pixels (else from 8-bit
// colour pixels).
#pragma once

namespace face_test {

struct PhotoFormat {
  const char* name;
  bool floating;
};

inline constexpr PhotoFormat kPhotoFormats[] = {
    {"p.bmp", false},  {"p.jpg", false}, {"p.png", false}, {"p.tiff", false},
    {"p.webp", false}, {"p.ppm", false}, {"p.pam", false}, {"p.ras", false},
    {"p.jp2", false},  {"p.pfm", true},  {"p.hdr", true},  {"p.exr", true}};

}  // namespace face_test
