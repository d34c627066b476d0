// Photo files of layouts no camera writes, made from small honest files (as
// OpenCV writes them) or from scratch: what a hostile program hands the face
// engines to make a header reader and the decoder disagree, or to make the
// decoder spend far more memory than the picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace face_test {

namespace photo_layouts_detail {

template <typename T>
T Load(const std::string& bytes, size_t at) {
  if (at > bytes.size() || sizeof(T) > bytes.size() - at) throw std::out_of_range("photo layout");
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

template <typename T>
void Store(std::string& bytes, size_t at, T value) {
  std::memcpy(&bytes[at], &value, sizeof value);
}

template <typename T>
void Append(std::string& bytes, T value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace photo_layouts_detail

// An uncompressed little-endian TIFF, in strips of `rows_per_strip` rows (0:
// one strip) or, with a tile width, in tiles. The pixels are a pattern.
struct TiffLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples = 3;
  uint16_t bits = 8;
  uint32_t rows_per_strip = 0;
  uint32_t tile_width = 0;
  uint32_t tile_height = 0;
};

inline std::string UncompressedTiff(const TiffLayout& layout) {
  using namespace photo_layouts_detail;
  const bool tiled = layout.tile_width != 0;
  const uint64_t pixel_bytes = uint64_t{layout.samples} * layout.bits / 8;
  const uint32_t rows = layout.rows_per_strip == 0 ? layout.height : layout.rows_per_strip;
  std::vector<uint32_t> offsets, counts;
  std::string file("II*\0\0\0\0\0", 8);
  auto add_block = [&](uint64_t bytes) {
    offsets.push_back(static_cast<uint32_t>(file.size()));
    counts.push_back(static_cast<uint32_t>(bytes));
    file.append(bytes, static_cast<char>(0x5a + offsets.size()));
  };
  if (tiled) {
    const uint32_t across = (layout.width + layout.tile_width - 1) / layout.tile_width;
    const uint32_t down = (layout.height + layout.tile_height - 1) / layout.tile_height;
    for (uint32_t i = 0; i < across * down; ++i) {
      add_block(uint64_t{layout.tile_width} * layout.tile_height * pixel_bytes);
    }
  } else {
    for (uint32_t row = 0; row < layout.height; row += rows) {
      add_block(uint64_t{layout.width} * std::min(rows, layout.height - row) * pixel_bytes);
    }
  }
  // Several values go to the end of the file and the entry points to them.
  auto values = [&](const std::vector<uint32_t>& list) {
    if (list.size() == 1) return list[0];
    const auto at = static_cast<uint32_t>(file.size());
    for (uint32_t value : list) Append(file, value);
    return at;
  };
  const uint32_t bits_at = static_cast<uint32_t>(file.size());
  for (uint16_t i = 0; i < layout.samples; ++i) Append(file, layout.bits);
  const uint32_t offsets_at = values(offsets);
  const uint32_t counts_at = values(counts);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const auto block_count = static_cast<uint32_t>(offsets.size());
  // Up to two values fit in the entry itself.
  const uint32_t bits_value =
      layout.samples > 2 ? bits_at : layout.bits * (layout.samples == 2 ? 0x10001u : 1u);
  std::vector<Entry> entries = {
      {256, 4, 1, layout.width},
      {257, 4, 1, layout.height},
      {258, 3, layout.samples, bits_value},
      {259, 3, 1, 1},                                   // no compression
      {262, 3, 1, layout.samples >= 3 ? 2u : 1u},       // RGB or grey
  };
  if (!tiled) entries.push_back({273, 4, block_count, offsets_at});
  entries.push_back({277, 3, 1, layout.samples});
  if (!tiled) {
    entries.push_back({278, 4, 1, rows});
    entries.push_back({279, 4, block_count, counts_at});
  }
  entries.push_back({284, 3, 1, 1});  // samples of a pixel together
  if (tiled) {
    entries.push_back({322, 4, 1, layout.tile_width});
    entries.push_back({323, 4, 1, layout.tile_height});
    entries.push_back({324, 4, block_count, offsets_at});
    entries.push_back({325, 4, block_count, counts_at});
  }
  if (layout.samples == 4) entries.push_back({338, 3, 1, 2});  // the fourth is alpha
  if (file.size() % 2 != 0) file.push_back('\0');
  Store(file, 4, static_cast<uint32_t>(file.size()));
  Append(file, static_cast<uint16_t>(entries.size()));
  for (const Entry& entry : entries) {
    Append(file, entry.tag);
    Append(file, entry.type);
    Append(file, entry.count);
    Append(file, entry.value);
  }
  Append(file, uint32_t{0});
  return file;
}

// The little-endian TIFF with a second entry for `tag` (one LONG value) right
// after the first: its first directory moves to the end of the file.
inline std::string TiffWithTagRepeated(std::string tiff, uint16_t tag, uint32_t value) {
  using namespace photo_layouts_detail;
  const auto directory = Load<uint32_t>(tiff, 4);
  const auto count = Load<uint16_t>(tiff, directory);
  if (tiff.size() % 2 != 0) tiff.push_back('\0');
  const auto moved = static_cast<uint32_t>(tiff.size());
  Append(tiff, static_cast<uint16_t>(count + 1));
  for (uint16_t i = 0; i < count; ++i) {
    const std::string entry = tiff.substr(directory + 2 + 12u * i, 12);
    tiff += entry;
    if (Load<uint16_t>(entry, 0) == tag) {
      Append(tiff, tag);
      Append(tiff, uint16_t{4});
      Append(tiff, uint32_t{1});
      Append(tiff, value);
    }
  }
  Append(tiff, Load<uint32_t>(tiff, directory + 2 + 12u * count));
  Store(tiff, 4, moved);
  return tiff;
}

// The JPEG with `bytes` between its start marker and its first segment.
inline std::string JpegWithBytesAfterStart(std::string jpeg, const std::string& bytes) {
  return jpeg.insert(2, bytes);
}

// The JPEG preceded, after its start marker, by FF 00 and a comment. The
// decoder skips FF 00 as stray bytes, and the two after it, and then skips
// the comment. A reader that takes 00 for a marker with a length (of 4) lands
// on the comment's length bytes, FF C0, and takes them for a frame header:
// the comment holds one declaring `width` by `height`.
inline std::string JpegWithFrameBehindStuffedZero(const std::string& jpeg, uint16_t width,
                                                  uint16_t height) {
  std::string hidden("\xff\x00\x00\x04\xff\xfe\xff\xc0", 8);
  const char frame[] = {0x00, 0x11, 0x08, static_cast<char>(height >> 8),
                        static_cast<char>(height), static_cast<char>(width >> 8),
                        static_cast<char>(width), 0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01,
                        0x03, 0x11, 0x01};
  hidden.append(frame, sizeof frame);
  hidden.resize(8 + 0xffc0 - 2, '\0');  // the comment's length counts its two length bytes
  return JpegWithBytesAfterStart(jpeg, hidden);
}

// The Radiance file (as OpenCV writes one narrower than 8 pixels, whose
// pixels are stored flat) with its empty header line replaced by a line of
// 127 bytes. The decoder reads that line in two pieces, the second of them
// empty: its header ends there as before. A reader that keeps the line whole
// reads on into the pixels, whose first bytes hold an empty line and the size
// `width` by `height`.
inline std::string RadianceWithSplitLine(std::string hdr, uint32_t width, uint32_t height) {
  const size_t blank = hdr.find("\n\n");
  const size_t pixels = hdr.find('\n', hdr.find("-Y ", blank)) + 1;
  if (blank == std::string::npos || pixels == 0) throw std::invalid_argument("not a Radiance file");
  const std::string fake =
      "\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
  if (hdr.size() < pixels + fake.size()) throw std::invalid_argument("too few pixels");
  hdr.replace(pixels, fake.size(), fake);
  hdr.replace(blank, 2, "\n" + std::string(127, 'x') + "\n");
  return hdr;
}

// An OpenEXR box2i value: x and y of the first corner, then of the last.
inline std::string ExrBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  std::string value;
  for (int32_t v : {x0, y0, x1, y1}) photo_layouts_detail::Append(value, v);
  return value;
}

// The one-part scan-line OpenEXR file with an attribute put first in its
// header; the offsets of its blocks of scan lines move with their blocks.
inline std::string ExrWithAttributeFirst(std::string exr, const std::string& name,
                                         const std::string& type, const std::string& value) {
  using namespace photo_layouts_detail;
  size_t end = 8;
  while (exr.at(end) != '\0') {
    end = exr.find('\0', end) + 1;  // name
    end = exr.find('\0', end) + 1;  // type
    end += 4 + Load<uint32_t>(exr, end);
  }
  const size_t table = end + 1;
  const auto first_block = Load<uint64_t>(exr, table);
  std::string attribute = name + '\0' + type + '\0';
  Append(attribute, static_cast<uint32_t>(value.size()));
  attribute += value;
  for (size_t entry = table; entry < first_block; entry += 8) {
    Store(exr, entry, Load<uint64_t>(exr, entry) + attribute.size());
  }
  return exr.insert(8, attribute);
}

}  // namespace face_test
