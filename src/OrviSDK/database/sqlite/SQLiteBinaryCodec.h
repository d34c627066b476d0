// The binary-to-text encoding of stored BLOB values: n bytes become a zero-free byte string, so
// that a value survives every road that treats it as zero-terminated text. The encoded form is
// part of the face database's file format.
#pragma once

// Encodes `n` bytes of `in` into `out`, zero-terminated, and returns the encoded length (without
// the terminating zero). `out` must hold n * 257 / 254 + 3 bytes; `in` and `out` must not
// overlap. 0 bytes encode as "x".
int sqlite3_encode_binary(const unsigned char* in, int n, unsigned char* out);

// Decodes the zero-terminated encoded text `in` into `out` and returns the number of bytes, or -1
// when the text is not a valid encoding. `out` may be `in` itself (decoding in place), otherwise
// it must hold as many bytes as the text has.
int sqlite3_decode_binary(const unsigned char* in, unsigned char* out);

// The buffer size that sqlite3_encode_binary needs for n bytes, terminating zero included.
inline long long sqlite3_encoded_capacity(int n) {
  return static_cast<long long>(n) * 257 / 254 + 3;
}
