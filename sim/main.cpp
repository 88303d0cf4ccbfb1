// vantrel-sim: the simulated target on a pseudo-terminal. The protocol lives in SimTarget;
// this file only moves bytes between it and the device, keeps time and prints.
#include "sim/ContainerWire.h"
#include "sim/SimOptions.h"
#include "sim/SimPty.h"
#include "sim/SimReport.h"
#include "sim/SimTarget.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "version_texts.h"

namespace {

// With --once, after the last answer of a complete download, the PC still holds the port
// for about two seconds; the simulator waits for its close, but not for ever.
constexpr std::chrono::milliseconds kOnceLinger{5000};
// A binary image spans from the lowest to the highest address; beyond this it is surely a
// mistake (two far-apart regions) and the Intel HEX form is the one to ask for.
constexpr uint64_t kMaxBinaryImage = 256ull << 20;

enum ExitCode { kExitClean = 0, kExitViolation = 1, kExitSetup = 2, kExitCut = 3, kExitIncomplete = 4 };

class Printer {
 public:
  explicit Printer(Verbosity verbosity) : verbosity_(verbosity) {}
  void Log(SimLogLevel level, const std::string& text) const {
    if (level == SimLogLevel::Violation)
      std::fprintf(stderr, "vantrel-sim: VIOLATION %s\n", text.c_str());
    else if (level == SimLogLevel::Info ? verbosity_ != Verbosity::Quiet : verbosity_ == Verbosity::Verbose)
      std::fprintf(stderr, "vantrel-sim: %s\n", text.c_str());
  }
  void Error(const std::string& text) const { std::fprintf(stderr, "vantrel-sim: %s\n", text.c_str()); }
  bool Quiet() const { return verbosity_ == Verbosity::Quiet; }

 private:
  Verbosity verbosity_;
};

void WriteImage(const std::string& path, ImageFormat format, const FlashImage& image, const Printer& printer) {
  if (format == ImageFormat::Binary && image.End() - image.Min() > kMaxBinaryImage) {
    printer.Error("image not written: its addresses span more than 256 MiB; ask for a .hex file");
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (format == ImageFormat::Binary)
    image.WriteBinary(out);
  else
    image.WriteIntelHex(out);
  out.close();
  if (!out) printer.Error("cannot write the image to " + path + ": " + std::strerror(errno));
}

class SimRunner {
 public:
  SimRunner(const SimOptions& options, SimTarget& target, SimPty& pty, int signalFd)
      : options_(options), target_(target), pty_(pty), signalFd_(signalFd), printer_(options.verbosity) {}

  int Run();

 private:
  void Deliver(SimTime now);
  void ReadDevice(SimTime now);
  void HandleFinished(bool evenWithAnswersDue = false);
  bool Finished(SimTime now) const;
  int ExitCode() const;

  const SimOptions& options_;
  SimTarget& target_;
  SimPty& pty_;
  int signalFd_;
  Printer printer_;
  std::string unsent_;  // answers the device did not take yet
  bool violationSeen_ = false;
  std::optional<bool> onceComplete_;  // with --once: the first download has ended
  std::optional<SimTime> lingerUntil_;
  bool fatal_ = false;
};

int SimRunner::Run() {
  for (;;) {
    SimTime now = SimClock::now();
    Deliver(now);
    HandleFinished();
    if (fatal_) return kExitSetup;
    if (target_.LineCut() && options_.cutMode == CutMode::Close) {
      pty_.CloseMaster();
      printer_.Log(SimLogLevel::Info, "line closed");
      return ExitCode();
    }
    if (Finished(now)) return ExitCode();

    std::optional<SimTime> wakeAt = target_.NextDue();
    if (lingerUntil_ && (!wakeAt || *lingerUntil_ < *wakeAt)) wakeAt = lingerUntil_;

    pollfd fds[3] = {{pty_.Master(), static_cast<short>(POLLIN | (unsent_.empty() ? 0 : POLLOUT)), 0},
                     {signalFd_, POLLIN, 0},
                     {pty_.WatchFd(), POLLIN, 0}};
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (wakeAt) {
      const auto wait = std::max(SimClock::duration::zero(), *wakeAt - now);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      timeoutPtr = &timeout;
    }
    const int ready = ppoll(fds, pty_.WatchFd() >= 0 ? 3 : 2, timeoutPtr, nullptr);
    if (ready < 0 && errno != EINTR) {
      printer_.Error(std::string("poll: ") + std::strerror(errno));
      return kExitSetup;
    }
    now = SimClock::now();
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      (void)!read(signalFd_, &info, sizeof info);
      printer_.Log(SimLogLevel::Info, std::string("ended by ") + strsignal(static_cast<int>(info.ssi_signo)));
      // What the PC sent comes before our end: a device has every byte that left the PC's
      // line, even when this process was slow to read it.
      ReadDevice(now);
      target_.Shutdown(now);
      HandleFinished(true);
      return ExitCode();
    }
    if (pty_.WatchFd() >= 0 && (fds[2].revents & POLLIN)) {
      const std::vector<SimPty::PortChange> changes = pty_.ReadPortChanges();
      for (size_t i = 0; i < changes.size(); ++i) {
        if (changes[i] == SimPty::PortChange::Opened) {
          printer_.Log(SimLogLevel::Detail, "the PC opened the port");
          continue;
        }
        // The bytes waiting were sent before this close, unless the port has been opened
        // again since: then they are the next opening's, and the close must not take them.
        if (std::find(changes.begin() + static_cast<long>(i), changes.end(), SimPty::PortChange::Opened) ==
            changes.end())
          ReadDevice(now);
        if (!onceComplete_) target_.PortClosed(now);
        if (onceComplete_) lingerUntil_ = now;  // nobody left to hear anything
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) ReadDevice(now);
  }
}

void SimRunner::Deliver(SimTime now) {
  const std::vector<uint8_t> due = target_.TakeAnswers(now);
  unsent_.append(due.begin(), due.end());
  while (!unsent_.empty() && pty_.Master() >= 0) {
    const ssize_t n = write(pty_.Master(), unsent_.data(), unsent_.size());
    if (n > 0) {
      unsent_.erase(0, static_cast<size_t>(n));
    } else {
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        printer_.Error(std::string("write to the device: ") + std::strerror(errno));
        fatal_ = true;
      }
      break;
    }
  }
}

void SimRunner::ReadDevice(SimTime now) {
  uint8_t buffer[4097];
  for (;;) {
    const ssize_t n = read(pty_.Master(), buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      // Cannot happen while the simulator holds the device open itself; stop rather than spin.
      printer_.Error(std::string("read from the device: ") + (n < 0 ? std::strerror(errno) : "end of file"));
      fatal_ = true;
      return;
    }
    if (onceComplete_) continue;  // with --once, nothing after the first download counts
    // Packet mode: a leading 0 marks data; anything else is a status byte of the device.
    if (buffer[0] == TIOCPKT_DATA) {
      target_.Receive(buffer + 1, static_cast<size_t>(n - 1), now);
    } else if (buffer[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) {
      target_.Purge(now);
    }
    HandleFinished();
  }
}

void SimRunner::HandleFinished(bool evenWithAnswersDue) {
  // Answer first, then report: writing a summary or an image takes its time, and the PC
  // gives the last answer of a download no more than 100 ms.
  if (!evenWithAnswersDue && (target_.AnswersPending() || !unsent_.empty())) return;
  for (const DownloadSummary& summary : target_.TakeFinished()) {
    if (!summary.Clean()) violationSeen_ = true;
    if (!printer_.Quiet()) std::fputs(SummaryText(summary).c_str(), stderr);
    if (options_.json) {
      std::fputs((SummaryJson(summary) + "\n").c_str(), stdout);
      std::fflush(stdout);
    }
    if (!options_.imageOut.empty() && summary.image && !summary.image->Empty())
      WriteImage(options_.imageOut, options_.imageFormat, *summary.image, printer_);
    if (options_.once && !onceComplete_) {
      onceComplete_ = summary.complete;
      const SimTime now = SimClock::now();
      // A complete download: the PC still reads the last answer and then closes its port.
      lingerUntil_ = summary.complete && pty_.WatchFd() >= 0 && pty_.PortInUse() ? now + kOnceLinger : now;
    }
  }
}

bool SimRunner::Finished(SimTime now) const {
  if (!onceComplete_) return false;
  if (!unsent_.empty() || target_.AnswersPending()) return false;
  return !lingerUntil_ || now >= *lingerUntil_;
}

int SimRunner::ExitCode() const {
  if (violationSeen_) return kExitViolation;
  if (target_.LineCut()) return kExitCut;
  if (options_.once && !onceComplete_.value_or(false)) return kExitIncomplete;
  return kExitClean;
}

int Simulate(const SimOptions& options, const SimConfig& config, std::shared_ptr<const ContainerWire> container) {
  Printer printer(options.verbosity);
  // Signals arrive through a descriptor, so that the loop ends in order: the link removed,
  // the running download summed up.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const int signalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd < 0) {
    printer.Error(std::string("signalfd: ") + std::strerror(errno));
    return kExitSetup;
  }

  try {
    SimPty pty;
    std::unique_ptr<DeviceLink> link;
    if (!options.link.empty()) {
      link = std::make_unique<DeviceLink>(options.link, pty.DevicePath());
      printer.Log(SimLogLevel::Info, options.link + " -> " + pty.DevicePath());
    } else {
      std::printf("%s\n", pty.DevicePath().c_str());
      std::fflush(stdout);
    }
    if (pty.WatchFd() < 0)
      printer.Log(SimLogLevel::Info, "no notice of the PC closing its port on this system");

    char id[8];
    std::snprintf(id, sizeof id, "0x%02X", config.cpuId);
    printer.Log(SimLogLevel::Info, std::string("waiting for the wake-up byte; CPU id ") + id +
                                       (container ? ", checking against " + container->fileName : std::string()));

    SimTarget target(config, container);
    target.SetLog([&printer](SimLogLevel level, const std::string& text) { printer.Log(level, text); });
    SimRunner runner(options, target, pty, signalFd);
    const int code = runner.Run();
    close(signalFd);
    return code;
  } catch (const std::exception& e) {
    printer.Error(e.what());
    close(signalFd);
    return kExitSetup;
  }
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  try {
    options = ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vantrel-sim: %s (see vantrel-sim --help)\n", e.what());
    return kExitSetup;
  }
  if (options.help) {
    std::fputs(kSimHelp, stdout);
    return kExitClean;
  }
  if (options.version) {
    std::printf("vantrel-sim %s\n", VANTREL_FILE_VERSION);
    return kExitClean;
  }

  // Answers are due at modelled wire times; the kernel's default 50 us of timer slack would
  // add that much to every acknowledgement, which over thousands of lines shows.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  std::shared_ptr<const ContainerWire> container;
  if (!options.container.empty()) {
    try {
      container = std::make_shared<const ContainerWire>(ReadContainerWire(options.container));
    } catch (const ContainerRefused& e) {
      std::fprintf(stderr, "vantrel-sim: %s: %s\n", options.container.c_str(), e.what());
      return kExitSetup;
    }
    if (!container->cpuId && !options.cpuId)
      std::fprintf(stderr,
                   "vantrel-sim: the container's CPU-ID \"%s\" matches no answer byte; answering 0x%02X\n",
                   container->cpuIdText.c_str(), kDefaultCpuId);
  }
  return Simulate(options, MakeSimConfig(options, container ? container->cpuId : std::nullopt), container);
}
