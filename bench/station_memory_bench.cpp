// The memory of a production station: one vantrel-cli download to N simulated targets (N = 1,
// 8, 32) with a container of a whole 16 MiB flash (about 45 MB of text). Each run is stopped by
// SIGINT once every target has had time to pass its preparation and enter the transfer (the
// copy of the checked sections is then held), and the peak resident memory of the vantrel-cli
// process (its threads included) is taken from the kernel's account of the ended process.
// Goal: the station of 32 stays under 100 MB, since its targets share one held copy.
// Run: <build>/bench/station_memory_bench [--firmware SIZE] [--seconds S]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "station_run.h"

int main(int argc, char** argv) {
  std::string firmware = "16M";
  double seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--firmware") == 0) firmware = argv[i + 1];
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  cli_test::TempDir dir;
  const std::string container = station_bench::MakeContainer(dir, firmware);
  if (container.empty()) {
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
    // Without the container: each simulator would hold a copy of its own.
    const station_bench::RunFigures f =
        station_bench::Station(n, container, dir / "cli.ini", {"--preloader-bytes", "48", "--erase-ms", "200"})
            .Run(std::chrono::duration<double>(seconds));
    std::printf("%3d  %14.1f  %s\n", n, static_cast<double>(f.peakKiB) / 1024.0,
                f.exitCode == 3 ? "yes" : ("no (exit " + std::to_string(f.exitCode) + ")").c_str());
    std::fflush(stdout);
    if (n == 32) peak32 = f.peakKiB;
  }
  const bool met = peak32 > 0 && peak32 < 100 * 1000;
  std::printf("\ngoal (32 targets under 100 MB): %s\n", met ? "met" : "missed");
  return met ? 0 : 1;
}
