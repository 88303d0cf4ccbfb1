// The Win32 sources of the platform layer, run under wine: names in UTF-8, file identity,
// replacing rename, the serial port's refusals, the port names and the waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/serial_device.h"
#include "platform/serial_port.h"
#include "platform/settings_dir.h"
#include "serial/PortName.h"

namespace {

std::string TempDir() {
  const char* t = std::getenv("TEMP");
  std::string dir = t && *t ? t : ".";
  for (char& c : dir)
    if (c == '\\') c = '/';
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool WriteFile(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  const bool ok = ::write(fd, content.data(), static_cast<unsigned>(content.size())) ==
                  static_cast<int>(content.size());
  return ::close(fd) == 0 && ok;
}

std::string ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  std::string out;
  char buf[256];
  for (int n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

}  // namespace

TEST(Win32Files, NamesWithUmlautsAndSpacesRoundTripAsUtf8) {
  const std::string dir = TempDir() + "Prüfstand Ä ß " + std::to_string(::getpid()) + "/";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
  const std::string file = dir + "Einstellungen für COM7.ini";
  ASSERT_TRUE(WriteFile(file, "[a]\r\nb=ä\r\n"));
  // Bytes as written: no CR LF translation, the umlaut still UTF-8.
  EXPECT_EQ(ReadFile(file), "[a]\r\nb=ä\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 11);  // ä is two bytes
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(::unlink(file.c_str()), 0);
  EXPECT_NE(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::rmdir(dir.c_str()), 0);
}

TEST(Win32Files, IdentityTellsFilesApartAndKnowsTheSameFile) {
  const std::string a = TempDir() + "vantrel-id-a-" + std::to_string(::getpid());
  const std::string b = TempDir() + "vantrel-id-b-" + std::to_string(::getpid());
  ASSERT_TRUE(WriteFile(a, "x"));
  ASSERT_TRUE(WriteFile(b, "x"));
  struct stat sa {}, sb {}, sa2 {};
  ASSERT_EQ(::stat(a.c_str(), &sa), 0);
  ASSERT_EQ(::stat(b.c_str(), &sb), 0);
  const int fd = ::open(a.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fstat(fd, &sa2), 0);
  ::close(fd);
  EXPECT_FALSE(sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
  EXPECT_EQ(sa.st_dev, sa2.st_dev);
  EXPECT_EQ(sa.st_ino, sa2.st_ino);
  ::unlink(a.c_str());
  ::unlink(b.c_str());
}

TEST(Win32Files, RenameReplacesAnExistingFile) {
  const std::string from = TempDir() + "vantrel-new-" + std::to_string(::getpid());
  const std::string to = TempDir() + "vantrel-old-" + std::to_string(::getpid());
  ASSERT_TRUE(WriteFile(to, "old"));
  ASSERT_TRUE(WriteFile(from, "new"));
  ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(ReadFile(to), "new");
  struct stat st {};
  EXPECT_NE(::stat(from.c_str(), &st), 0);
  ::unlink(to.c_str());
}

TEST(Win32Files, ReadOnlyAttributeShowsAsNoWriteBit) {
  const std::string f = TempDir() + "vantrel-ro-" + std::to_string(::getpid());
  ASSERT_TRUE(WriteFile(f, "x"));
  ASSERT_EQ(::_wchmod(std::wstring(f.begin(), f.end()).c_str(), _S_IREAD), 0);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_NE(::access(f.c_str(), W_OK), 0);
  ::_wchmod(std::wstring(f.begin(), f.end()).c_str(), _S_IREAD | _S_IWRITE);
  ::unlink(f.c_str());
}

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
  const std::string f = TempDir() + "vantrel-notaport-" + std::to_string(::getpid());
  ASSERT_TRUE(WriteFile(f, "x"));
  int fd = 123;
  EXPECT_EQ(SerialOpen(f, fd), ENOTTY);
  EXPECT_EQ(fd, -1);
  // The file is free again: it can be removed.
  EXPECT_EQ(::unlink(f.c_str()), 0);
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

TEST(Win32Process, UserSettingsLiveUnderAppData) {
  const char* appdata = std::getenv("APPDATA");
  ASSERT_NE(appdata, nullptr);
  std::string expected = appdata;
  for (char& c : expected)
    if (c == '\\') c = '/';
  EXPECT_EQ(PlatformSettingsDirectory(), expected + "/Vantrel/");
}
