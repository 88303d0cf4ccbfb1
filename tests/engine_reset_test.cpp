// The target reset: the DTR square wave and its calibration, the three RTS phases, the
// timing keys and their write-back, and the worker's priority during the sequence. Pseudo-
// terminals have no modem lines, so the requests are recorded through the serial layer's seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <thread>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "job/DownloadData.h"
#include "platform/process.h"
#include "platform/serial_lines.h"
#include "platform/thread_base.h"
#include "protocol/FirmwareDownloadQuelt.h"
#include "settings/Profile.h"
#include "settings/Convert.h"
#include "support/engine_container.h"

using namespace engine_test;
using Clock = std::chrono::steady_clock;

namespace {

// One run of equal requests in a row, or one priority change.
struct Event {
  enum Kind { Dtr, Rts, Priority } kind;
  bool raise = false;
  ThreadPriority priority = ThreadPriority::Normal;
  uint64_t count = 0;
  Clock::time_point first;
  // Times of the calls with index 2^k - 2 inside the run: where each calibration
  // measurement of 2^(k-1) commands begins.
  std::vector<std::pair<uint64_t, Clock::time_point>> marks;
};

// Only the engine's thread writes while a reset runs; the test reads after joining it.
std::vector<Event> g_events;

bool RecordLine(int, ModemLine line, bool raise) {
  const auto now = Clock::now();
  const Event::Kind kind = line == ModemLine::Dtr ? Event::Dtr : Event::Rts;
  if (g_events.empty() || g_events.back().kind != kind || g_events.back().raise != raise) {
    Event e;
    e.kind = kind;
    e.raise = raise;
    e.first = now;
    g_events.push_back(e);
  }
  Event& e = g_events.back();
  const uint64_t i = e.count++;
  if (((i + 2) & (i + 1)) == 0) e.marks.emplace_back(i, now);
  return false;  // as on a pseudo-terminal: the driver refuses
}

void RecordPriority(pid_t, ThreadPriority p) {
  Event e;
  e.kind = Event::Priority;
  e.priority = p;
  e.first = Clock::now();
  g_events.push_back(e);
}

// Runs MakeReset on a worker thread of its own, as the download worker does.
class ResetThread : public ThreadBase {
 public:
  explicit ResetThread(TFirmwareDownloadQuelt& engine) : engine_(engine) {
    Start();
    started_ = true;
  }
  ~ResetThread() override { WaitFor(); }
  std::exception_ptr failure;

 protected:
  // The thread object is complete only when Start has returned; a priority change asked for
  // before that would find no thread to change.
  void Execute() override {
    while (!started_) std::this_thread::yield();
    try {
      engine_.MakeReset();
    } catch (...) {
      failure = std::current_exception();
    }
  }

 private:
  TFirmwareDownloadQuelt& engine_;
  std::atomic<bool> started_{false};
};

struct ResetRun {
  bool convertError = false;
  std::vector<Event> events;
  std::string iniBefore, iniAfter, log;
  std::string written;  // the four keys as the settings give them afterwards
  uint32_t dwDtrToggle = 0;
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

ResetRun RunReset(const std::string& keys) {
  TempDir dir;
  ResetRun run;
  const std::string ini = dir.Write("v.ini", kSection + keys);
  {
    TDownloadData data(ProgramSetup{ini, dir.Path("trace.log")});
    run.iniBefore = ReadFile(ini);  // with what the data's constructor wrote
    TFirmwareDownloadQuelt engine(&data);
    g_events.clear();
    const ModemLineFn savedLines = g_modemLineRequest;
    const ThreadPriorityFn savedPriority = g_threadPriorityRequest;
    g_modemLineRequest = RecordLine;
    g_threadPriorityRequest = RecordPriority;
    {
      ResetThread thread(engine);
      data.pThrdDownload = &thread;
      thread.WaitFor();
      data.pThrdDownload = nullptr;
      if (thread.failure) {
        try {
          std::rethrow_exception(thread.failure);
        } catch (const EConvertError&) {
          run.convertError = true;
        }
      }
    }
    g_modemLineRequest = savedLines;
    g_threadPriorityRequest = savedPriority;
    run.events = g_events;
    run.dwDtrToggle = engine.dwDtrToggle;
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

bool IsPowerOfTwo(uint64_t n) { return n && !(n & (n - 1)); }

// Checks the shape of a completed reset and returns the indices of the three RTS requests.
std::vector<size_t> CheckShape(const ResetRun& r) {
  const auto& ev = r.events;
  EXPECT_GE(ev.size(), 6u);
  if (ev.size() < 6) return {};
  // DTR raised once, time-critical, then the calibration's set-DTR commands.
  EXPECT_EQ(ev[0].kind, Event::Dtr);
  EXPECT_TRUE(ev[0].raise);
  EXPECT_EQ(ev[0].count, 1u);
  EXPECT_EQ(ev[1].kind, Event::Priority);
  EXPECT_EQ(ev[1].priority, ThreadPriority::TimeCritical);
  EXPECT_EQ(ev[2].kind, Event::Dtr);
  EXPECT_TRUE(ev[2].raise);
  EXPECT_EQ(ev.back().kind, Event::Priority);
  EXPECT_EQ(ev.back().priority, ThreadPriority::Normal);

  std::vector<size_t> rts;
  for (size_t i = 3; i + 1 < ev.size(); ++i) {
    if (ev[i].kind == Event::Rts) {
      EXPECT_EQ(ev[i].count, 1u);
      rts.push_back(i);
    } else {
      // Between the RTS commands only whole DTR half periods, alternating.
      EXPECT_EQ(ev[i].kind, Event::Dtr) << i;
      EXPECT_EQ(ev[i].count, r.dwDtrToggle) << i;
      if (ev[i - 1].kind == Event::Dtr) {
        EXPECT_NE(ev[i].raise, ev[i - 1].raise) << i;
      }
      if (ev[i].raise) {
        EXPECT_FALSE(ev[i + 1].kind == Event::Rts || ev[i + 1].kind == Event::Priority) << i;
      }
    }
  }
  EXPECT_EQ(rts.size(), 3u);
  if (rts.size() != 3) return {};
  EXPECT_EQ(rts[0], 3u);
  EXPECT_TRUE(ev[rts[0]].raise);
  EXPECT_FALSE(ev[rts[1]].raise);
  EXPECT_TRUE(ev[rts[2]].raise);
  return rts;
}

TEST(EngineReset, RunsTheCalibratedSquareWaveThroughTheThreeRtsPhases) {
  const ResetRun r = RunReset("dwTimeRtsH0=150\ndwTimeRtsL=40\ndwTimeRtsH1=60\ndwDtrFrequenz=1000\n");
  ASSERT_FALSE(r.convertError);
  const std::vector<size_t> rts = CheckShape(r);
  ASSERT_EQ(rts.size(), 3u);
  const auto& ev = r.events;

  // The calibration doubled n from 2 until n commands took 100 ms: 2 + 4 + ... + n commands.
  const uint64_t n = (ev[2].count + 2) / 2;
  ASSERT_TRUE(IsPowerOfTwo(n)) << ev[2].count;
  EXPECT_EQ(r.dwDtrToggle, std::max<uint32_t>(1, static_cast<uint32_t>(n * 20 / 1000)));
  ASSERT_FALSE(ev[2].marks.empty());
  const auto lastStart = ev[2].marks.back();
  EXPECT_EQ(lastStart.first, n - 2);
  EXPECT_GE(Ms(ev[3].first - lastStart.second), 99.0) << "the last measurement was under 100 ms";
  if (ev[2].marks.size() >= 2) {
    const auto before = ev[2].marks[ev[2].marks.size() - 2];
    // Generous: only a measurement far over 100 ms would mean the doubling went on too long.
    EXPECT_LT(Ms(lastStart.second - before.second), 150.0);
  }

  // Each phase lasts at least its time (the counter's millisecond fraction aside) and holds
  // whole periods of the square wave.
  EXPECT_GE(Ms(ev[rts[1]].first - ev[rts[0]].first), 150 - 1.0);
  EXPECT_GE(Ms(ev[rts[2]].first - ev[rts[1]].first), 40 - 1.0);
  EXPECT_GE(Ms(ev.back().first - ev[rts[2]].first), 60 - 1.0);
  EXPECT_GE(rts[1] - rts[0] - 1, 2u);
  EXPECT_GE(rts[2] - rts[1] - 1, 2u);
  EXPECT_FALSE(ev[ev.size() - 2].raise) << "the reset ends with DTR dropped";

  EXPECT_EQ(TraceTexts(r.log, "TFirmwareDownloadQuelt::MakeReset"),
            (std::vector<std::string>{"--> Entry", "<-- Exit"}));
}

struct KeysCase {
  const char* name;
  std::string keys;
  bool convertError;
  int32_t h0, l, h1, freq;  // members after the reset
  std::string written;      // the four keys as the settings give them afterwards
};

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
    {"a time with a unit is no number", "dwTimeRtsH0=0\ndwTimeRtsL=100ms\n", true, 0, 0, 0, 0, ""},
    {"an empty value is no number", "dwTimeRtsH0=\n", true, 0, 0, 0, 0, ""},
    {"the last key is converted before anything is written",
     "dwTimeRtsH0=1\ndwTimeRtsL=1\ndwTimeRtsH1=1\ndwDtrFrequenz=schnell\n", true, 0, 0, 0, 0, ""},
};

class ResetKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(ResetKeys, AreReadConvertedAndWrittenBack) {
  const KeysCase& c = GetParam();
  SCOPED_TRACE(c.name);
  const ResetRun r = RunReset(c.keys);
  ASSERT_EQ(r.convertError, c.convertError);
  if (c.convertError) {
    // Nothing written, the priority untouched; only DTR was raised before the conversion.
    EXPECT_EQ(r.iniAfter, r.iniBefore);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].kind, Event::Dtr);
    EXPECT_TRUE(r.events[0].raise);
    return;
  }
  EXPECT_EQ(r.h0, c.h0);
  EXPECT_EQ(r.l, c.l);
  EXPECT_EQ(r.h1, c.h1);
  EXPECT_EQ(r.freq, c.freq);
  EXPECT_EQ(r.written, c.written);

  const std::vector<size_t> rts = CheckShape(r);
  ASSERT_EQ(rts.size(), 3u);
  const uint64_t n = (r.events[2].count + 2) / 2;
  EXPECT_EQ(r.dwDtrToggle,
            std::max<uint32_t>(1, static_cast<uint32_t>(n * 20) / static_cast<uint32_t>(c.freq)));
  // A phase of 0 ms holds no period: the next RTS command follows at once.
  if (c.h0 == 0) {
    EXPECT_EQ(rts[1], rts[0] + 1);
  }
  if (c.l == 0) {
    EXPECT_EQ(rts[2], rts[1] + 1);
  }
  if (c.h1 == 0) {
    EXPECT_EQ(r.events.size(), rts[2] + 2);
  }
  EXPECT_GE(Ms(r.events[rts[1]].first - r.events[rts[0]].first), c.h0 - 1.0);
  EXPECT_GE(Ms(r.events[rts[2]].first - r.events[rts[1]].first), c.l - 1.0);
  EXPECT_GE(Ms(r.events.back().first - r.events[rts[2]].first), c.h1 - 1.0);
}

INSTANTIATE_TEST_SUITE_P(Keys, ResetKeys, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeysCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
