#include "image_header/jpeg_scans.h"

#include <cstring>

namespace image_header {
namespace {

constexpr unsigned char kMarkerStart = 0xFF;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kEndOfImage = 0xD9;

bool IsRestart(unsigned char marker) { return marker >= 0xD0 && marker <= 0xD7; }

// Markers without a length: start of image, restarts, TEM.
bool StandsAlone(unsigned char marker) {
  return marker == 0xD8 || IsRestart(marker) || marker == 0x01;
}

class MarkerWalk {
 public:
  explicit MarkerWalk(std::string_view bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  // The next marker at or after `at_`, as the decoder looks for one: bytes
  // before an FF skipped, fill bytes (FF) swallowed, a stuffed zero (FF 00)
  // passed over. False at the end of the data.
  bool NextMarker(unsigned char* marker) {
    for (;;) {
      if (!SkipTo(kMarkerStart)) return false;
      while (at_ < size_ && data_[at_] == kMarkerStart) ++at_;
      if (at_ >= size_) return false;
      *marker = data_[at_++];
      if (*marker != 0) return true;
    }
  }
  // Past a segment's length field and what it counts; false when it is cut.
  bool SkipSegment() {
    if (size_ - at_ < 2) return false;
    const size_t length = size_t{data_[at_]} << 8 | data_[at_ + 1];
    if (length < 2 || length > size_ - at_) return false;
    at_ += length;
    return true;
  }
  // Past a scan's coded data, up to the marker that ends it.
  void SkipCodedData() {
    for (;;) {
      if (!SkipTo(kMarkerStart)) return;
      size_t next = at_ + 1;
      while (next < size_ && data_[next] == kMarkerStart) ++next;
      if (next >= size_) {
        at_ = size_;
        return;
      }
      if (data_[next] != 0 && !IsRestart(data_[next])) {
        at_ = next - 1;  // on the FF before the marker
        return;
      }
      at_ = next + 1;
    }
  }

 private:
  bool SkipTo(unsigned char byte) {
    if (at_ >= size_) return false;
    const void* found = std::memchr(data_ + at_, byte, size_ - at_);
    if (found == nullptr) {
      at_ = size_;
      return false;
    }
    at_ = static_cast<size_t>(static_cast<const unsigned char*>(found) - data_);
    return true;
  }

  const unsigned char* data_;
  size_t size_;
  size_t at_ = 2;  // past the start-of-image marker
};

}  // namespace

uint64_t CountJpegScans(std::string_view jpeg, uint64_t most) {
  if (jpeg.size() < 2 || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
      static_cast<unsigned char>(jpeg[1]) != 0xD8) {
    return 0;
  }
  MarkerWalk walk(jpeg);
  uint64_t scans = 0;
  unsigned char marker;
  while (walk.NextMarker(&marker) && marker != kEndOfImage) {
    if (StandsAlone(marker)) continue;
    if (!walk.SkipSegment()) break;
    if (marker != kStartOfScan) continue;
    if (++scans > most) break;
    walk.SkipCodedData();
  }
  return scans;
}

}  // namespace image_header
