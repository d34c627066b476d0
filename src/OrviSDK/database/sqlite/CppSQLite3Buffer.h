// One SQL text made by SQLite's own formatter, whose %q and %Q quote values safely. Every value
// that comes from outside goes into SQL text only this way, or as a bound parameter.
#pragma once

class CppSQLite3Buffer {
 public:
  CppSQLite3Buffer() = default;
  ~CppSQLite3Buffer();
  CppSQLite3Buffer(const CppSQLite3Buffer&) = delete;
  CppSQLite3Buffer& operator=(const CppSQLite3Buffer&) = delete;

  // Replaces the kept text; null when memory runs out.
  const char* format(const char* pattern, ...);
  void clear();

  // Null while no text is kept.
  operator const char*() const { return text_; }  // NOLINT(runtime/explicit)
  const char* c_str() const { return text_; }

 private:
  char* text_ = nullptr;
};
