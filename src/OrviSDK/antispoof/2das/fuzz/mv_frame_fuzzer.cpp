// Client frames reach the motion analysis with any geometry: sizes, row padding, eye points and
// face widths (also non-finite or far outside the frame) and environment values come from the
// input, with up to four frames per input so the remembered frames are compared too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "CMVDetector.h"

namespace {

struct MvFuzzReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  uint8_t Byte() { return at < size ? data[at++] : 0; }
  float Float() {
    uint8_t bytes[4] = {Byte(), Byte(), Byte(), Byte()};
    float value;
    std::memcpy(&value, bytes, 4);
    return value;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MvFuzzReader in{data, size};
  const int width = 1 + in.Byte() % 160;
  const int height = 1 + in.Byte() % 160;
  const int pitch = width * 4 + (in.Byte() % 5) * 4;
  const int frames = 1 + in.Byte() % 4;
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * height);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = size > 0 ? data[(i * 7 + 13) % size] : 0;
  }
  auto mv = std::make_unique<CMVDetector>();
  for (int f = 0; f < frames; ++f) {
    M_Param p{};
    p.size = sizeof(M_Param);
    p.version = 1;
    p.pixels = pixels.data();
    p.width = width;
    p.height = height;
    p.pitch = pitch;
    p.eye1X = in.Float(), p.eye1Y = in.Float();
    p.eye2X = in.Float(), p.eye2Y = in.Float();
    p.faceWidth = in.Float();
    for (float& value : p.environment) value = in.Float();
    mv->Detect(&p);
    if (in.Byte() % 8 == 0) mv->Reset(f % 2);
  }
  return 0;
}
