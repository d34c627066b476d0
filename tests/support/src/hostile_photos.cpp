#include "face_test/hostile_photos.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace face_test {
namespace {

template <typename T>
void Append(std::string& bytes, T value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// OpenEXR header attributes.
void ExrAttribute(std::string& header, const std::string& name, const std::string& type,
                  const std::string& value) {
  header += name + '\0' + type + '\0';
  Append(header, static_cast<int32_t>(value.size()));
  header += value;
}

std::string ExrChannels(const std::vector<std::string>& names, int32_t pixel_type) {
  std::string list;
  for (const std::string& name : names) {
    list += name + '\0';
    Append(list, pixel_type);
    list += std::string(4, '\0');  // linear flag and reserved bytes
    Append(list, int32_t{1});      // x sampling
    Append(list, int32_t{1});      // y sampling
  }
  return list + '\0';
}

std::string ExrBox(int32_t x1, int32_t y1) {
  std::string box;
  for (int32_t v : {0, 0, x1, y1}) Append(box, v);
  return box;
}

// The attributes every OpenEXR file has, for a picture of width x height.
std::string ExrHeader(const std::string& channels, uint8_t compression, uint32_t width,
                      uint32_t height) {
  std::string header;
  ExrAttribute(header, "channels", "chlist", channels);
  ExrAttribute(header, "compression", "compression", std::string(1, char(compression)));
  const std::string window =
      ExrBox(static_cast<int32_t>(width) - 1, static_cast<int32_t>(height) - 1);
  ExrAttribute(header, "dataWindow", "box2i", window);
  ExrAttribute(header, "displayWindow", "box2i", window);
  ExrAttribute(header, "lineOrder", "lineOrder", std::string(1, '\0'));
  std::string one;
  Append(one, 1.0f);
  ExrAttribute(header, "pixelAspectRatio", "float", one);
  ExrAttribute(header, "screenWindowCenter", "v2f", std::string(8, '\0'));
  ExrAttribute(header, "screenWindowWidth", "float", one);
  return header;
}

constexpr uint8_t kExrZipLines = 3;  // ZIP, 16 lines per block
constexpr int32_t kExrHalf = 1;
constexpr int32_t kExrFloat = 2;

// Writes bits first to last, each value's lowest bit first, as deflate and
// VP8L read them.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0) bytes_.push_back('\0');
      if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (1 << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  // A prefix code's word: its first bit is read first.
  void PutCode(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1, 1);
  }
  void PutZeros(uint64_t count) {
    for (; count > 0 && used_ != 0; --count) Put(0, 1);
    bytes_.append(count / 8, '\0');
    for (count %= 8; count > 0; --count) Put(0, 1);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int used_ = 0;
};

// `size` (at least 1) zero bytes as a zlib stream, written directly: one
// block whose codes give the literal 0 and the end two bits each, a copy of
// 258 bytes one bit and its distance of 1 one bit. zlib would take seconds
// to find what is known here.
std::string DeflatedZeros(uint64_t size) {
  BitWriter bits;
  bits.Put(0x78, 8);  // deflate, 32 KiB window
  bits.Put(0x01, 8);  // no preset dictionary, header check
  bits.Put(1, 1);     // the last block
  bits.Put(2, 2);     // its codes follow
  bits.Put(286 - 257, 5);
  bits.Put(1 - 1, 5);
  bits.Put(18 - 4, 4);
  // Code-length codes in their stored order 16, 17, 18, 0, 8, 7, 9, 6, 10,
  // 5, 11, 4, 12, 3, 13, 2, 14, 1: 18 (a run of zeros) one bit, 2 and 1
  // two bits.
  const uint32_t code_length_lengths[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
  for (uint32_t length : code_length_lengths) bits.Put(length, 3);
  const auto length_two = [&] { bits.PutCode(0b11, 2); };
  const auto length_one = [&] { bits.PutCode(0b10, 2); };
  const auto zeros = [&](uint32_t run) {  // 11 to 138
    bits.PutCode(0b0, 1);
    bits.Put(run - 11, 7);
  };
  length_two();  // literal 0
  zeros(138);    // literals 1 to 138
  zeros(117);    // 139 to 255
  length_two();  // the end
  zeros(28);     // lengths 257 to 284
  length_one();  // length 258
  length_one();  // distance 1
  // Codes: length 258 "0", literal 0 "10", the end "11"; distance 1 "0".
  bits.PutCode(0b10, 2);
  const uint64_t copies = (size - 1) / 258;
  bits.PutZeros(2 * copies);
  for (uint64_t i = 0; i < (size - 1) % 258; ++i) bits.PutCode(0b10, 2);
  bits.PutCode(0b11, 2);
  std::string stream = bits.bytes();
  // Adler-32 of zeros: the byte sum stays 1, the sum of sums grows by 1 a byte.
  const uint32_t adler = static_cast<uint32_t>(size % 65521) << 16 | 1;
  for (int shift = 24; shift >= 0; shift -= 8) stream += static_cast<char>(adler >> shift);
  return stream;
}

// A prefix code of a single symbol: it takes no bits per use.
void OneSymbolCode(BitWriter& bits, uint32_t symbol) {
  bits.Put(1, 1);  // simple code
  bits.Put(0, 1);  // one symbol
  if (symbol < 2) {
    bits.Put(0, 1);
    bits.Put(symbol, 1);
  } else {
    bits.Put(1, 1);
    bits.Put(symbol, 8);
  }
}

// A prefix code over `alphabet` symbols in which the first 256 each take
// eight bits and the rest none: the code lengths are themselves coded with
// one bit each, 0 for length 0 and 1 for length 8.
void EightBitCode(BitWriter& bits, uint32_t alphabet) {
  bits.Put(0, 1);       // normal code
  bits.Put(12 - 4, 4);  // lengths of the first 12 code-length symbols follow
  // In their stored order 17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8.
  const int lengths[12] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (int length : lengths) bits.Put(static_cast<uint32_t>(length), 3);
  bits.Put(0, 1);  // as many code lengths as symbols
  for (uint32_t symbol = 0; symbol < alphabet; ++symbol) bits.Put(symbol < 256 ? 1 : 0, 1);
}

}  // namespace

std::string ExrWithOneHugeTile(uint32_t tile, uint32_t rows) {
  std::string file("\x76\x2f\x31\x01", 4);
  Append(file, uint32_t{2 | 0x200});  // version 2, one tiled part
  std::string header = ExrHeader(ExrChannels({"B", "G", "R"}, kExrHalf), kExrZipLines, tile, rows);
  std::string tiles;
  Append(tiles, tile);
  Append(tiles, tile);
  tiles += '\0';  // one level
  ExrAttribute(header, "tiles", "tiledesc", tiles);
  file += header + '\0';
  const uint64_t first_chunk = file.size() + sizeof(uint64_t);
  Append(file, first_chunk);
  const std::string data = DeflatedZeros(uint64_t{tile} * tile * 6);
  for (int32_t v : {0, 0, 0, 0}) Append(file, v);  // tile 0, 0 of level 0, 0
  Append(file, static_cast<int32_t>(data.size()));
  return file + data;
}

std::string ExrWithInflatingLine(uint32_t width) {
  std::string file("\x76\x2f\x31\x01", 4);
  Append(file, uint32_t{2});
  file += ExrHeader(ExrChannels({"A", "B", "G", "R"}, kExrFloat), kExrZipLines, width, 1) + '\0';
  const uint64_t first_chunk = file.size() + sizeof(uint64_t);
  Append(file, first_chunk);
  const std::string data = DeflatedZeros(uint64_t{width} * 16 * 16);
  Append(file, int32_t{0});  // first line
  Append(file, static_cast<int32_t>(data.size()));
  return file + data;
}

std::string WebPWithManyPrefixGroups(uint32_t side, uint32_t groups) {
  BitWriter bits;
  bits.Put(0x2f, 8);  // signature
  bits.Put(side - 1, 14);
  bits.Put(side - 1, 14);
  bits.Put(0, 1);  // no alpha
  bits.Put(0, 3);  // version
  bits.Put(0, 1);  // no transform
  bits.Put(0, 1);  // no colour cache
  bits.Put(1, 1);  // a prefix image names the group of each 4 x 4 block
  bits.Put(0, 3);  // blocks of 2^2 pixels a side
  const uint32_t blocks = (side + 3) / 4;
  // The prefix image: no colour cache, one group of codes (green and red
  // eight bits each, blue, alpha and distance none), then each block's group
  // number, green its low byte and red its high one.
  bits.Put(0, 1);
  EightBitCode(bits, 256 + 24);
  EightBitCode(bits, 256);
  OneSymbolCode(bits, 0);
  OneSymbolCode(bits, 0);
  OneSymbolCode(bits, 0);
  for (uint32_t block = 0; block < blocks * blocks; ++block) {
    const uint32_t group = block % groups;
    bits.PutCode(group & 0xff, 8);
    bits.PutCode(group >> 8, 8);
  }
  // Each group: five codes of one symbol, so the picture itself takes no bits.
  for (uint32_t group = 0; group < groups; ++group) {
    for (int code = 0; code < 5; ++code) OneSymbolCode(bits, 0);
  }
  std::string lossless = bits.bytes();
  std::string chunk = "VP8L";
  Append(chunk, static_cast<uint32_t>(lossless.size()));
  chunk += lossless;
  if (chunk.size() % 2 != 0) chunk += '\0';
  std::string file = "RIFF";
  Append(file, static_cast<uint32_t>(4 + chunk.size()));
  return file + "WEBP" + chunk;
}

std::string JpegWithEmptyScans(int width, int height, int scans) {
  cv::Mat picture(height, width, CV_8UC3);
  cv::randu(picture, 0, 255);
  std::vector<uchar> encoded;
  if (!cv::imencode(".jpg", picture, encoded, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})) {
    throw std::runtime_error("imencode");
  }
  std::string jpeg(encoded.begin(), encoded.end() - 2);  // all but the end marker
  // A DC refinement scan of the three components, with no data.
  const std::string scan("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x00\x00\x10", 14);
  jpeg.reserve(jpeg.size() + scan.size() * static_cast<size_t>(scans) + 2);
  for (int i = 0; i < scans; ++i) jpeg += scan;
  return jpeg + "\xFF\xD9";
}

std::string BrokenRadiance() {
  return std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n") + "\x02\x02";
}

std::vector<HostilePhoto> HostilePhotos() {
  return {
      {"tiled.exr", [] { return ExrWithOneHugeTile(16384, 16); }, false},
      {"line.exr", [] { return ExrWithInflatingLine(1 << 20); }, false},
      {"groups.webp", [] { return WebPWithManyPrefixGroups(1024, 65536); }, false},
      {"scans.jpg", [] { return JpegWithEmptyScans(1024, 1024, 20000); }, true},
      {"broken.hdr", [] { return BrokenRadiance(); }, false},
  };
}

}  // namespace face_test
