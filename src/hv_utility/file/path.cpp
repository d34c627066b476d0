/*
 * Holds a path as plain text and answers questions about it by searching for the last '/' or '.';
 * only the existence checks touch the file system. Every constructor taking text passes it through
 * DropTrailingSeparator, and joins build their result through a constructor, so the same trimming
 * applies to them.
 */
#include "hv_utility/file/path.h"

#include <sys/stat.h>

#include <stdexcept>

namespace hv_utility {
namespace fileutils {
namespace {

// Removes a single '/', so "a/" becomes "a" but "a//" becomes "a/".
std::string DropTrailingSeparator(std::string text) {
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

Path::Path(const char* text) {
  // Checked before the conversion to std::string, which must not be given a null pointer.
  if (text == nullptr) throw std::logic_error("Path from a null text");
  text_ = DropTrailingSeparator(text);
}

Path::Path(const std::string& text) : text_(DropTrailingSeparator(text)) {}

std::string Path::basename() const {
  const size_t slash = text_.rfind('/');
  return slash == std::string::npos ? text_ : text_.substr(slash + 1);
}

std::string Path::ext() const {
  // Searching the last part only keeps a dot in a folder name from counting: "a.d/readme" has no
  // extension.
  const std::string base = basename();
  const size_t dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

std::string Path::dirname() const {
  const size_t slash = text_.rfind('/');
  return slash == std::string::npos ? std::string() : text_.substr(0, slash);
}

bool Path::exists() const {
  struct stat status;
  return ::stat(text_.c_str(), &status) == 0;
}

bool Path::dirExists() const {
  struct stat status;
  return ::stat(text_.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

Path Path::operator+(const Path& other) const {
  if (text_.empty()) return other;
  if (other.text_.empty()) return *this;
  return Path(text_ + "/" + other.text_);
}

// The joined path is complete before the assignment, so adding a path to itself works: "a" becomes
// "a/a".
Path& Path::operator+=(const Path& other) { return *this = *this + other; }

bool Path::replaceLast(std::string& text, const std::string& from, const std::string& to) {
  // An empty `from` is found at the end of the text, so `to` is then appended.
  const size_t at = text.rfind(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

bool Path::endsWith(const std::string& text, const std::string& suffix) {
  // The length test comes first because the unsigned subtraction would wrap around for a suffix
  // longer than the text.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace fileutils
}  // namespace hv_utility
