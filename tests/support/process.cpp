/*
 * Starts, signals and reaps child processes for tests. start builds the argument and environment
 * arrays before fork, so the child only changes folder, redirects output and calls execve. running
 * and wait reap the child with waitpid and WNOHANG and keep the first status in status_; after
 * that, wait returns it at once and signal sends nothing. run_shell uses one ChildProcess for
 * /bin/sh -c and kills it when the time runs out.
 */
#include "tests/support/process.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test {

namespace {
// Copies this process's environment and applies the changes in order: "-NAME" drops every NAME=
// entry, and "NAME=value" drops the old entries and then appends. For example, {"A=1", "-A"}
// leaves no A.
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  auto drop = [&env](const std::string& name) {
    // Matches "NAME=" over name.size() + 1 characters, so dropping PATH leaves PATHEXT=… alone.
    std::erase_if(env, [&](const std::string& kv) { return kv.compare(0, name.size() + 1, name + "=") == 0; });
  };
  for (const std::string& change : changes) {
    if (!change.empty() && change[0] == '-') {
      drop(change.substr(1));
    } else {
      drop(change.substr(0, change.find('=')));
      env.push_back(change);
    }
  }
  return env;
}
}  // namespace

// The SIGKILL is followed by a wait of up to 5 s, so the killed child is reaped.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && running()) {
    ::kill(pid_, SIGKILL);
    wait(5);
  }
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& dir,
                         const std::vector<std::string>& env, const std::string& output_path) {
  // pid_ is never cleared, so each object starts one child only.
  if (argv.empty() || pid_ > 0) return false;
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> env_strings = child_environment(env);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out_fd = -1;
  if (!output_path.empty()) {
    // O_CLOEXEC drops this descriptor at execve, but the dup2 copies on 1 and 2 stay open in the
    // child.
    out_fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (out_fd >= 0) ::close(out_fd);
    return false;
  }
  if (pid == 0) {
    // Exit status 127 marks a failed chdir or execve, and wait reports it as an ordinary exit.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
    if (out_fd >= 0) {
      ::dup2(out_fd, 1);
      ::dup2(out_fd, 2);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (out_fd >= 0) ::close(out_fd);
  pid_ = pid;
  status_.reset();
  return true;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || status_) return false;
  // A finished child is reaped here, which fills status_.
  return !wait(0).has_value();
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(double seconds) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      // For example, a child killed by SIGKILL (9) gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    // A waitpid error reads as "still runs".
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<int> run_shell(const std::string& command, double seconds) {
  ChildProcess p;
  if (!p.start({"/bin/sh", "-c", command})) return std::nullopt;
  auto status = p.wait(seconds);
  // The destructor then reaps the killed shell.
  if (!status) p.signal(SIGKILL);
  return status;
}

}  // namespace test
