// The Windows port's transfers against a driver that fails as real ones do when their device
// goes: every such answer says "gone", never "nothing came", and a stalled write ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/serial_driver_win32.h"
#include "platform/serial_port.h"

namespace {

using namespace std::chrono;

// What the played driver does: fail every transfer with `error`, or (error 0) take nothing
// and return at once.
DWORD g_error = 0;
int g_reads = 0;

BOOL WINAPI FailingRead(HANDLE, LPVOID, DWORD, LPDWORD got, LPOVERLAPPED) {
  ++g_reads;
  *got = 0;
  if (g_error == 0) return TRUE;
  SetLastError(g_error);
  return FALSE;
}

BOOL WINAPI FailingWrite(HANDLE, LPCVOID, DWORD, LPDWORD done, LPOVERLAPPED) {
  *done = 0;
  if (g_error == 0) return TRUE;  // the write time-out: nothing taken
  SetLastError(g_error);
  return FALSE;
}

BOOL WINAPI QuietClear(HANDLE, LPDWORD errors, LPCOMSTAT stat) {
  if (errors) *errors = 0;
  if (stat) *stat = COMSTAT{};
  return TRUE;
}

DWORD g_readConstant = 0;
BOOL WINAPI AnyTimeouts(HANDLE, LPCOMMTIMEOUTS t) {
  g_readConstant = t->ReadTotalTimeoutConstant;
  return TRUE;
}

class PlayedDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_serialDriver;
    g_serialDriver = {FailingRead, FailingWrite, QuietClear, AnyTimeouts};
    // Any handle will do: the played driver never looks at it.
    wchar_t dir[MAX_PATH] = {}, name[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"vsd", 0, name);
    path_ = name;
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    fd_ = SerialAdoptHandle(h, 9600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    SerialClose(fd_);
    g_serialDriver = saved_;
    DeleteFileW(path_.c_str());
  }
  SerialDriverCalls saved_{};
  std::wstring path_;
  int fd_ = -1;
};

TEST_F(PlayedDriver, TheErrorsOfAGoneDeviceEndEveryTransfer) {
  const struct {
    const char* name;
    DWORD error;
  } cases[] = {
      {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},       {"ERROR_BAD_COMMAND", ERROR_BAD_COMMAND},
      {"ERROR_DEVICE_REMOVED", ERROR_DEVICE_REMOVED},     {"ERROR_OPERATION_ABORTED", ERROR_OPERATION_ABORTED},
      {"ERROR_GEN_FAILURE", ERROR_GEN_FAILURE},           {"ERROR_DEVICE_NOT_CONNECTED", ERROR_DEVICE_NOT_CONNECTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_error = c.error;
    uint8_t b = 0;
    EXPECT_EQ(SerialReadByte(fd_, b), SerialRead::Gone);
    EXPECT_NE(errno, 0);
    const auto start = steady_clock::now();
    EXPECT_EQ(SerialWaitReadable(fd_, start + seconds(5)), SerialWait::Hangup);
    EXPECT_LT(steady_clock::now() - start, seconds(1));
    size_t written = 99;
    const uint8_t line[] = {':', '0', '0'};
    const int err = SerialWriteAll(fd_, line, sizeof line, steady_clock::now() + seconds(5), written);
    EXPECT_NE(err, 0);
    EXPECT_NE(err, ETIMEDOUT);
    EXPECT_EQ(written, 0u);
  }
}

// Some drivers say nothing but "no byte", at once, however long the wait was meant to be.
TEST_F(PlayedDriver, AWaitThatKeepsEndingAtOnceIsAGoneDevice) {
  g_error = 0;
  g_reads = 0;
  const auto start = steady_clock::now();
  EXPECT_EQ(SerialWaitReadable(fd_, start + seconds(5)), SerialWait::Hangup);
  EXPECT_LT(steady_clock::now() - start, seconds(1));
  EXPECT_LE(g_reads, 5) << "the wait spins";
}

TEST_F(PlayedDriver, AWriteTheDriverDoesNotTakeEndsAsStalled) {
  g_error = 0;
  size_t written = 99;
  const uint8_t line[] = {':', '0', '0'};
  EXPECT_EQ(SerialWriteAll(fd_, line, sizeof line, steady_clock::now() + seconds(5), written), ETIMEDOUT);
  EXPECT_EQ(written, 0u);
}

TEST_F(PlayedDriver, AnIdleLineIsNoGoneDevice) {
  // Nothing received for the whole wait: a quiet line, not a lost one. The driver keeps its
  // time limit, as a real one does.
  g_serialDriver.readFile = [](HANDLE, LPVOID, DWORD, LPDWORD got, LPOVERLAPPED) -> BOOL {
    Sleep(g_readConstant);
    *got = 0;
    return TRUE;
  };
  const auto start = steady_clock::now();
  EXPECT_EQ(SerialWaitReadable(fd_, start + milliseconds(200)), SerialWait::TimedOut);
  EXPECT_GE(steady_clock::now() - start, milliseconds(200));
}

}  // namespace
