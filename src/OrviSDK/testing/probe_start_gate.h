// The probes' side of orvi_test::StartGate: probes started together wait here until the test
// lets them all go at once.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvi_probe {

// Waits for the end of the pipe named by PROBE_START_GATE; returns at once without it.
inline void WaitAtStartGate() {
  const char* gate = std::getenv("PROBE_START_GATE");
  if (gate == nullptr) return;
  const int fd = std::atoi(gate);
  char byte = 0;
  while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace orvi_probe
