/*
 * Tests the two sides of the lock: an exclusive owner nesting both kinds of lock, and shared
 * holders keeping a writer out. A second thread tries to get in while the first still holds a
 * level, and a flag shows whether it did. The pauses of 50 ms give a wrongly admitted thread time
 * to set that flag.
 */
#include "hv_utility/thread/recursive_shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace hv_utility {
namespace threadutils {
namespace {

// True once another thread has taken and released the shared side.
bool SharedFreeForOthers(recursive_shared_mutex& mutex) {
  // The helper joins its thread, so if the shared side is not free the test hangs here instead of
  // getting false.
  std::atomic<bool> got{false};
  std::thread other([&] {
    mutex.lock_shared();
    got = true;
    mutex.unlock_shared();
  });
  other.join();
  return got;
}

TEST(RecursiveSharedMutexTest, OwnerNestsSharedAndExclusiveWithoutBlockingOrEarlyRelease) {
  recursive_shared_mutex mutex;
  mutex.lock();
  mutex.lock_shared();
  mutex.lock();
  // The owner's shared calls change nothing, so the exclusive count goes 1, 2 and, after the one
  // unlock, back to 1. The lock is still held at the end of this sequence.
  mutex.unlock_shared();
  mutex.lock_shared();
  mutex.unlock();
  mutex.unlock_shared();

  std::atomic<bool> other_in{false};
  std::thread other([&] {
    mutex.lock();
    other_in = true;
    mutex.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(other_in) << "the first owner still holds one exclusive level";
  mutex.unlock();
  other.join();
  EXPECT_TRUE(other_in);
}

TEST(RecursiveSharedMutexTest, SharedHoldersRunTogetherAndWriterWaitsForTheLast) {
  recursive_shared_mutex mutex;
  // Both shared locks are taken before the writer starts, so neither request can be held up behind
  // a waiting writer.
  mutex.lock_shared();
  mutex.lock_shared();  // nested read lock of a non-owner
  EXPECT_TRUE(SharedFreeForOthers(mutex));

  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    mutex.lock();
    writer_in = true;
    mutex.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  mutex.unlock_shared();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One of two shared locks is released, and the remaining one must still keep the writer out.
  EXPECT_FALSE(writer_in);
  mutex.unlock_shared();
  writer.join();
  EXPECT_TRUE(writer_in);
}

}  // namespace
}  // namespace threadutils
}  // namespace hv_utility
