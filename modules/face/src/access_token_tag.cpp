/*
 * Turns a token into a short tag: the first four bytes of its SHA-256 digest as eight lowercase
 * hex digits, so equal tokens give equal tags.
 */
#include "access_token_tag.h"

#include <openssl/sha.h>

#include <fmt/format.h>

namespace qoral {
namespace kovis {

namespace {
constexpr int kTagBytes = 4;
}  // namespace

std::string AccessTokenTag(const std::string& token) {
  if (token.empty()) return "";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  std::string tag;
  for (int i = 0; i < kTagBytes; ++i) tag += fmt::format("{:02x}", digest[i]);
  return tag;
}

}  // namespace kovis
}  // namespace qoral
