// Access tokens unlock doors, so logs never carry them. A log line names a
// token by a short tag instead: enough to tell two tokens apart when reading a
// log, useless for recovering the token.
#pragma once

#include <string>

namespace qoral {
namespace kovis {

// The first 8 hex digits of the token's SHA-256 digest; "" for an empty token.
std::string AccessTokenTag(const std::string& token);

}  // namespace kovis
}  // namespace qoral
