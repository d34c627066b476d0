#include "face_test/scoped_allocation_failure.h"

#include <dlfcn.h>

#include <cstddef>
#include <new>

namespace {

thread_local bool t_refusing = false;
thread_local int t_refused = 0;
// Allocations still let through before the one refused; -1: every one is refused.
thread_local int t_allowed = -1;

using OperatorNew = void* (*)(std::size_t);

// The definition this program replaces: the sanitizer's under a sanitizer build, else the
// standard library's, so that its own operator delete matches what it handed out.
OperatorNew NextOperatorNew(const char* mangled) {
  return reinterpret_cast<OperatorNew>(::dlsym(RTLD_NEXT, mangled));
}

void* Allocate(std::size_t size, OperatorNew next) {
  if (t_refusing) {
    if (t_allowed > 0) {
      --t_allowed;
      return next(size);
    }
    // A single failure: whatever the call allocates afterwards is let through.
    if (t_allowed == 0) t_refusing = false;
    ++t_refused;
    throw std::bad_alloc();
  }
  return next(size);
}

}  // namespace

void* operator new(std::size_t size) {
  static const OperatorNew next = NextOperatorNew("_Znwm");
  return Allocate(size, next);
}

void* operator new[](std::size_t size) {
  static const OperatorNew next = NextOperatorNew("_Znam");
  return Allocate(size, next);
}

ScopedAllocationFailure::ScopedAllocationFailure() : refusedBefore_(t_refused) {
  t_refusing = true;
  t_allowed = -1;
}

ScopedAllocationFailure::ScopedAllocationFailure(int allowed) : refusedBefore_(t_refused) {
  t_refusing = true;
  t_allowed = allowed < 0 ? 0 : allowed;
}

ScopedAllocationFailure::~ScopedAllocationFailure() {
  t_refusing = false;
  t_allowed = -1;
}

int ScopedAllocationFailure::Refused() const { return t_refused - refusedBefore_; }
