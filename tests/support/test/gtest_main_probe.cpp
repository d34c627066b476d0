// Started by gtest_main_test.cpp with a filter naming the tests it wants; on its own it fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "face_test/build_tree_test.h"
#include "face_test/temp_dir.h"

TEST(Probe, Passes) {}

TEST(Probe, Skips) { GTEST_SKIP() << "a probe that skips"; }

TEST(Probe, Fails) { FAIL() << "a probe that fails"; }

// Left out by default (face_gtest_default_exclusions).
TEST(LeftOut, Fails) { FAIL() << "a test left out by default ran"; }

// Ends the program the way a sanitizer report does: no destructor runs.
TEST(Folder, Leaves) {
  static face_test::TempDir* left = new face_test::TempDir();
  std::printf("folder: %s\n", left->path().c_str());
  std::fflush(stdout);
  std::_Exit(0);
}

TEST(Folder, Makes) {
  face_test::TempDir dir;
  std::printf("folder: %s\n", dir.path().c_str());
}

// A fixture of tests that load what the build made; each step says that it ran.
class BuildTree : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override { std::printf("set up with the tree\n"); }
  void TearDownWithBuildTree() override { std::printf("torn down with the tree\n"); }
};

TEST_F(BuildTree, Needs) { std::printf("ran with the tree\n"); }
