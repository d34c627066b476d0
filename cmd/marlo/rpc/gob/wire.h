// Primitive number and text encoding of the record stream: variable-length
// unsigned numbers, zig-zag signed numbers, byte-reversed floats and
// length-prefixed byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rpc::gob {

// Appends primitive values to a byte string.
class WireWriter {
 public:
  explicit WireWriter(std::string& out) : out_(out) {}

  void Uint(uint64_t value);
  void Int(int64_t value);
  void Float(double value);
  void Bool(bool value) { Uint(value ? 1 : 0); }
  void Text(std::string_view text);

 private:
  std::string& out_;
};

// Reads primitive values from one received message. Every read checks the
// bytes that are left and throws DecodeError when the message is too short.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}

  uint64_t Uint();
  int64_t Int();
  double Float();
  bool Bool();
  // A length that cannot be satisfied by the bytes left is rejected before
  // anything is allocated.
  size_t Length();
  std::string_view Take(size_t count);

  size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Decodes one unsigned number from the start of `data`. Returns the number of
// bytes used, 0 when more bytes are needed, and throws DecodeError when the
// leading byte announces more than eight bytes.
size_t PeekUint(std::string_view data, uint64_t* value);

}  // namespace rpc::gob
