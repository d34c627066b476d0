/*
 * Encodes bytes by subtracting a chosen offset modulo 256, writing that offset first, and escaping
 * results that equal 0, 1 or the quote. Decoding reads the offset back, undoes the escapes and
 * adds it again.
 */
#include "sqlite/SQLiteBinaryCodec.h"

namespace {

constexpr unsigned char kCodecEscape = 1;
constexpr unsigned char kCodecQuote = 39;

// The offset that leaves the fewest input bytes mapping onto 0, 1 or the quote, which are the
// values that must be escaped.
unsigned char ChooseCodecOffset(const unsigned char* in, int n) {
  int counts[256] = {0};
  for (int i = 0; i < n; ++i) ++counts[in[i]];
  int best = n;
  unsigned char offset = 0;
  for (int i = 1; i < 256; ++i) {
    // An offset of 39 would itself be written as a quote. Offset 0 is left out as well, since it
    // would end the text at once.
    if (i == kCodecQuote) continue;
    // These are the input values that land on 0, 1 and 39; the mask wraps them, so for i = 250 the
    // last is 289 - 256 = 33.
    const int sum = counts[i] + counts[(i + 1) & 0xff] + counts[(i + kCodecQuote) & 0xff];
    if (sum < best) {
      best = sum;
      offset = static_cast<unsigned char>(i);
      if (best == 0) break;
    }
  }
  return offset;
}

}  // namespace

int sqlite3_encode_binary(const unsigned char* in, int n, unsigned char* out) {
  if (n <= 0) {
    out[0] = 'x';
    out[1] = 0;
    return 1;
  }
  const unsigned char offset = ChooseCodecOffset(in, n);
  int j = 0;
  out[j++] = offset;
  for (int i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(in[i] - offset);
    if (x == 0) {
      out[j++] = kCodecEscape;
      out[j++] = 1;
    } else if (x == 1) {
      out[j++] = kCodecEscape;
      out[j++] = 2;
    } else if (x == kCodecQuote) {
      out[j++] = kCodecEscape;
      out[j++] = 3;
    } else {
      out[j++] = x;
    }
  }
  out[j] = 0;
  return j;
}

int sqlite3_decode_binary(const unsigned char* in, unsigned char* out) {
  // Every encoding has its offset byte; an empty text is none.
  if (in[0] == 0) return -1;
  const unsigned char offset = in[0];
  int i = 1;
  int j = 0;
  while (in[i] != 0) {
    unsigned char x = in[i++];
    if (x == kCodecEscape) {
      const unsigned char code = in[i++];
      if (code == 1) {
        x = 0;
      } else if (code == 2) {
        x = 1;
      } else if (code == 3) {
        x = kCodecQuote;
      } else {
        // A text that ends right after an escape has code 0 and stops here too, before anything
        // past the terminator is read.
        return -1;
      }
    }
    // The offset byte puts reading ahead of writing from the start, which is what makes decoding
    // in place work.
    out[j++] = static_cast<unsigned char>(x + offset);
  }
  return j;
}
