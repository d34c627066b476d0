// Stored BLOB values are read back from database files, which come from outside: any bytes must
// decode or fail cleanly, and whatever decodes must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sqlite/CppSQLite3Binary.h"
#include "sqlite/SQLiteBinaryCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> text(data, data + size);
  text.push_back(0);
  std::vector<unsigned char> decoded(text.size());
  const int length = sqlite3_decode_binary(text.data(), decoded.data());
  if (length >= 0) {
    std::vector<unsigned char> encoded(static_cast<size_t>(sqlite3_encoded_capacity(length)));
    const int encodedLength = sqlite3_encode_binary(decoded.data(), length, encoded.data());
    if (std::memchr(encoded.data(), 0, static_cast<size_t>(encodedLength)) != nullptr) std::abort();
    std::vector<unsigned char> again(encoded.size());
    if (sqlite3_decode_binary(encoded.data(), again.data()) != length ||
        std::memcmp(again.data(), decoded.data(), static_cast<size_t>(length)) != 0) {
      std::abort();
    }
  }

  CppSQLite3Binary binary;
  binary.setEncoded(text.data());
  const int binaryLength = binary.getBinaryLength();
  if ((binaryLength < 0) != (length < 0)) std::abort();
  if (binaryLength > 0 && std::memcmp(binary.getBinary(), decoded.data(), binaryLength) != 0) {
    std::abort();
  }
  if (binaryLength >= 0 && binary.getEncoded() == nullptr) std::abort();
  return 0;
}
