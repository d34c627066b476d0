// Text conversions and comparisons of the utility layer.
#pragma once

#include <string>

namespace hv_utility {

// UTF-8 of a zero-terminated wide text whose characters are code points; null gives "". A
// character above U+10FFFF throws std::range_error ("wstring_convert::to_bytes").
std::string Utf8String(const wchar_t* text);

}  // namespace hv_utility

// Same length, and every pair of characters equal after toupper / towupper.
bool iequals(const std::string& a, const std::string& b);
bool iequals(const std::wstring& a, const std::wstring& b);
