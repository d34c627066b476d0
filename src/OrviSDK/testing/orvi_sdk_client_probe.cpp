// Drives the SDK client loader in a process of its own, as a client program would: its developer
// log is one per process. Usage:
//   orvi_sdk_client_probe appdata [uid]          prints GetAppDataDir(), as user `uid` when given
//   orvi_sdk_client_probe load <folder> <name> <times>
//                                                 loads <name> from <folder> with a new loader each
//                                                 time; prints "loaded" or "failed" per try, then
//                                                 "log=" and the developer log's file name;
//                                                 with PROBE_START_GATE it first waits for the
//                                                 test's start signal
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/AppDataDir.h"
#include "client/Logger.h"
#include "client/OrviSDKLib.h"
#include "probe_start_gate.h"

namespace {

int ProbeAppData(int argc, char** argv) {
  if (argc > 2) {
    const auto uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
      std::perror("setuid");
      return 3;
    }
  }
  std::printf("%s\n", OrviSDKClient::GetAppDataDir().c_str());
  return 0;
}

int ProbeLoad(int argc, char** argv) {
  if (argc < 5) return 2;
  const int times = std::atoi(argv[4]);
  orvi_probe::WaitAtStartGate();
  for (int i = 0; i < times; ++i) {
    OrviSDKClient::OrviSDKLib library(argv[2]);
    std::printf("%s\n", library.Load(argv[3]) != nullptr ? "loaded" : "failed");
  }
  std::printf("log=%s\n", OrviSDKClient::Logger::Instance().FileName().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The file-creation mask to run under, in octal: the library's files must not depend on it.
  if (const char* mask = std::getenv("PROBE_UMASK")) {
    ::umask(static_cast<mode_t>(std::strtoul(mask, nullptr, 8)));
  }
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario == "appdata") return ProbeAppData(argc, argv);
  if (scenario == "load") return ProbeLoad(argc, argv);
  std::fprintf(stderr, "unknown scenario\n");
  return 2;
}
