// The scans of a JPEG file, counted as its decoder meets them. Each scan of
// a progressive JPEG makes the decoder walk every block of the picture, so a
// file of many small scans holds it for as long as the file is large, while
// the photos cameras, phones and browsers write have some ten to twenty.
#pragma once

#include <cstdint>
#include <string_view>

namespace image_header {

// Far above any photo's scans: a file with more is not decoded.
constexpr uint64_t kMaxJpegScans = 100;

// The start-of-scan markers of the JPEG file, up to its end marker, found by
// walking its markers as the decoder does: segments skipped by their length,
// the coded data of a scan up to the next marker that is not a restart or a
// stuffed byte. Stops counting at `most` + 1. 0 for what is not a JPEG file.
uint64_t CountJpegScans(std::string_view jpeg, uint64_t most = kMaxJpegScans);

}  // namespace image_header
