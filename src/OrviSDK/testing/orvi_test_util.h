// Small helpers of the libOrviSDK tests: environment variables set for one scope, child
// processes and programs for behaviour that only a fresh process shows (several of them started
// together, too), and file reads.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "face_test/become_user.h"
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

// A program that StartProgram started, until FinishProgram has collected how it ended.
struct StartedProgram {
  pid_t pid = -1;  // -1 when it could not be started
  std::unique_ptr<face_test::TempDir> scratch = std::make_unique<face_test::TempDir>();
  std::string out() const { return *scratch / "stdout"; }
  std::string err() const { return *scratch / "stderr"; }
};

// The texts as an argument or environment array for exec, pointing into `texts`.
inline std::vector<char*> NullTerminated(std::vector<std::string>* texts) {
  std::vector<char*> pointers;
  for (std::string& text : *texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the program `argv[0]` with the arguments `argv` and the environment `env`, its standard
// output and error going to files of its own. Descriptors of this process that are not closed on
// exec stay open in it.
inline StartedProgram StartProgram(std::vector<std::string> argv, std::vector<std::string> env) {
  StartedProgram program;
  std::vector<char*> args = NullTerminated(&argv);
  std::vector<char*> envp = NullTerminated(&env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, program.out().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, program.err().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
    program.pid = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  return program;
}

// As StartProgram, as the user and group `uid` with no other group (the caller must be root).
inline StartedProgram StartProgramAs(uid_t uid, std::vector<std::string> argv,
                                     std::vector<std::string> env) {
  StartedProgram program;
  std::vector<char*> args = NullTerminated(&argv);
  std::vector<char*> envp = NullTerminated(&env);
  const int out = ::open(program.out().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(program.err().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = out == -1 || err == -1 ? -1 : ::fork();
  if (pid == 0) {
    if (::dup2(out, 1) == -1 || ::dup2(err, 2) == -1 || !face_test::BecomeUser(uid)) {
      ::_exit(127);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (out != -1) ::close(out);
  if (err != -1) ::close(err);
  program.pid = pid > 0 ? pid : -1;
  return program;
}

// Waits for a started program and collects its output. A program still running after `limit` is
// killed, so a program that hangs fails its test instead of stopping the suite.
inline ProgramRun FinishProgram(StartedProgram* program,
                                std::chrono::seconds limit = std::chrono::seconds(120)) {
  ProgramRun run;
  if (program->pid == -1) return run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(program->pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    ::kill(program->pid, SIGKILL);
    ::waitpid(program->pid, &status, 0);
  } else if (ended == program->pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  program->pid = -1;
  run.out = ReadText(program->out());
  run.err = ReadText(program->err());
  return run;
}

// Runs a program to its end (see StartProgram and FinishProgram).
inline ProgramRun RunProgram(std::vector<std::string> argv, std::vector<std::string> env,
                             std::chrono::seconds limit = std::chrono::seconds(120)) {
  StartedProgram program = StartProgram(std::move(argv), std::move(env));
  return FinishProgram(&program, limit);
}

// Holds programs back at a common start line: each is given the read end of a pipe through the
// environment variable PROBE_START_GATE (the probes wait for its end there), and Open() ends
// the pipe, so that they all go at once.
class StartGate {
 public:
  StartGate() {
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) return;
    read_ = ends[0];
    write_ = ends[1];
    ::fcntl(write_, F_SETFD, FD_CLOEXEC);
  }
  ~StartGate() { Open(); }
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // The setting to add to a gated program's environment.
  std::string Setting() const { return "PROBE_START_GATE=" + std::to_string(read_); }
  void Open() {
    for (int* end : {&read_, &write_}) {
      if (*end != -1) ::close(*end);
      *end = -1;
    }
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// The names "OrviSDK_<date>_<hour>-<minute>.log" of the daily developer logs of a process that
// starts within the next minute: this minute's and the next one's.
inline std::vector<std::string> DeveloperLogNamesOfAStartNow() {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  for (const std::time_t when : {now, now + 60}) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char name[64];
    std::snprintf(name, sizeof(name), "OrviSDK_%04d-%02d-%02d_%02d-%02d.log", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    names.emplace_back(name);
  }
  return names;
}

// What another program may plant in place of a file of the library, made at `path`: a FIFO, or a
// symbolic or hard link to `target`.
enum class Planted { kFifo, kSymbolicLink, kHardLink };

inline std::string PlantedName(Planted planted) {
  switch (planted) {
    case Planted::kFifo:
      return " as a FIFO";
    case Planted::kSymbolicLink:
      return " as a symbolic link";
    case Planted::kHardLink:
      return " as a hard link";
  }
  return "";
}

inline int Plant(Planted planted, const std::string& target, const std::string& path) {
  switch (planted) {
    case Planted::kFifo:
      return ::mkfifo(path.c_str(), 0600);
    case Planted::kSymbolicLink:
      return ::symlink(target.c_str(), path.c_str());
    case Planted::kHardLink:
      return ::link(target.c_str(), path.c_str());
  }
  return -1;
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
