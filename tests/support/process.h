#pragma once
// Child processes for tests that run real programs: start, signal, wait with a time limit.
#include <optional>
#include <string>
#include <vector>

namespace test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills a child that still runs

  // Starts argv[0] (a path) with the given arguments in folder `dir` ("" = this process's).
  // `env` changes this process's environment for the child: "NAME=value" sets, "-NAME" removes.
  // Standard output and error go to `output_path` ("" = inherited). False when it can't start.
  bool start(const std::vector<std::string>& argv, const std::string& dir = "",
             const std::vector<std::string>& env = {}, const std::string& output_path = "");

  int pid() const { return pid_; }
  bool running();
  void signal(int sig);
  // Waits at most `seconds`. The exit status (0-255), 128 + the signal's number when a signal
  // ended it, or nothing when it still runs.
  std::optional<int> wait(double seconds);

 private:
  int pid_ = -1;
  std::optional<int> status_;
};

// Runs a shell command line with a time limit; its exit status, or nothing on time-out.
std::optional<int> run_shell(const std::string& command, double seconds);

}  // namespace test
