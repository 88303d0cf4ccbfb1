// Speed of the download protocol against the simulated target on a pseudo-terminal.
//
//  1. Acknowledged firmware lines per second (256 KiB in 16-byte records, answered at once),
//     side by side with a bare loop that writes a line, poll()s for one byte and reads it.
//  2. The whole download with the simulator at 115200 Bd against the protocol's own minimum:
//     every prescribed wait plus the time the bytes take on the modelled line.
//  3. The process's processor time outside the reset sequence against the wall time.
// Each with the trace log off and, for information, on.
//  4. The whole download at 9600 and 115200 Bd with 16- and 255-byte records against the
//     protocol's minimum, in which every line costs its own time on the line and its answer's.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "job/DownloadData.h"
#include "platform/process.h"
#include "platform/serial_lines.h"
#include "platform/thread_base.h"
#include "protocol/FirmwareDownloadQuelt.h"
#include "support/engine_container.h"
#include "support/engine_sim_run.h"

using namespace engine_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFirmwareBytes = 256 * 1024;
constexpr uint32_t kWireBaud = 115200;
constexpr uint32_t kEraseMs = 2000;
constexpr double kWireGoal = 1.03;  // whole download at most this many times the minimum
// Best of this many runs per case (by default): on a shared machine every wake-up of the two processes can
// be delayed by others, and a run is only ever slowed down by that, never sped up.
constexpr int kWireRuns = 3;

// The cases of the rate table: firmware sized so that each runs for some 10 to 25 seconds.
struct WireCase {
  uint32_t baud;
  size_t recordLength;
  size_t firmwareBytes;
};
constexpr WireCase kWireCases[] = {
    {9600, 16, 4 * 1024}, {9600, 255, 8 * 1024}, {115200, 16, 64 * 1024}, {115200, 255, 128 * 1024}};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

ContainerParts BenchContainer(size_t firmwareBytes = kFirmwareBytes, size_t recordLength = 16,
                              size_t flashLoaderBytes = 2048) {
  ContainerParts p;
  p.preLoader = DataRecords(0x0100, PatternBytes(64, 1), 16);
  p.preLoader.push_back(EofRecord());
  p.flashLoader = DataRecords(0x0200, PatternBytes(flashLoaderBytes, 2), recordLength);
  p.flashLoader.push_back(EofRecord());
  p.firmware = DataRecords(0x10000, PatternBytes(firmwareBytes, 3), recordLength);
  p.firmware.push_back(EofRecord());
  return p;
}

// ---- the ceiling: a bare send-line, poll, read-one-byte loop ----

// Reads one byte within `ms`; false when none came.
bool ReadAck(int fd, int ms, uint8_t& b) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1 && read(fd, &b, 1) == 1;
}

bool SendLine(int fd, const std::string& line) {
  const std::string wire = line + "\r\n";
  return write(fd, wire.data(), wire.size()) == static_cast<ssize_t>(wire.size());
}

// The same conversation with the same simulator, with nothing but write, poll() and read:
// no container reader, no decoder, no progress, no settings. Its firmware stage is the
// ceiling for the engine's. Returns the seconds per firmware line over the first `maxLines`
// (the rest is left unsent), 0 when the conversation failed.
double BareLoopSecondsPerLine(const ContainerParts& parts, const std::vector<std::string>& simArgs = {},
                              size_t maxLines = SIZE_MAX) {
  TempDir dir;
  const std::string container = dir.Write("bench.fwc", ContainerText(parts));
  std::vector<std::string> args = {"--once", "--quiet", "--container", container, "--erase-ms", "100"};
  args.insert(args.end(), simArgs.begin(), simArgs.end());
  SimProcess sim(kSim, dir.Path("port"), args, dir.Path("sim.out"), dir.Path("sim.err"));
  const int fd = open(dir.Path("port").c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return 0;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);

  double perLine = 0;
  uint8_t b = 0;
  const uint8_t wake = 0x00;
  bool ok = write(fd, &wake, 1) == 1 && ReadAck(fd, 1000, b);
  for (const auto& l : parts.preLoader) {
    if (!ok || l.substr(7, 2) != "00") continue;
    const size_t n = std::stoul(l.substr(1, 2), nullptr, 16);
    for (size_t i = 0; ok && i < n; ++i) {
      const uint8_t byte = static_cast<uint8_t>(std::stoul(l.substr(9 + 2 * i, 2), nullptr, 16));
      ok = write(fd, &byte, 1) == 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const auto& l : parts.flashLoader) ok = ok && SendLine(fd, l) && ReadAck(fd, 1000, b);
  ok = ok && ReadAck(fd, 5000, b);  // the erase
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t lines = std::min(maxLines, parts.firmware.size());
  const auto start = Clock::now();
  for (size_t i = 0; i < lines; ++i) ok = ok && SendLine(fd, parts.firmware[i]) && ReadAck(fd, 1000, b);
  const double seconds = Seconds(Clock::now() - start);
  if (ok) perLine = seconds / static_cast<double>(lines);
  if (lines == parts.firmware.size()) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string clock = TFirmwareDownloadQuelt::ClockLine(local);
    (void)!write(fd, clock.data(), clock.size());
    ReadAck(fd, 1000, b);
  }
  close(fd);
  sim.Wait(std::chrono::seconds(10));
  if (!ok) std::fprintf(stderr, "bare loop failed\n%s", ReadFile(dir.Path("sim.err")).c_str());
  return perLine;
}

double BareLoopLinesPerSecond(const ContainerParts& parts) {
  const double perLine = BareLoopSecondsPerLine(parts);
  return perLine > 0 ? 1.0 / perLine : 0;
}

// ---- the engine against the simulator ----

// Marks of the reset: its first and its last control-line request (the port's own requests
// at open and close fall outside, since the recorder is put in place after the open and
// taken out before the close). Passed on to the port like any request.
struct ResetMarks {
  Clock::time_point wallStart, wallEnd;
  double cpuStart = 0, cpuEnd = 0;
  bool seen = false;
} g_reset;

bool MarkLine(int fd, ModemLine line, bool raise) {
  if (!g_reset.seen) {
    g_reset.seen = true;
    g_reset.wallStart = Clock::now();
    g_reset.cpuStart = ProcessCpuSeconds();
  }
  const bool ok = ModemLineIoctl(fd, line, raise);
  g_reset.wallEnd = Clock::now();
  g_reset.cpuEnd = ProcessCpuSeconds();
  return ok;
}

class Worker : public ThreadBase {
 public:
  Worker(TDownloadData& d, std::function<void()> body) : d_(d), body_(std::move(body)) {
    d_.pThrdDownload = this;
    Start();
    started_ = true;
  }
  ~Worker() override {
    WaitFor();
    d_.pThrdDownload = nullptr;
  }

 protected:
  // The thread object is complete only when Start has returned.
  void Execute() override {
    while (!started_) std::this_thread::yield();
    body_();
  }

 private:
  std::atomic<bool> started_{false};
  TDownloadData& d_;
  std::function<void()> body_;
};

struct Session {
  TempDir dir;
  std::string container;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<TDownloadData> data;
};

void Open(Session& s, const ContainerParts& parts, bool log, const std::vector<std::string>& simArgs,
          const std::string& resetKeys, uint32_t baud = kWireBaud) {
  s.container = s.dir.Write("bench.fwc", ContainerText(parts));
  std::vector<std::string> args = {"--once", "--container", s.container, "--erase-ms",
                                   std::to_string(kEraseMs)};
  args.insert(args.end(), simArgs.begin(), simArgs.end());
  s.sim = std::make_unique<SimProcess>(kSim, s.dir.Path("port"), args, s.dir.Path("sim.out"),
                                       s.dir.Path("sim.err"));
  const std::string ini = s.dir.Write(
      "bench.ini", "[" + TDateiName(ExecutablePath()).GetName() + "]\n" + resetKeys);
  s.data = std::make_unique<TDownloadData>(ProgramSetup{ini, log ? s.dir.Path("trace.log") : ""});
  s.data->pComDrv->sDevice = s.dir.Path("port");
  s.data->pComDrv->dwBaud = baud;
  s.data->pComDrv->Open();
  ScanInto(*s.data, s.container);
}

int Close(Session& s) {
  if (!s.data) return -1;
  s.data->pComDrv->Close();
  const int rc = s.sim->Wait(std::chrono::seconds(30));
  s.data.reset();
  return rc;
}

// Firmware lines per second: the stages before it run as usual, the firmware stage is timed
// on its own (less its 500 ms pause; the front end looks every millisecond here so that the
// final hand-over costs next to nothing).
double EngineLinesPerSecond(const ContainerParts& parts, bool log, const std::vector<std::string>& simArgs,
                            size_t& lines) {
  Session s;
  Open(s, parts, log, simArgs, "dwTimeRtsH0=0\ndwTimeRtsL=0\ndwTimeRtsH1=0\n");
  double seconds = 0;
  bool ok = false;
  {
    std::atomic<bool> stop{false};
    std::thread frontEnd([&] {
      while (!stop) {
        s.data->fUpdate = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    try {
      TFirmwareDownloadQuelt engine(s.data.get());
      engine.MakeReset();
      s.data->pComDrv->Purge();
      engine.CheckCPU_ID();
      engine.LoadPreLoader();
      engine.LoadFlashLoader();
      const auto start = Clock::now();
      engine.LoadFirmware();
      seconds = Seconds(Clock::now() - start) - 0.5;
      engine.LoadUhrzeit();
      ok = true;
    } catch (const E_FirmwareDownloadQuelt& e) {
      std::fprintf(stderr, "download failed: %s\n", ErrorName(e.nCode).c_str());
    } catch (...) {
      std::fprintf(stderr, "download failed\n");
    }
    stop = true;
    frontEnd.join();
  }
  const int simExit = Close(s);
  if (!ok || simExit != 0)
    std::fprintf(stderr, "simulator exit %d\n%s", simExit, ReadFile(s.dir.Path("sim.err")).c_str());
  lines = parts.firmware.size();
  return ok ? static_cast<double>(lines) / seconds : 0;
}

struct WholeRun {
  bool ok = false;
  double wall = 0, minimum = 0;          // after the reset
  double cpu = 0;                        // process time after the reset
  double resetWall = 0, resetCpu = 0;
};

// The protocol's own minimum after the reset, at `baud` with 10 bits a byte: the waits it
// prescribes and the time its bytes take on the line. A line's 100 ms start when its last
// byte has left; the target answers when that byte has arrived, and the answer itself takes
// one byte's time back, so every line costs its own bytes, CR LF and one more.
double MinimumAfterReset(const ContainerParts& p, uint32_t baud) {
  const double byte = 10.0 / baud;
  double s = 0.050;  // 0x00, then the fixed wait before the identification is read
  size_t preBytes = 0, preRecords = 0;
  for (const auto& l : p.preLoader)
    if (l.substr(7, 2) == "00") {
      preBytes += std::stoul(l.substr(1, 2), nullptr, 16);
      ++preRecords;
    }
  s += preBytes * 0.002 + preRecords * 0.050 + 0.050;
  s += 0.5;
  for (const auto& l : p.flashLoader) s += (l.size() + 2 + 1) * byte;
  s += kEraseMs / 1000.0;  // from the end-of-file line's answer to the erase report
  s += 0.5;
  for (const auto& l : p.firmware) s += (l.size() + 2 + 1) * byte;
  s += 0.100;              // the firmware's quiet answer window: no answer too many after its last line
  s += (21 + 1) * byte;    // the clock line and its answer
  s += 1.0 + 10 * 0.100;  // end of Execute, the wrapper's late-abort second
  return s;
}

WholeRun WholeDownload(const ContainerParts& parts, bool log, uint32_t baud = kWireBaud) {
  WholeRun r;
  Session s;
  Open(s, parts, log, {"--wire-baud", std::to_string(baud)},
       "dwTimeRtsH0=2000\ndwTimeRtsL=100\ndwTimeRtsH1=100\ndwDtrFrequenz=1000\n", baud);
  g_reset = ResetMarks{};
  const ModemLineFn saved = g_modemLineRequest;
  g_modemLineRequest = MarkLine;
  Clock::time_point end;
  double cpuEnd = 0;
  {
    FrontEnd frontEnd(*s.data, nullptr);
    Worker worker(*s.data, [&] {
      r.ok = RunDownload(*s.data) == 0;
      end = Clock::now();
      cpuEnd = ProcessCpuSeconds();
    });
    worker.WaitFor();
  }
  g_modemLineRequest = saved;
  Close(s);
  if (!r.ok) {
    const std::string trace = ReadFile(s.dir.Path("trace.log"));
    std::fprintf(stderr, "%s", ReadFile(s.dir.Path("sim.err")).c_str());
    // Each ERROR! line with the four lines before it.
    for (size_t at = trace.find("ERROR!"); at != std::string::npos; at = trace.find("ERROR!", at + 1)) {
      size_t from = at;
      for (int i = 0; i < 5 && from > 0; ++i) from = trace.rfind('\n', from - 1);
      std::fprintf(stderr, "%s\n", trace.substr(from, trace.find('\n', at) - from).c_str());
    }
  }
  r.wall = Seconds(end - g_reset.wallEnd);
  r.cpu = cpuEnd - g_reset.cpuEnd;
  r.resetWall = Seconds(g_reset.wallEnd - g_reset.wallStart);
  r.resetCpu = g_reset.cpuEnd - g_reset.cpuStart;
  r.minimum = MinimumAfterReset(parts, baud);
  return r;
}

// The rate table, log off, best of `runs`; true when every case met the goal.
bool WireTable(int runs) {
  std::printf("whole download against the minimum, simulator --wire-baud = port rate, erase %u ms, log off, "
              "best of %d\n", kEraseMs, runs);
  std::printf("  %7s  %6s  %8s  %6s  %10s  %10s  %7s   %s\n", "rate", "record", "firmware", "lines",
              "after reset", "minimum", "ratio", "over the minimum per line: engine / bare loop");
  bool ok = true;
  for (const WireCase& c : kWireCases) {
    const ContainerParts parts = BenchContainer(c.firmwareBytes, c.recordLength, 4 * c.recordLength);
    WholeRun r;
    for (int i = 0; i < runs; ++i) {
      const WholeRun run = WholeDownload(parts, false, c.baud);
      if (!run.ok) {
        r = run;
        break;
      }
      if (!r.ok || run.wall < r.wall) r = run;
    }
    if (!r.ok) {
      std::printf("  %7u  %6zu  the download failed\n", c.baud, c.recordLength);
      ok = false;
      continue;
    }
    const double ratio = r.wall / r.minimum;
    const bool miss = ratio > kWireGoal;
    const size_t lines = parts.flashLoader.size() + parts.firmware.size();
    // The floor this machine sets at the moment: the bare loop's time per firmware line over
    // the same line's share of the minimum (its bytes, CR LF and the answer on the wire).
    constexpr size_t kBareLines = 200;
    const double bare = BareLoopSecondsPerLine(parts, {"--wire-baud", std::to_string(c.baud)}, kBareLines);
    const size_t bareLines = std::min(kBareLines, parts.firmware.size());
    double lineMinimum = 0;
    for (size_t i = 0; i < bareLines; ++i) lineMinimum += (parts.firmware[i].size() + 3) * 10.0 / c.baud;
    lineMinimum /= static_cast<double>(bareLines);
    std::printf("  %5u Bd  %4zu B  %5zu KiB  %6zu  %9.3f s  %8.3f s  %6.4fx   %.3f ms / %.3f ms%s\n", c.baud,
                c.recordLength, c.firmwareBytes / 1024, lines, r.wall, r.minimum, ratio,
                1000.0 * (r.wall - r.minimum) / static_cast<double>(lines), 1000.0 * (bare - lineMinimum),
                miss ? "  TARGET MISSED (1.03x)" : "");
    std::fflush(stdout);
    ok = ok && !miss;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // "rate", "whole" or "wire [RUNS]" runs only that part.
  const std::string only = argc > 1 ? argv[1] : "";
  if (!kSim) {
    std::fprintf(stderr, "download_bench: built without vantrel-sim\n");
    return 2;
  }
  const ContainerParts parts = BenchContainer();
  bool missed = false;
  if (only == "wire") return WireTable(argc > 2 ? std::max(1, std::atoi(argv[2])) : kWireRuns) ? 0 : 1;

  if (only != "whole" && only != "whole-log") {
    // Interleaved runs, best of each: on a shared machine a run is only ever slowed down by
    // others, and interleaving lets both sides meet the same quiet moments.
    constexpr int kRuns = 5;
    double ceiling = 0, rate[2] = {0, 0};
    size_t lines = 0;
    for (int i = 0; i < kRuns; ++i) {
      ceiling = std::max(ceiling, BareLoopLinesPerSecond(parts));
      for (int log = 0; log < 2; ++log)
        rate[log] = std::max(rate[log], EngineLinesPerSecond(parts, log == 1, {}, lines));
    }
    std::printf("firmware stage, %zu KiB in 16-byte records (%zu lines), answered at once, best of %d\n",
                kFirmwareBytes / 1024, parts.firmware.size(), kRuns);
    std::printf("  bare write/poll()/read loop, same sim   : %8.0f lines/s\n", ceiling);
    for (int log = 0; log < 2; ++log) {
      const bool miss = log == 0 && rate[log] < 0.6 * ceiling;
      std::printf("  engine against vantrel-sim, log %-3s    : %8.0f lines/s  (%.0f%% of the bare loop)%s\n",
                  log ? "on" : "off", rate[log], 100.0 * rate[log] / ceiling,
                  miss ? "  TARGET MISSED (60%)" : "");
      missed = missed || miss;
    }
  }
  if (only == "rate") return missed ? 1 : 0;
  std::printf("whole download, simulator at %u Bd, erase %u ms, reset 2000/100/100 ms\n", kWireBaud, kEraseMs);
  for (bool log : {false, true}) {
    if (only == "whole-log" && !log) continue;
    const WholeRun r = WholeDownload(parts, log);
    if (!r.ok) {
      std::printf("  log %-3s: the download failed\n", log ? "on" : "off");
      missed = true;
      continue;
    }
    const double over = 100.0 * (r.wall - r.minimum) / r.minimum;
    const double cpuShare = 100.0 * r.cpu / r.wall;
    std::printf("  log %-3s: after the reset %.3f s against the minimum %.3f s (+%.2f%%)%s\n",
                log ? "on" : "off", r.wall, r.minimum, over, !log && over > 2.0 ? "  TARGET MISSED (2%)" : "");
    std::printf("           processor time after the reset %.3f s = %.2f%% of the wall time%s\n", r.cpu,
                cpuShare, !log && cpuShare > 5.0 ? "  TARGET MISSED (5%)" : "");
    std::printf("           reset sequence %.3f s wall, %.3f s processor\n",
                r.resetWall, r.resetCpu);
    if (!log && (over > 2.0 || cpuShare > 5.0)) missed = true;
  }
  if (only.empty() && !WireTable(kWireRuns)) missed = true;
  return missed ? 1 : 0;
}
