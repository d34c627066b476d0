// Forced into every C++ source of the thread-race tree only.
// GCC 12's ThreadSanitizer does not intercept pthread_mutex_clocklock, which libstdc++ uses for
// the timed locks of std::timed_mutex and std::recursive_timed_mutex on the steady clock: such a
// lock goes unseen, its unlock is reported as "unlock of an unlocked mutex" and whatever it
// guards shows as racing. Without the macro, libstdc++ takes these locks through
// pthread_mutex_timedlock, which ThreadSanitizer follows. A build for use never sees this file.
#pragma once
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
