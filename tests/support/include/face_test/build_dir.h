// The build tree a test program belongs to: FACE_BUILD_DIR when ctest sets
// it, else the folder above the program's own (programs live in
// <build>/tests), so a test finds what the build made from any working
// directory.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace face_test {

inline std::filesystem::path BuildDir() {
  const char* build = std::getenv("FACE_BUILD_DIR");
  if (build != nullptr && *build != '\0') return std::filesystem::absolute(build);
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
}

}  // namespace face_test
