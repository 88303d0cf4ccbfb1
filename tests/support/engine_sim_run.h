#pragma once
// Test helper of the protocol engine's end-to-end tests and benchmark: starts vantrel-sim on
// a pseudo-terminal (through sim_launcher.h), scans a container into the download data as the worker does, and runs
// the wrapper with a front-end loop that clears the repaint request.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>
#include <sstream>

#include "container/ContainerScan.h"
#include "container/DateiName.h"
#include "job/DownloadData.h"
#include "platform/process.h"
#include "protocol/DownloadQuelt.h"
#include "settings/Profile.h"
#include "engine_container.h"
#include "sim_launcher.h"
#include "test_files.h"

namespace engine_test {

#ifdef VANTREL_SIM_PATH
inline const char* const kSim = VANTREL_SIM_PATH;
#else
inline const char* const kSim = nullptr;
#endif

// The section of the test program's settings is named after it.
inline const std::string kExeName = TDateiName(ExecutablePath()).GetName();
// The reset shortened through the settings: no RTS phase.
inline const char kShortReset[] = "dwTimeRtsH0=0\ndwTimeRtsL=0\ndwTimeRtsH1=0\ndwDtrFrequenz=1000\n";

// vantrel-sim through the tests' one launcher (real-time priority, output into files).
class SimProcess : public test_support::SimLauncher {
 public:
  // Starts the simulator with `args` plus --link `link`, and waits until the link is there.
  SimProcess(const std::string& simPath, const std::string& link, std::vector<std::string> args,
             const std::string& outFile, const std::string& errFile)
      : SimLauncher(simPath, link, std::move(args), outFile, errFile) {}
};

// The worker's scan (its step 6), filling the download data; the reader stays in the data.
inline void ScanInto(TDownloadData& d, const std::string& container) {
  d.pDateiRead = std::make_unique<TDateiRead>(container);
  d.pDateiRead->Open();
  ContainerScanHooks hooks;
  hooks.sectionEnd = [&d](ContainerSectionId id, const ContainerSection& s) {
    std::atomic<uint32_t>* start[] = {&d.dwStartPreLoader, &d.dwStartFlashLoader, &d.dwStartFirmware};
    std::atomic<uint32_t>* lines[] = {&d.dwZeilenPreLoader, &d.dwZeilenFlashLoader, &d.dwZeilenFirmware};
    std::atomic<uint32_t>* lo[] = {&d.dwMinPreLoader, &d.dwMinFlashLoader, &d.dwMinFirmware};
    std::atomic<uint32_t>* hi[] = {&d.dwMaxPreLoader, &d.dwMaxFlashLoader, &d.dwMaxFirmware};
    LockedText* info[] = {&d.sInfoPreLoader, &d.sInfoFlashLoader, &d.sInfoFirmware};
    *start[id] = s.dwStart;
    *lines[id] = s.dwZeilen;
    *lo[id] = s.dwMin;
    *hi[id] = s.dwMax;
    info[id]->Set(s.sInfo);
    d.fUpdate = true;
  };
  hooks.header = [&d](const std::string& k, const std::string& v) {
    if (k == "Device") d.sDevice.Set(v);
    else if (k == "Version") d.sVersion.Set(v);
    else if (k == "CPU-ID") d.sCpuId.Set(v);
    else if (k == "IdentNr") d.sIdentNr.Set(v);
  };
  ScanContainer(*d.pDateiRead, hooks);
  d.pDateiRead->Close();
}

// The download data of one run, made as the program makes it (a settings file in the folder,
// with `resetKeys` in the program's section) or as the library does (the system-wide store,
// which lies in the folder while this lives); the port opened at `baud` and the container
// scanned into it. The trace goes to trace.log in the folder.
class EngineData {
 public:
  EngineData(const test_support::TempDir& dir, bool library, const std::string& port,
             const std::string& container, uint32_t baud = 115200,
             const std::string& resetKeys = kShortReset)
      : library_(library) {
    if (library) {
      ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
      TProfile profile = TProfile::SystemWide(kExeName);
      std::istringstream keys(resetKeys);
      std::string line;
      while (std::getline(keys, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) profile.PutString(line.substr(0, eq), line.substr(eq + 1));
      }
      data_ = std::make_unique<TDownloadData>(dir.Path("trace.log"), container);
    } else {
      const std::string ini = dir.Write("v.ini", "[" + kExeName + "]\n" + resetKeys);
      data_ = std::make_unique<TDownloadData>(ProgramSetup{ini, dir.Path("trace.log")});
    }
    data_->pComDrv->sDevice = port;
    data_->pComDrv->dwBaud = baud;
    data_->pComDrv->Open();
    ScanInto(*data_, container);
  }
  ~EngineData() { Release(); }
  EngineData(const EngineData&) = delete;
  EngineData& operator=(const EngineData&) = delete;

  TDownloadData& operator*() const { return *data_; }
  TDownloadData* operator->() const { return data_.get(); }

  // Ends the data as the front end does (the trace and the settings are written then), so
  // that the test can read what the run left.
  void Release() {
    if (!data_) return;
    data_.reset();
    if (library_) ::unsetenv("XDG_CONFIG_HOME");
  }

 private:
  bool library_;
  std::unique_ptr<TDownloadData> data_;
};

// The front end: every 10 ms, like the window's refresh timer, it asks `policy` (which may set
// the abort flag) and clears the repaint request unless the policy says to leave it set.
class FrontEnd {
 public:
  using Policy = std::function<bool(TDownloadData&)>;
  FrontEnd(TDownloadData& d, Policy policy)
      : d_(d), policy_(std::move(policy)), t_([this] { Loop(); }) {}
  ~FrontEnd() {
    stop_ = true;
    t_.join();
  }

 private:
  void Loop() {
    while (!stop_) {
      const bool clear = policy_ ? policy_(d_) : true;
      if (clear) RefreshStep(d_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  TDownloadData& d_;
  Policy policy_;
  std::atomic<bool> stop_{false};
  std::thread t_;
};

// Runs the wrapper; 0 for a complete download, else the code of E_DownloadQuelt.
inline int32_t RunDownload(TDownloadData& d) {
  try {
    TDownloadQuelt(&d).FirmwareDownload();
    return 0;
  } catch (const E_DownloadQuelt& e) {
    return e.nCode;
  }
}

}  // namespace engine_test

#include "protocol/PauseScale.h"

namespace engine_test {

// While it lives, the protocol's long fixed pauses last `percent` of their time: for tests
// that only have to get past them, never for the tests that check the pauses.
class ScaledPauses {
 public:
  explicit ScaledPauses(uint32_t percent) { g_dwProtocolPausePercent = percent; }
  ~ScaledPauses() { g_dwProtocolPausePercent = 100; }
  ScaledPauses(const ScaledPauses&) = delete;
  ScaledPauses& operator=(const ScaledPauses&) = delete;
};

}  // namespace engine_test

namespace engine_test {

// What one download of the engine against the simulator left behind.
struct SimRunResult {
  int32_t outcome = -1;  // RunDownload's
  FailureReason reason;
  std::string log;       // the trace
  std::string simOut, simErr;
  nlohmann::json sim;    // the simulator's last JSON summary (empty object: none)
  int simExit = -1;
  std::chrono::steady_clock::time_point downloadEnd{};  // when the wrapper returned
};

// The engine's part of such a download, once, whatever its end: the simulator started with
// `simArgs` behind `dir`/port, the record of the program build (or the library build) over
// settings holding `resetKeys`, at `baud`, a front end with `policy` beside the run. `onEngineThread` runs on the engine's
// thread just before it (real-time priority for a run that keeps a window at its length).
inline SimRunResult RunEngineAgainstSim(const test_support::TempDir& dir, const std::string& container,
                                        const std::vector<std::string>& simArgs, uint32_t baud = 115200,
                                        const std::string& resetKeys = kShortReset,
                                        FrontEnd::Policy policy = nullptr,
                                        const std::function<void()>& onEngineThread = nullptr,
                                        std::chrono::milliseconds simWait = std::chrono::seconds(30),
                                        bool library = false) {
  SimRunResult r;
  const std::string port = dir.Path("port");
  SimProcess sim(kSim, port, simArgs, dir.Path("sim.out"), dir.Path("sim.err"));
  EngineData data(dir, library, port, container, baud, resetKeys);
  {
    FrontEnd frontEnd(*data, std::move(policy));
    if (onEngineThread) onEngineThread();
    r.outcome = RunDownload(*data);
    r.downloadEnd = std::chrono::steady_clock::now();
  }
  r.reason = data->Fehlergrund.Get();
  data->pComDrv->Close();
  r.simExit = sim.Wait(simWait);
  data.Release();
  r.log = test_support::ReadFile(dir.Path("trace.log"));
  r.simOut = test_support::ReadFile(dir.Path("sim.out"));
  r.simErr = test_support::ReadFile(dir.Path("sim.err"));
  r.sim = test_support::LastSimSummary(r.simOut);
  return r;
}

}  // namespace engine_test
