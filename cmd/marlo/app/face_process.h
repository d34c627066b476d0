// Start-up and life of the service process.
#pragma once

#include <string>
#include <vector>

#include "utils/error/error.h"

namespace marlo {

// The start-up sequence: options, single-instance lock, idle monitor, signal
// watcher, socket. Returns when accepting stops, or with the start-up error.
Error runFaceProcess(const std::vector<std::string>& args);

// Runs the service with the process arguments and gives the exit status.
// The engine registry must have been set up before.
int RunApp(int argc, char** argv);

}  // namespace marlo
