// Writes the primitives of the record stream: variable-length unsigned
// numbers, zig-zag signed numbers, byte-reversed floats and length-prefixed
// byte strings.
#pragma once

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

}  // namespace rpc::gob
