// vantrel-cli download: the worker thread and the protocol engine, run as the download window
// runs them, with a refresh loop in place of the window's timers.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/PathRoles.h"
#include "cli/Printable.h"
#include "serial/ComDrv.h"
#include "serial/PortList.h"
#include "cli/ProgressView.h"
#include "cli/ResultRecord.h"
#include "cli/StationView.h"
#include "cli/Setup.h"
#include "job/DownloadData.h"
#include "container/ContainerPrepare.h"
#include "download/ThrdDownload.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/notice.h"
#include "platform/process.h"
#include "platform/stop_signal.h"
#include "platform/user.h"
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

const char kTraceFunction[] = "vantrel-cli download";
const char kContainerStage[] = "fwc-Datei";  // the stage a worker's container reasons name

constexpr auto kSlowTick = std::chrono::milliseconds(kSlowTickMs);  // the window's port label timer
// The window's status timer runs every 10 ms; here the workers ring when they wait for the
// refresh or end, so the loop needs to look by itself only as often as a reader would notice
// (and a 100 Hz wake per station costs a share of a core that grows with nothing).
constexpr auto kTick = kSlowTick;

// The engine cuts an RTS phase to a minute and a DTR frequency to at least 1.
constexpr int32_t kLongestRtsPhaseMs = 60000;

// How long a run that has ended waits for a report file another process holds locked.
constexpr auto kReportLockWait = std::chrono::seconds(30);
constexpr auto kReportLockPoll = std::chrono::milliseconds(50);

// How the error box reads on a line: "Fehler! Die Hex-Datei existiert nicht!".
std::string BoxLine(const std::string& text, const std::string& caption) {
  return caption.empty() ? text : caption + " " + text;
}

// The target whose worker runs on this thread; -1 elsewhere. Error boxes come from the
// workers' threads, and this tells them apart.
thread_local int tl_target = -1;

// The download worker of one port: it marks its thread with the port's index.
class TargetWorker : public TThrdDownload {
 public:
  TargetWorker(TDownloadData* d, int index, std::shared_ptr<const PrepareResult> prepared)
      : TThrdDownload(d, true, std::move(prepared)), index_(index) {
    Start();
  }
  // The run must be over before this object's part of it goes.
  ~TargetWorker() override {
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
  NamedPort port;
  std::string logPath;
  std::unique_ptr<TDownloadData> data;
  std::unique_ptr<TThrdDownload> worker;
  std::chrono::system_clock::time_point startWall;
  std::chrono::steady_clock::time_point start, end;
  bool ended = false;
  PhaseWatch phase;  // the engine's step, followed by the refresh loop

  std::mutex m;         // comes from the worker's thread
  std::string lastBox;  // the last error text shown for this port
};

// What the user sees of a run. One port shows the window's four bars; several ports (or
// --json) show one line each and end with a table. Both say error texts and ring alike.
class RunView {
 public:
  virtual ~RunView() = default;
  virtual void Show(const std::vector<Target*>& targets) = 0;
  virtual TerminalOutput& Lines() = 0;
  // A line about one target: among several, it names the port; alone, it starts with `alone`.
  virtual std::string About(const Target& t, const std::string& line, const std::string& alone = "") const = 0;
  // The last word on stdout: the status line, the table, or the JSON records.
  virtual void End(const std::vector<TargetOutcome>& outcomes, const std::vector<nlohmann::ordered_json>& records) = 0;

  void Message(const std::string& line) { Lines().Message(line); }
  void Beep() { Lines().Beep(); }
};

uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

ProgressSnapshot Snapshot(Target& t) {
  TDownloadData& d = *t.data;
  ProgressSnapshot s;
  s.phase = t.phase.Line(SteadyMs());
  s.port = d.pComDrv->GetStatusText();
  s.linked = d.fVerbunden;
  for (int i = 0; i < 4; ++i) s.percent[i] = d.Prozent(kDownloadStages[i]);
  for (int i = 1; i < 4; ++i) s.range[i - 1] = d.Section(kDownloadStages[i]).sInfo.Get();
  return s;
}

class SinglePortView : public RunView {
 public:
  SinglePortView(bool terminal, std::FILE* out, int columns) : view_(terminal, out, stderr, columns) {}
  void Show(const std::vector<Target*>& targets) override { view_.Show(Snapshot(*targets[0])); }
  TerminalOutput& Lines() override { return view_; }
  std::string About(const Target&, const std::string& line, const std::string& alone) const override {
    return alone + line;
  }
  void End(const std::vector<TargetOutcome>& outcomes, const std::vector<nlohmann::ordered_json>&) override {
    std::printf("%s\n", Text(StatusTextId(outcomes[0].nStatus)).c_str());
  }

 private:
  ProgressView view_;
};

StationRow RowOf(Target& t) {
  TDownloadData& d = *t.data;
  StationRow row;
  row.port = Printable(t.arg);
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

class StationRunView : public RunView {
 public:
  StationRunView(bool terminal, std::FILE* out, int columns, bool json)
      : view_(terminal, out, stderr, columns), json_(json) {}
  void Show(const std::vector<Target*>& targets) override {
    std::vector<StationRow> rows;
    for (Target* t : targets) rows.push_back(RowOf(*t));
    view_.Show(rows);
  }
  TerminalOutput& Lines() override { return view_; }
  std::string About(const Target& t, const std::string& line, const std::string&) const override {
    return Printable(t.arg) + ": " + line;
  }
  void End(const std::vector<TargetOutcome>& outcomes, const std::vector<nlohmann::ordered_json>& records) override {
    if (json_) {
      nlohmann::ordered_json all = nlohmann::ordered_json::array();
      for (const auto& r : records) all.push_back(r);
      std::printf("%s\n", all.dump(2).c_str());
    } else {
      std::fputs(SummaryTable(outcomes).c_str(), stdout);
    }
  }

 private:
  StationView view_;
  const bool json_;
};

// Plays the window's part while the workers run: clears fUpdate and redraws at once when a
// worker rings (it waits for that, or has ended), and every 100 ms asks for a redraw of its
// own; turns SIGINT, SIGTERM and SIGHUP into the stop button of every download. Returns
// whether a stop signal came.
bool RefreshUntilFinished(std::vector<Target*>& targets, RunView& view,
                          const std::function<void(Target&)>& ended) {
  using Clock = std::chrono::steady_clock;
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
      if (!WaitForStopRequest(nextTick - now)) break;  // the tick has come
      if (!abortRequested) {
        abortRequested = true;
        for (Target* t : targets) {
          t->data->fAbbruch = true;
          t->worker->Terminate();
        }
        view.Message("vantrel-cli: abort requested, waiting for the run to end");
      } else {
        // Leaving now would leave the port and the device in the middle of a line.
        view.Message("vantrel-cli: the abort is on its way; waiting so that the port is released");
      }
    }
    const auto now = Clock::now();
    if (nextTick < now - kSlowTick) nextTick = now;  // after a stop (SIGSTOP), no catching up

    const bool slow = now >= nextSlowTick;
    if (slow) nextSlowTick = now + kSlowTick;
    bool repaint = false;
    for (Target* t : targets) {
      if (slow) t->data->fUpdate = true;  // the preparation bar moves without asking
      // Finished is read before the refresh, so that the final values are shown.
      const bool finished = !t->ended && t->worker->Finished();
      if (RefreshStep(*t->data)) repaint = true;
      t->phase.Tick(*t->data, SteadyMs());
      if (finished) {
        t->ended = true;
        t->end = Clock::now();
        ended(*t);
        repaint = true;
      }
    }
    if (repaint) view.Show(targets);
  }
  return abortRequested;
}

// The result of a run as the report keeps it.
TargetOutcome OutcomeOf(Target& t, uint32_t dwBaud) {
  TDownloadData& d = *t.data;
  TargetOutcome o;
  o.port = t.arg;
  o.device = ResolvedPath(t.port.sDevice).value_or(t.port.sDevice);
  o.wCOM = t.port.wCOM;
  o.baud = dwBaud;
  o.start = t.startWall;
  o.seconds = std::chrono::duration<double>(t.end - t.start).count();
  o.nStatus = d.nStatus;
  const FailureReason reason = d.Fehlergrund.Get();
  if (o.nStatus == stFehler) {
    std::lock_guard<std::mutex> lock(t.m);
    o.errorText = reason.sText.empty() ? t.lastBox : reason.sText;
  }
  // A wrong identification keeps the byte that came; past the identification the target has
  // answered with the container's value.
  if (reason.nCode == E_CpuId) o.cpuIdAnswered = reason.sReceived;
  if (o.cpuIdAnswered.empty() && (o.nStatus == stBeendet || d.dwProzentPreLoader > 0))
    o.cpuIdAnswered = d.sCpuId.Get();
  if (reason.nCode != 0) o.codeName = ErrorName(reason.nCode);
  o.errorStage = reason.sStage;
  o.errorLine = reason.dwLine;
  o.header[0] = d.sDevice.Get();
  o.header[1] = d.sVersion.Get();
  o.header[2] = d.sCpuId.Get();
  o.header[3] = d.sIdentNr.Get();
  o.containerSha256 = d.sContainerSha256.Get();
  for (int i = 1; i < 4; ++i)
    o.stages[i - 1] = {d.Section(kDownloadStages[i]).dwZeilen, d.Prozent(kDownloadStages[i])};
  return o;
}

// Why a failed run failed, when the error box has not said it all: most failures of the
// conversation with the target end with the status line alone, and a box about the container
// does not name the line it stopped at.
std::string UnshownReason(Target& t) {
  if (t.data->nStatus != stFehler) return "";
  const FailureReason reason = t.data->Fehlergrund.Get();
  // A container the download refuses is said with its reason and next step: the box alone
  // ("Fehler beim lesen der Hex-Datei!") tells neither.
  if (reason.sStage == kContainerStage) return reason.sText;
  {
    std::lock_guard<std::mutex> lock(t.m);
    if (!t.lastBox.empty() && reason.dwLine == 0) return "";
  }
  return reason.sText;
}

// What a device path is, when it is not something a serial port can be.
std::string NotASerialPort(const std::string& device) {
  const auto st = PathStatus(device);
  if (!st) return "";
  switch (st->type) {
    case FileType::Directory: return "a folder, not a serial port";
    case FileType::Socket: return "a socket, not a serial port";
    case FileType::Fifo: return "a FIFO, not a serial port";
    case FileType::Regular: return "a file, not a serial port";
    case FileType::BlockDevice: return "a block device, not a serial port";
    default: return "a device that is not a serial port";
  }
}

// What a port that would not open needs to be said beyond the system's status text.
std::string OpenFailureDetail(const Target& t) {
  TComDrv& com = *t.data->pComDrv;
  const int openErrno = com.nLastErrno;
  if (com.wStatus != TComDrv::stCannotOpen || openErrno == 0) return "";
  // No permission is the most common first failure on Linux: say how to get at the device.
  if (openErrno == EACCES || openErrno == EPERM) return AccessHint(t.port.sDevice);
  const std::string device = Printable(t.port.sDevice);
  // The terminal settings' "Inappropriate ioctl for device" would not tell the user that the
  // path names no serial port at all.
  if (openErrno == ENOTTY || openErrno == EISDIR || openErrno == ENXIO || openErrno == ENODEV)
    if (const std::string what = NotASerialPort(t.port.sDevice); !what.empty()) return device + ": " + what;
  return device + ": " + ErrnoMessage(openErrno);
}

// The log of one port: the file named, or with several ports FILE.1, FILE.2, ...
std::string PortLogPath(const std::string& logPath, size_t index, size_t count) {
  if (logPath.empty() || count == 1) return logPath;
  return logPath + "." + std::to_string(index + 1);
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || std::filesystem::u8path(path).is_absolute()) return path;
  const std::string cwd = CurrentDirectory();
  return cwd.empty() ? path : cwd + path;
}

// The report file, opened to append. A FIFO or a device would block or swallow the records (and
// opening a serial device moves its lines), and a link that leads nowhere would create a file
// wherever it points.
File OpenReport(const std::string& path, std::string& problem) {
  const auto here = PathStatus(path, false);
  if (here && here->type == FileType::Link && !PathStatus(path)) {
    problem = LastSystemError().value == ENOENT ? "a symbolic link to a file that does not exist"
                                                : LastSystemError().message;
    return File();
  }
  if (const std::string what = NotAFileToWrite(path); !what.empty()) {
    problem = what + ", not a file";
    return File();
  }
  // Read as well: a record must not be appended behind a line an earlier run left unended.
  File file = File::Open(path, OpenMode::ReadAppend);
  if (!file.IsOpen() && LastSystemError().value == EACCES) file = File::Open(path, OpenMode::Append);
  if (!file.IsOpen()) {
    problem = LastSystemError().message;
    return file;
  }
  const auto st = file.Status();
  if (!st || st->type != FileType::Regular) {
    problem = "not a regular file";
    return File();
  }
  return file;
}

// A setting the run reads differently from how it is written, in words: "" when it reads as
// written. Said before the run, so that a surprising time or rate is not a mystery.
std::string ChangedSetting(const TProfile& settings, const char* key, const std::string& text, int32_t used) {
  return "vantrel-cli: the setting " + std::string(key) + "=" + Printable(text) + " in " + settings.FileName() +
         " is taken as " + std::to_string(used);
}

std::vector<std::string> SettingChanges(const TProfile& settings, bool baudFromSettings) {
  std::vector<std::string> notes;
  if (baudFromSettings) {
    const std::string text = settings.GetString(kSettingBaud);
    const int32_t used = StrToIntLenient(text);
    std::string trimmed = text;
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    if (trimmed.rfind('+', 0) == 0) trimmed.erase(0, 1);
    if (trimmed != std::to_string(used)) notes.push_back(ChangedSetting(settings, kSettingBaud.sKey, text, used));
  }
  struct ResetKey {
    SettingKey setting;
    int32_t least, most;
  };
  const ResetKey keys[] = {{kSettingTimeRtsH0, 0, kLongestRtsPhaseMs},
                           {kSettingTimeRtsL, 0, kLongestRtsPhaseMs},
                           {kSettingTimeRtsH1, 0, kLongestRtsPhaseMs},
                           {kSettingDtrFrequenz, 1, INT32_MAX}};
  for (const ResetKey& k : keys) {
    const char* const key = k.setting.sKey;
    const std::string text = settings.GetString(k.setting);
    int32_t value = 0;
    try {
      value = StrToIntStrict(text);
    } catch (const EConvertError&) {
      continue;  // the reset refuses it with its own reason
    }
    const int32_t used = std::clamp(value, k.least, k.most);
    if (used != value) notes.push_back(ChangedSetting(settings, key, text, used) + " and stored so");
  }
  return notes;
}

// Everything a run needs, checked before anything is touched.
struct DownloadRun {
  std::string containerPath, iniPath, logPath, reportPath;
  std::vector<std::string> portArgs;
  std::vector<NamedPort> ports;
  uint32_t dwBaud = 0;
  bool json = false;
  std::unique_ptr<TProfile> settings;  // read once and held: written back at the end
  std::vector<std::string> settingNotes;
  File report;
  ContainerFacts container;
  std::vector<std::unique_ptr<Target>> owned;
  std::vector<Target*> targets;
  std::unique_ptr<RunView> view;
  bool signalled = false;
};

// The command line, the files it names and the ports. Returns the exit code of a run that
// cannot start, or -1.
int PrepareRun(const Arguments& args, DownloadRun& run) {
  ParsedArgs parsed;
  try {
    parsed = ParseArgs(args, ArgRules{{"--port", "--baud", "--ini", "--log", "--report"}, {"--json"}, 1, 1, {"--port"}});
    if (parsed.help) {
      std::fputs(HelpWithSettings(kHelp).c_str(), stdout);
      return kExitOk;
    }
    if (!parsed.Has("--port")) throw UsageError("--port is missing");
    if (parsed.Has("--baud")) {
      run.dwBaud = ParseDecimal(parsed.Value("--baud"), "--baud");
      if (!TComDrv::IsAllowedBaud(run.dwBaud))
        throw UsageError("--baud " + parsed.Value("--baud") + " is not a rate the port can be set to");
    }
    if (parsed.Has("--ini") && parsed.Value("--ini").empty()) throw UsageError("--ini is empty");
    if (parsed.Has("--log") && parsed.Value("--log").empty()) throw UsageError("--log is empty");
    if (parsed.Has("--report") && parsed.Value("--report").empty()) throw UsageError("--report is empty");
  } catch (const UsageError& e) {
    return ReportUsageError("download", e.what());
  }
  run.portArgs = parsed.All("--port");
  run.json = parsed.Flag("--json");
  run.containerPath = parsed.positionals[0];
  run.logPath = parsed.Value("--log");
  run.reportPath = parsed.Value("--report");

  // Everything the command line names is checked before the settings are touched, so that
  // a usage error leaves no trace in them.
  run.iniPath = SettingsFilePath(parsed.Value("--ini"));
  if (std::string problem = SettingsFileProblem(run.iniPath); !problem.empty()) {
    ReportError("cannot read the settings file " + run.iniPath + ": " + problem);
    return kExitUsage;
  }
  if (std::string problem = SettingsWriteProblem(run.iniPath); !problem.empty()) {
    ReportError("cannot write the settings file " + run.iniPath + ": " + problem);
    return kExitUsage;
  }
  const std::string folderProblem = SettingsFolderProblem(run.iniPath);
  // One file in two roles would be lost: the log replaces it, the report appends to it.
  std::vector<PathRole> roles = {{"the container", run.containerPath}, {"the settings file", run.iniPath}};
  for (size_t i = 0; i < run.portArgs.size() && !run.logPath.empty(); ++i)
    roles.push_back({"--log", PortLogPath(run.logPath, i, run.portArgs.size())});
  if (!run.reportPath.empty()) roles.push_back({"--report", run.reportPath});
  if (const std::string problem = SharedPathProblem(roles); !problem.empty())
    return ReportUsageError("download", problem);

  if (!folderProblem.empty()) ReportError("the settings file " + run.iniPath + ": " + folderProblem);
  // Several downloads share one copy of the settings, read here once and written at the end.
  run.settings = std::make_unique<TProfile>(SettingsSection(), run.iniPath);
  run.settings->Hold();
  try {
    for (const std::string& arg : run.portArgs)
      run.ports.push_back(
          ResolvePort(arg, [&run](const std::string& key) { return run.settings->GetString(key, ""); }));
  } catch (const E_PortArgument& e) {
    return ReportUsageError("download", Printable(e.what()));
  }
  for (size_t i = 0; i < run.ports.size(); ++i) {
    for (size_t k = 0; k < i; ++k) {
      const bool same = run.ports[i].sDevice == run.ports[k].sDevice ||
                        run.ports[i].sIdentity == run.ports[k].sIdentity;
      // Two downloads on one line would garble each other.
      if (same)
        return ReportUsageError("download", "--port " + Printable(run.portArgs[k]) + " and --port " +
                                                Printable(run.portArgs[i]) + " name the same device");
    }
  }
  if (!parsed.Has("--baud"))
    run.dwBaud = static_cast<uint32_t>(StrToIntLenient(run.settings->GetString(kSettingBaud)));
  run.settingNotes = SettingChanges(*run.settings, !parsed.Has("--baud"));

  // Last, since they create the files when missing.
  for (size_t i = 0; i < run.ports.size() && !run.logPath.empty(); ++i) {
    const std::string path = PortLogPath(run.logPath, i, run.ports.size());
    if (const std::string problem = LogFileProblem(path); !problem.empty()) {
      ReportError("cannot write the log file " + path + ": " + problem);
      return kExitUsage;
    }
  }
  if (!run.reportPath.empty()) {
    std::string problem;
    run.report = OpenReport(run.reportPath, problem);
    if (!run.report.IsOpen()) {
      ReportError("cannot write the report file " + run.reportPath + ": " + problem);
      return kExitUsage;
    }
  }
  // The hash is each run's own: that of the file its scan read.
  if (run.report.IsOpen() || run.json) run.container = {AbsolutePath(run.containerPath), ""};
  return -1;
}

// The container scanned once for all targets, which share the one copy of its checked sections
// (a station's memory does not grow with its targets). The preparation bar of every target
// follows the scan; a stop signal ends it as it would end each target's own scan.
PrepareResult PrepareOnce(DownloadRun& run, RunView& view) {
  using Clock = std::chrono::steady_clock;
  uint32_t asked = 0;
  auto nextShow = Clock::now() + kSlowTick;
  ContainerScanHooks hooks;
  hooks.terminated = [&] {
    // A look every few thousand lines costs nothing and answers within milliseconds.
    if (run.signalled || ++asked % 4096 != 0) return run.signalled;
    if (WaitForStopRequest(std::chrono::nanoseconds(0))) {
      run.signalled = true;
      view.Message("vantrel-cli: abort requested, waiting for the run to end");
    }
    return run.signalled;
  };
  hooks.percent = [&](int percent) {
    for (Target* t : run.targets) t->data->dwProzentVorbereiten = static_cast<uint32_t>(percent);
    if (percent < 100 && asked % 4096 == 0 && Clock::now() >= nextShow) {
      nextShow = Clock::now() + kSlowTick;
      view.Show(run.targets);
    }
  };
  std::unique_ptr<TDateiRead> reader;
  return PrepareContainer(run.containerPath, reader, hooks);
}

// One record, port and worker per target, all at once; the refresh loop until all have ended.
void RunTargets(DownloadRun& run) {
  // The workers inherit the blocked signals, so they all come to the refresh loop.
  HoldStopRequests();

  for (size_t i = 0; i < run.ports.size(); ++i) {
    run.owned.push_back(std::make_unique<Target>());
    Target& t = *run.owned.back();
    t.arg = run.portArgs[i];
    t.port = run.ports[i];
    t.logPath = PortLogPath(run.logPath, i, run.ports.size());
    t.data = std::make_unique<TDownloadData>(
        ProgramSetup{run.iniPath, t.logPath, /*fLogOnlyWhenNamed=*/true, run.settings.get()});
    t.data->pQuellDatei = std::make_unique<TDateiName>(run.containerPath);
    t.data->pUpdateBell = WakeStopWaiter;
    t.data->pComDrv->wCOM = t.port.wCOM;
    t.data->pComDrv->sDevice = t.port.sDevice;
    t.data->pComDrv->dwBaud = run.dwBaud;
    VANTREL_TRACE(t.data->pErrorLog, kTraceFunction, "--> Entry");
    VANTREL_TRACE(t.data->pErrorLog, kTraceFunction,
                  t.data->pComDrv->GetStatusText() + " = " + (t.port.sDevice.empty() ? "-" : t.port.sDevice));
    for (const std::string& note : run.settingNotes) VANTREL_TRACE(t.data->pErrorLog, kTraceFunction, note);
    run.targets.push_back(&t);
  }

  // --json keeps stdout for the records.
  std::FILE* const progress = run.json ? stderr : stdout;
  const bool terminal = DrawsInPlace(fileno(progress), EnvironmentValue("TERM") ? EnvironmentValue("TERM")->c_str() : nullptr);
  const int columns = TerminalColumns(fileno(progress));
  if (run.targets.size() > 1 || run.json)
    run.view = std::make_unique<StationRunView>(terminal, progress, columns, run.json);
  else
    run.view = std::make_unique<SinglePortView>(terminal, progress, columns);
  RunView& view = *run.view;

  for (const Target* t : run.targets)
    std::fprintf(progress, "%s -> %s (COM%u, %lu Bd)\n", Printable(run.containerPath).c_str(),
                 t->port.sDevice.empty() ? "-" : Printable(t->port.sDevice).c_str(),
                 static_cast<unsigned>(t->port.wCOM), static_cast<unsigned long>(run.dwBaud));
  std::fflush(progress);
  for (const std::string& note : run.settingNotes) view.Message(note);

  std::vector<Target*>& targets = run.targets;
  SetErrorBoxHook([&targets, &view](const std::string& text, const std::string& caption) {
    const std::string line = BoxLine(text, caption);
    if (tl_target < 0 || static_cast<size_t>(tl_target) >= targets.size()) {
      view.Message(line);
      return;
    }
    Target& t = *targets[static_cast<size_t>(tl_target)];
    {
      std::lock_guard<std::mutex> lock(t.m);
      t.lastBox = line;
    }
    view.Message(view.About(t, line));
  });
  SetBeepHook([&view] { view.Beep(); });

  const auto prepared = std::make_shared<const PrepareResult>(PrepareOnce(run, view));
  for (size_t i = 0; i < targets.size(); ++i) {
    Target& t = *targets[i];
    t.startWall = std::chrono::system_clock::now();
    t.start = std::chrono::steady_clock::now();
    t.worker = std::make_unique<TargetWorker>(t.data.get(), static_cast<int>(i), prepared);
  }
  const bool signalledBefore = run.signalled;
  run.signalled = RefreshUntilFinished(targets, view, [&view](Target& t) {
    // Each port's own words as soon as it ends, and its port released at once, not when the
    // last one ends.
    if (const std::string detail = OpenFailureDetail(t); !detail.empty())
      view.Message(view.About(t, detail, "vantrel-cli: "));
    t.data->pComDrv->Close();
    t.data->fVerbunden = false;
    if (const std::string reason = UnshownReason(t); !reason.empty()) view.Message(view.About(t, reason));
  });
  run.signalled = run.signalled || signalledBefore;
  view.Show(targets);
  SetErrorBoxHook(nullptr);
  SetBeepHook(nullptr);
}

// The results: the last word on stdout, the report, the settings. Returns the exit code.
int FinishRun(DownloadRun& run) {
  std::vector<TargetOutcome> outcomes;
  for (Target* t : run.targets) {
    t->worker.reset();
    outcomes.push_back(OutcomeOf(*t, run.dwBaud));
    VANTREL_TRACE(t->data->pErrorLog, kTraceFunction, "<-- Exit");
  }
  bool allDone = true, anyAborted = false;
  for (const TargetOutcome& o : outcomes) {
    allDone = allDone && o.nStatus == stBeendet;
    anyAborted = anyAborted || o.nStatus == stAbgebrochen;
  }
  int exitCode = allDone ? kExitOk : (run.signalled || anyAborted) ? kExitAborted : kExitFailed;

  const std::string host = run.report.IsOpen() || run.json ? HostName() : "";
  std::vector<nlohmann::ordered_json> records;
  for (const TargetOutcome& o : outcomes) records.push_back(RecordJson(o, run.container, host));
  run.view->End(outcomes, records);
  std::fflush(stdout);

  if (run.report.IsOpen()) {
    std::string lines;
    for (const auto& r : records) lines += r.dump() + "\n";
    // Another process may hold the file (a station's collector reading it): said at once, and
    // waited for no longer than a bound, or until the user stops the wait.
    bool stopped = false;
    const LockWaiter waiter = [&run, &stopped](std::chrono::milliseconds waited) {
      if (waited.count() == 0)
        std::fprintf(stderr,
                     "vantrel-cli: waiting for the report file %s, held by another process "
                     "(Ctrl-C ends the wait)\n",
                     Printable(run.reportPath).c_str());
      if (waited >= kReportLockWait) return false;
      stopped = WaitForStopRequest(kReportLockPoll);
      return !stopped;
    };
    const std::string problem = AppendWhole(run.report, lines, waiter);
    if (stopped) {
      ReportError("the wait for the report file " + run.reportPath + " was ended; the record is not written");
      exitCode = kExitAborted;
    } else if (!problem.empty()) {
      // A run whose record is lost has not done what a station relies on.
      ReportError("cannot write the report file " + run.reportPath + ": " + problem);
      if (exitCode == kExitOk) exitCode = kExitFailed;
    }
    run.report.Close();
  }
  // The records go before the settings are written back, all at once.
  run.owned.clear();
  run.settings->Flush();
  return exitCode;
}

}  // namespace

int RunDownload(const Arguments& args) {
  DownloadRun run;
  if (const int refused = PrepareRun(args, run); refused >= 0) return refused;
  RunTargets(run);
  return FinishRun(run);
}
