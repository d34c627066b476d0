/*
 * Keeps one heap buffer holding either raw bytes or their encoded text, with encoded_ telling
 * which. The getters convert it first, so a pointer from one getter must not be used after asking
 * for the other form: encode frees the old buffer and decode overwrites it. A binaryLength_ of -1
 * marks a failed decoding, and encode leaves that state alone.
 */
#include "sqlite/CppSQLite3Binary.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "sqlite/SQLiteBinaryCodec.h"

CppSQLite3Binary::~CppSQLite3Binary() { clear(); }

void CppSQLite3Binary::setBinary(const unsigned char* data, int length) {
  if (data == nullptr || length <= 0) return;
  unsigned char* buffer = allocBuffer(length);
  if (buffer != nullptr) std::memcpy(buffer, data, static_cast<size_t>(length));
}

void CppSQLite3Binary::setEncoded(const unsigned char* text) {
  // Frees the old buffer before text is read, so text must not point into this object.
  clear();
  if (text == nullptr) return;
  const size_t length = std::strlen(reinterpret_cast<const char*>(text));
  // Leaves room for the terminator: length + 1 must still fit the int bufferLength_.
  if (length >= static_cast<size_t>(INT_MAX)) return;
  buffer_ = static_cast<unsigned char*>(std::malloc(length + 1));
  if (buffer_ == nullptr) return;
  std::memcpy(buffer_, text, length + 1);
  bufferLength_ = static_cast<int>(length + 1);
  encodedLength_ = static_cast<int>(length);
  encoded_ = true;
}

const unsigned char* CppSQLite3Binary::getEncoded() {
  encode();
  return encoded_ ? buffer_ : nullptr;
}

int CppSQLite3Binary::getEncodedLength() {
  encode();
  return encodedLength_;
}

const unsigned char* CppSQLite3Binary::getBinary() {
  decode();
  return binaryLength_ < 0 ? nullptr : buffer_;
}

int CppSQLite3Binary::getBinaryLength() {
  decode();
  return binaryLength_;
}

unsigned char* CppSQLite3Binary::allocBuffer(int length) {
  clear();
  if (length < 0) return nullptr;
  const long long capacity = sqlite3_encoded_capacity(length);
  if (capacity > INT_MAX) return nullptr;
  buffer_ = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(capacity)));
  if (buffer_ == nullptr) return nullptr;
  bufferLength_ = static_cast<int>(capacity);
  // Set before the caller has written anything, so the whole buffer must be filled before a getter
  // reads it.
  binaryLength_ = length;
  return buffer_;
}

void CppSQLite3Binary::clear() {
  std::free(buffer_);
  buffer_ = nullptr;
  binaryLength_ = 0;
  bufferLength_ = 0;
  encodedLength_ = 0;
  encoded_ = false;
}

// An empty object encodes as 0 bytes ("x"), as a value set from 0 bytes would. The encoding goes
// into a new buffer: data decoded from a foreign text may encode longer than that text was.
void CppSQLite3Binary::encode() {
  if (encoded_ || binaryLength_ < 0) return;
  const long long capacity = sqlite3_encoded_capacity(binaryLength_);
  if (capacity > INT_MAX) return;
  unsigned char* encoded = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(capacity)));
  if (encoded == nullptr) return;
  // The old buffer is the input here, so it is freed only afterwards.
  encodedLength_ = sqlite3_encode_binary(buffer_, binaryLength_, encoded);
  std::free(buffer_);
  buffer_ = encoded;
  bufferLength_ = static_cast<int>(capacity);
  encoded_ = true;
}

void CppSQLite3Binary::decode() {
  if (!encoded_) return;
  // Input and output share one buffer, which works only while the decoder never writes past what
  // it has read.
  const int length = sqlite3_decode_binary(buffer_, buffer_);
  if (length < 0) {
    clear();
    // Must follow clear, which resets the length to 0 and would hide the failure.
    binaryLength_ = -1;
    return;
  }
  binaryLength_ = length;
  encoded_ = false;
}
