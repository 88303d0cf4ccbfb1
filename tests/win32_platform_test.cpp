// The Win32 sources of the platform layer, run under wine: the serial port's refusals, the port
// names, the waits and the process's paths (the file calls: platform_file_test.cpp).
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/serial_device.h"
#include "platform/serial_port.h"
#include "platform/settings_dir.h"
#include "serial/PortName.h"

namespace {

std::string TempDir() {
  std::string dir = EnvironmentValue("TEMP").value_or(".");
  for (char& c : dir)
    if (c == '\\') c = '/';
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string Unique(const std::string& name) { return TempDir() + name + std::to_string(GetCurrentProcessId()); }

bool PutFile(const std::string& path, const std::string& content) {
  File f = File::Open(path, OpenMode::Append);
  return f.IsOpen() && f.WriteAll(content.data(), content.size()) && f.Close();
}

}  // namespace

TEST(Win32Serial, PortNumbersNameTheDeviceFormThatReachesEveryNumber) {
  EXPECT_EQ(SerialDeviceForPort(0), "");
  EXPECT_EQ(SerialDeviceForPort(1), "\\\\.\\COM1");
  EXPECT_EQ(SerialDeviceForPort(12), "\\\\.\\COM12");
  EXPECT_EQ(SerialDeviceForPort(256), "\\\\.\\COM256");
  EXPECT_EQ(ComDevicePath(7, nullptr), "\\\\.\\COM7");
  EXPECT_EQ(ComDevicePath(7, [](const std::string& k) { return k == "ComDevice7" ? "\\\\.\\COM12" : ""; }),
            "\\\\.\\COM12");
}

TEST(Win32Serial, WhatIsNoPortIsRefusedAndNothingStaysOpen) {
  const std::string f = Unique("vantrel-notaport-");
  ASSERT_TRUE(PutFile(f, "x"));
  int fd = 123;
  EXPECT_EQ(SerialOpen(f, fd), ENOTTY);
  EXPECT_EQ(fd, -1);
  // The file is free again: it can be removed.
  EXPECT_TRUE(RemoveFile(f));
  EXPECT_EQ(SerialOpen(TempDir() + "vantrel-no-such-port", fd), ENOENT);
  // Calls on a number that is not open fail without touching anything.
  uint8_t b = 0;
  EXPECT_EQ(SerialReadByte(5, b), SerialRead::Gone);
  size_t written = 0;
  EXPECT_NE(SerialWriteAll(5, &b, 1, std::chrono::steady_clock::now() + std::chrono::seconds(1), written), 0);
  EXPECT_NE(SerialPurge(-1), 0);
}

TEST(Win32Clock, WaitsNeverEndEarly) {
  using namespace std::chrono;
  for (int ms : {1, 2, 5, 20}) {
    const auto start = steady_clock::now();
    WaitUntil(start + milliseconds(ms));
    EXPECT_GE(steady_clock::now() - start, milliseconds(ms)) << ms << " ms";
    const uint64_t t0 = TickMs();
    WaitUntilTick(t0 + static_cast<uint64_t>(ms));
    EXPECT_GE(TickMs(), t0 + static_cast<uint64_t>(ms));
  }
}

TEST(Win32Process, PathsAreUtf8WithForwardSlashes) {
  const std::string exe = ExecutablePath();
  ASSERT_GT(exe.size(), 4u);
  EXPECT_EQ(exe.substr(exe.size() - 4), ".exe");
  EXPECT_EQ(exe.find('\\'), std::string::npos);
  const std::string cwd = CurrentDirectory();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd.back(), '/');
}

// Settings roam with the user; logs and the traffic record stay on this computer.
TEST(Win32Process, UserSettingsLiveUnderAppDataAndLogsUnderLocalAppData) {
  for (const char* variable : {"APPDATA", "LOCALAPPDATA"}) {
    SCOPED_TRACE(variable);
    std::string expected = EnvironmentValue(variable).value_or("");
    ASSERT_FALSE(expected.empty());
    for (char& c : expected)
      if (c == '\\') c = '/';
    const bool local = std::string(variable) == "LOCALAPPDATA";
    EXPECT_EQ(local ? PlatformStateDirectory() : PlatformSettingsDirectory(), expected + "/Vantrel/");
  }
}
