#pragma once
// Helpers of the window and library tests: a scratch folder (test_files.h), a small firmware
// container (hex_builder.h),
// a pseudo-terminal that stands for a port nobody answers on, and waiting on Qt's event
// loop (vantrel-sim is started with the engine tests' SimProcess).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hex_builder.h"
#include "silent_port.h"
#include "test_files.h"

#include <QApplication>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace window_support {

// Generous: the machine running the tests may be slow and busy.
constexpr int kEventuallyMs = 60000;

// The test program's one application object: made on first use, destroyed after the last
// test (so that the font libraries below Qt let go of their memory, too).
inline QApplication*& AppPointer() {
  static QApplication* app = nullptr;
  return app;
}

inline QApplication& App() {
  static int argc = 1;
  static char arg0[] = "window_test";
  static char* argv[] = {arg0, nullptr};
  if (!AppPointer()) AppPointer() = new QApplication(argc, argv);
  return *AppPointer();
}

class AppEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete AppPointer();
    AppPointer() = nullptr;
  }
};

inline ::testing::Environment* const g_appEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kEventuallyMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

// A temporary folder of the window tests (test_files.h).
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("vantrel-window") {}
};

using test_support::ReadFile;
using test_support::WriteFile;
using test_support::HexRecord;

// A small container: each section has `records` data records of 16 bytes and its
// end-of-file record. The lines of each section are kept for checks of the wire traffic.
struct Container {
  std::string device = "1";
  std::string cpuId = "0xC5";
  int records = 3;

  std::vector<std::string> preLoader, flashLoader, firmware;
  std::vector<uint8_t> preLoaderBytes;

  std::string Write(const std::string& path) {
    test_support::ContainerParts parts;
    parts.header = {"#Device=" + device, "#Version=1.0", "#CPU-ID=" + cpuId, "#IdentNr=4711"};
    preLoaderBytes.clear();
    parts.preLoader = preLoader = Section(0x0000, 0x11, &preLoaderBytes);
    parts.flashLoader = flashLoader = Section(0x0400, 0x22, nullptr);
    parts.firmware = firmware = Section(0x8000, 0x33, nullptr);
    WriteFile(path, test_support::ContainerText(parts, "\r\n"));
    return path;
  }

 private:
  std::vector<std::string> Section(uint16_t base, uint8_t seed, std::vector<uint8_t>* bytes) const {
    std::vector<std::string> lines;
    for (int r = 0; r < records; ++r) {
      std::vector<uint8_t> data(16);
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + r * 16 + i);
      if (bytes) bytes->insert(bytes->end(), data.begin(), data.end());
      lines.push_back(HexRecord(0, static_cast<uint16_t>(base + r * 16), data));
    }
    lines.push_back(test_support::EofRecord());
    return lines;
  }
};

// A port that opens but where no target ever answers (support/silent_port.h).
using SilentPort = test_support::QuietPort;

// INI lines that make a download fast: a short reset, and port 1 on the pseudo-terminal.
inline std::string FastPortSettings(const std::string& link) {
  return "dwTimeRtsH0=20\r\ndwTimeRtsL=10\r\ndwTimeRtsH1=10\r\nComX=1\r\nComDevice1=" + link + "\r\n";
}

}  // namespace window_support
