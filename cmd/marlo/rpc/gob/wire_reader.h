// Reads the primitives of the record stream (see wire_writer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rpc::gob {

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
