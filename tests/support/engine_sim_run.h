#pragma once
// Test helper of the protocol engine's end-to-end tests and benchmark: starts vantrel-sim on
// a pseudo-terminal, scans a container into the download data as the worker does, and runs
// the wrapper with a front-end loop that clears the repaint request.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "container/ContainerScan.h"
#include "job/DownloadData.h"
#include "protocol/DownloadQuelt.h"
#include "engine_container.h"

extern char** environ;

namespace engine_test {

class SimProcess {
 public:
  // Starts the simulator with `args` plus --link `link`, and waits until the link is there.
  SimProcess(const std::string& simPath, const std::string& link, std::vector<std::string> args,
             const std::string& outFile, const std::string& errFile) {
    args.insert(args.begin(), {simPath, "--link", link});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, simPath.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + simPath);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat st{};
    while (::lstat(link.c_str(), &st) != 0) {
      if (std::chrono::steady_clock::now() > until || Exited())
        throw std::runtime_error("the simulator did not make its link");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      Wait(std::chrono::seconds(10));
    }
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Asks it to end (as at the end of a session) and returns its exit status.
  int Terminate() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    return Wait(std::chrono::seconds(10));
  }

  // The exit status, or -1 when it had to be killed after `timeout`.
  int Wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      if (Exited()) return status_;
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  bool Exited() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      return true;
    }
    return false;
  }
  pid_t pid_ = -1;
  int status_ = -1;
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
