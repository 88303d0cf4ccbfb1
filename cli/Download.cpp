// vantrel-cli download: the worker thread and the protocol engine, run as the download window
// runs them, with a refresh loop in place of the window's timers.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "serial/PortList.h"
#include "cli/ProgressView.h"
#include "cli/Setup.h"
#include "job/DownloadData.h"
#include "download/ThrdDownload.h"
#include "platform/notice.h"
#include "settings/Convert.h"
#include "settings/Profile.h"
#include "texts/Texts.h"

namespace {

const char kHelp[] =
    "usage: vantrel-cli download FILE.fwc --port DEVICE|COMn [--baud N] [--ini FILE]\n"
    "                            [--log FILE]\n"
    "\n"
    "Downloads a firmware container to the device: resets it into its boot loader, checks its\n"
    "CPU identification, sends pre-loader, flash loader and firmware, and sets its clock,\n"
    "exactly as the download window does. Progress goes to stdout (bars on a terminal, one\n"
    "line per change otherwise), error texts to stderr as they come, and the final status\n"
    "line to stdout. Ctrl-C (SIGINT) or SIGTERM aborts as the window's stop button does; the\n"
    "run then ends at its next safe point and the port is released.\n"
    "\n"
    "  --port PORT   a device path (/dev/ttyUSB0, /dev/serial/by-id/...) or COMn: COMn is the\n"
    "                setting ComDevice<n> when set, else /dev/ttyS<n-1>. Required.\n"
    "  --baud N      the rate for this run; default: the setting Baud (38400)\n"
    "  --ini FILE    the settings file (default: vantrel-cli.ini beside the program,\n"
    "                section [vantrel-cli]); it also holds the reset timings\n"
    "  --log FILE    switch the trace log on and write it to FILE\n"
    "\n"
    "exit codes: 0 Download beendet; 1 Download mit Fehler abgebrochen; 2 usage error\n"
    "            (nothing was started); 3 Download abgebrochen\n"
    "\n"
    "example:\n"
    "  vantrel-cli download app.fwc --port /dev/ttyUSB0 --baud 115200\n";

constexpr int kTextCaption = 6707;
const char kTraceFunction[] = "vantrel-cli download";

constexpr auto kTick = std::chrono::milliseconds(10);       // the window's status timer
constexpr auto kSlowTick = std::chrono::milliseconds(100);  // its port label timer

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

ProgressSnapshot Snapshot(TDownloadData& d) {
  ProgressSnapshot s;
  s.port = d.pComDrv->GetStatusText();
  s.linked = d.fVerbunden;
  s.percent[0] = d.dwProzentVorbereiten;
  s.percent[1] = d.dwProzentPreLoader;
  s.percent[2] = d.dwProzentFlashLoader;
  s.percent[3] = d.dwProzentFirmware;
  s.range[0] = d.sInfoPreLoader.Get();
  s.range[1] = d.sInfoFlashLoader.Get();
  s.range[2] = d.sInfoFirmware.Get();
  return s;
}

// How the error box reads on a line: "Fehler! Die Hex-Datei existiert nicht!".
std::string BoxLine(const std::string& text, const std::string& caption) {
  return caption.empty() ? text : caption + " " + text;
}

// Plays the window's part while the worker runs: every 10 ms clears fUpdate and redraws, every
// 100 ms asks for a redraw of its own, and turns SIGINT and SIGTERM into the stop button.
void RefreshUntilFinished(TDownloadData& d, TThrdDownload& worker, ProgressView& view) {
  using Clock = std::chrono::steady_clock;
  const sigset_t stopSignals = StopSignals();
  bool abortRequested = false;
  auto nextTick = Clock::now();
  auto nextSlowTick = nextTick + kSlowTick;

  while (!worker.Finished()) {
    nextTick += kTick;
    for (auto now = Clock::now(); now < nextTick; now = Clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(nextTick - now);
      timespec ts{static_cast<time_t>(left.count() / 1000000000),
                  static_cast<long>(left.count() % 1000000000)};
      const int sig = sigtimedwait(&stopSignals, nullptr, &ts);
      if (sig < 0) {
        if (errno == EINTR) continue;
        break;  // EAGAIN: the tick has come
      }
      if (!abortRequested) {
        abortRequested = true;
        d.fAbbruch = true;
        worker.Terminate();
        view.Message("vantrel-cli: abort requested, waiting for the run to end");
      } else {
        // Leaving now would leave the port and the device in the middle of a line.
        view.Message("vantrel-cli: the abort is on its way; waiting so that the port is released");
      }
    }
    const auto now = Clock::now();
    if (nextTick < now - kSlowTick) nextTick = now;  // after a stop (SIGSTOP), no catching up

    if (now >= nextSlowTick) {
      nextSlowTick = now + kSlowTick;
      d.fUpdate = true;  // the preparation bar moves without asking
    }
    if (RefreshStep(d)) view.Show(Snapshot(d));
  }
}

int ExitCodeFor(int32_t nStatus) {
  switch (nStatus) {
    case stBeendet: return kExitOk;
    case stAbgebrochen: return kExitAborted;
    default: return kExitFailed;
  }
}

}  // namespace

int RunDownload(const Arguments& args) {
  ParsedArgs parsed;
  uint32_t baudOption = 0;
  try {
    parsed = ParseArgs(args, ArgRules{{"--port", "--baud", "--ini", "--log"}, {}, 1, 1});
    if (parsed.help) {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if (!parsed.Has("--port")) throw UsageError("--port is missing");
    if (parsed.Has("--baud")) baudOption = ParseDecimal(parsed.Value("--baud"), "--baud");
    if (parsed.Has("--ini") && parsed.Value("--ini").empty()) throw UsageError("--ini is empty");
    if (parsed.Has("--log") && parsed.Value("--log").empty()) throw UsageError("--log is empty");
  } catch (const UsageError& e) {
    return ReportUsageError("download", e.what());
  }

  // Everything the command line names is checked before the settings are touched, so that
  // a usage error leaves no trace in them.
  const std::string iniPath = SettingsFilePath(parsed.Value("--ini"));
  if (const std::string problem = SettingsFileProblem(iniPath); !problem.empty()) {
    ReportError("cannot read the settings file " + iniPath + ": " + problem);
    return kExitUsage;
  }
  PortChoice port;
  uint32_t dwBaud;
  {
    const TProfile settings(SettingsSection(), iniPath);
    try {
      port = ResolvePort(parsed.Value("--port"),
                         [&settings](const std::string& key) { return settings.GetString(key, ""); });
    } catch (const E_PortArgument& e) {
      return ReportUsageError("download", e.what());
    }
    dwBaud = parsed.Has("--baud") ? baudOption
                                  : static_cast<uint32_t>(StrToIntLenient(settings.GetString("Baud", "38400")));
  }

  // Last, since it creates the log file when it is missing.
  const std::string logPath = parsed.Value("--log");
  if (!logPath.empty()) {
    if (const std::string problem = LogFileProblem(logPath); !problem.empty()) {
      ReportError("cannot write the log file " + logPath + ": " + problem);
      return kExitUsage;
    }
  }

  // The worker inherits the blocked signals, so they all come to the refresh loop.
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  TDownloadData data(ProgramSetup{iniPath, logPath, /*fLogOnlyWhenNamed=*/true});
  data.pQuellDatei = std::make_unique<TDateiName>(parsed.positionals[0]);
  data.pComDrv->wCOM = port.wCOM;
  data.pComDrv->sDevice = port.sDevice;
  data.pComDrv->dwBaud = dwBaud;
  VANTREL_TRACE(data.pErrorLog, kTraceFunction, "--> Entry");
  VANTREL_TRACE(data.pErrorLog, kTraceFunction,
                data.pComDrv->GetStatusText() + " = " + (port.sDevice.empty() ? "-" : port.sDevice));

  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  ProgressView view(terminal, stdout, stderr, TerminalColumns(STDOUT_FILENO));
  std::printf("%s -> %s (COM%u, %lu Bd)\n", data.pQuellDatei->GetPath().c_str(),
              port.sDevice.empty() ? "-" : port.sDevice.c_str(), static_cast<unsigned>(port.wCOM),
              static_cast<unsigned long>(dwBaud));
  std::fflush(stdout);
  SetErrorBoxHook([&view](const std::string& text, const std::string& caption) {
    view.Message(BoxLine(text, caption));
  });
  SetBeepHook([&view] { view.Beep(); });

  auto worker = std::make_unique<TThrdDownload>(&data);
  RefreshUntilFinished(data, *worker, view);
  worker.reset();

  const int32_t nStatus = data.nStatus;
  // The system's status text does not say why the device would not open; the system does.
  // No permission is the most common first failure on Linux: say how to get at the device.
  const int openErrno = data.pComDrv->nLastErrno;
  if (data.pComDrv->wStatus == TComDrv::stCannotOpen && openErrno != 0) {
    if (openErrno == EACCES || openErrno == EPERM)
      view.Message("vantrel-cli: " + AccessHint(port.sDevice));
    else
      view.Message("vantrel-cli: " + port.sDevice + ": " + std::strerror(openErrno));
  }

  data.pComDrv->Close();
  data.fVerbunden = false;
  view.Show(Snapshot(data));
  SetErrorBoxHook(nullptr);
  SetBeepHook(nullptr);
  std::printf("%s\n", Text(StatusTextId(nStatus)).c_str());
  std::fflush(stdout);
  VANTREL_TRACE(data.pErrorLog, kTraceFunction, "<-- Exit");
  return ExitCodeFor(nStatus);
}
