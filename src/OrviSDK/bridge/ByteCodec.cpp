/*
 * Turns integers, floats and counts into bytes and back, independent of the machine's byte order.
 * The writer appends to one growing vector. On the reading side Take is the gate that moves the
 * position, and a failed read sets a flag that blocks later ones, so callers must read fields in
 * the order they were written and check the outcome at the end.
 */
#include "ByteCodec.h"

#include <cstring>

namespace ByteCodec {
namespace {

void ByteCodecPutLittleEndian(std::vector<uint8_t>* bytes, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t ByteCodecGetLittleEndian(const uint8_t* bytes, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

// The guard lets an empty block come with a null pointer.
void ByteWriter::WriteBytes(const uint8_t* bytes, size_t count) {
  if (count > 0) bytes_.insert(bytes_.end(), bytes, bytes + count);
}

void ByteWriter::WriteU32(uint32_t value) { ByteCodecPutLittleEndian(&bytes_, value, 4); }

void ByteWriter::WriteI32(int32_t value) { WriteU32(static_cast<uint32_t>(value)); }

// Copies the bit pattern, so NaN payloads and negative zero are kept.
void ByteWriter::WriteF32(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  WriteU32(bits);
}

void ByteWriter::WriteFloats(const float* values, uint32_t count) {
  bytes_.reserve(bytes_.size() + 4u * static_cast<size_t>(count));
  for (uint32_t i = 0; i < count; ++i) WriteF32(values[i]);
}

// The top bits of the first byte tell the length: 0 for one byte, 10 for two, 11 for four. So 300
// (0x12C) becomes 81 2C, and 0x12345 becomes C0 01 45 23, with the last two bytes low byte first.
bool ByteWriter::WriteCompactSize(uint32_t count) {
  if (count > kMaxCompactSize) return false;
  if (count < 0x80) {
    bytes_.push_back(static_cast<uint8_t>(count));
  } else if (count < 0x4000) {
    bytes_.push_back(static_cast<uint8_t>((count >> 8) | 0x80));
    bytes_.push_back(static_cast<uint8_t>(count & 0xFF));
  } else {
    bytes_.push_back(static_cast<uint8_t>((count >> 24) | 0xC0));
    bytes_.push_back(static_cast<uint8_t>((count >> 16) & 0xFF));
    ByteCodecPutLittleEndian(&bytes_, count & 0xFFFF, 2);
  }
  return true;
}

// A null buffer counts as empty, so the first read fails instead of touching it.
ByteReader::ByteReader(const uint8_t* bytes, size_t length)
    : bytes_(bytes), length_(bytes != nullptr ? length : 0) {}

// The position never passes the length, so the subtraction can't wrap, whereas adding count to the
// position could.
bool ByteReader::Take(size_t count, const uint8_t** out) {
  if (!ok_ || length_ - position_ < count) {
    ok_ = false;
    return false;
  }
  *out = bytes_ + position_;
  position_ += count;
  return true;
}

uint32_t ByteReader::ReadU32() {
  const uint8_t* field = nullptr;
  return Take(4, &field) ? ByteCodecGetLittleEndian(field, 4) : 0;
}

int32_t ByteReader::ReadI32() { return static_cast<int32_t>(ReadU32()); }

float ByteReader::ReadF32() {
  const uint32_t bits = ReadU32();
  float value = 0;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

uint32_t ByteReader::ReadCompactSize() {
  const uint8_t* first = nullptr;
  if (!Take(1, &first)) return 0;
  const uint32_t b0 = *first;
  if ((b0 & 0x80) == 0) return b0;
  const uint8_t* second = nullptr;
  if (!Take(1, &second)) return 0;
  // Undoes the two-byte form: 81 2C gives (1 << 8) | 0x2C = 300.
  if ((b0 & 0x40) == 0) return ((b0 & 0x7F) << 8) | *second;
  const uint8_t* low = nullptr;
  if (!Take(2, &low)) return 0;
  return ((((b0 & 0x3F) << 8) | *second) << 16) | ByteCodecGetLittleEndian(low, 2);
}

bool ByteReader::ReadFloats(float* out, uint32_t count) {
  const uint8_t* field = nullptr;
  // Checks the whole block before the first copy, so a short input leaves the output as it was.
  if (length_ - position_ < 4u * static_cast<size_t>(count) || !ok_) {
    ok_ = false;
    return false;
  }
  Take(4u * static_cast<size_t>(count), &field);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bits = ByteCodecGetLittleEndian(field + 4u * i, 4);
    std::memcpy(out + i, &bits, sizeof(float));
  }
  return true;
}

bool ByteReader::ReadBytes(std::vector<uint8_t>* out, size_t count) {
  const uint8_t* field = nullptr;
  if (!ok_ || length_ - position_ < count) {
    ok_ = false;
    return false;
  }
  Take(count, &field);
  out->assign(field, field + count);
  return true;
}

}  // namespace ByteCodec
