#include "image_header/image_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "image_header/regular_file.h"

namespace image_header {
namespace {

using Size = std::optional<ImageSize>;

// Header fields are read through this: every read checked, every offset
// computed without overflow.
class Reader {
 public:
  explicit Reader(ByteSource& source) : source_(source) {}

  bool Bytes(uint64_t offset, void* out, size_t size) {
    return offset <= kMaxOffset && source_.ReadAt(offset, out, size);
  }
  bool Matches(uint64_t offset, std::string_view expected) {
    std::string got(expected.size(), '\0');
    return Bytes(offset, got.data(), got.size()) && got == expected;
  }
  // Unsigned integers of `size` bytes, big- or little-endian.
  std::optional<uint64_t> Big(uint64_t offset, size_t size) { return Number(offset, size, true); }
  std::optional<uint64_t> Little(uint64_t offset, size_t size) {
    return Number(offset, size, false);
  }
  std::optional<uint64_t> Number(uint64_t offset, size_t size, bool big_endian) {
    uint8_t bytes[8];
    if (size > sizeof bytes || !Bytes(offset, bytes, size)) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
      value |= uint64_t{bytes[big_endian ? i : size - 1 - i]} << (8 * (size - 1 - i));
    }
    return value;
  }

 private:
  // Far beyond any header; keeps offset arithmetic clear of overflow.
  static constexpr uint64_t kMaxOffset = uint64_t{1} << 48;
  ByteSource& source_;
};

Size Sized(ImageFormat format, std::optional<uint64_t> width, std::optional<uint64_t> height) {
  constexpr uint64_t kSideLimit = uint64_t{1} << 32;
  if (!width || !height || *width >= kSideLimit || *height >= kSideLimit) return std::nullopt;
  ImageSize size;
  size.width = *width;
  size.height = *height;
  size.format = format;
  return size;
}

// The signed 32-bit value of an unsigned reading, made positive: a negative
// side in some formats only says which way the rows run.
std::optional<uint64_t> Magnitude32(std::optional<uint64_t> value) {
  if (!value) return std::nullopt;
  int64_t side = static_cast<int32_t>(static_cast<uint32_t>(*value));
  return static_cast<uint64_t>(side < 0 ? -side : side);
}

Size Bmp(Reader& in) {
  std::optional<uint64_t> info_size = in.Little(14, 4);
  if (!info_size) return std::nullopt;
  if (*info_size == 12) return Sized(ImageFormat::kBmp, in.Little(18, 2), in.Little(20, 2));
  if (*info_size < 36) return std::nullopt;
  return Sized(ImageFormat::kBmp, Magnitude32(in.Little(18, 4)), Magnitude32(in.Little(22, 4)));
}

// The text tokens of the plain-text headers: words separated by white space,
// comments from '#' to the end of the line.
class Tokens {
 public:
  Tokens(Reader& in, uint64_t offset) : in_(in), offset_(offset) {}

  std::optional<std::string> Next() {
    constexpr size_t kLongest = 64;
    std::string token;
    for (char c; Get(c);) {
      if (c == '#' && token.empty()) {
        while (Get(c) && c != '\n' && c != '\r') {
        }
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (!token.empty()) return token;
      } else if (token.size() == kLongest) {
        return std::nullopt;
      } else {
        token.push_back(c);
      }
    }
    if (token.empty()) return std::nullopt;
    return token;
  }

  std::optional<uint64_t> Number() {
    std::optional<std::string> token = Next();
    if (!token || token->empty() || token->size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : *token) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
  }

 private:
  bool Get(char& c) {
    // Headers are short; a long run of comments is no header.
    if (read_ >= kHeaderLimit || !in_.Bytes(offset_ + read_, &c, 1)) return false;
    ++read_;
    return true;
  }

  static constexpr uint64_t kHeaderLimit = 64 << 10;
  Reader& in_;
  uint64_t offset_;
  uint64_t read_ = 0;
};

// The number a value starts with, as the decoder's C library reads it: only
// a value that starts with a digit other than 0 reads the same in every base.
std::optional<uint64_t> LeadingDecimal(const std::string& value) {
  constexpr size_t kLongest = 10;
  if (value.empty() || value[0] < '1' || value[0] > '9') return std::nullopt;
  uint64_t number = 0;
  for (size_t i = 0; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
    if (i == kLongest) return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(value[i] - '0');
  }
  return number;
}

// PBM, PGM, PPM and PFM: the magic, then width and height.
Size WidthThenHeight(Reader& in, ImageFormat format) {
  Tokens tokens(in, 2);
  std::optional<uint64_t> width = tokens.Number();
  return Sized(format, width, tokens.Number());
}

// PAM: lines of a field name and its value, up to ENDHDR. The decoder takes a
// value to the end of its line (a TUPLTYPE value may hold any words) and
// refuses a field given twice or a name it does not know.
Size Pam(Reader& in) {
  constexpr uint64_t kHeaderLimit = 64 << 10;
  constexpr size_t kLongestName = 8;
  constexpr size_t kLongestValue = 255;
  uint64_t offset = 3;  // the magic and the blank after it
  auto get = [&](char& c) { return offset < kHeaderLimit && in.Bytes(offset++, &c, 1); };
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  auto line_end = [](char c) { return c == '\n' || c == '\r'; };
  std::optional<uint64_t> width, height;
  for (char c = ' ';;) {
    do {
      if (!get(c)) return std::nullopt;
    } while (blank(c));
    if (c == '#') {
      while (!line_end(c)) {
        if (!get(c)) return std::nullopt;
      }
      continue;
    }
    std::string name;
    while (!blank(c)) {
      if (name.size() == kLongestName) return std::nullopt;
      name.push_back(c);
      if (!get(c)) return std::nullopt;
    }
    if (name == "ENDHDR") return Sized(ImageFormat::kPam, width, height);
    // A name ended by a line end has no value; after a blank the value starts
    // at the next word, on this line or a later one.
    std::string value;
    if (!line_end(c)) {
      do {
        if (!get(c)) return std::nullopt;
      } while (blank(c));
      while (!line_end(c)) {
        if (value.size() == kLongestValue) return std::nullopt;
        value.push_back(c);
        if (!get(c)) return std::nullopt;
      }
    }
    if (name == "WIDTH" || name == "HEIGHT") {
      std::optional<uint64_t>& side = name == "WIDTH" ? width : height;
      if (side) return std::nullopt;
      side = LeadingDecimal(value);
      if (!side) return std::nullopt;
    } else if (name != "DEPTH" && name != "MAXVAL" && name != "TUPLTYPE") {
      return std::nullopt;
    }
  }
}

// Radiance: header lines up to an empty one, then "-Y <rows> +X <columns>" or
// another arrangement of the two axes. The decoder reads the header in pieces
// of at most 127 bytes, so a longer line would be two lines to it (and the
// second perhaps the empty one ending the header); such a header is not read.
Size Hdr(Reader& in) {
  constexpr uint64_t kHeaderLimit = 64 << 10;
  constexpr uint64_t kLongestLine = 126;
  uint64_t offset = 0;
  uint64_t line_start = 0;
  for (;;) {
    char c = 0;
    if (offset >= kHeaderLimit || !in.Bytes(offset, &c, 1)) return std::nullopt;
    ++offset;
    if (c != '\n') {
      if (offset - line_start > kLongestLine) return std::nullopt;
      continue;
    }
    if (offset - 1 == line_start) break;  // the empty line
    line_start = offset;
  }
  Tokens tokens(in, offset);
  std::optional<uint64_t> width, height;
  for (int axis = 0; axis < 2; ++axis) {
    std::optional<std::string> name = tokens.Next();
    if (!name || name->size() != 2 || ((*name)[0] != '+' && (*name)[0] != '-')) return std::nullopt;
    std::optional<uint64_t> value = tokens.Number();
    if ((*name)[1] == 'X') {
      width = value;
    } else if ((*name)[1] == 'Y') {
      height = value;
    } else {
      return std::nullopt;
    }
  }
  return Sized(ImageFormat::kRadiance, width, height);
}

bool IsJpegFrameMarker(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Segments up to the first frame header; the size the frame declares.
Size Jpeg(Reader& in) {
  uint64_t offset = 2;
  for (int segment = 0; segment < (1 << 16); ++segment) {
    std::optional<uint64_t> byte = in.Big(offset, 1);
    if (!byte || *byte != 0xFF) return std::nullopt;
    uint8_t marker = 0xFF;
    while (marker == 0xFF) {  // fill bytes
      std::optional<uint64_t> next = in.Big(++offset, 1);
      if (!next) return std::nullopt;
      marker = static_cast<uint8_t>(*next);
    }
    ++offset;
    // FF 00 is a stuffed zero, which the decoder skips with the bytes around
    // it as stray data while this reader would take it for a segment.
    if (marker == 0x00) return std::nullopt;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the data
    std::optional<uint64_t> length = in.Big(offset, 2);
    if (!length || *length < 2) return std::nullopt;
    if (IsJpegFrameMarker(marker)) {
      return Sized(ImageFormat::kJpeg, in.Big(offset + 5, 2), in.Big(offset + 3, 2));
    }
    offset += *length;
  }
  return std::nullopt;
}

Size WebP(Reader& in) {
  if (in.Matches(12, "VP8 ")) {
    if (!in.Matches(23, "\x9d\x01\x2a")) return std::nullopt;
    std::optional<uint64_t> width = in.Little(26, 2), height = in.Little(28, 2);
    if (!width || !height) return std::nullopt;
    return Sized(ImageFormat::kWebP, *width & 0x3FFF, *height & 0x3FFF);
  }
  if (in.Matches(12, "VP8L")) {
    std::optional<uint64_t> signature = in.Big(20, 1), bits = in.Little(21, 4);
    if (!signature || *signature != 0x2F || !bits) return std::nullopt;
    return Sized(ImageFormat::kWebP, (*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
  }
  if (in.Matches(12, "VP8X")) {
    std::optional<uint64_t> width = in.Little(24, 3), height = in.Little(27, 3);
    if (!width || !height) return std::nullopt;
    return Sized(ImageFormat::kWebP, *width + 1, *height + 1);
  }
  return std::nullopt;
}

Size SunRaster(Reader& in) { return Sized(ImageFormat::kSunRaster, in.Big(4, 4), in.Big(8, 4)); }

// The first directory: its size, and the tile or strip the decoder reads at a
// time. Readers differ on a tag given twice (the decoder's library keeps the
// first), so such a directory is not read; nor is one whose size or block
// tags have a type or count this reader does not take as the library does.
Size Tiff(Reader& in) {
  constexpr uint64_t kMostEntries = 4096;
  constexpr uint64_t kMostSamples = 16;
  enum : uint64_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kRowsPerStrip = 278,
    kTileWidth = 322,
    kTileLength = 323,
  };
  std::optional<uint64_t> magic = in.Big(0, 2);
  bool big_endian = magic && *magic == 0x4D4D;
  auto number = [&](uint64_t offset, size_t size) { return in.Number(offset, size, big_endian); };
  std::optional<uint64_t> version = number(2, 2);
  if (!version) return std::nullopt;
  bool big_tiff = *version == 43;
  size_t offset_size = big_tiff ? 8 : 4;
  size_t entry_size = big_tiff ? 20 : 12;
  std::optional<uint64_t> directory = number(big_tiff ? 8 : 4, offset_size);
  std::optional<uint64_t> entries = directory ? number(*directory, big_tiff ? 8 : 2) : std::nullopt;
  if (!entries || *entries > kMostEntries) return std::nullopt;
  uint64_t first = *directory + (big_tiff ? 8 : 2);
  // One value of an integer type: SHORT, LONG or, in BigTIFF, LONG8.
  auto single = [&](uint64_t type, uint64_t count, uint64_t at) -> std::optional<uint64_t> {
    if (count != 1) return std::nullopt;
    if (type == 3) return number(at, 2);
    if (type == 4) return number(at, 4);
    if (type == 16 && big_tiff) return number(at, 8);
    return std::nullopt;
  };
  // The largest of the SHORT values, held in the entry or where it points.
  auto largest = [&](uint64_t type, uint64_t count, uint64_t at) -> std::optional<uint64_t> {
    if (type != 3 || count == 0 || count > kMostSamples) return std::nullopt;
    if (count * 2 > offset_size) {
      std::optional<uint64_t> pointer = number(at, offset_size);
      if (!pointer) return std::nullopt;
      at = *pointer;
    }
    uint64_t most = 0;
    for (uint64_t i = 0; i < count; ++i) {
      std::optional<uint64_t> value = number(at + 2 * i, 2);
      if (!value) return std::nullopt;
      most = std::max(most, *value);
    }
    return most;
  };
  std::vector<bool> seen(1 << 16);
  std::optional<uint64_t> width, height, rows_per_strip, tile_width, tile_height;
  uint64_t bits_per_sample = 1;
  for (uint64_t i = 0; i < *entries; ++i) {
    uint64_t entry = first + i * entry_size;
    std::optional<uint64_t> tag = number(entry, 2), type = number(entry + 2, 2);
    std::optional<uint64_t> count = number(entry + 4, offset_size);
    if (!tag || !type || !count || seen[*tag]) return std::nullopt;
    seen[*tag] = true;
    uint64_t value_at = entry + 4 + offset_size;
    std::optional<uint64_t>* single_value = nullptr;
    switch (*tag) {
      case kImageWidth: single_value = &width; break;
      case kImageLength: single_value = &height; break;
      case kRowsPerStrip: single_value = &rows_per_strip; break;
      case kTileWidth: single_value = &tile_width; break;
      case kTileLength: single_value = &tile_height; break;
      case kBitsPerSample: {
        std::optional<uint64_t> bits = largest(*type, *count, value_at);
        if (!bits) return std::nullopt;
        bits_per_sample = *bits;
        break;
      }
      default: break;
    }
    if (single_value && !(*single_value = single(*type, *count, value_at))) return std::nullopt;
  }
  Size size = Sized(ImageFormat::kTiff, width, height);
  if (!size) return std::nullopt;
  // A missing or zero side of the block is the image's; a strip beyond the
  // last row holds no more rows than the image.
  auto or_image = [](std::optional<uint64_t> side, uint64_t image_side) {
    return side.value_or(0) == 0 ? image_side : *side;
  };
  uint64_t block_width = size->width, block_height = size->height;
  if (tile_width || tile_height) {
    block_width = or_image(tile_width, size->width);
    block_height = or_image(tile_height, size->height);
  } else {
    block_height = std::min(or_image(rows_per_strip, size->height), size->height);
  }
  // The decoder holds a block of a tile's or strip's pixels in four samples
  // each (colour and alpha).
  constexpr uint64_t kSamplesHeld = 4;
  size->block_pixels = block_width * block_height;
  size->block_pixel_bytes = kSamplesHeld * std::max<uint64_t>(1, (bits_per_sample + 7) / 8);
  return size;
}

Size Png(Reader& in) {
  if (!in.Matches(12, "IHDR")) return std::nullopt;
  return Sized(ImageFormat::kPng, in.Big(16, 4), in.Big(20, 4));
}

// The codestream's image and tile grid: the image area less its offset.
Size Jpeg2000Codestream(Reader& in, uint64_t start) {
  if (!in.Matches(start, "\xFF\x4F\xFF\x51")) return std::nullopt;  // SOC, then SIZ
  std::optional<uint64_t> x = in.Big(start + 8, 4), y = in.Big(start + 12, 4);
  std::optional<uint64_t> x0 = in.Big(start + 16, 4), y0 = in.Big(start + 20, 4);
  if (!x || !y || !x0 || !y0 || *x0 >= *x || *y0 >= *y) return std::nullopt;
  return Sized(ImageFormat::kJpeg2000, *x - *x0, *y - *y0);
}

// The boxes of the file up to the codestream.
Size Jp2(Reader& in) {
  uint64_t offset = 0;
  for (int box = 0; box < 1024; ++box) {
    std::optional<uint64_t> length = in.Big(offset, 4);
    if (!length) return std::nullopt;
    uint64_t header = 8;
    if (*length == 1) {
      length = in.Big(offset + 8, 8);
      header = 16;
      if (!length) return std::nullopt;
    }
    if (in.Matches(offset + 4, "jp2c")) return Jpeg2000Codestream(in, offset + header);
    if (*length < header) return std::nullopt;  // 0, the last box, holds no codestream either
    offset += *length;
  }
  return std::nullopt;
}

// Whether an OpenEXR attribute's value takes the size the file gives it. The
// decoder's library reads the value of a type it knows by that type, whatever
// size the file gives, so a size that does not fit would put the next
// attribute elsewhere for it than for this reader. Types it does not know it
// skips by their size; this reader refuses them instead, in case the library
// knows one that this reader does not.
bool ExrValueFits(Reader& in, const std::string& type, uint64_t at, uint64_t size) {
  static const std::map<std::string, uint64_t, std::less<>> kFixedSizes = {
      {"box2i", 16},         {"box2f", 16},  {"chromaticities", 32}, {"compression", 1},
      {"deepImageState", 1}, {"double", 8},  {"envmap", 1},          {"float", 4},
      {"int", 4},            {"keycode", 28}, {"lineOrder", 1},      {"m33d", 72},
      {"m33f", 36},          {"m44d", 128},  {"m44f", 64},           {"rational", 8},
      {"tiledesc", 9},       {"timecode", 8}, {"v2d", 16},           {"v2f", 8},
      {"v2i", 8},            {"v3d", 24},    {"v3f", 12},            {"v3i", 12},
  };
  auto fixed = kFixedSizes.find(type);
  if (fixed != kFixedSizes.end()) return size == fixed->second;
  if (type == "string") return true;
  if (type == "floatvector") return size % 4 == 0;
  if (type == "stringvector") {
    // Strings, each after its length, filling the value exactly.
    uint64_t used = 0;
    while (used < size) {
      std::optional<uint64_t> length = in.Little(at + used, 4);
      if (!length || *length >= (uint64_t{1} << 31)) return false;
      used += 4 + *length;
    }
    return used == size;
  }
  if (type == "preview") {
    // Its width and height, then four bytes a pixel.
    std::optional<uint64_t> width = in.Little(at, 4), height = in.Little(at + 4, 4);
    return width && height && size >= 8 && (size - 8) % 4 == 0 &&
           *width * *height == (size - 8) / 4;
  }
  return false;  // chlist is read on its own
}

// The channel list: per channel its name, pixel type (0 unsigned int, 1 half,
// 2 float), linearity, three reserved bytes and two sampling rates, ended by
// an empty name. The bytes a pixel of all channels takes, if the list fills
// the value exactly.
std::optional<uint64_t> ExrChannelBytes(Reader& in, uint64_t at, uint64_t size) {
  constexpr int kMostChannels = 1024;
  constexpr size_t kLongestName = 255;
  uint64_t offset = at;
  uint64_t bytes = 0;
  for (int channel = 0; channel <= kMostChannels; ++channel) {
    size_t name_length = 0;
    for (char c = 1; c != '\0'; ++name_length) {
      if (name_length > kLongestName || !in.Bytes(offset++, &c, 1)) return std::nullopt;
    }
    if (name_length == 1) {
      if (offset - at != size) return std::nullopt;
      return bytes;
    }
    std::optional<uint64_t> pixel_type = in.Little(offset, 4);
    if (!pixel_type || *pixel_type > 2) return std::nullopt;
    bytes += *pixel_type == 1 ? 2 : 4;
    offset += 16;
  }
  return std::nullopt;
}

// The attributes of the first header, to its end. The decoder's library keeps
// the last of an attribute given twice, so such a header is not read.
Size Exr(Reader& in) {
  constexpr int kMostAttributes = 1024;
  constexpr size_t kLongestText = 255;
  // The decoder works on runs of up to 256 scan lines, or on a row of tiles.
  constexpr uint64_t kLongestRun = 256;
  uint64_t offset = 8;
  auto text = [&](std::string& out) {
    out.clear();
    for (char c = 1; out.size() <= kLongestText; out.push_back(c)) {
      if (!in.Bytes(offset++, &c, 1)) return false;
      if (c == '\0') return true;
    }
    return false;
  };
  std::set<std::string> names;
  Size size;
  uint64_t channel_bytes = 0;
  uint64_t tile_height = 0;
  for (int attribute = 0; attribute < kMostAttributes; ++attribute) {
    std::string name, type;
    if (!text(name)) return std::nullopt;
    if (name.empty()) {
      if (!size) return std::nullopt;
      size->block_pixels = size->width * std::min(size->height, std::max(kLongestRun, tile_height));
      size->block_pixel_bytes = channel_bytes;
      return size;
    }
    if (!text(type) || !names.insert(name).second) return std::nullopt;
    std::optional<uint64_t> value_size = in.Little(offset, 4);
    if (!value_size) return std::nullopt;
    offset += 4;
    if (type == "chlist") {
      std::optional<uint64_t> bytes = ExrChannelBytes(in, offset, *value_size);
      if (!bytes) return std::nullopt;
      if (name == "channels") channel_bytes = *bytes;
    } else if (!ExrValueFits(in, type, offset, *value_size)) {
      return std::nullopt;
    }
    if (name == "dataWindow") {
      if (type != "box2i") return std::nullopt;
      std::optional<uint64_t> box[4];
      for (int i = 0; i < 4; ++i) box[i] = in.Little(offset + 4 * i, 4);
      if (!box[0] || !box[1] || !box[2] || !box[3]) return std::nullopt;
      auto side = [](uint64_t low, uint64_t high) -> std::optional<uint64_t> {
        int64_t extent = int64_t{static_cast<int32_t>(high)} - static_cast<int32_t>(low) + 1;
        if (extent <= 0) return std::nullopt;
        return static_cast<uint64_t>(extent);
      };
      size = Sized(ImageFormat::kOpenExr, side(*box[0], *box[2]), side(*box[1], *box[3]));
      if (!size) return std::nullopt;
    }
    if (name == "tiles" && type == "tiledesc") {
      std::optional<uint64_t> height = in.Little(offset + 4, 4);
      if (!height) return std::nullopt;
      tile_height = *height;
    }
    offset += *value_size;
  }
  return std::nullopt;
}

bool SpaceAt(Reader& in, uint64_t offset) {
  char c = 0;
  return in.Bytes(offset, &c, 1) && std::isspace(static_cast<unsigned char>(c));
}

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  bool ReadAt(uint64_t offset, void* out, size_t size) override {
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    std::memcpy(out, bytes_.data() + offset, size);
    return true;
  }

 private:
  std::string_view bytes_;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  bool ReadAt(uint64_t offset, void* out, size_t size) override {
    auto* into = static_cast<char*>(out);
    while (size > 0) {
      ssize_t count = ::pread(fd_, into, size, static_cast<off_t>(offset));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      into += count;
      offset += static_cast<uint64_t>(count);
      size -= static_cast<size_t>(count);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

bool DecodedFromNamedFileOnly(ImageFormat format) {
  return format == ImageFormat::kRadiance || format == ImageFormat::kPfm ||
         format == ImageFormat::kSunRaster || format == ImageFormat::kOpenExr;
}

std::optional<ImageSize> ReadImageSize(ByteSource& source) {
  Reader in(source);
  // In the order the decoder tries the formats: the first whose signature
  // matches is the one it decodes with.
  if (in.Matches(0, "BM")) return Bmp(in);
  if (in.Matches(0, "#?RADIANCE\n") || in.Matches(0, "#?RGBE\n")) return Hdr(in);
  if (in.Matches(0, "\xFF\xD8\xFF")) return Jpeg(in);
  if (in.Matches(0, "RIFF") && in.Matches(8, "WEBP")) return WebP(in);
  if (in.Matches(0, "\x59\xA6\x6A\x95")) return SunRaster(in);
  char second = 0;
  if (in.Matches(0, "P") && in.Bytes(1, &second, 1) && SpaceAt(in, 2)) {
    if (second >= '1' && second <= '6') return WidthThenHeight(in, ImageFormat::kPortableMap);
    if (second == '7') return Pam(in);
    if (second == 'F' || second == 'f') return WidthThenHeight(in, ImageFormat::kPfm);
  }
  if (in.Matches(0, std::string_view("II\x2A\x00", 4)) ||
      in.Matches(0, std::string_view("MM\x00\x2A", 4)) ||
      in.Matches(0, std::string_view("II\x2B\x00", 4)) ||
      in.Matches(0, std::string_view("MM\x00\x2B", 4))) {
    return Tiff(in);
  }
  if (in.Matches(0, "\x89PNG\r\n\x1A\n")) return Png(in);
  if (in.Matches(128, "DICM")) return std::nullopt;
  if (in.Matches(0, std::string_view("\x00\x00\x00\x0CjP  \r\n\x87\n", 12))) return Jp2(in);
  if (in.Matches(0, "\xFF\x4F\xFF\x51")) return Jpeg2000Codestream(in, 0);
  if (in.Matches(0, "\x76\x2F\x31\x01")) return Exr(in);
  return std::nullopt;
}

std::optional<ImageSize> ReadImageSize(std::string_view bytes) {
  MemorySource source(bytes);
  return ReadImageSize(source);
}

std::optional<ImageSize> ReadImageSize(int fd) {
  FileSource source(fd);
  return ReadImageSize(source);
}

std::optional<ImageSize> ReadImageFileSize(const std::string& path) {
  const RegularFile file = RegularFile::Open(path);
  if (!file.opened()) return std::nullopt;
  return ReadImageSize(file.fd());
}

}  // namespace image_header
