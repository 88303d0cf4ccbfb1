#pragma once
// What the station benches share: a container made by vantrel-fwcgen, N simulated targets with
// a vantrel-cli download command line over them, and the figures of one run of that command.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_process.h"

namespace station_bench {

// A container with `firmware` bytes of firmware ("32K", "16M") in `dir`; "" when the generator failed.
inline std::string MakeContainer(const cli_test::TempDir& dir, const std::string& firmware) {
  const std::string container = dir / "bench.fwc";
  if (cli_test::Run({VANTREL_FWCGEN_PATH, "-o", container, "--firmware", firmware}).exitCode != 0) return "";
  return container;
}

struct RunFigures {
  double wall = 0;    // seconds
  double cpu = 0;     // user + system seconds of the process, its threads included
  long peakKiB = 0;   // peak resident memory
  int exitCode = -1;  // -1 when a signal ended it
};

// Runs `argv` with no terminal in or out; with `stopAfter`, asks it to stop as Ctrl-C does once
// that long has passed. The figures are the kernel's account of the ended process.
inline RunFigures RunCommand(const std::vector<std::string>& argv,
                      std::optional<std::chrono::duration<double>> stopAfter = std::nullopt) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (stopAfter) {
    std::this_thread::sleep_for(*stopAfter);
    ::kill(pid, SIGINT);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  RunFigures f;
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  f.peakKiB = ru.ru_maxrss;
  f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

// N simulators, each in a folder of its own, and one download command to them all; the
// simulators are stopped when the station goes.
class Station {
 public:
  Station(int n, const std::string& container, const std::string& ini, const std::vector<std::string>& simOptions)
      : command_{VANTREL_CLI_PATH, "download", container, "--ini", ini, "--baud", "115200"} {
    for (int i = 0; i < n; ++i) {
      dirs_.push_back(std::make_unique<cli_test::TempDir>());
      sims_.push_back(std::make_unique<cli_test::Sim>(VANTREL_SIM_PATH, dirs_.back()->path(), simOptions));
      command_.insert(command_.end(), {"--port", sims_.back()->Port()});
    }
  }
  ~Station() {
    for (auto& s : sims_) s->Stop();
  }
  // The download to them all, with the figures of its process (see RunCommand).
  RunFigures Run(std::optional<std::chrono::duration<double>> stopAfter = std::nullopt) const {
    return RunCommand(command_, stopAfter);
  }

 private:
  std::vector<std::unique_ptr<cli_test::TempDir>> dirs_;  // before the simulators that use them
  std::vector<std::unique_ptr<cli_test::Sim>> sims_;
  std::vector<std::string> command_;
};

}  // namespace station_bench
