// The sanitizer options of every program of a sanitized tree, held by the program itself: a test
// run by ctest, one run by hand from any folder with any environment, and a program that a test
// starts as a child all behave the same. Options given in the environment still win, flag by
// flag, for a one-off run.

#include "sanitizer_build.h"

#define FACE_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used)) const char*

#ifdef FACE_ADDRESS_SANITIZER

// intercept_tls_get_addr=0: this libasan's record of dynamic TLS goes stale when a test dlcloses
// libondra, and the leak check at exit then crashes on it ("Tracer caught signal 11"), depending
// only on how the program happens to be laid out.
FACE_SANITIZER_HOOK __asan_default_options() {
  return "detect_leaks=1:abort_on_error=1:strict_string_checks=1:"
         "detect_stack_use_after_return=1:intercept_tls_get_addr=0";
}

FACE_SANITIZER_HOOK __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

FACE_SANITIZER_HOOK __lsan_default_options() { return "print_suppressions=0"; }

FACE_SANITIZER_HOOK __lsan_default_suppressions() {
  // The OpenMP runtime under ncnn keeps its thread team alive for the life of the process.
  return "leak:libgomp.so\n";
}

#endif

#ifdef FACE_THREAD_SANITIZER

// A report ends the program at once with a failing status, so that a race cannot scroll past
// among passing tests. A second stack for each lock of a reported lock-order inversion names
// both places that take the locks. The lock-order graph holds a few thousand locks: a program
// that takes a lock per point of a search index (hnswlib's) overflows it, after which its
// reports come without stacks, so such a program is built without the lock-order check
// (FACE_TSAN_WITHOUT_LOCK_ORDER) and keeps every other.
FACE_SANITIZER_HOOK __tsan_default_options() {
#ifdef FACE_TSAN_WITHOUT_LOCK_ORDER
  return "halt_on_error=1:detect_deadlocks=0";
#else
  return "halt_on_error=1:second_deadlock_stack=1";
#endif
}

// Only code of other projects is suppressed here, each entry with its reason; a report in the
// project's own code fails the run.
FACE_SANITIZER_HOOK __tsan_default_suppressions() {
  return
      // hnswlib's parallel insertion: every inserting thread draws the level of its point from
      // one random engine without a lock, which only mixes the draws, random anyway; and it reads
      // the graph's entry point after letting go of the lock under which a point higher than all
      // others replaces it, so a search may start from the entry point before the newest, which
      // hnswlib accepts.
      "race:hnswlib::HierarchicalNSW*::getRandomLevel\n"
      "race_top:hnswlib::HierarchicalNSW*::addPoint\n"
      // GDAL, which OpenCV's image codecs set up when a test writes or reads a photo: its
      // registry of mutexes takes its own lock and the mutex it hands out in both orders, on
      // the one thread that sets it up.
      "deadlock:libgdal.so\n";
}

#endif
