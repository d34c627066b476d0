// The byte form of serialised records handed to callers and kept in files: little-endian
// fields and a compact element count of 1, 2 or 4 bytes. Readers take outside bytes, so every
// read is bounded and a record is accepted only when it ends exactly at the last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ByteCodec {

// The largest count the four-byte compact form can carry.
constexpr uint32_t kMaxCompactSize = 0x3FFFFFFF;

class ByteWriter {
 public:
  void WriteU32(uint32_t value);
  void WriteI32(int32_t value);
  void WriteF32(float value);
  void WriteFloats(const float* values, uint32_t count);
  void WriteBytes(const uint8_t* bytes, size_t count);
  // False, with nothing written, for a count above kMaxCompactSize.
  bool WriteCompactSize(uint32_t count);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Every read past the end yields 0 and marks the input short; later reads keep failing, so a
// record can be read field by field and judged once with Ok() and AtEnd().
class ByteReader {
 public:
  ByteReader(const uint8_t* bytes, size_t length);

  uint32_t ReadU32();
  int32_t ReadI32();
  float ReadF32();
  uint32_t ReadCompactSize();
  // Reads `count` floats into `out`; when fewer bytes remain nothing is copied and the input
  // is marked short.
  bool ReadFloats(float* out, uint32_t count);
  // Copies `count` bytes into `out`; when fewer remain nothing is copied and the input is marked
  // short.
  bool ReadBytes(std::vector<uint8_t>* out, size_t count);
  // Marks the input as rejected (a field the caller finds out of range).
  void Reject() { ok_ = false; }

  bool Ok() const { return ok_; }
  bool AtEnd() const { return position_ == length_; }
  // Accepted only when nothing failed and no byte is left over.
  bool Finished() const { return ok_ && AtEnd(); }

 private:
  bool Take(size_t count, const uint8_t** out);

  const uint8_t* bytes_;
  size_t length_;
  size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace ByteCodec
