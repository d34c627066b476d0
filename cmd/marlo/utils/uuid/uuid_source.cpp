#include "utils/uuid/uuid_source.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>

namespace marlo {

// libuuid's own generator cannot report a failing random source (it falls
// back to a weaker one in silence), so the bytes come from getrandom and
// libuuid only writes the text.
Error NewRandomUuid(std::string* uuid) {
  uuid_t bytes;
  ssize_t got;
  do {
    got = ::getrandom(bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof bytes)) {
    return NewError(std::string("getrandom: ") + (got < 0 ? std::strerror(errno) : "short read"));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char text[37];
  uuid_unparse_lower(bytes, text);
  *uuid = text;
  return nullptr;
}

bool IsUuidText(std::string_view text) {
  static constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (kShape[i] == '-' ? c != '-' : !hex) return false;
  }
  return true;
}

}  // namespace marlo
