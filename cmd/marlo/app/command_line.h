// The service's command line: the one option memory_limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/error/error.h"

namespace marlo {

struct CommandLine {
  int64_t memory_limit;
  bool help_shown = false;  // --help was given; the usage text has been printed
};

// Accepts --memory_limit=N, --memory_limit N and the single-dash forms
// -memory_limit=N and -memory_limit N. Other arguments are ignored.
Error ParseCommandLine(const std::vector<std::string>& args, CommandLine* command_line);

}  // namespace marlo
