#pragma once
// The record that the window, the worker thread and the protocol engine share for the life
// of the download window. Numbers and flags are atomic; texts sit behind a small lock each.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/build_kind.h"
#include "serial/ComDrv.h"
#include "container/DateiName.h"
#include "container/DateiRead.h"
#include "settings/ErrorLog.h"
#include "settings/Profile.h"
#include "texts/Texts.h"

class ThreadBase;
class TDownloadData;

// Download status (nStatus).
enum : int32_t {
  stBereit = 0, stGestartet = 1, stBeendet = 2, stKeineHexDatei = 3, stFehler = 4, stAbgebrochen = 5
};
// Text of the status line for a status value (StatusUnknown for one outside 0..5).
TextId StatusTextId(int32_t nStatus);

// The four stages a download shows a bar for, in their order.
enum class DownloadStage { Preparing, PreLoader, FlashLoader, Firmware };
constexpr DownloadStage kDownloadStages[] = {DownloadStage::Preparing, DownloadStage::PreLoader,
                                             DownloadStage::FlashLoader, DownloadStage::Firmware};
// The label of a stage's bar ("Vorbereiten", "Pre-Loader", ...): the one table of them.
TextId StageTextId(DownloadStage stage);

// The step a running download is in. The worker sets Preparing; the engine sets each of the
// others as it begins that step, so that a front end can show the steps that move no bar (the
// reset, the flash erase) without reading them out of the bars.
enum class DownloadPhase : uint8_t {
  Preparing,       // the container is scanned and checked
  Reset,           // the target is woken by RTS and DTR
  Identification,  // 0x00 sent, the CPU id awaited
  PreLoader,
  FlashLoader,
  Erase,           // the flash loader is through; the target erases its flash
  Firmware,
  Clock,
};

// The words a front end adds to "Download gestartet" for a step that moves no bar for seconds
// ("Flash wird gelöscht …"); "" for the other steps.
std::string PhaseWords(DownloadPhase phase);

// Follows a run's step from a front end's ticks and says how long the step has lasted, so
// that every front end shows the same line for it.
class PhaseWatch {
 public:
  // `fRunning`: the run goes on; `nowMs`: a steady millisecond count of the front end's.
  void Tick(bool fRunning, DownloadPhase phase, uint64_t nowMs);
  void Tick(const TDownloadData& data, uint64_t nowMs);
  bool Running() const { return fRunning_; }
  DownloadPhase Phase() const { return phase_; }
  // "Flash wird gelöscht … 3 s": the step's words and its whole seconds; "" when no run goes
  // on or the step moves a bar.
  std::string Line(uint64_t nowMs) const;

 private:
  bool fRunning_ = false;
  DownloadPhase phase_ = DownloadPhase::Preparing;
  uint64_t sinceMs_ = 0;
};

// A value that one thread replaces while another reads it.
template <typename T>
class LockedValue {
 public:
  T Get() const {
    std::lock_guard<std::mutex> lock(m_);
    return v_;
  }
  void Set(T v) {
    std::lock_guard<std::mutex> lock(m_);
    v_ = std::move(v);
  }

 private:
  mutable std::mutex m_;
  T v_{};
};
using LockedText = LockedValue<std::string>;

// Why a run failed, for the front ends and the trace; empty (nCode 0) while nothing failed.
// Set where the engine gives up on a step, so that it names that step and not the last one.
struct FailureReason {
  std::string sStage;     // "Pre-Loader", "Flash-Loader", "Firmware", "Uhrzeit", ...
  uint32_t dwLine = 0;    // the line within the section, from 1; 0 when the step has none
  std::string sReceived;  // what came back ("0x15"); empty when nothing did
  int32_t nCode = 0;      // the result code
  std::string sText;      // one German sentence saying what happened, with a next step
};

// Where the program build keeps its settings and log, when not in the usual places.
struct ProgramSetup {
  std::string sIniFile;  // "" = the first of $VANTREL_INI, beside the executable, per user
  std::string sLogFile;  // "" = as "fLogOn" says; else the log is on and written here
  // The command-line tool: without sLogFile there is no log, and no file of that name is
  // touched (the window's log in the current folder would delete the user's file).
  bool fLogOnlyWhenNamed = false;
  const TProfile* pProfile = nullptr;  // set: a copy of it (a held one) instead of the file
};

// The fields of one section stage (pre-loader, flash loader, firmware) in the record.
struct SectionFields {
  std::atomic<uint32_t>& dwStart;   // the section's first line in the container
  std::atomic<uint32_t>& dwZeilen;  // its lines
  std::atomic<uint32_t>& dwMin;     // its lowest and highest address
  std::atomic<uint32_t>& dwMax;
  LockedText& sInfo;                // the range text shown beside its bar
};

class TDownloadData {
 public:
  TDownloadData() : TDownloadData(ProgramSetup{}) {}
  // Program build: settings file found as ProgramProfilePath says (section = the executable's
  // base name), log switch "fLogOn", log named as the settings are, in the user's state folder.
  explicit TDownloadData(const ProgramSetup& setup);
  // Library build: log file and container from the caller ("" = the log's default, and the
  // container of "LastHexFile"); settings in the system-wide store.
  TDownloadData(const std::string& sLogFileName, const std::string& sHexFileName);
  ~TDownloadData();
  TDownloadData(const TDownloadData&) = delete;
  TDownloadData& operator=(const TDownloadData&) = delete;

  const BuildKind eBuild;
  bool IsLibrary() const { return eBuild == BuildKind::Library; }

  void* hWnd = nullptr;
  std::unique_ptr<TDateiRead> pDateiRead;
  // The run's container as its scan checked it, which the stages send; one immutable copy that
  // the targets of a station share. Set by the worker, dropped when the run ends.
  std::shared_ptr<const HeldContainer> pHeldContainer;
  std::unique_ptr<TDateiName> pQuellDatei;
  std::unique_ptr<TErrorLog> pErrorLog;
  std::unique_ptr<TProfile> pProfile;
  std::unique_ptr<TComDrv> pComDrv;
  std::atomic<ThreadBase*> pThrdDownload{nullptr};  // the worker of the current run, not owned

  std::atomic<int32_t> nStatus{stBereit};
  std::atomic<uint32_t> dwProzentVorbereiten{0}, dwProzentPreLoader{0}, dwProzentFlashLoader{0},
      dwProzentFirmware{0};
  std::atomic<uint32_t> dwStartPreLoader{0}, dwStartFlashLoader{0}, dwStartFirmware{0};
  std::atomic<uint32_t> dwZeilenPreLoader{0}, dwZeilenFlashLoader{0}, dwZeilenFirmware{0};
  std::atomic<uint32_t> dwMinPreLoader{0}, dwMaxPreLoader{0}, dwMinFlashLoader{0},
      dwMaxFlashLoader{0}, dwMinFirmware{0}, dwMaxFirmware{0};
  LockedText sInfoPreLoader, sInfoFlashLoader, sInfoFirmware;
  std::atomic<bool> fUpdate{true}, fVerbunden{false}, fAbbruch{false};
  // Set by a front end that refreshes only when told (the command-line tool): rung when the
  // worker waits for the refresh to take fUpdate, and when its run has ended. Any thread may
  // ring it; it must not reach this record.
  void (*pUpdateBell)() = nullptr;
  LockedText sDevice, sVersion, sCpuId, sIdentNr;
  // The SHA-256 (lower-case hex) of the container as the worker's scan read it, so that a
  // record of the run names the file that was checked and sent; "" until a scan completed.
  LockedText sContainerSha256;
  LockedValue<FailureReason> Fehlergrund;
  // The current run's step; meaningful while nStatus is stGestartet.
  std::atomic<DownloadPhase> ePhase{DownloadPhase::Preparing};

  // A stage's field by the stage, for code that walks the stages instead of naming each.
  std::atomic<uint32_t>& Prozent(DownloadStage stage);
  // Throws std::invalid_argument for DownloadStage::Preparing, which has no section.
  SectionFields Section(DownloadStage stage);

 private:
  void TraceSettingsFailures();
};

// The periods of every front end's two ticks: the status tick runs RefreshStep, the slow one
// asks for a redraw and reads the port's state again.
constexpr uint32_t kStatusTickMs = 10;
constexpr uint32_t kSlowTickMs = 100;

// One tick of a front end's refresh loop (every kStatusTickMs): notes a closed port as no longer
// connected and takes the engine's repaint request. True when the display should be redrawn.
// The engine waits for the request to be taken before it hands over more progress, so every
// front end must run this step.
bool RefreshStep(TDownloadData& data);
