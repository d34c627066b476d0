/*
 * Each String points at a NUL-terminated buffer and at a count of the strings sharing it. Copying
 * and assigning only adjust counts, while a change either writes an unshared buffer or builds a
 * new one and installs it through Adopt, where each new count starts. Release drops one share, and
 * the last holder frees buffer and counter.
 */
#include "tovra/halvex_string.h"

#include <cctype>
#include <codecvt>
#include <cstdio>
#include <cstring>
#include <locale>
#include <new>
#include <stdexcept>

#include "tovra/mem_functions.h"

namespace halvex {

namespace {

// Zero length skips the move, so a null text is accepted then and yields a buffer holding just the
// terminator.
char* HalvexStringCopy(const char* text, uint64_t length) {
  char* buffer = static_cast<char*>(MemAlloc(length + 1));
  if (buffer == nullptr) throw std::bad_alloc();
  if (length > 0) MemMove(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}

// Prints six decimals, then cuts trailing zeros: 2.5 goes from "2.500000" to "2.5", and 100 from
// "100.000000" through "100." to "100". The point stops the loop before the whole part's zeros.
std::string HalvexStringFromDouble(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  std::string text(buffer);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string HalvexStringFromWide(const wchar_t* text) {
  if (text == nullptr) return std::string();
  std::u16string utf16;
  for (const wchar_t* c = text; *c != 0; ++c) {
    const auto code = static_cast<uint32_t>(*c);
    if (code > 0xFFFF) {
      if (code > 0x10FFFF) throw std::range_error("wstring_convert::to_bytes");
      // Splits a code point into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
      // bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
      utf16.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      utf16.push_back(static_cast<char16_t>(code));
    }
  }
  std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> converter;
  return converter.to_bytes(utf16);
}

}  // namespace

String::String() : String(static_cast<const char*>(nullptr)) {}

// The members start as null because Adopt calls Release, which reads counter_. A null text becomes
// an empty buffer, so CStr() is not null afterwards.
String::String(const char* text) : text_(nullptr), length_(0), counter_(nullptr) {
  const uint64_t length = text != nullptr ? std::strlen(text) : 0;
  Adopt(HalvexStringCopy(text, length), length);
}

String::String(bool value) : String(value ? "true" : "false") {}
String::String(int value) : String(Form("%d", value).c_str()) {}
String::String(long long value) : String(Form("%lld", value).c_str()) {}
String::String(unsigned int value) : String(Form("%u", value).c_str()) {}
String::String(unsigned long long value) : String(Form("%llu", value).c_str()) {}
String::String(double value) : String(HalvexStringFromDouble(value).c_str()) {}
String::String(const wchar_t* text) : String(HalvexStringFromWide(text).c_str()) {}

String::String(const String& other)
    : text_(other.text_), length_(other.length_), counter_(other.counter_) {
  if (counter_ != nullptr) counter_->Add();
}

String::~String() { Release(); }

String& String::operator=(const String& other) {
  // Equal counters mean that both strings share one buffer or that both are released, so
  // self-assignment stops here.
  if (counter_ == other.counter_) return *this;
  if (other.counter_ != nullptr) other.counter_->Add();
  Release();
  text_ = other.text_;
  length_ = other.length_;
  counter_ = other.counter_;
  return *this;
}

// Leaves CStr() null until a new value is assigned or adopted; calling it again changes nothing.
void String::Release() {
  if (counter_ != nullptr && counter_->Release() == 0) {
    MemFree(text_);
    delete counter_;
  }
  text_ = nullptr;
  length_ = 0;
  counter_ = nullptr;
}

// Takes ownership of text, which must come from MemAlloc because Release hands it to MemFree. The
// counter is made before the old share is dropped, so if new throws, the old value stays. Callers
// must have finished copying from the old buffer, which may be freed here.
void String::Adopt(char* text, uint64_t length) {
  AtomicCounter* counter = new AtomicCounter(1);
  Release();
  text_ = text;
  length_ = length;
  counter_ = counter;
}

void String::MakePrivate() {
  if (counter_ != nullptr && counter_->Count() > 1)
    Adopt(HalvexStringCopy(text_, length_), length_);
}

// The reference allows writing, so a shared buffer is copied even if the caller only reads.
char& String::operator[](uint64_t index) {
  MakePrivate();
  return text_[index];
}

int64_t String::Find(const String& pattern, uint64_t from) const {
  if (text_ == nullptr || from > length_) return -1;
  const char* found = std::strstr(text_ + from, pattern.CStr() != nullptr ? pattern.CStr() : "");
  return found != nullptr ? found - text_ : -1;
}

// Counts only matches lying wholly in the first end characters. Each search restarts one character
// after the last hit, so overlaps are found: "aa" in "aaa" gives 1. An empty pattern gives the
// head's length.
int64_t String::FindR(const String& pattern, uint64_t end) const {
  const String head = Substr(0, end);
  int64_t last = -1;
  for (int64_t at = head.Find(pattern, 0); at >= 0;) {
    last = at;
    if (static_cast<uint64_t>(at) + 1 > head.Length()) break;
    at = head.Find(pattern, static_cast<uint64_t>(at) + 1);
  }
  return last;
}

bool String::StartWith(const String& pattern) const { return Find(pattern, 0) == 0; }

bool String::EndWith(const String& pattern) const {
  const int64_t last = FindR(pattern);
  return last >= 0 && static_cast<uint64_t>(last) + pattern.Length() == length_;
}

String String::Substr(uint64_t pos, uint64_t count) const {
  if (pos == 0 && count == kAll) return *this;
  String part;
  if (pos < length_) {
    // Comparing with the remainder avoids the sum pos + count, which could overflow: pos 3 and
    // count 10 on "hello" give length 2.
    const uint64_t length = count < length_ - pos ? count : length_ - pos;
    part.Adopt(HalvexStringCopy(text_ + pos, length), length);
  }
  return part;
}

String& String::Trim() {
  uint64_t begin = 0;
  uint64_t end = length_;
  while (begin < end && std::isspace(static_cast<unsigned char>(text_[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text_[end - 1]))) --end;
  Adopt(HalvexStringCopy(text_ + begin, end - begin), end - begin);
  return *this;
}

String& String::ToLowerCase() {
  MakePrivate();
  for (uint64_t i = 0; i < length_; ++i) {
    text_[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[i])));
  }
  return *this;
}

String& String::ToUpperCase() {
  MakePrivate();
  for (uint64_t i = 0; i < length_; ++i) {
    text_[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[i])));
  }
  return *this;
}

String& String::Replace(const String& from, const String& to) {
  // An empty pattern would match everywhere without advancing: the text is kept as it is.
  if (from.IsEmpty()) {
    Adopt(HalvexStringCopy(text_, length_), length_);
    return *this;
  }
  // The result is built apart, so from and to may be this same string. The search resumes after
  // the match in the old text, never in inserted text: "aa" to "a" turns "aaaa" into "aa".
  std::string result;
  uint64_t at = 0;
  for (int64_t found = Find(from, 0); found >= 0; found = Find(from, at)) {
    result.append(text_ + at, static_cast<uint64_t>(found) - at);
    result.append(to.CStr(), to.Length());
    at = static_cast<uint64_t>(found) + from.Length();
  }
  result.append(text_ + at, length_ - at);
  Adopt(HalvexStringCopy(result.data(), result.size()), result.size());
  return *this;
}

String& String::Replace(uint64_t pos, uint64_t count, const String& to) {
  return Replace(Substr(pos, count), to);
}

String& String::operator+=(const String& other) {
  std::string joined(text_, length_);
  joined.append(other.CStr(), other.Length());
  Adopt(HalvexStringCopy(joined.data(), joined.size()), joined.size());
  return *this;
}

String operator+(const String& a, const String& b) {
  String joined(a.CStr());
  joined += b;
  return joined;
}

bool operator==(const String& a, const String& b) { return std::strcmp(a.CStr(), b.CStr()) == 0; }

bool operator!=(const String& a, const String& b) { return !(a == b); }

bool operator<(const String& a, const String& b) { return std::strcmp(a.CStr(), b.CStr()) < 0; }

}  // namespace halvex
