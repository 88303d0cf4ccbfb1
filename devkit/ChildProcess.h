#pragma once
// A program started by the developer tools (tests, the fault campaign): stdin from /dev/null,
// stdout and stderr into files, at real-time priority where the system allows it, since a
// simulated target must answer in time whatever else the machine is busy with.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace devkit {

class ChildProcess {
 public:
  // argv[0] is the program's path.
  ChildProcess(std::vector<std::string> argv, const std::string& outFile, const std::string& errFile) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = Spawn(args, fa, true);
    if (rc == EPERM) rc = Spawn(args, fa, false);  // no right to real-time priority
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  // Killed and reaped: a tool that gives up on a child must not leave it running.
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // True once it has ended; its exit status is then kept.
  bool Exited() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid_ = -1;
    return true;
  }
  // The exit code (128 + signal when a signal ended it), or -1 when it was still running after
  // `timeout` and had to be killed.
  int Wait(std::chrono::milliseconds timeout) {
    if (const std::optional<int> code = ExitWithin(timeout)) return *code;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }
  // The exit code once it has ended within `timeout`, else nothing (it keeps running).
  std::optional<int> ExitWithin(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!Exited()) {
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  int Spawn(std::vector<char*>& args, posix_spawn_file_actions_t& fa, bool realtime) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (realtime) {
      sched_param param{};
      param.sched_priority = 1;
      posix_spawnattr_setschedpolicy(&attr, SCHED_FIFO);
      posix_spawnattr_setschedparam(&attr, &param);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSCHEDULER);
    }
    const int rc = posix_spawn(&pid_, args[0], &fa, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) pid_ = -1;
    return rc;
  }

  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace devkit
