// A path text with '/' as its only separator. Construction and joining drop one trailing '/';
// nothing else is normalised.
#pragma once

#include <string>

namespace hv_utility {
namespace fileutils {

class Path {
 public:
  Path() = default;
  // A null text is a usage error and throws std::logic_error.
  Path(const char* text);         // NOLINT(runtime/explicit): paths convert from texts freely
  Path(const std::string& text);  // NOLINT(runtime/explicit)

  const std::string& str() const { return text_; }
  operator std::string() const { return text_; }

  // The part after the last '/' (all of it when there is none).
  std::string basename() const;
  // The part of basename() after its last '.'; empty without one.
  std::string ext() const;
  // The part before the last '/'; empty when there is none.
  std::string dirname() const;
  Path dir() const { return Path(dirname()); }

  // Whether the path exists (any kind, symbolic links followed) / is a directory.
  bool exists() const;
  bool dirExists() const;
  static bool exists(const std::string& path) { return Path(path).exists(); }
  static bool dirExists(const std::string& path) { return Path(path).dirExists(); }

  // Joins with '/'; an empty side gives the other one.
  Path operator+(const Path& other) const;
  Path& operator+=(const Path& other);

  static std::string separator() { return "/"; }
  static const char* separators() { return "/"; }
  static bool replaceLast(std::string& text, const std::string& from, const std::string& to);
  static bool endsWith(const std::string& text, const std::string& suffix);

 private:
  std::string text_;
};

}  // namespace fileutils
}  // namespace hv_utility
