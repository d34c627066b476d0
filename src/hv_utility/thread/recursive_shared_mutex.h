// A reader-writer lock whose exclusive owner may lock again, and take shared locks, without
// blocking. Other threads block on the underlying POSIX read-write lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace hv_utility {
namespace threadutils {

class recursive_shared_mutex {
 public:
  recursive_shared_mutex();
  ~recursive_shared_mutex();
  recursive_shared_mutex(const recursive_shared_mutex&) = delete;
  recursive_shared_mutex& operator=(const recursive_shared_mutex&) = delete;

  // A thread that holds only a shared lock must not ask for the exclusive side: the read-write
  // lock then reports EDEADLK (thrown as std::system_error) or blocks.
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  bool OwnedByCaller() const;

  pthread_rwlock_t rwlock_;
  // Only the owning thread stores its own id here, so comparing it with the caller's id is
  // sound without holding the lock.
  std::atomic<pthread_t> owner_;
  std::atomic<int32_t> recursion_;
};

}  // namespace threadutils
}  // namespace hv_utility
