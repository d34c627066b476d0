/*
 * Appends numbers and byte strings to the caller's string, reducing signed numbers, floats and
 * lengths to the variable-length unsigned form that Uint writes.
 */
#include "rpc/gob/wire_writer.h"

#include <cstring>

namespace rpc::gob {

void WireWriter::Uint(uint64_t value) {
  if (value < 0x80) {
    out_.push_back(static_cast<char>(value));
    return;
  }
  char bytes[8];
  int count = 0;
  // Filling from the end drops leading zero bytes only: 256 goes out as FE 01 00.
  for (uint64_t rest = value; rest != 0; rest >>= 8) bytes[7 - count++] = static_cast<char>(rest);
  out_.push_back(static_cast<char>(-count));
  out_.append(bytes + 8 - count, count);
}

void WireWriter::Int(int64_t value) {
  uint64_t bits = static_cast<uint64_t>(value);
  Uint(value < 0 ? (~bits << 1) | 1 : bits << 1);
}

void WireWriter::Float(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Uint(__builtin_bswap64(bits));
}

void WireWriter::Text(std::string_view text) {
  Uint(text.size());
  out_.append(text);
}

}  // namespace rpc::gob
