#include "image_header/image_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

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

Size Sized(std::optional<uint64_t> width, std::optional<uint64_t> height) {
  constexpr uint64_t kSideLimit = uint64_t{1} << 32;
  if (!width || !height || *width >= kSideLimit || *height >= kSideLimit) return std::nullopt;
  return ImageSize{*width, *height};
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
  if (*info_size == 12) return Sized(in.Little(18, 2), in.Little(20, 2));
  if (*info_size < 36) return std::nullopt;
  return Sized(Magnitude32(in.Little(18, 4)), Magnitude32(in.Little(22, 4)));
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

// PBM, PGM, PPM and PFM: the magic, then width and height.
Size WidthThenHeight(Reader& in) {
  Tokens tokens(in, 2);
  std::optional<uint64_t> width = tokens.Number();
  return Sized(width, tokens.Number());
}

Size Pam(Reader& in) {
  Tokens tokens(in, 2);
  std::optional<uint64_t> width, height;
  for (std::optional<std::string> token; (token = tokens.Next());) {
    if (*token == "ENDHDR") return Sized(width, height);
    if (*token == "WIDTH") width = tokens.Number();
    if (*token == "HEIGHT") height = tokens.Number();
  }
  return std::nullopt;
}

// Radiance: header lines up to an empty one, then "-Y <rows> +X <columns>" or
// another arrangement of the two axes.
Size Hdr(Reader& in) {
  constexpr uint64_t kHeaderLimit = 64 << 10;
  uint64_t offset = 0;
  bool line_empty = false;
  for (char c = 0; !line_empty; ++offset) {
    if (offset >= kHeaderLimit || !in.Bytes(offset, &c, 1)) return std::nullopt;
    if (c == '\n') {
      char next = 0;
      line_empty = in.Bytes(offset + 1, &next, 1) && next == '\n';
    }
  }
  Tokens tokens(in, offset + 1);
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
  return Sized(width, height);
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
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the data
    std::optional<uint64_t> length = in.Big(offset, 2);
    if (!length || *length < 2) return std::nullopt;
    if (IsJpegFrameMarker(marker)) return Sized(in.Big(offset + 5, 2), in.Big(offset + 3, 2));
    offset += *length;
  }
  return std::nullopt;
}

Size WebP(Reader& in) {
  if (in.Matches(12, "VP8 ")) {
    if (!in.Matches(23, "\x9d\x01\x2a")) return std::nullopt;
    std::optional<uint64_t> width = in.Little(26, 2), height = in.Little(28, 2);
    if (!width || !height) return std::nullopt;
    return Sized(*width & 0x3FFF, *height & 0x3FFF);
  }
  if (in.Matches(12, "VP8L")) {
    std::optional<uint64_t> signature = in.Big(20, 1), bits = in.Little(21, 4);
    if (!signature || *signature != 0x2F || !bits) return std::nullopt;
    return Sized((*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
  }
  if (in.Matches(12, "VP8X")) {
    std::optional<uint64_t> width = in.Little(24, 3), height = in.Little(27, 3);
    if (!width || !height) return std::nullopt;
    return Sized(*width + 1, *height + 1);
  }
  return std::nullopt;
}

Size SunRaster(Reader& in) { return Sized(in.Big(4, 4), in.Big(8, 4)); }

// The first directory's ImageWidth and ImageLength.
Size Tiff(Reader& in) {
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
  if (!entries) return std::nullopt;
  uint64_t first = *directory + (big_tiff ? 8 : 2);
  std::optional<uint64_t> width, height;
  for (uint64_t i = 0; i < std::min<uint64_t>(*entries, 4096); ++i) {
    uint64_t entry = first + i * entry_size;
    std::optional<uint64_t> tag = number(entry, 2), type = number(entry + 2, 2);
    if (!tag || !type) return std::nullopt;
    if (*tag != 256 && *tag != 257) continue;
    uint64_t value_offset = entry + 4 + offset_size;
    std::optional<uint64_t> value;
    if (*type == 3) value = number(value_offset, 2);         // SHORT
    if (*type == 4) value = number(value_offset, 4);         // LONG
    if (*type == 16 && big_tiff) value = number(value_offset, 8);  // LONG8
    (*tag == 256 ? width : height) = value;
  }
  return Sized(width, height);
}

Size Png(Reader& in) {
  if (!in.Matches(12, "IHDR")) return std::nullopt;
  return Sized(in.Big(16, 4), in.Big(20, 4));
}

// The codestream's image and tile grid: the image area less its offset.
Size Jpeg2000Codestream(Reader& in, uint64_t start) {
  if (!in.Matches(start, "\xFF\x4F\xFF\x51")) return std::nullopt;  // SOC, then SIZ
  std::optional<uint64_t> x = in.Big(start + 8, 4), y = in.Big(start + 12, 4);
  std::optional<uint64_t> x0 = in.Big(start + 16, 4), y0 = in.Big(start + 20, 4);
  if (!x || !y || !x0 || !y0 || *x0 >= *x || *y0 >= *y) return std::nullopt;
  return Sized(*x - *x0, *y - *y0);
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

// Attributes of the first part up to its data window.
Size Exr(Reader& in) {
  uint64_t offset = 8;
  auto text = [&](std::string& out) {
    out.clear();
    for (char c = 1; out.size() <= 255; out.push_back(c)) {
      if (!in.Bytes(offset++, &c, 1)) return false;
      if (c == '\0') return true;
    }
    return false;
  };
  for (int attribute = 0; attribute < 1024; ++attribute) {
    std::string name, type;
    if (!text(name) || name.empty() || !text(type)) return std::nullopt;
    std::optional<uint64_t> size = in.Little(offset, 4);
    if (!size) return std::nullopt;
    offset += 4;
    if (name == "dataWindow" && type == "box2i" && *size == 16) {
      std::optional<uint64_t> box[4];
      for (int i = 0; i < 4; ++i) box[i] = in.Little(offset + 4 * i, 4);
      if (!box[0] || !box[1] || !box[2] || !box[3]) return std::nullopt;
      auto side = [](uint64_t low, uint64_t high) -> std::optional<uint64_t> {
        int64_t extent = int64_t{static_cast<int32_t>(high)} - static_cast<int32_t>(low) + 1;
        if (extent <= 0) return std::nullopt;
        return static_cast<uint64_t>(extent);
      };
      return Sized(side(*box[0], *box[2]), side(*box[1], *box[3]));
    }
    offset += *size;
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
    if (second >= '1' && second <= '6') return WidthThenHeight(in);
    if (second == '7') return Pam(in);
    if (second == 'F' || second == 'f') return WidthThenHeight(in);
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

std::optional<ImageSize> ReadImageFileSize(const std::string& path) {
  // Not blocking: a pipe named as a photo would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<ImageSize> size;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    FileSource source(fd);
    size = ReadImageSize(source);
  }
  ::close(fd);
  return size;
}

}  // namespace image_header
