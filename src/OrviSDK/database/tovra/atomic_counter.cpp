/*
 * Takes the memory of heap-allocated counters from malloc and returns it with free.
 */
#include "tovra/atomic_counter.h"

#include <cstdlib>
#include <new>

namespace halvex {

void* AtomicCounter::operator new(size_t size) {
  void* block = std::malloc(size);
  // This form of operator new must never return null.
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void AtomicCounter::operator delete(void* block) { std::free(block); }

}  // namespace halvex
