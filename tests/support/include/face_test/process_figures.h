// Figures of processes from /proc, for tests that watch what a process holds
// or the processes it started.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace face_test {

// A figure of /proc/<pid>/status such as "VmSize" (kB) or "Threads"; -1 when missing.
inline long StatusFigure(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      return std::stol(line.substr(key.size() + 1));
    }
  }
  return -1;
}

// A figure of /proc/<pid>/status in bytes, such as "VmRSS" or "VmHWM"; 0 when missing.
inline uint64_t StatusBytes(pid_t pid, const std::string& key) {
  const long kilobytes = StatusFigure(pid, key);
  return kilobytes < 0 ? 0 : static_cast<uint64_t>(kilobytes) * 1024;
}

// Starts the count of the most resident memory of the process (VmHWM) anew.
inline bool ResetPeakResident(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}
inline bool ResetPeakResident() { return ResetPeakResident(::getpid()); }

// The fields of /proc/<pid>/stat after the command name; empty when the
// process is gone.
inline std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end_of_name = text.rfind(')');
  std::vector<std::string> fields;
  if (end_of_name == std::string::npos) return fields;
  std::istringstream rest(text.substr(end_of_name + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;  // [0] is the state, [1] the parent
}

// The CPU time a process has used, in clock ticks; -1 when it is gone.
inline long CpuTicks(pid_t pid) {
  const std::vector<std::string> fields = StatFields(pid);
  if (fields.size() < 13) return -1;
  return std::stol(fields[11]) + std::stol(fields[12]);  // user and system time
}

// True while the process exists and has not ended (a zombie has).
inline bool Running(pid_t pid) {
  const std::vector<std::string> fields = StatFields(pid);
  return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

// The processes whose parent is `parent`.
inline std::vector<pid_t> ChildProcesses(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const std::vector<std::string> fields = StatFields(pid);
    if (fields.size() > 1 && std::stol(fields[1]) == parent) children.push_back(pid);
  }
  return children;
}

}  // namespace face_test
