// The fixture of tests that load what the build made: libraries, fake plug-ins and programs of the
// build tree. A copy of a test program whose tree is gone skips them, saying why. The fixture's
// own set-up and tear-down (SetUpWithBuildTree, TearDownWithBuildTree) run only when the tree is
// there, so they may take its files for granted.
#pragma once

#include <gtest/gtest.h>

#include "face_test/build_dir.h"

namespace face_test {

class BuildTreeTest : public ::testing::Test {
 protected:
  void SetUp() final {
    FACE_SKIP_WITHOUT_BUILD_DIR();
    tree_found_ = true;
    SetUpWithBuildTree();
  }
  void TearDown() final {
    if (tree_found_) TearDownWithBuildTree();
  }
  virtual void SetUpWithBuildTree() {}
  virtual void TearDownWithBuildTree() {}

 private:
  bool tree_found_ = false;
};

// BuildTreeTest for value-parameterized tests (TEST_P).
template <typename Param>
class BuildTreeTestWithParam : public BuildTreeTest, public ::testing::WithParamInterface<Param> {};

}  // namespace face_test
