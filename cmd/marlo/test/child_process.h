// Runs a program of the build as a real child process in a chosen working
// directory, with its standard output and error captured.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace marlo_test {

// The path of a program built into the build tree's bin/ folder.
std::string BuiltProgram(const std::string& name);

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& work_dir);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads standard error until a line containing `text` arrives; false when
  // the stream ends first (the child exited).
  bool WaitForErrorLine(const std::string& text);
  void Signal(int signal_number);
  // Waits for the child and gives its exit status (128 + signal when killed);
  // all output is read by then.
  int Wait();

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  std::vector<std::string> ErrorLines() const;

 private:
  bool ReadSome(int fd, std::string& into);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  int status_ = -1;
};

// Runs a program to its end; gives the exit status and standard output.
int RunToEnd(const std::string& program, const std::vector<std::string>& args, std::string* out,
             std::string* err = nullptr);

}  // namespace marlo_test
