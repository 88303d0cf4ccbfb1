// vantrel-cli download: the worker thread and the protocol engine, run as the download window
// runs them, with a refresh loop in place of the window's timers.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "serial/ComDrv.h"
#include "serial/PortList.h"
#include "cli/ProgressView.h"
#include "cli/ResultRecord.h"
#include "cli/StationView.h"
#include "cli/Setup.h"
#include "job/DownloadData.h"
#include "download/ThrdDownload.h"
#include "platform/notice.h"
#include "protocol/ResultCodes.h"
#include "settings/Convert.h"
#include "settings/Profile.h"
#include "texts/Texts.h"

namespace {

const char kHelp[] =
    "usage: vantrel-cli download FILE.fwc --port DEVICE|COMn [--port ...] [--baud N]\n"
    "                            [--ini FILE] [--log FILE] [--report FILE] [--json]\n"
    "\n"
    "Downloads a firmware container to the device: resets it into its boot loader, checks its\n"
    "CPU identification, sends pre-loader, flash loader and firmware, and sets its clock,\n"
    "exactly as the download window does. Progress goes to stdout (bars on a terminal, one\n"
    "line per change otherwise), error texts to stderr as they come, the reason of a failure\n"
    "to stderr at the end, and the final status line to stdout. Ctrl-C (SIGINT), SIGTERM or\n"
    "SIGHUP aborts as the window's stop button does; the run then ends at its next safe point\n"
    "and the port is released.\n"
    "\n"
    "With several --port options every port gets a download of its own, all at once, with the\n"
    "same container and settings; a port that fails fails alone. Each port then shows one\n"
    "line, every error text names its port, and a table of the results ends the run.\n"
    "\n"
    "  --port PORT    a device path (/dev/ttyUSB0, /dev/serial/by-path/...) or COMn: COMn is\n"
    "                 the setting ComDevice<n> when set, else /dev/ttyS<n-1>. Required;\n"
    "                 repeat it for a download to several targets at once.\n"
    "  --baud N       the rate for this run; default: the setting Baud (38400)\n"
    "  --ini FILE     the settings file, section [{section}]; it also holds the reset timings.\n"
    "                 {settings}\n"
    "  --log FILE     switch the trace log on and write it to FILE (with several ports:\n"
    "                 FILE.1, FILE.2, ... in the order of the --port options)\n"
    "  --report FILE  append one JSON line per target to FILE: time, host, port, container\n"
    "                 and its SHA-256, result, error, duration, lines per stage\n"
    "  --json         print those records as a JSON array on stdout instead of the status\n"
    "                 line or table; progress then goes to stderr\n"
    "\n"
    "exit codes: 0 Download beendet (every target); 1 Download mit Fehler abgebrochen (any\n"
    "            target); 2 usage error (nothing was started); 3 Download abgebrochen (a signal)\n"
    "\n"
    "examples:\n"
    "  vantrel-cli download app.fwc --port /dev/ttyUSB0 --baud 115200\n"
    "  vantrel-cli download app.fwc --port /dev/serial/by-path/pci-0000:00:14.0-usb-0:1.1:1.0-port0 \\\n"
    "      --port /dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0 --report runs.jsonl\n";

constexpr TextId kTextCaption = TextId::ErrorCaption;
const char kTraceFunction[] = "vantrel-cli download";

constexpr auto kTick = std::chrono::milliseconds(10);       // the window's status timer
constexpr auto kSlowTick = std::chrono::milliseconds(100);  // its port label timer

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A closed terminal ends the run as the stop button would, with the port released.
  sigaddset(&set, SIGHUP);
  return set;
}

ProgressSnapshot Snapshot(TDownloadData& d) {
  ProgressSnapshot s;
  s.port = d.pComDrv->GetStatusText();
  s.linked = d.fVerbunden;
  for (int i = 0; i < 4; ++i) s.percent[i] = d.Prozent(kDownloadStages[i]);
  for (int i = 1; i < 4; ++i) s.range[i - 1] = d.Section(kDownloadStages[i]).sInfo.Get();
  return s;
}

// How the error box reads on a line: "Fehler! Die Hex-Datei existiert nicht!".
std::string BoxLine(const std::string& text, const std::string& caption) {
  return caption.empty() ? text : caption + " " + text;
}

// The target whose worker runs on this thread; -1 elsewhere. Error boxes come from the
// workers' threads, and this tells them apart.
thread_local int tl_target = -1;

// The download worker of one port of several: it marks its thread with the port's index.
class StationWorker : public TThrdDownload {
 public:
  StationWorker(TDownloadData* d, int index) : TThrdDownload(d, true), index_(index) { Start(); }
  // The run must be over before this object's part of it goes.
  ~StationWorker() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override {
    tl_target = index_;
    TThrdDownload::Execute();
  }

 private:
  const int index_;
};

// One port of a run and what became of it.
struct Target {
  std::string arg;  // as given
  PortChoice port;
  std::string logPath;
  std::unique_ptr<TDownloadData> data;
  std::unique_ptr<TThrdDownload> worker;
  std::chrono::system_clock::time_point startWall;
  std::chrono::steady_clock::time_point start, end;
  bool ended = false;

  std::mutex m;              // the two below come from the worker's thread
  std::string lastBox;       // the last error text shown for this port
  std::string cpuAnswered;   // from the wrong-CPU message
};

// Plays the window's part while the workers run: every 10 ms clears fUpdate and redraws, every
// 100 ms asks for a redraw of its own, and turns SIGINT, SIGTERM and SIGHUP into the stop
// button of every download. Returns whether a stop signal came.
bool RefreshUntilFinished(std::vector<Target*>& targets, const std::function<void()>& show,
                          const std::function<void(size_t)>& ended,
                          const std::function<void(const std::string&)>& message) {
  using Clock = std::chrono::steady_clock;
  const sigset_t stopSignals = StopSignals();
  bool abortRequested = false;
  auto nextTick = Clock::now();
  auto nextSlowTick = nextTick + kSlowTick;

  const auto anyRunning = [&targets] {
    for (const Target* t : targets)
      if (!t->ended) return true;
    return false;
  };
  while (anyRunning()) {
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
        for (Target* t : targets) {
          t->data->fAbbruch = true;
          t->worker->Terminate();
        }
        message("vantrel-cli: abort requested, waiting for the run to end");
      } else {
        // Leaving now would leave the port and the device in the middle of a line.
        message("vantrel-cli: the abort is on its way; waiting so that the port is released");
      }
    }
    const auto now = Clock::now();
    if (nextTick < now - kSlowTick) nextTick = now;  // after a stop (SIGSTOP), no catching up

    const bool slow = now >= nextSlowTick;
    if (slow) nextSlowTick = now + kSlowTick;
    bool repaint = false;
    for (size_t i = 0; i < targets.size(); ++i) {
      Target& t = *targets[i];
      if (slow) t.data->fUpdate = true;  // the preparation bar moves without asking
      // Finished is read before the refresh, so that the final values are shown.
      const bool finished = !t.ended && t.worker->Finished();
      if (RefreshStep(*t.data)) repaint = true;
      if (finished) {
        t.ended = true;
        t.end = Clock::now();
        ended(i);
        repaint = true;
      }
    }
    if (repaint) show();
  }
  return abortRequested;
}

int ExitCodeFor(int32_t nStatus) {
  switch (nStatus) {
    case stBeendet: return kExitOk;
    case stAbgebrochen: return kExitAborted;
    default: return kExitFailed;
  }
}


// The result of a run as the report keeps it.
TargetOutcome OutcomeOf(Target& t, uint32_t dwBaud) {
  TDownloadData& d = *t.data;
  TargetOutcome o;
  o.port = t.arg;
  char resolved[PATH_MAX];
  o.device = ::realpath(t.port.sDevice.c_str(), resolved) ? resolved : t.port.sDevice;
  o.wCOM = t.port.wCOM;
  o.baud = dwBaud;
  o.start = t.startWall;
  o.seconds = std::chrono::duration<double>(t.end - t.start).count();
  o.nStatus = d.nStatus;
  const FailureReason reason = d.Fehlergrund.Get();
  {
    std::lock_guard<std::mutex> lock(t.m);
    o.cpuIdAnswered = t.cpuAnswered;
    if (o.nStatus == stFehler) o.errorText = reason.sText.empty() ? t.lastBox : reason.sText;
  }
  if (o.cpuIdAnswered.empty() && !reason.sReceived.empty() && reason.nCode == E_CpuId)
    o.cpuIdAnswered = reason.sReceived;
  // Past the identification the target has answered with the container's value.
  if (o.cpuIdAnswered.empty() && (o.nStatus == stBeendet || d.dwProzentPreLoader > 0))
    o.cpuIdAnswered = d.sCpuId.Get();
  if (reason.nCode != 0) o.codeName = ErrorName(reason.nCode);
  o.errorStage = reason.sStage;
  o.errorLine = reason.dwLine;
  o.header[0] = d.sDevice.Get();
  o.header[1] = d.sVersion.Get();
  o.header[2] = d.sCpuId.Get();
  o.header[3] = d.sIdentNr.Get();
  for (int i = 1; i < 4; ++i)
    o.stages[i - 1] = {d.Section(kDownloadStages[i]).dwZeilen, d.Prozent(kDownloadStages[i])};
  return o;
}

StationRow RowOf(Target& t) {
  TDownloadData& d = *t.data;
  StationRow row;
  row.port = t.arg;
  row.linked = d.fVerbunden;
  // The last stage that has begun.
  DownloadStage stage = DownloadStage::Preparing;
  for (DownloadStage s : kDownloadStages)
    if (s != DownloadStage::Preparing && d.Prozent(s) > 0) stage = s;
  row.stage = Text(StageTextId(stage));
  row.percent = d.Prozent(stage);
  if (t.ended) row.status = Text(StatusTextId(d.nStatus));
  return row;
}

// What a port that would not open needs to be said beyond the system's status text.
// Why a failed run failed, when no error box has said it already: most failures of the
// conversation with the target end with the status line alone.
std::string UnshownReason(Target& t) {
  if (t.data->nStatus != stFehler) return "";
  {
    std::lock_guard<std::mutex> lock(t.m);
    if (!t.lastBox.empty()) return "";
  }
  return t.data->Fehlergrund.Get().sText;
}

std::string OpenFailureDetail(const Target& t) {
  TComDrv& com = *t.data->pComDrv;
  const int openErrno = com.nLastErrno;
  if (com.wStatus != TComDrv::stCannotOpen || openErrno == 0) return "";
  // No permission is the most common first failure on Linux: say how to get at the device.
  if (openErrno == EACCES || openErrno == EPERM) return AccessHint(t.port.sDevice);
  return t.port.sDevice + ": " + std::strerror(openErrno);
}

// The log of one port: the file named, or with several ports FILE.1, FILE.2, ...
std::string PortLogPath(const std::string& logPath, size_t index, size_t count) {
  if (logPath.empty() || count == 1) return logPath;
  return logPath + "." + std::to_string(index + 1);
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// The report file, opened to append. A FIFO or a device would block or swallow the records.
int OpenReport(const std::string& path, std::string& problem) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    problem = std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    problem = "not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int RunDownload(const Arguments& args) {
  ParsedArgs parsed;
  uint32_t baudOption = 0;
  try {
    parsed = ParseArgs(args, ArgRules{{"--port", "--baud", "--ini", "--log", "--report"}, {"--json"}, 1, 1, {"--port"}});
    if (parsed.help) {
      std::fputs(HelpWithSettings(kHelp).c_str(), stdout);
      return kExitOk;
    }
    if (!parsed.Has("--port")) throw UsageError("--port is missing");
    if (parsed.Has("--baud")) {
      baudOption = ParseDecimal(parsed.Value("--baud"), "--baud");
      if (!TComDrv::IsAllowedBaud(baudOption))
        throw UsageError("--baud " + parsed.Value("--baud") + " is not a rate the port can be set to");
    }
    if (parsed.Has("--ini") && parsed.Value("--ini").empty()) throw UsageError("--ini is empty");
    if (parsed.Has("--log") && parsed.Value("--log").empty()) throw UsageError("--log is empty");
    if (parsed.Has("--report") && parsed.Value("--report").empty()) throw UsageError("--report is empty");
  } catch (const UsageError& e) {
    return ReportUsageError("download", e.what());
  }
  const std::vector<std::string> portArgs = parsed.All("--port");
  const bool json = parsed.Flag("--json");
  const bool station = portArgs.size() > 1 || json;

  // Everything the command line names is checked before the settings are touched, so that
  // a usage error leaves no trace in them.
  const std::string iniPath = SettingsFilePath(parsed.Value("--ini"));
  if (const std::string problem = SettingsFileProblem(iniPath); !problem.empty()) {
    ReportError("cannot read the settings file " + iniPath + ": " + problem);
    return kExitUsage;
  }
  // Several downloads share one copy of the settings, read here once and written at the end.
  TProfile settings(SettingsSection(), iniPath);
  settings.Hold();
  std::vector<PortChoice> ports;
  try {
    for (const std::string& arg : portArgs)
      ports.push_back(ResolvePort(arg, [&settings](const std::string& key) { return settings.GetString(key, ""); }));
  } catch (const E_PortArgument& e) {
    return ReportUsageError("download", e.what());
  }
  for (size_t i = 0; i < ports.size(); ++i) {
    char a[PATH_MAX], b[PATH_MAX];
    for (size_t k = 0; k < i; ++k) {
      const bool same = ports[i].sDevice == ports[k].sDevice ||
                        (::realpath(ports[i].sDevice.c_str(), a) && ::realpath(ports[k].sDevice.c_str(), b) &&
                         std::strcmp(a, b) == 0);
      // Two downloads on one line would garble each other.
      if (same)
        return ReportUsageError("download", "--port " + portArgs[k] + " and --port " + portArgs[i] +
                                                " name the same device");
    }
  }
  const uint32_t dwBaud = parsed.Has("--baud")
                              ? baudOption
                              : static_cast<uint32_t>(StrToIntLenient(settings.GetString("Baud", "38400")));

  // Last, since they create the files when missing.
  const std::string logPath = parsed.Value("--log");
  for (size_t i = 0; i < ports.size() && !logPath.empty(); ++i) {
    const std::string path = PortLogPath(logPath, i, ports.size());
    if (const std::string problem = LogFileProblem(path); !problem.empty()) {
      ReportError("cannot write the log file " + path + ": " + problem);
      return kExitUsage;
    }
  }
  int reportFd = -1;
  const std::string reportPath = parsed.Value("--report");
  if (!reportPath.empty()) {
    std::string problem;
    reportFd = OpenReport(reportPath, problem);
    if (reportFd < 0) {
      ReportError("cannot write the report file " + reportPath + ": " + problem);
      return kExitUsage;
    }
  }
  const std::string containerPath = parsed.positionals[0];
  ContainerFacts container;
  if (reportFd >= 0 || json) container = {AbsolutePath(containerPath), Sha256OfFile(containerPath)};

  // The workers inherit the blocked signals, so they all come to the refresh loop.
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::vector<std::unique_ptr<Target>> owned;
  std::vector<Target*> targets;
  for (size_t i = 0; i < ports.size(); ++i) {
    owned.push_back(std::make_unique<Target>());
    Target& t = *owned.back();
    t.arg = portArgs[i];
    t.port = ports[i];
    t.logPath = PortLogPath(logPath, i, ports.size());
    t.data = std::make_unique<TDownloadData>(
        ProgramSetup{iniPath, t.logPath, /*fLogOnlyWhenNamed=*/true, station ? &settings : nullptr});
    t.data->pQuellDatei = std::make_unique<TDateiName>(containerPath);
    t.data->pComDrv->wCOM = t.port.wCOM;
    t.data->pComDrv->sDevice = t.port.sDevice;
    t.data->pComDrv->dwBaud = dwBaud;
    VANTREL_TRACE(t.data->pErrorLog, kTraceFunction, "--> Entry");
    VANTREL_TRACE(t.data->pErrorLog, kTraceFunction,
                  t.data->pComDrv->GetStatusText() + " = " + (t.port.sDevice.empty() ? "-" : t.port.sDevice));
    targets.push_back(&t);
  }

  std::FILE* const progress = json ? stderr : stdout;
  const bool terminal = DrawsInPlace(fileno(progress), std::getenv("TERM"));
  for (const Target* t : targets)
    std::fprintf(progress, "%s -> %s (COM%u, %lu Bd)\n", containerPath.c_str(),
                 t->port.sDevice.empty() ? "-" : t->port.sDevice.c_str(), static_cast<unsigned>(t->port.wCOM),
                 static_cast<unsigned long>(dwBaud));
  std::fflush(progress);

  ProgressView single(terminal, progress, stderr, TerminalColumns(fileno(progress)));
  StationView many(terminal, progress, stderr, TerminalColumns(fileno(progress)));
  const auto message = [&](const std::string& line) {
    if (station) many.Message(line);
    else single.Message(line);
  };
  const auto show = [&] {
    if (!station) {
      single.Show(Snapshot(*targets[0]->data));
      return;
    }
    std::vector<StationRow> rows;
    for (Target* t : targets) rows.push_back(RowOf(*t));
    many.Show(rows);
  };
  SetErrorBoxHook([&](const std::string& text, const std::string& caption) {
    // A single download's worker is no station worker and names no target.
    const int i = targets.size() == 1 ? 0 : tl_target;
    const std::string line = BoxLine(text, caption);
    if (i < 0 || static_cast<size_t>(i) >= targets.size()) {
      message(line);
      return;
    }
    Target& t = *targets[static_cast<size_t>(i)];
    {
      std::lock_guard<std::mutex> lock(t.m);
      t.lastBox = line;
      // The wrong-processor message ends in "ist:0xNN  soll:0xMM".
      const size_t ist = text.find("ist:");
      if (ist != std::string::npos) t.cpuAnswered = text.substr(ist + 4, 4);
    }
    message(station ? t.arg + ": " + line : line);
  });
  SetBeepHook([&] {
    if (station) many.Beep();
    else single.Beep();
  });

  for (size_t i = 0; i < targets.size(); ++i) {
    Target& t = *targets[i];
    t.startWall = std::chrono::system_clock::now();
    t.start = std::chrono::steady_clock::now();
    if (station) t.worker = std::make_unique<StationWorker>(t.data.get(), static_cast<int>(i));
    else t.worker = std::make_unique<TThrdDownload>(t.data.get());
  }
  const auto ended = [&](size_t i) {
    if (!station) return;
    Target& t = *targets[i];
    // Every port's own words as soon as it ends; the table repeats them.
    if (const std::string detail = OpenFailureDetail(t); !detail.empty()) message(t.arg + ": " + detail);
    // A port is released as soon as its download ends, not when the last one does.
    t.data->pComDrv->Close();
    if (const std::string reason = UnshownReason(t); !reason.empty()) message(t.arg + ": " + reason);
  };
  const bool signalled = RefreshUntilFinished(targets, show, ended, message);

  std::vector<TargetOutcome> outcomes;
  for (Target* t : targets) {
    t->worker.reset();
    outcomes.push_back(OutcomeOf(*t, dwBaud));
  }

  int exitCode = kExitOk;
  if (!station) {
    Target& t = *targets[0];
    TDownloadData& data = *t.data;
    const int32_t nStatus = data.nStatus;
    // The system's status text does not say why the device would not open; the system does.
    if (const std::string detail = OpenFailureDetail(t); !detail.empty()) single.Message("vantrel-cli: " + detail);
    data.pComDrv->Close();
    data.fVerbunden = false;
    single.Show(Snapshot(data));
    SetErrorBoxHook(nullptr);
    SetBeepHook(nullptr);
    if (const std::string reason = UnshownReason(t); !reason.empty()) single.Message(reason);
    std::printf("%s\n", Text(StatusTextId(nStatus)).c_str());
    std::fflush(stdout);
    VANTREL_TRACE(data.pErrorLog, kTraceFunction, "<-- Exit");
    exitCode = ExitCodeFor(nStatus);
  } else {
    for (Target* t : targets) {
      t->data->pComDrv->Close();
      t->data->fVerbunden = false;
    }
    show();
    SetErrorBoxHook(nullptr);
    SetBeepHook(nullptr);
    bool allDone = true;
    for (const TargetOutcome& o : outcomes) allDone = allDone && o.nStatus == stBeendet;
    bool anyAborted = false;
    for (const TargetOutcome& o : outcomes) anyAborted = anyAborted || o.nStatus == stAbgebrochen;
    exitCode = allDone ? kExitOk : (signalled || anyAborted) ? kExitAborted : kExitFailed;
    for (Target* t : targets) VANTREL_TRACE(t->data->pErrorLog, kTraceFunction, "<-- Exit");
  }

  const std::string host = reportFd >= 0 || json ? HostName() : "";
  if (json) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const TargetOutcome& o : outcomes) all.push_back(RecordJson(o, container, host));
    std::printf("%s\n", all.dump(2).c_str());
    std::fflush(stdout);
  } else if (station) {
    std::fputs(SummaryTable(outcomes).c_str(), stdout);
    std::fflush(stdout);
  }
  if (reportFd >= 0) {
    std::string lines;
    for (const TargetOutcome& o : outcomes) lines += RecordJson(o, container, host).dump() + "\n";
    if (const std::string problem = AppendWhole(reportFd, lines); !problem.empty())
      ReportError("cannot write the report file " + reportPath + ": " + problem);
    ::close(reportFd);
  }

  // The records go before the settings are written back, all at once.
  owned.clear();
  if (station) settings.Flush();
  return exitCode;
}
