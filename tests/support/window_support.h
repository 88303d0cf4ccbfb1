#pragma once
// Helpers of the window and library tests: a scratch folder, a small firmware container,
// a pseudo-terminal that stands for a port nobody answers on, and waiting on Qt's event
// loop (vantrel-sim is started with the engine tests' SimProcess).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-window-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// One Intel HEX record line (without line end).
inline std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  char buf[16];
  std::string line = ":";
  uint32_t sum = static_cast<uint32_t>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  line += buf;
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buf;
}

// A small container: each section has `records` data records of 16 bytes and its
// end-of-file record. The lines of each section are kept for checks of the wire traffic.
struct Container {
  std::string device = "1";
  std::string cpuId = "0xC5";
  int records = 3;

  std::vector<std::string> preLoader, flashLoader, firmware;
  std::vector<uint8_t> preLoaderBytes;

  std::string Write(const std::string& path) {
    preLoader = Section(0x0000, 0x11, &preLoaderBytes);
    flashLoader = Section(0x0400, 0x22, nullptr);
    firmware = Section(0x8000, 0x33, nullptr);
    std::string text = "#Device=" + device + "\r\n#Version=1.0\r\n#CPU-ID=" + cpuId +
                       "\r\n#IdentNr=4711\r\n";
    text += Block("PreLoader", preLoader) + Block("FlashLoader", flashLoader) + Block("Firmware", firmware);
    text += "#Ende\r\n";
    WriteFile(path, text);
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
    lines.push_back(HexRecord(1, 0, {}));
    return lines;
  }
  static std::string Block(const std::string& name, const std::vector<std::string>& lines) {
    std::string text = "#Start " + name + "\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    return text + "#Ende " + name + "\r\n";
  }
};

// A pseudo-terminal reached through a symbolic link: a port that opens but where no target
// ever answers. Whatever the PC sends is read away so that its writes never block.
class SilentPort {
 public:
  explicit SilentPort(const std::string& link) : link_(link) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      throw std::runtime_error("no pseudo-terminal");
    if (symlink(ptsname(master_), link.c_str()) != 0) throw std::runtime_error("symlink failed");
    fcntl(master_, F_SETFL, O_NONBLOCK);
    reader_ = std::thread([this] {
      char buf[256];
      while (!stop_) {
        if (::read(master_, buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~SilentPort() {
    stop_ = true;
    reader_.join();
    ::unlink(link_.c_str());
    ::close(master_);
  }

 private:
  std::string link_;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// INI lines that make a download fast: a short reset, and port 1 on the pseudo-terminal.
inline std::string FastPortSettings(const std::string& link) {
  return "dwTimeRtsH0=20\r\ndwTimeRtsL=10\r\ndwTimeRtsH1=10\r\nComX=1\r\nComDevice1=" + link + "\r\n";
}

}  // namespace window_support
