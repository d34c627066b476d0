// Small photo files whose header declares an ordinary picture while their
// decoder spends far more than the picture is worth: memory far above what
// the header lets anyone predict, a decoder's own leak on every failure, or
// minutes of work. What a hostile local program hands the face engines once
// header checks are in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace face_test {

// A tiled OpenEXR file (ZIP) with one tile of `tile` x `tile` pixels over a
// data window of `tile` x `rows`: the decoder sets up buffers for the whole
// tile, whatever the window.
std::string ExrWithOneHugeTile(uint32_t tile, uint32_t rows);

// A one-line scan-line OpenEXR file (ZIP, four float channels) of `width`
// pixels whose one block of lines inflates to the 16 lines a ZIP block may
// hold: the decoder takes buffers for all 16.
std::string ExrWithInflatingLine(uint32_t width);

// A lossless WebP picture of `side` x `side` pixels whose prefix image names
// `groups` groups of prefix codes, each of which the decoder builds tables
// for. `side` must be at least 4 times the square root of `groups`.
std::string WebPWithManyPrefixGroups(uint32_t side, uint32_t groups);

// A progressive JPEG picture of `width` x `height` pixels followed by `scans`
// scans with no data, each of which makes the decoder walk every block.
std::string JpegWithEmptyScans(int width, int height, int scans);

// A Radiance file whose header declares 8 x 1 pixels but holds two bytes of
// them: the decoder fails and leaves its file object allocated.
std::string BrokenRadiance();

struct HostilePhoto {
  const char* name;  // a file name whose suffix names the format
  std::function<std::string()> bytes;
  // The photo costs its decoder time (else memory, kept or leaked).
  bool costs_time;
};

// One photo of each kind above, sized so that decoded in process they take
// 0.4 to 3 GB, or the better part of a minute.
std::vector<HostilePhoto> HostilePhotos();

}  // namespace face_test
