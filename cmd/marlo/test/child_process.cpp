/*
 * Starts a program with fork and execv, sends its standard output and error into two pipes and
 * collects what it writes. The constructor launches the child and keeps the read ends;
 * WaitForErrorLine and Wait both read through ReadSome into the same buffers, so text taken while
 * waiting for a line is still there after Wait. status_ stays negative until Wait has reaped the
 * child, and the destructor goes by that when it decides whether to kill.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "face_test/build_dir.h"

namespace marlo_test {

std::string BuiltProgram(const std::string& name) {
  // Absolute, since the child changes its directory before it starts.
  return std::filesystem::absolute(face_test::BuildDir() / "bin" / name).string();
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& work_dir) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_strings, which must not change or go away before execv has used
  // them.
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  // The copies dup2 makes do not carry O_CLOEXEC, so they outlive execv while the original pipe
  // ends close.
  if (pid_ == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // _exit skips the exit handlers and stream buffers copied from the parent.
    if (!work_dir.empty() && ::chdir(work_dir.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends are closed by now; if they stayed open, reading would never meet the
  // end of the stream.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

ChildProcess::~ChildProcess() {
  if (status_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool ChildProcess::ReadSome(int fd, std::string& into) {
  char buffer[4096];
  ssize_t count = ::read(fd, buffer, sizeof buffer);
  if (count <= 0) return false;
  into.append(buffer, static_cast<size_t>(count));
  return true;
}

bool ChildProcess::WaitForErrorLine(const std::string& text) {
  for (;;) {
    // Searches finished lines only: from "start\nlist" it looks at "start" and leaves "list" until
    // its newline comes.
    size_t line_end = err_.rfind('\n');
    if (line_end != std::string::npos && err_.substr(0, line_end).find(text) != std::string::npos)
      return true;
    if (!ReadSome(err_fd_, err_)) return false;
  }
}

void ChildProcess::Signal(int signal_number) { ::kill(pid_, signal_number); }

int ChildProcess::Wait() {
  if (status_ >= 0) return status_;
  // Drain both pipes while the child runs, so it never blocks on a full one.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (pollfd& entry : fds) {
      // A hang-up sets revents without POLLIN, so the test is for any event; the read then finds
      // the end.
      if (entry.fd < 0 || entry.revents == 0) continue;
      if (!ReadSome(entry.fd, entry.fd == out_fd_ ? out_ : err_)) {
        // poll skips an entry with a negative descriptor.
        entry.fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // A child killed by signal 9 gives 128 + 9 = 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

std::vector<std::string> ChildProcess::ErrorLines() const {
  std::vector<std::string> lines;
  std::istringstream stream(err_);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

int RunToEnd(const std::string& program, const std::vector<std::string>& args, std::string* out,
             std::string* err) {
  // An empty directory leaves the child in the caller's own.
  ChildProcess child(program, args, "");
  int status = child.Wait();
  if (out) *out = child.out();
  if (err) *err = child.err();
  return status;
}

}  // namespace marlo_test
