#pragma once
// The one way the tests start vantrel-sim: at real-time priority where the system allows it,
// output into files, the link waited for; and the simulator's JSON summaries. A download is
// never run again in a test: answer_windows.h says how the tests keep the machine's load out.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devkit/ChildProcess.h"

namespace test_support {

class SimLauncher {
 public:
  // Starts the simulator with `args`, behind --link `link` unless `link` is empty, and waits
  // until the link is there. The simulator runs at real-time priority where allowed: a device
  // answers in time whatever the PC is busy with, and so must the simulated one.
  SimLauncher(const std::string& simPath, const std::string& link, std::vector<std::string> args,
              const std::string& outFile, const std::string& errFile)
      : outFile_(outFile), errFile_(errFile), process_(WithProgram(simPath, link, args), outFile, errFile) {
    if (link.empty()) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat st {};
    while (::lstat(link.c_str(), &st) != 0) {
      if (std::chrono::steady_clock::now() > until || process_.Exited())
        throw std::runtime_error("the simulator did not make its link: " + Stderr());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Asked to end as at the end of a session, so that it writes what it holds.
  ~SimLauncher() {
    if (process_.Pid() > 0) Terminate();
  }
  SimLauncher(const SimLauncher&) = delete;
  SimLauncher& operator=(const SimLauncher&) = delete;

  pid_t Pid() const { return process_.Pid(); }
  void Signal(int sig) { process_.Signal(sig); }
  bool Running() { return !process_.Exited(); }

  // Asks it to end (as at the end of a session) and returns its exit status.
  int Terminate() {
    Signal(SIGTERM);
    return Wait(std::chrono::seconds(10));
  }

  // The exit code (128 + signal when a signal ended it), or -1 when it had to be killed
  // after `timeout`.
  int Wait(std::chrono::milliseconds timeout) { return process_.Wait(timeout); }
  // The exit code once it has ended within `timeout`, else nothing (it keeps running).
  std::optional<int> ExitWithin(std::chrono::milliseconds timeout) { return process_.ExitWithin(timeout); }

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
  static std::vector<std::string> WithProgram(const std::string& simPath, const std::string& link,
                                              std::vector<std::string> args) {
    if (!link.empty()) args.insert(args.begin(), {"--link", link});
    args.insert(args.begin(), simPath);
    return args;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string outFile_, errFile_;
  devkit::ChildProcess process_;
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
