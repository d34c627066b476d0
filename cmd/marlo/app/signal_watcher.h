// Ends the process on SIGINT or SIGTERM.
#pragma once

namespace marlo {

// Blocks SIGINT and SIGTERM for the calling thread and every thread it starts
// later, so that only the watcher receives them. Call before starting threads.
void BlockStopSignals();

// Starts the watcher task: on the first SIGINT or SIGTERM it logs the signal
// and exits with status 0.
void StartSignalWatcher();

}  // namespace marlo
