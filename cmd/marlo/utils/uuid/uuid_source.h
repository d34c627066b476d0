// Random (version 4) UUIDs in their 36-character lower-case text form.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "utils/error/error.h"

namespace marlo {

// Makes one UUID text or fails.
using UuidSource = std::function<Error(std::string* uuid)>;

// The system's random source (getrandom); its failure is returned.
Error NewRandomUuid(std::string* uuid);

// True for the text form NewRandomUuid writes: 8-4-4-4-12 lower-case
// hexadecimal digits separated by hyphens.
bool IsUuidText(std::string_view text);

}  // namespace marlo
