/*
 * Converts numbers and byte strings to and from their wire form, the reader undoing what the
 * writer does. Signed numbers, floats and string lengths are all turned into a uint64_t first, so
 * Uint and PeekUint hold the only variable-length code. The reader moves one position over a view
 * it does not own, and only after the bytes have been checked.
 */
#include "rpc/gob/wire.h"

#include <cstring>

#include "rpc/gob/decode_error.h"

namespace rpc::gob {

void WireWriter::Uint(uint64_t value) {
  if (value < 0x80) {
    out_.push_back(static_cast<char>(value));
    return;
  }
  // Filled from the end so that the high byte comes first, after the negated count: 300 is 0x012C,
  // sent as FE 01 2C.
  char bytes[8];
  int count = 0;
  for (uint64_t rest = value; rest != 0; rest >>= 8) bytes[7 - count++] = static_cast<char>(rest);
  out_.push_back(static_cast<char>(-count));
  out_.append(bytes + 8 - count, count);
}

void WireWriter::Int(int64_t value) {
  uint64_t bits = static_cast<uint64_t>(value);
  // Bit 0 carries the sign, so small negatives stay short: -3 becomes (2 << 1) | 1 = 5, and 3
  // becomes 6.
  Uint(value < 0 ? (~bits << 1) | 1 : bits << 1);
}

void WireWriter::Float(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Swapping moves a float's trailing zero bytes to the top, where Uint drops them: 1.0 becomes
  // 0xF03F, three bytes in all.
  Uint(__builtin_bswap64(bits));
}

void WireWriter::Text(std::string_view text) {
  Uint(text.size());
  out_.append(text);
}

size_t PeekUint(std::string_view data, uint64_t* value) {
  if (data.empty()) return 0;
  auto first = static_cast<uint8_t>(data[0]);
  if (first < 0x80) {
    *value = first;
    return 1;
  }
  size_t count = static_cast<size_t>(-static_cast<int8_t>(first));
  if (count > 8) ThrowStreamError("encoded unsigned integer out of range");
  if (data.size() < count + 1) return 0;
  uint64_t result = 0;
  for (size_t i = 1; i <= count; ++i) result = (result << 8) | static_cast<uint8_t>(data[i]);
  *value = result;
  return count + 1;
}

uint64_t WireReader::Uint() {
  uint64_t value = 0;
  size_t used;
  try {
    used = PeekUint(data_.substr(pos_), &value);
  } catch (const DecodeError& error) {
    throw DecodeError(error.what(), false);
  }
  if (used == 0) ThrowValueError("unexpected end of message");
  pos_ += used;
  return value;
}

int64_t WireReader::Int() {
  uint64_t bits = Uint();
  // Reverses WireWriter::Int: 5 has bit 0 set, so ~(5 >> 1) gives -3.
  return (bits & 1) ? static_cast<int64_t>(~(bits >> 1)) : static_cast<int64_t>(bits >> 1);
}

double WireReader::Float() {
  uint64_t bits = __builtin_bswap64(Uint());
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool WireReader::Bool() {
  // Any non-zero number reads as true, as the reference decoder does.
  return Uint() != 0;
}

size_t WireReader::Length() {
  uint64_t length = Uint();
  if (length > Remaining())
    ThrowValueError("length " + std::to_string(length) + " exceeds message");
  return static_cast<size_t>(length);
}

std::string_view WireReader::Take(size_t count) {
  if (count > Remaining()) ThrowValueError("unexpected end of message");
  std::string_view part = data_.substr(pos_, count);
  pos_ += count;
  return part;
}

}  // namespace rpc::gob
