/*
 * Flushes open stdio output streams, then ends without destructors or atexit handlers.
 */
#include "app/process_exit.h"

#include <cstdio>
#include <cstdlib>

namespace marlo {

void ExitProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace marlo
