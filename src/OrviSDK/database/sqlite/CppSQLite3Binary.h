// One stored BLOB value in either of its two forms: the bytes themselves or their zero-free
// encoding (sqlite3_encode_binary). Each getter converts the buffer in place to the form it
// returns.
#pragma once

class CppSQLite3Binary {
 public:
  CppSQLite3Binary() = default;
  ~CppSQLite3Binary();
  CppSQLite3Binary(const CppSQLite3Binary&) = delete;
  CppSQLite3Binary& operator=(const CppSQLite3Binary&) = delete;

  // Ignored for null data or length 0 or below. When memory runs out the object is left empty.
  void setBinary(const unsigned char* data, int length);
  // Copies the zero-terminated encoded text; null empties the object.
  void setEncoded(const unsigned char* text);

  // Null when empty.
  const unsigned char* getEncoded();
  int getEncodedLength();
  // Null, with length -1, once decoding failed, until new data is set.
  const unsigned char* getBinary();
  int getBinaryLength();

  // Empties the object and gives an uninitialised buffer for `length` bytes of binary data, or
  // null when memory runs out.
  unsigned char* allocBuffer(int length);
  void clear();

 private:
  void encode();
  void decode();

  unsigned char* buffer_ = nullptr;
  int binaryLength_ = 0;
  int bufferLength_ = 0;
  int encodedLength_ = 0;
  bool encoded_ = false;
};
