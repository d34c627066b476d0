/*
 * Checks that a stored code is handed out once, that a newer code overwrites an unread one, and
 * that threads do not see each other's codes.
 */
#include "hv_utility/logging/last_error.h"

#include <gtest/gtest.h>

#include <thread>

namespace hv_utility {
namespace {

TEST(LastErrorTest, GetAndClearReturnsTheCodeOnceThenZero) {
  // Earlier tests on this thread may have left a code; a fresh thread's
  // zero is checked below.
  LastError::GetAndClear();
  LastError::Set(LastError::kModelDescMissing);
  EXPECT_EQ(LastError::Peek(), 19u);
  EXPECT_EQ(LastError::GetAndClear(), 19u);
  EXPECT_EQ(LastError::GetAndClear(), 0u);
}

TEST(LastErrorTest, LaterCodeReplacesAnUnreadOne) {
  LastError::Set(LastError::kModelDescMissing);
  LastError::Set(LastError::kNetworkFileMissing);
  EXPECT_EQ(LastError::GetAndClear(), 20u);
}

TEST(LastErrorTest, EachThreadKeepsItsOwnCode) {
  LastError::Set(LastError::kModelDescMissing);
  // Both start values differ from the expected results, so they also prove that the thread ran.
  uint32_t seen_by_other = 99;
  uint32_t other_code = 0;
  std::thread other([&] {
    seen_by_other = LastError::GetAndClear();
    LastError::Set(LastError::kNetworkFileMissing);
    other_code = LastError::GetAndClear();
  });
  // Joining first makes the thread's writes to the captured variables visible here without a lock.
  other.join();
  EXPECT_EQ(seen_by_other, 0u);
  EXPECT_EQ(other_code, 20u);
  // The other thread's clear and set have left this thread's 19 in place.
  EXPECT_EQ(LastError::GetAndClear(), 19u);
}

}  // namespace
}  // namespace hv_utility
