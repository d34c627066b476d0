// Shared, copy-on-write text of the halvex value library. A buffer shared by several strings
// is never written; every change works on a buffer of its own.
#pragma once

#include <cstdint>
#include <string>

#include "tovra/atomic_counter.h"

namespace halvex {

class String {
 public:
  static constexpr uint64_t kAll = ~uint64_t{0};

  String();
  String(const char* text);          // NOLINT: texts convert implicitly, as the engine's keys do
  String(bool value);                // NOLINT
  String(int value);                 // NOLINT
  String(long long value);           // NOLINT
  String(unsigned int value);        // NOLINT
  String(unsigned long long value);  // NOLINT
  String(double value);              // NOLINT
  // UTF-16 (surrogate pairs included) to UTF-8; throws std::range_error when it cannot.
  String(const wchar_t* text);  // NOLINT
  String(const String& other);
  ~String();

  String& operator=(const String& other);
  template <class T>
  String& operator=(const T& value) {
    return *this = String(value);
  }

  void Release();

  const char* CStr() const { return text_; }
  uint64_t Length() const { return length_; }
  bool IsEmpty() const { return length_ == 0; }

  char operator[](uint64_t index) const { return text_[index]; }
  char& operator[](uint64_t index);

  int64_t Find(const String& pattern, uint64_t from = 0) const;
  int64_t FindR(const String& pattern, uint64_t end = kAll) const;
  bool StartWith(const String& pattern) const;
  bool EndWith(const String& pattern) const;
  String Substr(uint64_t pos, uint64_t count = kAll) const;

  String& Trim();
  String& ToLowerCase();
  String& ToUpperCase();
  String& Replace(const String& from, const String& to);
  String& Replace(uint64_t pos, uint64_t count, const String& to);
  String& operator+=(const String& other);

 private:
  void Adopt(char* text, uint64_t length);
  void MakePrivate();

  char* text_;
  uint64_t length_;
  AtomicCounter* counter_;
};

String operator+(const String& a, const String& b);
bool operator==(const String& a, const String& b);
bool operator!=(const String& a, const String& b);
bool operator<(const String& a, const String& b);
inline bool operator==(const String& a, const char* b) { return a == String(b); }
inline bool operator==(const char* a, const String& b) { return String(a) == b; }
inline bool operator!=(const String& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const String& b) { return !(a == b); }

}  // namespace halvex
