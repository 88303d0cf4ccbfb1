// Parts of the download job that need no target: result code names, the clock line, the
// status texts, the two ways the download data is made, the progress hand-over, and the
// wrapper's outcomes for failures that end the download before anything reaches a target.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "job/DownloadData.h"
#include "platform/process.h"
#include "protocol/DownloadQuelt.h"
#include "protocol/FirmwareDownloadQuelt.h"
#include "protocol/ResultCodes.h"
#include "settings/Profile.h"
#include "support/engine_container.h"
#include "support/notice_recorder.h"
#include "support/scoped_env.h"

using namespace engine_test;

namespace {

// The tests write their settings under the running executable's own name, because the download
// data looks its keys up in the section of that name. A fixed name would leave the keys unread.
const std::string kExeName = TDateiName(ExecutablePath()).GetName();
const std::string kSection = "[" + kExeName + "]\n";
// Three RTS phases of 0 ms hold no DTR period, so a reset with these keys is over at once instead
// of taking the seconds of the default times.
const char kShortReset[] = "dwTimeRtsH0=0\ndwTimeRtsL=0\ndwTimeRtsH1=0\ndwDtrFrequenz=1000\n";

TEST(ResultCodes, EveryCodeHasItsNameAndAnyOtherValueIsUnknown) {
  // The position in this list is the expected code, so the order matters as much as the spelling:
  // names[7] has to be E_Timeout.
  const char* names[] = {"E_Ok",       "E_Abbruch", "E_Error",   "E_Tx0x00",   "E_TxData",
                         "E_RxCpuId",  "E_CpuId",   "E_Timeout", "E_Quittung", "E_Repeat",
                         "E_FlashClearTimeout", "E_FlashClearQuittung", "E_PreLoader"};
  for (int32_t code = 0; code <= 12; ++code) EXPECT_EQ(ErrorName(code), names[code]);
  // 13 is the first value past the list; the negative and extreme values would show a lookup that
  // checks only one end of the range.
  for (int32_t code : {13, -1, 100, INT32_MIN, INT32_MAX}) EXPECT_EQ(ErrorName(code), "unbekannt");
}

std::tm Date(int year, int month, int day, int h, int m, int s) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // A negative value lets mktime decide whether summer time applies on that date.
  t.tm_isdst = -1;
  std::mktime(&t);  // fills in the day of the week
  return t;
}

TEST(ClockLine, CarriesTheDateFromMondayOnWithItsChecksum) {
  // Worked through for the Monday: weekday 00 counted from Monday, day 06, month 01, year 07D3,
  // then 0C, 22 and 38 for 12:34:56. With the leading 0x02 the bytes add up to 0x149, and 0xFF -
  // 0x49 gives the checksum B6. A Sunday is 06, although tm_wday has 0 for it. The literals are
  // split after \x02 because the escape would otherwise swallow the hex digits that follow.
  struct Case {
    std::tm t;
    std::string line;
  } cases[] = {
      {Date(2003, 1, 6, 12, 34, 56), "\x02" "00060107D30C2238B6\r\n"},  // a Monday
      {Date(2003, 12, 31, 23, 59, 59), "\x02" "021F0C07D3173B3B69\r\n"},  // a Wednesday
      {Date(2024, 3, 10, 0, 0, 0), "\x02" "060A0307E8000000FB\r\n"},  // a Sunday
  };
  for (const Case& c : cases) {
    const std::string line = TFirmwareDownloadQuelt::ClockLine(c.t);
    EXPECT_EQ(line, c.line);
    // The nine values and the checksum add up to 0xFF.
    if (line.size() != 21u) continue;  // already reported above
    unsigned sum = 0x02;
    // The eight data bytes start at the odd offsets 1 to 15, and the checksum's two digits follow
    // at 17. With the 0x02 in front and CR LF behind, that makes the 21 characters checked above.
    for (size_t i = 1; i + 2 < 19; i += 2) sum += std::stoul(line.substr(i, 2), nullptr, 16);
    sum += std::stoul(line.substr(17, 2), nullptr, 16);
    EXPECT_EQ(sum & 0xFF, 0xFFu) << line;
  }
}

TEST(DownloadStatus, EachValueHasItsStatusLine) {
  // From 0 to 6 the id is 6706 minus the status; -1 shares 6700 with status 6.
  const std::pair<int32_t, int> table[] = {{0, 6706}, {1, 6705}, {2, 6704}, {3, 6703},
                                           {4, 6702}, {5, 6701}, {6, 6700}, {-1, 6700}};
  for (const auto& [status, id] : table) EXPECT_EQ(static_cast<int>(StatusTextId(status)), id) << status;
}

struct LogSwitchCase {
  const char* stored;  // nullptr: no key
  bool on;
  std::string after;   // the key's value in the file afterwards
};

TEST(DownloadDataProgram, TheLogSwitchIsReadAndWrittenBack) {
  // A number is written back in plain form, so "2" and " $1" both end as "1", while "ja" counts as
  // off and stays in the file as it was. A missing key is created with "0".
  const LogSwitchCase cases[] = {
      {nullptr, false, "0"}, {"0", false, "0"}, {"1", true, "1"}, {"2", true, "1"},
      {"ja", false, "ja"}, {" $1", true, "1"}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string ini =
        dir.Write("v.ini", kSection + (c.stored ? std::string("fLogOn=") + c.stored + "\n" : ""));
    {
      TDownloadData data(ProgramSetup{ini, ""});
      EXPECT_EQ(data.pErrorLog->IsOn(), c.on) << (c.stored ? c.stored : "(none)");
      EXPECT_FALSE(data.IsLibrary());
      // A second profile reads the file while data still exists, which shows that the write-back
      // does not wait for the destructor.
      EXPECT_EQ(TProfile(kExeName, ini).GetString("fLogOn", "(none)"), c.after);
    }
  }
}

// Unnamed, the log is in the user's state folder, never in the current one (under Program
// Files when started from the Start menu).
TEST(DownloadDataProgram, TheLogLiesInTheStateFolderUnlessTheCallerNamesIt) {
  TempDir dir;
  const std::string ini = dir.Write("v.ini", kSection + "fLogOn=1\n");
  // Redirects the state folder into the temporary one, so the log's expected path is known and the
  // user's own folder stays untouched.
  const test_support::ScopedEnv state("XDG_STATE_HOME", dir.Path("state"));
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // The current directory is moved to an empty place of its own, so that a log wrongly created
  // there can be found below. It belongs to the whole process and is therefore set back
  // afterwards.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  {
    TDownloadData data(ProgramSetup{ini, ""});
    EXPECT_EQ(data.pErrorLog->FileName(), dir.path() + "/state/vantrel/" + kExeName + ".log");
    EXPECT_TRUE(data.pErrorLog->Exists());
  }
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path(kExeName + ".log")));

  // A log file named by the caller switches the log on, whatever the key says.
  const std::string ini0 = dir.Write("w.ini", kSection + "fLogOn=0\n");
  TDownloadData data(ProgramSetup{ini0, dir.Path("eigen.log")});
  EXPECT_TRUE(data.pErrorLog->IsOn());
  EXPECT_EQ(data.pErrorLog->FileName(), dir.Path("eigen.log"));
}

TEST(DownloadDataProgram, TheLastContainerIsOfferedAndStoredAgain) {
  TempDir dir;
  const std::string ini = dir.Write("v.ini", kSection);
  {
    // The inner block matters: the container's path is stored when data goes out of scope, so the
    // file may be read for it only after the closing brace.
    TDownloadData data(ProgramSetup{ini, ""});
    EXPECT_EQ(data.nStatus, stKeineHexDatei);
    EXPECT_EQ(data.pQuellDatei->GetPath(), "");
    EXPECT_TRUE(data.fUpdate);
    EXPECT_FALSE(data.fVerbunden);
    EXPECT_FALSE(data.fAbbruch);
    EXPECT_EQ(data.pDateiRead, nullptr);
    EXPECT_EQ(data.pComDrv->wCOM, 1);
    EXPECT_EQ(data.pComDrv->dwBaud, 9600u);
    data.pQuellDatei = std::make_unique<TDateiName>("/daten/neu.fwc");
  }
  EXPECT_EQ(TProfile(kExeName, ini).GetString("LastHexFile", "(none)"), "/daten/neu.fwc");
  {
    // A new object on the same file stands for the next program start: it offers the stored path
    // and begins as ready instead of without a file.
    TDownloadData data(ProgramSetup{ini, ""});
    EXPECT_EQ(data.nStatus, stBereit);
    EXPECT_EQ(data.pQuellDatei->GetPath(), "/daten/neu.fwc");
    data.pQuellDatei = std::make_unique<TDateiName>("");
  }
  EXPECT_EQ(TProfile(kExeName, ini).GetString("LastHexFile", "(none)"), "");
}

// Points the system-wide settings at a temporary folder for each test, so that neither the user's
// real settings influence the result nor the test overwrites them.
class LibraryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The text is copied before setenv runs, since that call may invalidate the pointer getenv
    // returned. The flag keeps a variable that was unset apart from one that was set but empty.
    if (old) saved_ = old, hadOld_ = true;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  TempDir dir_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(LibraryStore, TheCallersContainerWinsOverTheLastOne) {
  TProfile::SystemWide(kExeName).PutString("LastHexFile", "/alt/letzte.fwc");
  {
    // Without a container from the caller the stored one is taken; the next block names one, which
    // wins and replaces the stored path.
    TDownloadData data(dir_.Path("dl.log"), "");
    EXPECT_TRUE(data.IsLibrary());
    EXPECT_TRUE(data.pErrorLog->IsLibrary());
    EXPECT_EQ(data.pErrorLog->FileName(), dir_.Path("dl.log"));
    EXPECT_TRUE(data.pComDrv->fComDebug);
    EXPECT_EQ(data.pQuellDatei->GetPath(), "/alt/letzte.fwc");
    EXPECT_EQ(data.nStatus, stBereit);
  }
  {
    TDownloadData data(dir_.Path("dl2.log"), "/neu/gewaehlt.fwc");
    EXPECT_EQ(data.pQuellDatei->GetPath(), "/neu/gewaehlt.fwc");
  }
  EXPECT_EQ(TProfile::SystemWide(kExeName).GetString("LastHexFile", ""), "/neu/gewaehlt.fwc");
}

// True once `condition` holds, false when `timeout` has passed first.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it is evaluated at least once and a success
  // during the last sleep still counts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(SetProgress, WaitsUntilTheFrontEndHasShownTheValue) {
  TempDir dir;
  TDownloadData data(ProgramSetup{dir.Write("v.ini", kSection), ""});
  TFirmwareDownloadQuelt engine(&data);
  // Fresh download data starts with the repaint request set. It is cleared here so that seeing it
  // set again proves SetProgress asked for it.
  data.fUpdate = false;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    engine.SetProgress(data.dwProzentFlashLoader, 42);
    returned = true;
  });
  // The value is there and the front end is asked to show it ...
  ASSERT_TRUE(WaitUntil([&] { return data.dwProzentFlashLoader == 42u && data.fUpdate; }));
  // ... and while nobody clears the request the engine goes on waiting.
  EXPECT_FALSE(WaitUntil([&] { return returned.load(); }, std::chrono::milliseconds(50)));
  // Plays the front end's part. Without it the worker would stay in its wait and the join below
  // would never return.
  data.fUpdate = false;
  worker.join();
  EXPECT_TRUE(returned);
}

TEST(SetProgress, TheAbortFlagEndsTheWaitAlthoughNothingWasShown) {
  TempDir dir;
  TDownloadData data(ProgramSetup{dir.Write("v.ini", kSection), ""});
  TFirmwareDownloadQuelt engine(&data);
  int32_t code = -1;
  std::thread worker([&] {
    // The exception has to be caught on the worker itself, as one that leaves a thread function
    // ends the program. The code is read only after the join, so it needs no atomic.
    try {
      engine.SetProgress(data.dwProzentPreLoader, 7);
    } catch (const E_FirmwareDownloadQuelt& e) {
      code = e.nCode;
    }
  });
  // The engine is inside its wait once it has asked for the repaint.
  ASSERT_TRUE(WaitUntil([&] { return data.dwProzentPreLoader == 7u && data.fUpdate; }));
  data.fAbbruch = true;
  worker.join();
  EXPECT_EQ(code, E_Abbruch);
  // The request is still pending, so it was the abort flag and not a repaint that ended the wait.
  EXPECT_TRUE(data.fUpdate);
}

struct EarlyEnd {
  const char* name;
  std::string keys;
  bool abort;
  // The code of the wrapper's exception: 1 for an abort, 2 for any other failure listed here. The
  // test starts from 0, which matches no case, so a download that throws nothing is noticed.
  int32_t outcome;
  std::vector<std::string> wrapperTrace;
};

// With the port closed nothing reaches a target; these end before the first byte would.
TEST(FirmwareDownload, EndsAbortedOrFailedBeforeTheFirstByte) {
  const EarlyEnd cases[] = {
      {"abort already set when the identification starts", kShortReset, true, 1,
       {"ERROR! E_FirmwareDownloadQuelt: E_Abbruch"}},
      {"the port refuses the byte 0x00", kShortReset, false, 2,
       {"ERROR! E_FirmwareDownloadQuelt: E_Tx0x00"}},
      {"a timing key that is no number fails without a wrapper trace",
       "dwTimeRtsH0=zwei\n", false, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Naming the log file switches the log on although the section has no fLogOn key; the trace
    // checks below depend on it.
    TDownloadData data(ProgramSetup{dir.Write("v.ini", kSection + c.keys), dir.Path("t.log")});
    data.fAbbruch = c.abort;
    int32_t outcome = 0;
    try {
      TDownloadQuelt(&data).FirmwareDownload();
    } catch (const E_DownloadQuelt& e) {
      outcome = e.nCode;
    }
    EXPECT_EQ(outcome, c.outcome);
    const std::string log = ReadFile(dir.Path("t.log"));
    EXPECT_EQ(TraceTexts(log, "TDownloadQuelt::FirmwareDownload"), c.wrapperTrace);
    EXPECT_EQ(TraceTexts(log, "TFirmwareDownloadQuelt::TFirmwareDownloadQuelt"),
              (std::vector<std::string>{"--> Entry", "<-- Exit"}));
    EXPECT_EQ(TraceTexts(log, "TFirmwareDownloadQuelt::~TFirmwareDownloadQuelt"),
              (std::vector<std::string>{"--> Entry", "<-- Exit"}));
    // An exception leaves Execute, so its exit line is missing, while the constructor and
    // destructor both show entry and exit: the engine is still destroyed on the way out.
    EXPECT_EQ(TraceTexts(log, "TFirmwareDownloadQuelt::Execute"),
              (std::vector<std::string>{"--> Entry"}));
  }
}

TEST(FirmwareDownload, TheLibraryBuildWritesNoTraceLines) {
  TempDir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  // Takes away the longest default phase, 2000 ms; the two others keep their default of 100 ms
  // each.
  TProfile::SystemWide(kExeName).PutString("dwTimeRtsH0", "0");
  int32_t outcome = 0;
  {
    // data lives in a block of its own so that it is destroyed, and has stored its container path,
    // while the variable still points to the temporary folder.
    TDownloadData data(dir.Path("dl.log"), "");
    data.fAbbruch = true;
    try {
      TDownloadQuelt(&data).FirmwareDownload();
    } catch (const E_DownloadQuelt& e) {
      outcome = e.nCode;
    }
  }
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
  // Shows that the download really ended with the abort, so the absence of trace lines is not due
  // to a run that never got that far.
  EXPECT_EQ(outcome, 1);
  const std::string log = ReadFile(dir.Path("dl.log"));
  EXPECT_EQ(log.find('\t'), std::string::npos) << log;
}

}  // namespace
