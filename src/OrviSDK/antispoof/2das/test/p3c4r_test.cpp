// The RGB32 rectangle tools on small buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "2das/CMVDetector.h"
#include "2das/P3C4R.h"

namespace {

// A BGRA image of width x height with `pad` spare bytes after every row.
struct Rgb32Image {
  // The pitch is in bytes, not pixels: 16 pixels with 24 spare bytes make 16 * 4 + 24 = 88.
  int width, height, pitch;
  std::vector<uint8_t> bytes;

  // Members are initialised in the order of their declaration, so the pitch is ready when the
  // buffer is sized from it. The fill value also goes into alpha and the padding.
  Rgb32Image(int w, int h, int pad = 0, uint8_t fill = 0)
      : width(w), height(h), pitch(w * 4 + pad), bytes(static_cast<size_t>(pitch) * h, fill) {}
  uint8_t* data() { return bytes.data(); }
  uint8_t* at(int x, int y) { return data() + y * pitch + x * 4; }
  // Copies the four bytes out, as a cast of the byte pointer to uint32_t would break the aliasing
  // rules.
  uint32_t pixel(int x, int y) {
    uint32_t value;
    std::memcpy(&value, at(x, y), 4);
    return value;
  }
  // The same seed gives the same bytes on every run. Alpha gets noise as well, but the row padding
  // keeps its fill.
  void Noise(unsigned seed) {
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width * 4; ++x) at(0, y)[x] = static_cast<uint8_t>(random());
    }
  }
  // Counts exact matches of all four bytes, and looks at the pixels only, not at the padding.
  int Painted(uint32_t colour) {
    int count = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) count += pixel(x, y) == colour;
    }
    return count;
  }
};

// Differs from the zero fill of a new image, so painted and untouched pixels can be told apart.
constexpr uint32_t kInk = 0xff00ff00u;

TEST(P3C4RTest, PixelAverageEnds) {
  const uint32_t a = 0x10203040u, b = 0xf0e0d0c0u;
  EXPECT_EQ(pixelAverage(a, b, 0.0f), a);
  EXPECT_EQ(pixelAverage(a, b, 1.0f), b);
  EXPECT_EQ(pixelAverage(0x00000000u, 0x0000000au, 0.55f), 0x00000005u);  // 5.5 truncated
}

// The plain distance is sqrt(3 * 255 * 255) = 441.67; divided by 1.731 it becomes about 255.2,
// close to the range of one channel.
TEST(P3C4RTest, RgbDistanceBlackToWhite) {
  const uint8_t black[4] = {0, 0, 0, 0}, white[4] = {255, 255, 255, 0};
  EXPECT_NEAR(rgbDistance(black, white), 441.673f / 1.731f, 0.01f);
  EXPECT_NEAR(rgbDistance(black, white), 255.2f, 0.1f);
  EXPECT_EQ(rgbDistance(white, white), 0.0f);
}

// A block is measured only if it is not empty and lies wholly inside: 4 + 4 = 8 fits a width of 8,
// 5 + 4 = 9 does not. A refusal gives -1, which no real difference can be, so the sign alone tells
// the two apart.
TEST(P3C4RTest, RectDiff3InsideRuleAtEveryEdge) {
  Rgb32Image a(8, 6), b(8, 6);
  a.Noise(1);
  b.Noise(2);
  const struct {
    int x, y, w, h;
    bool measured;
  } cases[] = {
      {4, 2, 4, 4, true},    // ends exactly at the right and bottom edges
      {5, 2, 4, 4, false},   // one pixel past the right edge
      {4, 3, 4, 4, false},   // one pixel past the bottom
      {0, 0, 8, 6, true},    // the whole image
      {-1, 0, 4, 4, false},  // left of the image
      {0, -1, 4, 4, false},  // above it
      {0, 0, 0, 4, false},   // empty
  };
  for (const auto& c : cases) {
    const float diff =
        P3C4R_RectDiff3(8, 6, a.pitch, c.w, c.h, a.data(), c.x, c.y, b.data(), c.x, c.y);
    EXPECT_EQ(diff >= 0.0f, c.measured) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  EXPECT_EQ(P3C4R_RectDiff3(8, 6, a.pitch, 4, 4, a.data(), 0, 0, nullptr, 0, 0), -1.0f);
  // One block inside, the other not.
  EXPECT_EQ(P3C4R_RectDiff3(8, 6, a.pitch, 4, 4, a.data(), 0, 0, b.data(), 5, 0), -1.0f);
}

// Blue differs by 30, green and red by 0, so the mean over three channels is 30 / 3 = 10. If alpha
// counted, its difference of 190 would push the result far above that.
TEST(P3C4RTest, RectDiff3IsTheMeanAbsoluteColourDifference) {
  Rgb32Image a(4, 4, 0, 10), b(4, 4, 0, 10);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      b.at(x, y)[0] = 40;   // +30 blue
      b.at(x, y)[3] = 200;  // alpha is not compared
    }
  }
  EXPECT_FLOAT_EQ(P3C4R_RectDiff3(4, 4, 16, 4, 4, a.data(), 0, 0, b.data(), 0, 0), 10.0f);
  EXPECT_FLOAT_EQ(P3C4R_RectDiff2(a.data(), b.data(), 4, 4, 16, 0, 0, 4, 4), 10.0f);
  EXPECT_FLOAT_EQ(P3C4R_RectDiff(a.data(), b.data(), 16), 10.0f);
  // These two report a refusal as 0, unlike P3C4R_RectDiff3 with its -1.
  EXPECT_EQ(P3C4R_RectDiff2(a.data(), b.data(), 4, 4, 16, 1, 0, 4, 4), 0.0f);
  EXPECT_EQ(P3C4R_RectDiff(a.data(), nullptr, 16), 0.0f);
  EXPECT_EQ(P3C4R_RectDiff(a.data(), b.data(), 0), 0.0f);
}

TEST(P3C4RTest, RectDiffVarIgnoresAConstantGreenOffset) {
  Rgb32Image a(32, 32), b(32, 32);
  a.Noise(3);
  b.bytes = a.bytes;
  for (int y = 0; y < 32; ++y) {
    // Halved, green is at most 127, so the 40 added to the other image reaches 167 at most.
    // Without this some bytes would wrap past 255 and the offset would no longer be constant.
    for (int x = 0; x < 32; ++x) a.at(x, y)[1] = static_cast<uint8_t>(a.at(x, y)[1] / 2);
  }
  b.bytes = a.bytes;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) b.at(x, y)[1] = static_cast<uint8_t>(b.at(x, y)[1] + 40);
  }
  EXPECT_FLOAT_EQ(P3C4R_RectDiffVar(32, 32, a.data(), a.pitch, b.data(), b.pitch), 0.0f);
  Rgb32Image c(32, 32);
  c.Noise(4);
  // The counterpart to the zero above: unrelated noise has to score clearly higher.
  EXPECT_GT(P3C4R_RectDiffVar(32, 32, a.data(), a.pitch, c.data(), c.pitch), 18.0f);
  EXPECT_EQ(P3C4R_RectDiffVar(32, 32, nullptr, 128, c.data(), 128), 0.0f);
}

// The same pixels with and without 24 spare bytes per row must measure alike. The padding is zero
// and the pixels are noise, so code that took width * 4 for the pitch would read other bytes and
// give another result.
TEST(P3C4RTest, PaddedPitchMeasuresLikePacked) {
  Rgb32Image packed(16, 8), padded(16, 8, 24), other(16, 8), otherPadded(16, 8, 24);
  packed.Noise(5);
  other.Noise(6);
  for (int y = 0; y < 8; ++y) {
    // 64 is one row of 16 pixels; rows are copied singly because the two pitches differ.
    std::memcpy(padded.at(0, y), packed.at(0, y), 64);
    std::memcpy(otherPadded.at(0, y), other.at(0, y), 64);
  }
  EXPECT_FLOAT_EQ(
      P3C4R_RectDiff3(16, 8, padded.pitch, 8, 4, padded.data(), 3, 2, otherPadded.data(), 5, 4),
      P3C4R_RectDiff3(16, 8, packed.pitch, 8, 4, packed.data(), 3, 2, other.data(), 5, 4));
  EXPECT_FLOAT_EQ(
      P3C4R_RectDiffVar(8, 8, padded.data(), padded.pitch, otherPadded.data(), otherPadded.pitch),
      P3C4R_RectDiffVar(8, 8, packed.data(), packed.pitch, other.data(), other.pitch));
  EXPECT_EQ(P3C4R_IsRectSignificat(padded.data(), 16, 8, padded.pitch, 0, 0, 16, 8, 100, false),
            P3C4R_IsRectSignificat(packed.data(), 16, 8, packed.pitch, 0, 0, 16, 8, 100, false));
  std::vector<uint8_t> fromPadded(6 * 3 * 4), fromPacked(6 * 3 * 4);
  // The rectangle ends exactly in the bottom right corner, 10 + 6 = 16 and 5 + 3 = 8. The target
  // is packed, 6 * 3 * 4 = 72 bytes, whatever the pitch of the source.
  ASSERT_TRUE(P3C4R_CopyRect(padded.data(), 16, 8, padded.pitch, 10, 5, 6, 3, fromPadded.data()));
  ASSERT_TRUE(P3C4R_CopyRect(packed.data(), 16, 8, packed.pitch, 10, 5, 6, 3, fromPacked.data()));
  EXPECT_EQ(fromPadded, fromPacked);
  // 11 + 6 = 17 passes the right edge, so the copy is refused.
  EXPECT_FALSE(P3C4R_CopyRect(packed.data(), 16, 8, packed.pitch, 11, 5, 6, 3, fromPacked.data()));
}

// The average is over pixels, each counted as the sum of its colours: 30 + 0 + 60 = 90, not 30.
// Rectangles that are empty or reach outside give -1, as does a null image.
TEST(P3C4RTest, RectAverageAndItsInsideRule) {
  Rgb32Image image(4, 4, 0, 0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) image.at(x, y)[0] = 30, image.at(x, y)[2] = 60;
  }
  EXPECT_FLOAT_EQ(P3C4R_GetRectAvg(image.data(), 4, 4, 0, 0, 4, 4), 90.0f);
  EXPECT_EQ(P3C4R_GetRectAvg(image.data(), 4, 4, 1, 0, 4, 4), -1.0f);
  EXPECT_EQ(P3C4R_GetRectAvg(image.data(), 4, 4, 0, 0, 0, 4), -1.0f);
  EXPECT_EQ(P3C4R_GetRectAvg(nullptr, 4, 4, 0, 0, 1, 1), -1.0f);
}

// Every byte of the flat image is 5, so it has no variation at all, while the noisy one has
// plenty.
TEST(P3C4RTest, SmoothBlackAndSignificant) {
  Rgb32Image flat(8, 8, 0, 5), noisy(8, 8);
  noisy.Noise(7);
  EXPECT_TRUE(P3C4R_IsRectSmooth(flat.data(), 8, 8, flat.pitch, 0, 0, 8, 8, 1.0f));
  EXPECT_TRUE(P3C4R_IsRectBlack(flat.data(), 8, 8, flat.pitch, 0, 0, 8, 8, 10.0f));
  // The limit itself is not black: 5 passes under a limit of 10 but not under a limit of 5.
  EXPECT_FALSE(P3C4R_IsRectBlack(flat.data(), 8, 8, flat.pitch, 0, 0, 8, 8, 5.0f));
  EXPECT_FALSE(P3C4R_IsRectSmooth(noisy.data(), 8, 8, noisy.pitch, 0, 0, 8, 8, 10.0f));
  // 1 + 8 = 9 leaves the image, and a rectangle outside is not smooth, however flat its pixels
  // are.
  EXPECT_FALSE(P3C4R_IsRectSmooth(flat.data(), 8, 8, flat.pitch, 1, 0, 8, 8, 1.0f));

  // With clear set, a flat rectangle stays and a textured one is blanked.
  const std::vector<uint8_t> flatBefore = flat.bytes;
  EXPECT_FALSE(P3C4R_IsRectSignificat(flat.data(), 8, 8, flat.pitch, 0, 0, 8, 8, 100, true));
  EXPECT_EQ(flat.bytes, flatBefore);
  // This call changes the image: the 4 x 4 rectangle at (2, 2) is set to zero, alpha included.
  EXPECT_TRUE(P3C4R_IsRectSignificat(noisy.data(), 8, 8, noisy.pitch, 2, 2, 4, 4, 100, true));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
      if (inside) {
        EXPECT_EQ(noisy.pixel(x, y), 0u) << x << "," << y;
      }
    }
  }
  // Nine columns do not fit into eight; the answer is false even with clear set.
  EXPECT_FALSE(P3C4R_IsRectSignificat(noisy.data(), 8, 8, noisy.pitch, 0, 0, 9, 8, 100, true));
}

// An outline of a 10 x 10 box has 4 * 10 - 4 = 36 pixels, as the corners are shared, and a filled
// box has 100. Style 2 adds 16 inner pixels, as many as two diagonals of 8 add between the
// corners.
TEST(P3C4RTest, RectStyles) {
  const struct {
    int style;
    int painted;  // of a 10 x 10 box
  } cases[] = {{0, 36}, {1, 100}, {2, 36 + 16}, {3, 36 + 2 * 8 + 2 * 8 - 4 + 8}};
  for (const auto& c : cases) {
    Rgb32Image image(12, 12);
    P3C4R_PaintRect(image.data(), 12, 12, image.pitch, 1, 1, 10, 10, kInk, c.style);
    // Style 3 is counted by itself after the loop.
    if (c.style != 3) {
      EXPECT_EQ(image.Painted(kInk), c.painted) << "style " << c.style;
    }
    // The box starts at (1, 1), so its corner must be painted and the pixel diagonally before it
    // must not.
    EXPECT_EQ(image.pixel(1, 1), kInk);
    EXPECT_EQ(image.pixel(0, 0), 0u);
  }
  // Style 3: rows 0, 8 and 9 full, columns 0, 8 and 9 on the other rows.
  Rgb32Image grid(12, 12);
  P3C4R_PaintRect(grid.data(), 12, 12, grid.pitch, 1, 1, 10, 10, kInk, 3);
  // Three full rows of 10 and three pixels in each of the other seven: 30 + 21 = 51.
  EXPECT_EQ(grid.Painted(kInk), 3 * 10 + 7 * 3);
  // A box that does not fit draws nothing.
  Rgb32Image none(12, 12);
  // 3 + 10 = 13 exceeds 12. Boxes are refused whole, whereas lines are clipped.
  P3C4R_PaintRect(none.data(), 12, 12, none.pitch, 3, 3, 10, 10, kInk, 1);
  EXPECT_EQ(none.Painted(kInk), 0);
}

// Both end points belong to the line, so one running from 0 to 9 on its longer axis paints 10
// pixels. Ends outside are allowed: from (-5, -5) to (14, 14) only the part from 0 to 9 shows.
TEST(P3C4RTest, LinesAreClippedToTheImage) {
  const struct {
    int x0, y0, x1, y1;
    int painted;
  } cases[] = {
      {3, -5, 3, 20, 10},    // vertical across both borders
      {-4, 2, 30, 2, 10},    // horizontal across both borders
      {12, 0, 12, 9, 0},     // vertical right of the image
      {0, -1, 9, -1, 0},     // horizontal above it
      {-5, -5, 14, 14, 10},  // diagonal through it
      {0, 0, 9, 4, 10},      // stepped along x
      {0, 0, 3, 9, 10},      // stepped along y
  };
  for (const auto& c : cases) {
    // Eight spare bytes per row give a pitch of 48, so bytes 40 to 47 of each row are padding.
    Rgb32Image image(10, 10, 8);
    P3C4R_PaintLine(image.data(), 10, 10, image.pitch, c.x0, c.y0, c.x1, c.y1, kInk, 0);
    EXPECT_EQ(image.Painted(kInk), c.painted) << c.x0 << "," << c.y0 << "-" << c.x1 << "," << c.y1;
    // Nothing lands in the row padding.
    for (int y = 0; y < 10; ++y) {
      for (int i = 40; i < image.pitch; ++i) EXPECT_EQ(image.at(0, y)[i], 0);
    }
  }
}

// In a 16 x 24 cell the figure keeps a margin of 4 on each side and fills 8 x 16 pixels. A zero is
// therefore the plain outline of that box, and a one is its right side, at column 4 + 8 - 1 = 11.
TEST(P3C4RTest, DigitsZeroToNine) {
  std::vector<std::vector<uint8_t>> patterns;
  for (int digit = 0; digit < 10; ++digit) {
    Rgb32Image image(16, 24);
    P3C4R_PaintDigit(image.data(), 16, 24, image.pitch, 0, 0, 16, 24, digit, kInk, 0);
    EXPECT_GT(image.Painted(kInk), 0) << digit;
    patterns.push_back(image.bytes);
    if (digit == 1) {
      // The right side only.
      for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 16; ++x) {
          if (image.pixel(x, y) == kInk) {
            EXPECT_EQ(x, 11) << y;
          }
        }
      }
    }
    if (digit == 0) {
      Rgb32Image box(16, 24);
      P3C4R_PaintRect(box.data(), 16, 24, box.pitch, 4, 4, 8, 16, kInk, 0);
      EXPECT_EQ(image.bytes, box.bytes);
    }
  }
  for (int a = 0; a < 10; ++a) {
    // Each pair is compared once; two digits that look alike would make a painted number
    // ambiguous.
    for (int b = a + 1; b < 10; ++b) EXPECT_NE(patterns[a], patterns[b]) << a << " " << b;
  }
  // Digits are taken mod 10.
  Rgb32Image seventeen(16, 24), seven(16, 24);
  P3C4R_PaintDigit(seventeen.data(), 16, 24, seventeen.pitch, 0, 0, 16, 24, 17, kInk, 0);
  P3C4R_PaintDigit(seven.data(), 16, 24, seven.pitch, 0, 0, 16, 24, 7, kInk, 0);
  EXPECT_EQ(seventeen.bytes, seven.bytes);
}

// Four places with the value 7 read 0007. Each cell starts 16 pixels after the last, so the four
// fill the width of 64 exactly.
TEST(P3C4RTest, DigitsWithLeadingZeros) {
  Rgb32Image number(64, 24), expected(64, 24);
  P3C4R_PaintDigits(number.data(), 64, 24, number.pitch, 0, 0, 16, 24, 4, 7, kInk, 0);
  const int digits[4] = {0, 0, 0, 7};
  for (int i = 0; i < 4; ++i) {
    P3C4R_PaintDigit(expected.data(), 64, 24, expected.pitch, 16 * i, 0, 16, 24, digits[i], kInk,
                     0);
  }
  EXPECT_EQ(number.bytes, expected.bytes);
}

// Five cells of 16 pixels hold minus, 1, point, 5 and 0: sign and point take a cell each, and the
// fraction fills what is left, with a trailing zero.
TEST(P3C4RTest, FloatWithSignPointAndFraction) {
  Rgb32Image number(80, 24), expected(80, 24);
  P3C4R_PaintFloat(number.data(), 80, 24, number.pitch, 0, 0, 16, 24, -1.5f, 5, kInk, 0);
  // Halfway between the top row of a digit, 4, and its bottom row, 24 - 5 = 19. 23 / 2 is cut to
  // 11.
  const int middle = (4 + 24 - 5) / 2;
  P3C4R_PaintLine(expected.data(), 80, 24, expected.pitch, 4, middle, 11, middle, kInk, 0);
  P3C4R_PaintDigit(expected.data(), 80, 24, expected.pitch, 16, 0, 16, 24, 1, kInk, 0);
  // The point is a filled 4 x 4 square centred in the third cell, which starts at 32. It covers
  // rows 16 to 19 and so stands on the same bottom row as the digits.
  P3C4R_PaintRect(expected.data(), 80, 24, expected.pitch, 32 + 8 - 2, 24 - 5 - 3, 4, 4, kInk, 1);
  P3C4R_PaintDigit(expected.data(), 80, 24, expected.pitch, 48, 0, 16, 24, 5, kInk, 0);
  P3C4R_PaintDigit(expected.data(), 80, 24, expected.pitch, 64, 0, 16, 24, 0, kInk, 0);
  EXPECT_EQ(number.bytes, expected.bytes);
}

// The result is the index where the upper group starts: 1, 1, 2 against 9, 9, 10 gives 3. Equal
// values, a single value or a null array have no split and give -1, while two different values are
// enough for one, at index 1.
TEST(P3C4RTest, KMeanSplit) {
  const int rising[] = {1, 1, 2, 9, 9, 10};
  const int equal[] = {4, 4, 4};
  const int tie[] = {0, 10};
  EXPECT_EQ(CMVDetector::get_k_mean_pos(rising, 6), 3);
  EXPECT_EQ(CMVDetector::get_k_mean_pos(equal, 3), -1);
  EXPECT_EQ(CMVDetector::get_k_mean_pos(rising, 1), -1);
  EXPECT_EQ(CMVDetector::get_k_mean_pos(nullptr, 4), -1);
  EXPECT_EQ(CMVDetector::get_k_mean_pos(tie, 2), 1);
}

}  // namespace
