// Where the fake camera module paints its faces, so that a test or benchmark can tell which face
// the engine found: face i of n sits in cell i (row by row) of a grid of ceil(sqrt(n)) columns,
// a light ellipse centred in the cell with two dark eyes, on a dark background.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace fake_camera {

// The ellipse's bounding box in frame pixels.
struct FaceBox {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

constexpr uint8_t kBackground = 30;
constexpr uint8_t kSkin = 225;
constexpr uint8_t kSkinShade = 165;
constexpr uint8_t kEye = 20;

inline std::vector<FaceBox> FaceBoxes(uint32_t width, uint32_t height, uint32_t faces) {
  std::vector<FaceBox> boxes;
  if (faces == 0) return boxes;
  const uint32_t columns = static_cast<uint32_t>(std::ceil(std::sqrt(static_cast<double>(faces))));
  const uint32_t rows = (faces + columns - 1) / columns;
  const int32_t cellW = static_cast<int32_t>(width / columns);
  const int32_t cellH = static_cast<int32_t>(height / rows);
  // An upright face: three units high for every two wide, within two thirds of the cell.
  const int32_t halfH = std::min(cellH / 3, cellW / 2);
  const int32_t halfW = halfH * 2 / 3;
  for (uint32_t i = 0; i < faces; ++i) {
    const int32_t cx = static_cast<int32_t>(i % columns) * cellW + cellW / 2;
    const int32_t cy = static_cast<int32_t>(i / columns) * cellH + cellH / 2;
    boxes.push_back({cx - halfW, cy - halfH, cx + halfW, cy + halfH});
  }
  return boxes;
}

// Paints the faces into a packed 3-byte-per-pixel picture of width x height. Textured faces carry
// a fine checker on the skin, so that a blur measure finds them sharp; plain faces are flat
// inside their outline.
inline void PaintFaces(uint32_t width, uint32_t height, uint32_t faces, uint8_t* pixels,
                       bool textured = false) {
  std::fill(pixels, pixels + static_cast<size_t>(width) * height * 3, kBackground);
  const auto fill = [&](double cx, double cy, double rx, double ry, uint8_t value) {
    const int32_t y0 = std::max(0, static_cast<int32_t>(cy - ry));
    const int32_t y1 = std::min(static_cast<int32_t>(height) - 1, static_cast<int32_t>(cy + ry));
    for (int32_t y = y0; y <= y1; ++y) {
      const double dy = (y - cy) / ry;
      const double reach = rx * std::sqrt(std::max(0.0, 1.0 - dy * dy));
      const int32_t x0 = std::max(0, static_cast<int32_t>(cx - reach));
      const int32_t x1 =
          std::min(static_cast<int32_t>(width) - 1, static_cast<int32_t>(cx + reach));
      if (x1 < x0) continue;
      uint8_t* row = pixels + (static_cast<size_t>(y) * width + x0) * 3;
      std::fill(row, row + static_cast<size_t>(x1 - x0 + 1) * 3, value);
    }
  };
  for (const FaceBox& box : FaceBoxes(width, height, faces)) {
    const double cx = (box.left + box.right) / 2.0;
    const double cy = (box.top + box.bottom) / 2.0;
    const double rx = (box.right - box.left) / 2.0;
    const double ry = (box.bottom - box.top) / 2.0;
    fill(cx, cy, rx, ry, kSkin);
    if (textured) {
      for (int32_t y = std::max(0, box.top); y < std::min<int32_t>(height, box.bottom); ++y) {
        for (int32_t x = std::max(0, box.left); x < std::min<int32_t>(width, box.right); ++x) {
          uint8_t* pixel = pixels + (static_cast<size_t>(y) * width + x) * 3;
          if (pixel[0] == kSkin && ((x + y) & 1) != 0) std::fill(pixel, pixel + 3, kSkinShade);
        }
      }
    }
    for (const double side : {-1.0, 1.0}) {
      fill(cx + side * rx * 0.4, cy - ry * 0.25, rx * 0.15, ry * 0.08, kEye);
    }
  }
}

}  // namespace fake_camera
