// Small helpers of the libOrviSDK tests: environment variables set for one scope, child
// processes and programs for behaviour that only a fresh process shows, and file reads.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "face_test/temp_dir.h"

extern char** environ;

namespace orvi_test {

// Sets (or with nullopt unsets) a variable and puts the old value back at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs `body` in a forked child that ends through exit() (so static objects end as at a normal
// process exit) and returns its exit status, or -1 when it did not exit normally.
inline int RunInChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) std::exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// How a program that RunProgram started ended.
struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not exit by itself in time
  std::string out;
  std::string err;
};

// This process's environment, one "NAME=value" text per variable.
inline std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

// Runs the program `argv[0]` with the arguments `argv` and the environment `env`, and collects
// its standard output and error. A program still running after `limit` is killed, so a program
// that hangs fails its test instead of stopping the suite.
inline ProgramRun RunProgram(std::vector<std::string> argv, std::vector<std::string> env,
                             std::chrono::seconds limit = std::chrono::seconds(120)) {
  face_test::TempDir scratch;
  const std::string out = scratch / "stdout";
  const std::string err = scratch / "stderr";
  std::vector<char*> args;
  for (std::string& text : argv) args.push_back(text.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : env) envp.push_back(text.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ProgramRun run;
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else if (ended == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.out = ReadText(out);
  run.err = ReadText(err);
  return run;
}

// The names "OrviSDK_<date>_<hour>-<minute>.log" of the daily developer logs of a process that
// starts within the next minute: this minute's and the next one's.
inline std::vector<std::string> DeveloperLogNamesOfAStartNow() {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  for (const std::time_t when : {now, now + 60}) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char name[64];
    std::snprintf(name, sizeof(name), "OrviSDK_%04d-%02d-%02d_%02d-%02d.log",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min);
    names.emplace_back(name);
  }
  return names;
}

// Polls until `done` holds or ten seconds pass; the file logger writes on its own thread.
inline bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace orvi_test
