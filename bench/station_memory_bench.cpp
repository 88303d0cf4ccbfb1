// The memory of a production station: one vantrel-cli download to N simulated targets (N = 1,
// 8, 32) with a container of a whole 16 MiB flash (about 45 MB of text). Each run is stopped by
// SIGINT once every target has had time to pass its preparation and enter the transfer (the
// copy of the checked sections is then held), and the peak resident memory of the vantrel-cli
// process (its threads included) is taken from the kernel's account of the ended process.
// Goal: the station of 32 stays under 100 MB, since its targets share one held copy.
// Run: <build>/bench/station_memory_bench [--firmware SIZE] [--seconds S]
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_process.h"

namespace {

struct Figures {
  long peakKb = 0;
  int exitCode = -1;
};

// Starts the command, lets it run for `seconds`, asks it to stop as Ctrl-C does and waits.
Figures RunAndStop(const std::vector<std::string>& argv, double seconds) {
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
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  ::kill(pid, SIGINT);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Figures f;
  f.peakKb = ru.ru_maxrss;
  f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::string firmware = "16M";
  double seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--firmware") == 0) firmware = argv[i + 1];
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  cli_test::TempDir dir;
  const std::string container = dir / "bench.fwc";
  if (cli_test::Run({VANTREL_FWCGEN_PATH, "-o", container, "--firmware", firmware}).exitCode != 0) {
    std::fprintf(stderr, "vantrel-fwcgen failed\n");
    return 2;
  }
  struct stat st {};
  ::stat(container.c_str(), &st);
  // A short reset, so that the targets reach the transfer soon.
  cli_test::WriteFile(dir / "cli.ini", "[vantrel-cli]\ndwTimeRtsH0=100\ndwTimeRtsL=10\ndwTimeRtsH1=10\n");

  std::printf("station_memory_bench: firmware %s, container %.1f MB, stopped after %.0f s\n\n", firmware.c_str(),
              static_cast<double>(st.st_size) / 1e6, seconds);
  std::printf("%3s  %14s  %s\n", "N", "peak RSS MB", "stopped as asked");
  long peak32 = 0;
  for (int n : {1, 8, 32}) {
    std::vector<std::unique_ptr<cli_test::TempDir>> simDirs;
    std::vector<std::unique_ptr<cli_test::Sim>> sims;
    std::vector<std::string> args = {VANTREL_CLI_PATH, "download", container, "--ini", dir / "cli.ini", "--baud",
                                     "115200"};
    for (int i = 0; i < n; ++i) {
      simDirs.push_back(std::make_unique<cli_test::TempDir>());
      // Without the container: each simulator would hold a copy of its own.
      sims.push_back(std::make_unique<cli_test::Sim>(
          VANTREL_SIM_PATH, simDirs.back()->path(),
          std::vector<std::string>{"--preloader-bytes", "48", "--erase-ms", "200"}));
      args.insert(args.end(), {"--port", sims.back()->Port()});
    }
    const Figures f = RunAndStop(args, seconds);
    for (auto& s : sims) s->Stop();
    std::printf("%3d  %14.1f  %s\n", n, static_cast<double>(f.peakKb) / 1024.0,
                f.exitCode == 3 ? "yes" : ("no (exit " + std::to_string(f.exitCode) + ")").c_str());
    std::fflush(stdout);
    if (n == 32) peak32 = f.peakKb;
  }
  const bool met = peak32 > 0 && peak32 < 100 * 1000;
  std::printf("\ngoal (32 targets under 100 MB): %s\n", met ? "met" : "missed");
  return met ? 0 : 1;
}
