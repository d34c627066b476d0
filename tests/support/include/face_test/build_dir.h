// The build tree a test program belongs to: FACE_BUILD_DIR when ctest sets
// it, else the folder above the program's own (programs live in
// <build>/tests), so a test finds what the build made from any working
// directory. A copy of a test program outside its tree finds the tree it
// was built in (FACE_BUILD_TREE, given to every test program), as long as
// that tree is there; once it is gone, the tests that load what the build
// made skip (FACE_SKIP_WITHOUT_BUILD_DIR, face_test::BuildTreeTest).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace face_test {

inline bool IsBuildTree(const std::filesystem::path& dir) {
  std::error_code error;
  return std::filesystem::exists(dir / "CMakeCache.txt", error);
}

inline std::filesystem::path BuildDir() {
  const char* build = std::getenv("FACE_BUILD_DIR");
  if (build != nullptr && *build != '\0') return std::filesystem::absolute(build);
  const std::filesystem::path own =
      std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
#ifdef FACE_BUILD_TREE
  if (!IsBuildTree(own) && IsBuildTree(FACE_BUILD_TREE)) return FACE_BUILD_TREE;
#endif
  return own;
}

// Whether BuildDir() is a build tree: FACE_BUILD_DIR names one, or the program
// runs from the tree it was built in, or that tree is still there.
inline bool HasBuildDir() {
  const char* build = std::getenv("FACE_BUILD_DIR");
  if (build != nullptr && *build != '\0') return true;
  return IsBuildTree(BuildDir());
}

// Why HasBuildDir() is false, for the message of a test skipped for it.
inline std::string NoBuildDirReason() {
  std::string reason = "FACE_BUILD_DIR is unset and this program finds no build tree";
#ifdef FACE_BUILD_TREE
  reason += std::string(" (it was built in ") + FACE_BUILD_TREE + ", which is no build tree now)";
#endif
  return reason + ": run it through ctest or set FACE_BUILD_DIR to the build folder";
}

// Whether `file`, which the build made, is where the code under test looks for it.
inline bool HasBuiltFile(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::exists(file, error);
}

inline std::string NoBuiltFileReason(const std::filesystem::path& file) {
  return "there is no " + file.string() +
         ": the build puts it there in its own tree, and a copy of this program elsewhere has none";
}

}  // namespace face_test

// For a test that needs a file the build made where the code under test, not the test, looks for
// it (a program beside the one that starts it, for one): without it, the test is skipped with the
// reason.
#define FACE_SKIP_WITHOUT_BUILT_FILE(file) \
  if (!face_test::HasBuiltFile(file)) GTEST_SKIP() << face_test::NoBuiltFileReason(file)

// For a test (body or SetUp) that loads what the build made: without a build
// tree it is skipped with the reason, instead of failing on missing files. A
// fixture of such tests derives from face_test::BuildTreeTest instead.
#define FACE_SKIP_WITHOUT_BUILD_DIR() \
  if (!face_test::HasBuildDir()) GTEST_SKIP() << face_test::NoBuildDirReason()
