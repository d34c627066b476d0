// Names of the temporary files through which a seeker grows its index.
#pragma once

#include <string>

namespace halvex {
namespace tovra {

constexpr const char separator[] = "/";

struct TempFilePath {
  std::string path;         // the file to use, already created empty with mode 0600
  std::string placeholder;  // the reserved name in /tmp to remove when growth ends; may be path
};

bool checkDirExists(const std::string& dir);

// Reserves "/tmp/tovraidx-XXXXXXXX" and, when `dir` is an existing folder, creates the file of
// the same base name there (exclusively, never through a link); otherwise uses the reserved
// file itself. Three attempts; an empty path when all fail.
TempFilePath GetTempFilePath(const std::string& dir);

}  // namespace tovra
}  // namespace halvex
