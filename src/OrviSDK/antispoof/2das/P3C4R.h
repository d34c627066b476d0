// Measures, comparisons, copies and painting on rectangles of 32-bit pixel images (four bytes per
// pixel: blue, green, red, alpha). A rectangle is inside an image when x >= 0, y >= 0,
// x + w <= width and y + h <= height. Functions with a pitch argument address rows by it; the
// others, and P3C4R_PaintRect and P3C4R_GetRectAvg, address rows as 4 * width bytes.
#pragma once

#include <cstdint>

// Every byte of the two pixels mixed as (1 - t) * a + t * b, truncated.
uint32_t pixelAverage(uint32_t a, uint32_t b, float t);
// The colour distance over blue, green and red, scaled so that black to white is about 255.
float rgbDistance(const uint8_t* a, const uint8_t* b);

// Mean absolute difference over blue, green and red of the w x h block of A at (xa, ya) and that
// of B at (xb, yb), both images width x height with one pitch; -1 for a null image or a block
// that is empty or not inside.
float P3C4R_RectDiff3(int width, int height, int pitch, int w, int h, const uint8_t* a, int xa,
                      int ya, const uint8_t* b, int xb, int yb);
// Standard deviation of the green difference A - B over a w x h block; 0 for a null image.
float P3C4R_RectDiffVar(int w, int h, const uint8_t* a, int pitchA, const uint8_t* b, int pitchB);
// Mean absolute difference over blue, green and red of one rectangle in two images; 0 for a
// null image or a rectangle that is empty or not inside.
float P3C4R_RectDiff2(const uint8_t* a, const uint8_t* b, int width, int height, int pitch, int x,
                      int y, int w, int h);
// Mean absolute difference over blue, green and red of two packed runs of `count` pixels.
float P3C4R_RectDiff(const uint8_t* a, const uint8_t* b, int count);
// Mean per-pixel sum of blue, green and red (0 to 765); -1 for a null image or a rectangle that
// is empty or not inside.
float P3C4R_GetRectAvg(const uint8_t* image, int width, int height, int x, int y, int w, int h);

// Each of blue, green and red deviates from its mean by less than `threshold` on average.
bool P3C4R_IsRectSmooth(const uint8_t* image, int width, int height, int pitch, int x, int y, int w,
                        int h, float threshold);
// Smooth, and every channel mean is below `threshold` as well.
bool P3C4R_IsRectBlack(const uint8_t* image, int width, int height, int pitch, int x, int y, int w,
                       int h, float threshold);
// The variance of at least one of blue, green and red reaches `threshold`; with `clear` such a
// rectangle is then filled with 0.
bool P3C4R_IsRectSignificat(uint8_t* image, int width, int height, int pitch, int x, int y, int w,
                            int h, float threshold, bool clear);
// Copies the rectangle into `out` as w * h packed pixels; false (nothing copied) when it is empty
// or not inside.
bool P3C4R_CopyRect(const uint8_t* image, int width, int height, int pitch, int x, int y, int w,
                    int h, uint8_t* out);
// Copies h rows of w pixels between two pitches.
void P3C4R_RectCopy(int w, int h, const uint8_t* source, int sourcePitch, uint8_t* target,
                    int targetPitch);

// Style 0 outline, 1 filled, 2 outline with both diagonals, 3 grid of eight-pixel cells. Draws
// nothing unless the whole box is inside.
void P3C4R_PaintRect(uint8_t* image, int width, int height, int pitch, int x, int y, int w, int h,
                     uint32_t colour, int style);
// Every drawn pixel lies inside the image.
void P3C4R_PaintLine(uint8_t* image, int width, int height, int pitch, int x0, int y0, int x1,
                     int y1, uint32_t colour, int unused);
// `digit` mod 10 as seven-segment strokes in the w x h cell at (x, y).
void P3C4R_PaintDigit(uint8_t* image, int width, int height, int pitch, int x, int y, int w, int h,
                      int digit, uint32_t colour, int style);
// The last `count` decimal digits of `value`, leading zeros included, in cells w apart.
void P3C4R_PaintDigits(uint8_t* image, int width, int height, int pitch, int x, int y, int w, int h,
                       int count, int value, uint32_t colour, int style);
// `count` characters of `value`: a minus stroke when negative, the integer digits, a point, then
// fraction digits.
void P3C4R_PaintFloat(uint8_t* image, int width, int height, int pitch, int x, int y, int w, int h,
                      float value, int count, uint32_t colour, int style);
