// What a target reset costs: wall time, the process's processor time against it, and the
// mean DTR half period, for one reset and for four at once, each on a port of its own (a
// pseudo-terminal: the control-line requests are real system calls, which a pseudo-terminal
// refuses). The default timing (2000/100/100 ms, half period 2 ms) is slept; a half period
// of 0.05 ms is too short to sleep and is toggled back to back, as every setting once was.
// Target: a paced reset costs at most 5 % of one core, alone and as one of four at once.
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "job/DownloadData.h"
#include "platform/process.h"
#include "platform/serial_lines.h"
#include "protocol/FirmwareDownloadQuelt.h"
#include "support/engine_container.h"

using namespace engine_test;
using Clock = std::chrono::steady_clock;

namespace {

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The DTR requests of the wave on this thread: their count and the first and last time.
struct DtrPace {
  bool rtsSeen = false;
  size_t edges = 0;
  Clock::time_point first, last;
};
thread_local DtrPace* tls_pace = nullptr;

bool CountLine(int fd, ModemLine line, bool raise) {
  if (DtrPace* p = tls_pace) {
    const auto now = Clock::now();
    if (line == ModemLine::Rts) {
      p->rtsSeen = true;
    } else if (p->rtsSeen) {
      if (p->edges++ == 0) p->first = now;
      p->last = now;
    }
  }
  return ModemLineIoctl(fd, line, raise);
}

class PtyPort {
 public:
  PtyPort() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      std::perror("pseudo-terminal");
      std::exit(2);
    }
    path_ = ptsname(master_);
  }
  ~PtyPort() { close(master_); }
  const std::string& Path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

class BenchReset {
 public:
  explicit BenchReset(const std::string& keys) {
    const std::string ini =
        dir_.Write("bench.ini", "[" + TDateiName(ExecutablePath()).GetName() + "]\n" + keys);
    data_ = std::make_unique<TDownloadData>(ProgramSetup{ini, ""});
    data_->pComDrv->sDevice = pty_.Path();
    data_->pComDrv->dwBaud = 115200;
    data_->pComDrv->Open();
    engine_ = std::make_unique<TFirmwareDownloadQuelt>(data_.get());
  }
  ~BenchReset() { data_->pComDrv->Close(); }
  void Run() {
    tls_pace = &pace_;
    engine_->MakeReset();
    tls_pace = nullptr;
  }
  double MeanHalfMs() const {
    if (pace_.edges < 2) return 0;
    return std::chrono::duration<double, std::milli>(pace_.last - pace_.first).count() /
           static_cast<double>(pace_.edges - 1);
  }
  double SetHalfMs() const {
    return std::chrono::duration<double, std::milli>(engine_->DtrHalfPeriod()).count();
  }

 private:
  PtyPort pty_;
  TempDir dir_;
  std::unique_ptr<TDownloadData> data_;
  std::unique_ptr<TFirmwareDownloadQuelt> engine_;
  DtrPace pace_;
};

struct Row {
  double wall = 0, cpu = 0, meanHalfMin = 0, meanHalfMax = 0, setHalf = 0;
};

Row Measure(const std::string& keys, int atOnce) {
  std::vector<std::unique_ptr<BenchReset>> resets;
  for (int i = 0; i < atOnce; ++i) resets.push_back(std::make_unique<BenchReset>(keys));
  Row row;
  const double cpu0 = ProcessCpuSeconds();
  const auto wall0 = Clock::now();
  std::vector<std::thread> threads;
  for (auto& r : resets) threads.emplace_back([&r] { r->Run(); });
  for (auto& t : threads) t.join();
  row.wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  row.cpu = ProcessCpuSeconds() - cpu0;
  row.setHalf = resets[0]->SetHalfMs();
  row.meanHalfMin = row.meanHalfMax = resets[0]->MeanHalfMs();
  for (const auto& r : resets) {
    row.meanHalfMin = std::min(row.meanHalfMin, r->MeanHalfMs());
    row.meanHalfMax = std::max(row.meanHalfMax, r->MeanHalfMs());
  }
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  // --quick: short RTS phases, for a smoke run.
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const std::string phases = quick ? "dwTimeRtsH0=200\ndwTimeRtsL=50\ndwTimeRtsH1=50\n"
                                   : "dwTimeRtsH0=2000\ndwTimeRtsL=100\ndwTimeRtsH1=100\n";
  struct Run {
    const char* name;
    const char* frequenz;
    int atOnce;
    bool paced;
  } runs[] = {{"paced", "1000", 1, true},
              {"paced", "1000", 4, true},
              {"back to back", "40000", 1, false},
              {"back to back", "40000", 4, false}};

  const ModemLineFn saved = g_modemLineRequest;
  g_modemLineRequest = CountLine;
  std::printf("%-13s %7s %6s %9s %9s %12s %10s %17s\n", "DTR", "Frequenz", "resets", "wall[s]",
              "cpu[s]", "cpu/reset[%]", "half[ms]", "mean half[ms]");
  bool ok = true;
  for (const Run& r : runs) {
    const Row row = Measure(phases + "dwDtrFrequenz=" + r.frequenz + "\n", r.atOnce);
    // Processor time per reset as a share of one core over the reset's wall time.
    const double perReset = 100.0 * row.cpu / r.atOnce / row.wall;
    std::printf("%-13s %7s %6d %9.3f %9.3f %12.2f %10.3f %8.4f..%.4f\n", r.name, r.frequenz,
                r.atOnce, row.wall, row.cpu, perReset, row.setHalf, row.meanHalfMin,
                row.meanHalfMax);
    if (r.paced) ok = ok && perReset <= 5.0;
  }
  g_modemLineRequest = saved;
  std::printf("target: a paced reset, alone or one of four, at most 5 %% of one core: %s\n",
              ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}
