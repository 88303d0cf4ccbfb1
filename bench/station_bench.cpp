// A production station in one process: vantrel-cli download to N simulated targets at once
// (N = 1, 8, 32), each simulator pacing its answers as a 115200 Bd line would, with a short
// reset (one RTS phase of 100 ms). Measures the wall time of the whole run against the run
// with one target, the processor time of the vantrel-cli process (user + system, its threads
// included) per target as a share of one core over the whole run, resets included, and the
// process's peak resident memory.
// --reset-ms MS sets that RTS phase; --reset-ms default keeps the timings of a fresh settings
// file. --targets 1,8 picks the station sizes.
// --runs R repeats each station size; the goals are judged on the medians.
// Goals, for the station of 32: wall <= 1.02 x wall(1); processor <= 0.5 % of a core per
// target. One target is printed beside it and not judged on its processor time: its thread
// sleeps on an otherwise idle processor between lines, and on a virtual machine each wake-up
// from idle costs more than the line's own work (see docs/architecture.md).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "station_run.h"

int main(int argc, char** argv) {
  std::string firmware = "32K";
  int runs = 1;
  std::string resetMs = "100";  // "default": the program's own reset timings
  std::vector<int> sizes = {1, 8, 32};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--firmware") == 0) firmware = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--reset-ms") == 0) resetMs = argv[i + 1];
    if (std::strcmp(argv[i], "--targets") == 0) {
      sizes.clear();
      for (const char* p = argv[i + 1]; *p != '\0';) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p || n < 1 || n > 256) return 2;
        sizes.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
      }
    }
  }
  if (resetMs == "default") resetMs.clear();
  cli_test::TempDir dir;
  const std::string container = station_bench::MakeContainer(dir, firmware);
  if (container.empty()) {
    std::fprintf(stderr, "vantrel-fwcgen failed\n");
    return 2;
  }
  // The timings the program starts with, or (--reset-ms) a reset of that length alone, to
  // tell the reset's share from the rest.
  cli_test::WriteFile(dir / "cli.ini", resetMs.empty() ? "[vantrel-cli]\n"
                                                       : "[vantrel-cli]\ndwTimeRtsH0=" + resetMs +
                                                             "\ndwTimeRtsL=0\ndwTimeRtsH1=0\n");

  std::printf("station_bench: firmware %s, --wire-baud 115200, --baud 115200, %s\n\n", firmware.c_str(),
              resetMs.empty() ? "default reset timings" : ("reset " + resetMs + " ms").c_str());
  std::printf("%3s  %8s  %9s  %8s  %18s  %9s  %s\n", "N", "wall s", "vs N=1", "CPU s", "CPU/target % core",
              "peak MB", "all done");
  // The medians, per station size, of the wall time and of the processor share per target.
  struct Medians {
    double wall = 0;
    double share = 0;
    bool allDone = true;
  };
  std::map<int, Medians> medians;
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  for (int n : sizes) {
    std::vector<double> walls, shares;
    Medians& m = medians[n];
    for (int run = 0; run < runs; ++run) {
      const station_bench::RunFigures f =
          station_bench::Station(n, container, dir / "cli.ini",
                                 {"--container", container, "--wire-baud", "115200", "--erase-ms", "200"})
              .Run();
      const double share = 100.0 * f.cpu / f.wall / n;
      walls.push_back(f.wall);
      shares.push_back(share);
      if (f.exitCode != 0) m.allDone = false;
      std::printf("%3d  %8.2f  %9s  %8.3f  %17.2f%%  %9.1f  %s\n", n, f.wall, "", f.cpu, share,
                  static_cast<double>(f.peakKiB) / 1024.0,
                  f.exitCode == 0 ? "yes" : ("no (exit " + std::to_string(f.exitCode) + ")").c_str());
      std::fflush(stdout);
    }
    m.wall = median(walls);
    m.share = median(shares);
  }

  std::printf("\nmedians of %d run(s):\n", runs);
  const double wall1 = medians.count(1) != 0 ? medians[1].wall : 0.0;
  for (const auto& [n, m] : medians)
    std::printf("%3d  %8.2f  %8.3fx  %8s  %17.2f%%\n", n, m.wall, wall1 > 0 ? m.wall / wall1 : 0.0, "", m.share);

  bool goalsMet = true;
  for (const auto& [n, m] : medians) goalsMet = goalsMet && m.allDone;
  if (medians.count(32) != 0) {
    const Medians& m32 = medians[32];
    goalsMet = goalsMet && m32.share <= 0.5 && (wall1 <= 0 || m32.wall <= 1.02 * wall1);
  }
  std::printf("\ngoals (32 targets: wall <= 1.02 x wall(1), CPU <= 0.5 %% of a core per target; all done): %s\n",
              medians.count(32) == 0 ? "not judged (no station of 32)" : goalsMet ? "met" : "missed");
  return goalsMet ? 0 : 1;
}
