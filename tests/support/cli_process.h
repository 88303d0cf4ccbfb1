#pragma once
// Test helpers of the command-line tool's tests: a child process whose output is collected
// while it runs (so that a test can act on a line, e.g. send SIGINT), and vantrel-sim running
// on a pseudo-terminal linked into a temporary folder (through sim_launcher.h).
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim_launcher.h"
#include "test_files.h"

namespace cli_test {

using namespace std::chrono_literals;

struct ProcessResult {
  int exitCode = -1;  // -1 when ended by a signal or not ended in time
  int signal = 0;
  bool timedOut = false;
  std::string out, err;
};

struct ChildOptions {
  std::optional<uid_t> uid;  // run as this user (the test must be root)
  std::optional<gid_t> gid;
  std::string workDir;
  // Real-time scheduling (where allowed): a device answers in time whatever the PC is busy
  // with, and so must the simulated one on a loaded test machine.
  bool realtime = false;
};

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {}) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // The child: plain signal state, output into the pipes, input from nowhere.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      const int devNull = ::open("/dev/null", O_RDONLY);
      ::dup2(devNull, 0);
      ::dup2(outPipe[1], 1);
      ::dup2(errPipe[1], 2);
      if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(126);
      if (options.realtime) {
        sched_param param{};
        param.sched_priority = 1;
        (void)::sched_setscheduler(0, SCHED_FIFO, &param);
      }
      if (options.gid && (::setgroups(0, nullptr) != 0 || ::setgid(*options.gid) != 0)) ::_exit(126);
      if (options.uid && ::setuid(*options.uid) != 0) ::_exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }

  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) { ::kill(pid_, sig); }
  const std::string& Out() const { return result_.out; }
  const std::string& Err() const { return result_.err; }

  // Collects output until `done(out)` holds; false when `timeout` passes or the child ends first.
  bool WaitForOutput(const std::function<bool(const std::string& out)>& done,
                     std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done(result_.out)) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!Pump(50ms) && !done(result_.out)) return false;
    }
    return true;
  }

  // Waits for the end (SIGKILL after `timeout`) and hands out everything collected.
  ProcessResult Wait(std::chrono::milliseconds timeout = 120s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Pump(50ms)) {
      if (std::chrono::steady_clock::now() >= end) {
        result_.timedOut = true;
        ::kill(pid_, SIGKILL);
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    return result_;
  }

 private:
  // Reads what is there; false once both pipes are at their end.
  bool Pump(std::chrono::milliseconds wait) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    ::poll(fds, 2, static_cast<int>(wait.count()));
    Drain(out_, result_.out);
    Drain(err_, result_.err);
    return out_ >= 0 || err_ >= 0;
  }
  static void Drain(int& fd, std::string& into) {
    if (fd < 0) return;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        ::close(fd);
        fd = -1;
      }
      return;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool reaped_ = false;
  ProcessResult result_;
};

inline ProcessResult Run(const std::vector<std::string>& argv, const ChildOptions& options = {},
                         std::chrono::milliseconds timeout = 120s) {
  ChildProcess child(argv, options);
  return child.Wait(timeout);
}

// A fresh folder per test, removed afterwards (test_files.h).
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("vantrel-cli") {}
};

using test_support::ReadFile;
using test_support::WriteFile;
inline bool Exists(const std::string& path) { return test_support::PathExists(path); }

// The last non-empty line of a text.
inline std::string LastLine(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// The lines of a trace log that report errors, to explain a failed download.
inline std::string TraceErrors(const std::string& logPath) {
  std::istringstream in(ReadFile(logPath));
  std::string line, errors;
  while (std::getline(in, line))
    if (line.find("ERROR!") != std::string::npos) errors += line + "\n";
  return errors;
}

// Whether the PC got no answer to its wake-up byte, by the trace log.
inline bool WakeUpUnanswered(const std::string& logPath) {
  return TraceErrors(logPath).find("E_RxCpuId") != std::string::npos;
}

// vantrel-sim on a pseudo-terminal whose device is linked at `dir`/port, started by the
// tests' one launcher (sim_launcher.h); its output goes to files beside the link.
class Sim {
 public:
  Sim(const std::string& simPath, const std::string& dir, const std::vector<std::string>& extra)
      : link_(dir + "/port"), out_(dir + "/sim-stdout.txt"), err_(dir + "/sim-stderr.txt") {
    std::vector<std::string> argv = {"--quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    try {
      sim_ = std::make_unique<test_support::SimLauncher>(simPath, link_, argv, out_, err_);
    } catch (const std::runtime_error&) {
      // Ready() says so.
    }
  }
  bool Ready() const { return sim_ && Exists(link_); }
  const std::string& Port() const { return link_; }
  // With --once the simulator ends by itself after the download.
  ProcessResult Finish(std::chrono::milliseconds timeout = 60s) { return Result(sim_ ? sim_->Wait(timeout) : -1); }
  ProcessResult Stop() {
    if (!sim_) return Result(-1);
    sim_->Signal(SIGTERM);
    sim_->Signal(SIGCONT);  // one a test has held with SIGSTOP ends too
    return Result(sim_->Wait(30s));
  }
  // SIGSTOP and SIGCONT: a target that is slow to read, whatever the machine is busy with.
  void Signal(int sig) {
    if (sim_) sim_->Signal(sig);
  }

 private:
  ProcessResult Result(int status) const {
    ProcessResult r;
    if (status < 0) r.timedOut = true;
    else if (status >= 128) r.signal = status - 128;
    else r.exitCode = status;
    r.out = ReadFile(out_);
    r.err = ReadFile(err_);
    return r;
  }

  std::string link_, out_, err_;
  std::unique_ptr<test_support::SimLauncher> sim_;
};

}  // namespace cli_test

namespace cli_test {

struct SimDownload {
  ProcessResult cli, sim;
  std::string port;
};

// vantrel-cli download of `container` to a fresh vantrel-sim --once, with the trace log in
// `log`. Run once: whatever its end, it is the test's result.
inline SimDownload DownloadToSim(const std::string& cliPath, const std::string& simPath,
                                 const std::string& dir, const std::string& container,
                                 const std::vector<std::string>& simOptions,
                                 const std::vector<std::string>& cliOptions, const std::string& log) {
  SimDownload d;
  std::vector<std::string> simArgs = {"--container", container, "--once"};
  // A short erase unless the test names one: the 2 s default only costs time here.
  if (std::find(simOptions.begin(), simOptions.end(), "--erase-ms") == simOptions.end())
    simArgs.insert(simArgs.end(), {"--erase-ms", "100"});
  simArgs.insert(simArgs.end(), simOptions.begin(), simOptions.end());
  Sim sim(simPath, dir, simArgs);
  if (!sim.Ready()) throw std::runtime_error("vantrel-sim did not start");
  d.port = sim.Port();
  std::vector<std::string> argv = {cliPath, "download", container, "--port", sim.Port(), "--log", log};
  argv.insert(argv.end(), cliOptions.begin(), cliOptions.end());
  d.cli = Run(argv);
  d.sim = d.cli.exitCode == 0 ? sim.Finish() : sim.Stop();
  return d;
}

}  // namespace cli_test
