// How exactly TDelay keeps its pauses and what the waiting costs: for the 2 ms gap between
// pre-loader bytes and the 50 ms pauses, the overshoot past the requested time (never below
// zero), its median, 99th percentile and maximum, and the processor time per second waited.
// Target: no early end, p99 overshoot < 1 ms, processor time < 5 % of the wall time.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "serial/Delay.h"

using namespace std::chrono;

namespace {

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Figures {
  int early = 0;
  int overOneMs = 0;
  double medianUs = 0, p90Us = 0, p99Us = 0, maxUs = 0, cpuPercent = 0;
};

Figures Measure(uint32_t ms, int count, bool withProgress) {
  std::atomic<uint32_t> progress{0};
  TDelay delay(0, withProgress ? &progress : nullptr);
  std::vector<double> overshootUs;
  overshootUs.reserve(static_cast<size_t>(count));
  Figures f;
  const double cpu0 = CpuSeconds();
  const auto wall0 = steady_clock::now();
  for (int i = 0; i < count; ++i) {
    const auto start = steady_clock::now();
    delay.Wait(ms);
    const auto took = steady_clock::now() - start;
    const double over = duration<double, std::micro>(took - milliseconds(ms)).count();
    if (over < 0) ++f.early;
    if (over > 1000.0) ++f.overOneMs;
    overshootUs.push_back(over);
  }
  const double wall = duration<double>(steady_clock::now() - wall0).count();
  f.cpuPercent = 100.0 * (CpuSeconds() - cpu0) / wall;
  std::sort(overshootUs.begin(), overshootUs.end());
  f.medianUs = overshootUs[overshootUs.size() / 2];
  f.p90Us = overshootUs[overshootUs.size() * 9 / 10];
  f.p99Us = overshootUs[std::min(overshootUs.size() - 1, overshootUs.size() * 99 / 100)];
  f.maxUs = overshootUs.back();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // --quick: fewer rounds, for a smoke run.
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  struct Run {
    uint32_t ms;
    int count;
    bool progress;
  } runs[] = {{2, quick ? 200 : 3000, false}, {50, quick ? 20 : 200, false}, {50, quick ? 20 : 200, true}};

  std::printf("%-6s %-9s %6s %6s %11s %8s %9s %9s %7s %7s\n", "wait", "progress", "count", "early", "median[us]",
              "p90[us]", "p99[us]", "max[us]", ">1ms", "cpu[%]");
  bool ok = true;
  for (const Run& r : runs) {
    const Figures f = Measure(r.ms, r.count, r.progress);
    std::printf("%3u ms %-9s %6d %6d %11.1f %8.1f %9.1f %9.1f %7d %7.2f\n", r.ms, r.progress ? "yes" : "no",
                r.count, f.early, f.medianUs, f.p90Us, f.p99Us, f.maxUs, f.overOneMs, f.cpuPercent);
    ok = ok && f.early == 0 && f.p99Us < 1000.0 && f.cpuPercent < 5.0;
  }
  std::printf("target (no early end, p99 < 1000 us, cpu < 5 %%): %s\n", ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}
