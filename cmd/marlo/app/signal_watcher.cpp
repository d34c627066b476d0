/*
 * Turns SIGINT and SIGTERM into an ordinary exit: both stay blocked and pending until a detached
 * thread takes one with sigwait, logs it and calls ExitProcess.
 */
#include "app/signal_watcher.h"

#include <csignal>
#include <string>
#include <thread>

#include "app/process_exit.h"
#include "utils/log/logger.h"

namespace marlo {
namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

const char* Describe(int signal_number) {
  return signal_number == SIGINT ? "interrupt" : "terminated";
}

}  // namespace

void BlockStopSignals() {
  sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void StartSignalWatcher() {
  std::thread([] {
    sigset_t signals = StopSignals();
    int received = 0;
    // sigwait returns an error number, and received holds a signal only once it returns 0.
    while (sigwait(&signals, &received) != 0) {
    }
    LogLine(std::string("Received signal: ") + Describe(received) +
            ", shutting down gracefully...");
    ExitProcess(0);
  }).detach();
}

}  // namespace marlo
