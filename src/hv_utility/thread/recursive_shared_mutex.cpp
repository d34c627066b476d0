/*
 * Tells the exclusive owner from other threads by comparing a stored thread id with the caller's.
 * The owner's nested exclusive locks only raise a count, and its shared calls do nothing, so both
 * halves of such a shared pair must fall inside the exclusive hold. Other callers go to the POSIX
 * lock.
 */
#include "hv_utility/thread/recursive_shared_mutex.h"

#include <cerrno>
#include <system_error>

namespace hv_utility {
namespace threadutils {

recursive_shared_mutex::recursive_shared_mutex() : owner_(pthread_t{}), recursion_(0) {
  pthread_rwlock_init(&rwlock_, nullptr);
}

recursive_shared_mutex::~recursive_shared_mutex() { pthread_rwlock_destroy(&rwlock_); }

bool recursive_shared_mutex::OwnedByCaller() const {
  const pthread_t owner = owner_.load();
  return owner != pthread_t{} && pthread_equal(owner, pthread_self());
}

void recursive_shared_mutex::lock() {
  if (!OwnedByCaller()) {
    const int rc = pthread_rwlock_wrlock(&rwlock_);
    if (rc == EDEADLK) throw std::system_error(rc, std::generic_category());
    owner_.store(pthread_self());
  }
  recursion_.fetch_add(1);
}

void recursive_shared_mutex::unlock() {
  if (recursion_.fetch_sub(1) - 1 == 0) {
    // Clear the id before releasing: the other order could wipe the id a new owner has just
    // stored.
    owner_.store(pthread_t{});
    pthread_rwlock_unlock(&rwlock_);
  }
}

void recursive_shared_mutex::lock_shared() {
  if (OwnedByCaller()) return;
  int rc;
  do {
    rc = pthread_rwlock_rdlock(&rwlock_);
  } while (rc == EAGAIN);
  if (rc == EDEADLK) throw std::system_error(rc, std::generic_category());
}

void recursive_shared_mutex::unlock_shared() {
  if (OwnedByCaller()) return;
  pthread_rwlock_unlock(&rwlock_);
}

}  // namespace threadutils
}  // namespace hv_utility
