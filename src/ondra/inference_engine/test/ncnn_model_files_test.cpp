/*
 * Checks how ResolveNcnnThreadCount treats zero, an ordinary count and one too large for an int.
 */
#include "ondra/inference_engine/ncnn_model_files.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(NcnnModelFilesTest, ThreadCountZeroMeansEveryHardwareThread) {
  const unsigned hardware = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown, hence the fallback to 1.
  EXPECT_EQ(HVF::ResolveNcnnThreadCount(0), hardware == 0 ? 1 : static_cast<int>(hardware));
  EXPECT_EQ(HVF::ResolveNcnnThreadCount(2), 2);
  EXPECT_EQ(HVF::ResolveNcnnThreadCount(0xFFFFFFFFu), 0x7FFFFFFF);
}

}  // namespace
