#pragma once
// The one way the tests start vantrel-sim: at real-time priority where the system allows it,
// output into files, the link waited for; and the simulator's JSON summaries. A download is
// never run again in a test: answer_windows.h says how the tests keep the machine's load out.
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

class SimLauncher {
 public:
  // Starts the simulator with `args`, behind --link `link` unless `link` is empty, and waits
  // until the link is there. The simulator runs at real-time priority where allowed: a device
  // answers in time whatever the PC is busy with, and so must the simulated one.
  SimLauncher(const std::string& simPath, const std::string& link, std::vector<std::string> args,
              const std::string& outFile, const std::string& errFile)
      : outFile_(outFile), errFile_(errFile) {
    if (!link.empty()) args.insert(args.begin(), {"--link", link});
    args.insert(args.begin(), simPath);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = Spawn(simPath, fa, argv, true);
    if (rc == EPERM) rc = Spawn(simPath, fa, argv, false);  // no right to real-time priority
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + simPath);
    if (link.empty()) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat st {};
    while (::lstat(link.c_str(), &st) != 0) {
      if (std::chrono::steady_clock::now() > until || Exited())
        throw std::runtime_error("the simulator did not make its link: " + Stderr());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~SimLauncher() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      Wait(std::chrono::seconds(10));
    }
  }
  SimLauncher(const SimLauncher&) = delete;
  SimLauncher& operator=(const SimLauncher&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  bool Running() { return !Exited(); }

  // Asks it to end (as at the end of a session) and returns its exit status.
  int Terminate() {
    Signal(SIGTERM);
    return Wait(std::chrono::seconds(10));
  }

  // The exit code (128 + signal when a signal ended it), or -1 when it had to be killed
  // after `timeout`.
  int Wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      if (Exited()) return status_;
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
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

  std::string Stdout() const { return Slurp(outFile_); }
  std::string Stderr() const { return Slurp(errFile_); }
  // Waits until stdout holds `text`.
  bool StdoutShows(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (Stdout().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  int Spawn(const std::string& simPath, posix_spawn_file_actions_t& fa, std::vector<char*>& argv, bool realtime) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (realtime) {
      sched_param param{};
      param.sched_priority = 1;
      posix_spawnattr_setschedpolicy(&attr, SCHED_FIFO);
      posix_spawnattr_setschedparam(&attr, &param);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSCHEDULER);
    }
    const int rc = posix_spawn(&pid_, simPath.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc;
  }
  bool Exited() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      return true;
    }
    return false;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string outFile_, errFile_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// A test's own simulator options after the defaults its helper gives: a default the test sets
// itself is left out, since the simulator refuses an option given twice.
inline std::vector<std::string> SimOptions(const std::vector<std::string>& defaults,
                                           const std::vector<std::string>& own) {
  const auto isOption = [](const std::string& a) { return a.rfind("--", 0) == 0; };
  std::vector<std::string> args;
  for (size_t i = 0; i < defaults.size(); ++i) {
    const bool hasValue = i + 1 < defaults.size() && !isOption(defaults[i + 1]);
    if (std::find(own.begin(), own.end(), defaults[i]) != own.end()) {
      if (hasValue) ++i;
      continue;
    }
    args.push_back(defaults[i]);
    if (hasValue) args.push_back(defaults[++i]);
  }
  args.insert(args.end(), own.begin(), own.end());
  return args;
}

// The simulator's JSON summaries (--json), one per download, in order; lines that are no
// JSON object (the device path without --link) are left out.
inline std::vector<nlohmann::json> SimSummaries(const std::string& out) {
  std::vector<nlohmann::json> summaries;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '{') continue;
    summaries.push_back(nlohmann::json::parse(line));
  }
  return summaries;
}

// The last summary, or an empty object when there is none.
inline nlohmann::json LastSimSummary(const std::string& out) {
  const std::vector<nlohmann::json> all = SimSummaries(out);
  return all.empty() ? nlohmann::json::object() : all.back();
}

}  // namespace test_support
