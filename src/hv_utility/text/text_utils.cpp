/*
 * Converts wide text to UTF-8 and compares narrow or wide strings without regard to case, one
 * element at a time.
 */
#include "hv_utility/text/text_utils.h"

#include <cctype>
#include <codecvt>
#include <cwctype>
#include <locale>

namespace hv_utility {

std::string Utf8String(const wchar_t* text) {
  if (text == nullptr) return std::string();
    // The standard converter is deprecated but still the one whose failure the callers expect.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  std::wstring_convert<std::codecvt_utf8<wchar_t>> converter;
  return converter.to_bytes(text);
#pragma GCC diagnostic pop
}

}  // namespace hv_utility

bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Elements that match exactly skip the case mapping. The cast is needed because toupper is
    // undefined for negative values other than EOF, which a signed char holds for bytes above 127;
    // "aB" and "Ab" match through the mapping.
    if (a[i] != b[i] && std::toupper(static_cast<unsigned char>(a[i])) !=
                            std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool iequals(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] &&
        std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) {
      return false;
    }
  }
  return true;
}
