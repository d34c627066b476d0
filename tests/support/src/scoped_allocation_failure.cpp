#include "face_test/scoped_allocation_failure.h"

#include <dlfcn.h>

#include <cstddef>
#include <new>

namespace {

thread_local bool t_refusing = false;
thread_local int t_refused = 0;

using OperatorNew = void* (*)(std::size_t);

// The definition this program replaces: the sanitizer's under a sanitizer build, else the
// standard library's, so that its own operator delete matches what it handed out.
OperatorNew NextOperatorNew(const char* mangled) {
  return reinterpret_cast<OperatorNew>(::dlsym(RTLD_NEXT, mangled));
}

void* Allocate(std::size_t size, OperatorNew next) {
  if (t_refusing) {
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
}

ScopedAllocationFailure::~ScopedAllocationFailure() { t_refusing = false; }

int ScopedAllocationFailure::Refused() const { return t_refused - refusedBefore_; }
