// The target reset: the timing keys, their clamps and write-back, and the order of the RTS
// and DTR commands through the three RTS phases. Pseudo-terminals have no modem lines, so the
// requests are recorded through the serial layer's seam.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <exception>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job/DownloadData.h"
#include "platform/process.h"
#include "platform/serial_lines.h"
#include "protocol/FirmwareDownloadQuelt.h"
#include "settings/Convert.h"
#include "settings/Profile.h"
#include "support/engine_container.h"

using namespace engine_test;
using Clock = std::chrono::steady_clock;

namespace {

// One control-line request.
struct Event {
  enum Kind { Dtr, Rts } kind;
  bool raise;
  Clock::time_point at;
};

// Only the engine's thread writes while a reset runs; the test reads after joining it.
std::vector<Event> g_events;

bool RecordLine(int, ModemLine line, bool raise) {
  g_events.push_back({line == ModemLine::Dtr ? Event::Dtr : Event::Rts, raise, Clock::now()});
  return false;  // as on a pseudo-terminal: the driver refuses
}

struct ResetRun {
  bool convertError = false;
  std::vector<Event> events;
  Clock::time_point end;  // when the reset returned
  std::string iniBefore, iniAfter, log;
  std::string written;  // the four keys as the settings give them afterwards
  int32_t h0 = 0, l = 0, h1 = 0, freq = 0;
};

const std::string kSection = "[" + TDateiName(ExecutablePath()).GetName() + "]\n";

// The value of the line "key=value" in the text of a settings file, blanks around it left
// out as a settings reader leaves them; "(none)" without such a line.
std::string KeyLineValue(const std::string& file, const std::string& key) {
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    const std::string value = line.substr(key.size() + 1);
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
  }
  return "(none)";
}

// Runs the whole reset on a thread of its own, as the download worker does, or with
// `keysOnly` only the reading of its keys.
ResetRun RunReset(const std::string& keys, bool keysOnly = false) {
  TempDir dir;
  ResetRun run;
  const std::string ini = dir.Write("v.ini", kSection + keys);
  {
    TDownloadData data(ProgramSetup{ini, dir.Path("trace.log")});
    run.iniBefore = ReadFile(ini);  // with what the data's constructor wrote
    TFirmwareDownloadQuelt engine(&data);
    g_events.clear();
    const ModemLineFn savedLines = g_modemLineRequest;
    g_modemLineRequest = RecordLine;
    std::exception_ptr failure;
    std::thread worker([&] {
      try {
        if (keysOnly) engine.ReadResetKeys();
        else engine.MakeReset();
        run.end = Clock::now();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    worker.join();
    g_modemLineRequest = savedLines;
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const EConvertError&) {
        run.convertError = true;
      }
    }
    run.events = g_events;
    run.h0 = engine.dwTimeRtsH0;
    run.l = engine.dwTimeRtsL;
    run.h1 = engine.dwTimeRtsH1;
    run.freq = engine.dwDtrFrequenz;
    run.log = ReadFile(dir.Path("trace.log"));
    run.iniAfter = ReadFile(ini);
    // The file's own lines, read here without the settings layer under test.
    for (const char* key : {"dwTimeRtsH0", "dwTimeRtsL", "dwTimeRtsH1", "dwDtrFrequenz"})
      run.written += std::string(key) + "=" + KeyLineValue(run.iniAfter, key) + "\n";
  }
  return run;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Checks the order of a completed reset's commands and returns the indices of the three RTS
// requests: DTR raised, RTS raised, then whole DTR periods (set, clear) with RTS changing only
// after a clear, and DTR low at the end.
std::vector<size_t> CheckShape(const std::vector<Event>& ev) {
  EXPECT_GE(ev.size(), 4u);
  if (ev.size() < 4) return {};
  EXPECT_EQ(ev[0].kind, Event::Dtr);
  EXPECT_TRUE(ev[0].raise);
  std::vector<size_t> rts;
  bool dtrHigh = true, periods = false;
  for (size_t i = 1; i < ev.size(); ++i) {
    if (ev[i].kind == Event::Rts) {
      // Before the first period DTR is still high from the start.
      EXPECT_TRUE(!periods || !dtrHigh) << "RTS changed in the middle of a DTR period, request " << i;
      rts.push_back(i);
      continue;
    }
    if (ev[i - 1].kind == Event::Rts) {
      EXPECT_TRUE(ev[i].raise) << "a period begins with DTR set, request " << i;
    } else {
      EXPECT_NE(ev[i].raise, ev[i - 1].raise) << "DTR alternates, request " << i;
    }
    dtrHigh = ev[i].raise;
    periods = true;
  }
  EXPECT_FALSE(periods && dtrHigh) << "the reset ends with DTR dropped";
  EXPECT_EQ(rts.size(), 3u);
  if (rts.size() != 3) return {};
  EXPECT_EQ(rts[0], 1u);
  EXPECT_TRUE(ev[rts[0]].raise);
  EXPECT_FALSE(ev[rts[1]].raise);
  EXPECT_TRUE(ev[rts[2]].raise);
  return rts;
}

TEST(EngineReset, RunsTheSquareWaveThroughTheThreeRtsPhases) {
  const ResetRun r = RunReset("dwTimeRtsH0=150\ndwTimeRtsL=40\ndwTimeRtsH1=60\ndwDtrFrequenz=1000\n");
  ASSERT_FALSE(r.convertError);
  const std::vector<size_t> rts = CheckShape(r.events);
  ASSERT_EQ(rts.size(), 3u);
  const auto& ev = r.events;
  // Each phase lasts at least its time and holds whole periods of the square wave.
  EXPECT_GE(Ms(ev[rts[1]].at - ev[rts[0]].at), 150.0);
  EXPECT_GE(Ms(ev[rts[2]].at - ev[rts[1]].at), 40.0);
  EXPECT_GE(Ms(r.end - ev[rts[2]].at), 60.0);
  EXPECT_GE(rts[1] - rts[0] - 1, 2u);
  EXPECT_GE(rts[2] - rts[1] - 1, 2u);
  EXPECT_EQ(TraceTexts(r.log, "TFirmwareDownloadQuelt::MakeReset"),
            (std::vector<std::string>{"--> Entry", "<-- Exit"}));
}

TEST(EngineReset, PhasesOfNoTimeHoldNoPeriodAndTheResetEndsWithRtsRaised) {
  const ResetRun r = RunReset("dwTimeRtsH0=0\ndwTimeRtsL=0\ndwTimeRtsH1=0\ndwDtrFrequenz=1000\n");
  ASSERT_FALSE(r.convertError);
  ASSERT_EQ(r.events.size(), 4u);
  EXPECT_EQ(CheckShape(r.events), (std::vector<size_t>{1, 2, 3}));
}

TEST(EngineReset, OnlyTheSecondPhaseOfNoTimeLetsRtsDropAndRiseAtOnce) {
  const ResetRun r = RunReset("dwTimeRtsH0=10\ndwTimeRtsL=0\ndwTimeRtsH1=10\ndwDtrFrequenz=1000\n");
  ASSERT_FALSE(r.convertError);
  const std::vector<size_t> rts = CheckShape(r.events);
  ASSERT_EQ(rts.size(), 3u);
  EXPECT_EQ(rts[2], rts[1] + 1);
  EXPECT_GT(rts[1], rts[0] + 1);
  EXPECT_GT(r.events.size(), rts[2] + 1);
}

struct KeysCase {
  const char* name;
  std::string keys;
  bool convertError;
  int32_t h0, l, h1, freq;  // members afterwards
  std::string written;      // the four keys as the settings give them afterwards
};
// gtest names the case by this instead of dumping its bytes.
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

const KeysCase kKeyCases[] = {
    {"missing keys take their defaults and are written", "", false, 2000, 100, 100, 1000,
     "dwTimeRtsH0=2000\ndwTimeRtsL=100\ndwTimeRtsH1=100\ndwDtrFrequenz=1000\n"},
    {"hexadecimal and blanks are numbers, written back as decimal",
     "dwTimeRtsH0=$10\ndwTimeRtsL= 0x0\ndwTimeRtsH1=+3\ndwDtrFrequenz=2000\n", false, 16, 0, 3, 2000,
     "dwTimeRtsH0=16\ndwTimeRtsL=0\ndwTimeRtsH1=3\ndwDtrFrequenz=2000\n"},
    {"a divisor of 0 or below becomes 1 and negative times 0",
     "dwTimeRtsH0=-5\ndwTimeRtsL=-1\ndwTimeRtsH1=0\ndwDtrFrequenz=0\n", false, 0, 0, 0, 1,
     "dwTimeRtsH0=0\ndwTimeRtsL=0\ndwTimeRtsH1=0\ndwDtrFrequenz=1\n"},
    {"a negative divisor becomes 1", "dwTimeRtsH0=0\ndwTimeRtsL=0\ndwTimeRtsH1=0\ndwDtrFrequenz=-7\n",
     false, 0, 0, 0, 1, "dwTimeRtsH0=0\ndwTimeRtsL=0\ndwTimeRtsH1=0\ndwDtrFrequenz=1\n"},
    {"RTS times over a minute are cut to one minute",
     "dwTimeRtsH0=2147483647\ndwTimeRtsL=60001\ndwTimeRtsH1=60000\ndwDtrFrequenz=2147483647\n", false,
     60000, 60000, 60000, 2147483647,
     "dwTimeRtsH0=60000\ndwTimeRtsL=60000\ndwTimeRtsH1=60000\ndwDtrFrequenz=2147483647\n"},
    {"a time with a unit is no number", "dwTimeRtsH0=0\ndwTimeRtsL=100ms\n", true, 0, 0, 0, 0, ""},
    {"an empty value is no number", "dwTimeRtsH0=\n", true, 0, 0, 0, 0, ""},
    {"the last key is converted before anything is written",
     "dwTimeRtsH0=1\ndwTimeRtsL=1\ndwTimeRtsH1=1\ndwDtrFrequenz=schnell\n", true, 0, 0, 0, 0, ""},
};

class ResetKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(ResetKeys, AreReadConvertedClampedAndWrittenBack) {
  const KeysCase& c = GetParam();
  SCOPED_TRACE(c.name);
  const ResetRun r = RunReset(c.keys, true);
  ASSERT_EQ(r.convertError, c.convertError);
  if (c.convertError) {
    EXPECT_EQ(r.iniAfter, r.iniBefore);
    return;
  }
  EXPECT_EQ(r.h0, c.h0);
  EXPECT_EQ(r.l, c.l);
  EXPECT_EQ(r.h1, c.h1);
  EXPECT_EQ(r.freq, c.freq);
  EXPECT_EQ(r.written, c.written);
}

INSTANTIATE_TEST_SUITE_P(Keys, ResetKeys, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeysCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(EngineReset, AKeyThatIsNoNumberStopsTheResetWithDtrRaisedAndNothingWritten) {
  const ResetRun r = RunReset("dwTimeRtsH0=0\ndwTimeRtsL=100ms\n");
  ASSERT_TRUE(r.convertError);
  EXPECT_EQ(r.iniAfter, r.iniBefore);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].kind, Event::Dtr);
  EXPECT_TRUE(r.events[0].raise);
}

}  // namespace
