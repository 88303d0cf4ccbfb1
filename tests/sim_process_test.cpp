// The program vantrel-sim on its pseudo-terminal, driven like the PC drives a target: through
// the symbolic link, with purges, closes and signals.
#include "sim/ClockLine.h"
#include "support/sim_launcher.h"
#include "support/sim_test_support.h"
#include "support/test_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hex/IntelHexQuelt.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using simtest::SmallDownload;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

namespace {

// Long enough for a loaded machine to answer; only "no answer" checks wait it out in full.
constexpr Ms kAnswerWait = 1500ms;
// An upper limit, not a delay: the waiting helpers return as soon as their condition holds, so the
// ten seconds are used up only when something goes wrong.
constexpr Ms kStartWait = 10s;

// The fields run weekday, day, month, year, hour, minute, second, with 0 for Monday. The JSON
// summary must show this value as 2003-01-06T12:34:56 with weekday 0.
const ClockValue kMonday{0, 6, 1, 2003, 12, 34, 56};

using test_support::ReadFile;
using test_support::TempDir;

// The simulator through the tests' one launcher; the tests name --link themselves.
class SimProcess : public test_support::SimLauncher {
 public:
  // Output goes to fixed names in the test's folder, so two simulators started by one test share
  // the same two files.
  SimProcess(const TempDir& dir, const std::vector<std::string>& args)
      : SimLauncher(VANTREL_SIM_PATH, "", args, dir / "stdout.txt", dir / "stderr.txt") {}
  // The exit code, or 128 + signal; nothing if it is still running after `wait`.
  std::optional<int> WaitExit(Ms wait = kStartWait) { return ExitWithin(wait); }
  bool StdoutShows(const std::string& text, Ms wait = kStartWait) const {
    return SimLauncher::StdoutShows(text, wait);
  }
};

// stat follows the link, so this succeeds only when the device behind it exists too. The path is
// checked before the time, so even a wait of zero looks once.
bool WaitForPath(const std::string& path, Ms wait = kStartWait) {
  const auto until = Clock::now() + wait;
  struct stat st {};
  while (stat(path.c_str(), &st) != 0) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// lstat looks at the link itself. After the simulator has gone its device is gone too, and stat
// would fail on a link left dangling and so hide it.
bool LinkExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The PC's end of the line.
class PcPort {
 public:
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
  // O_CLOEXEC keeps programs started later from holding the port open. If open fails, fd_ stays -1
  // and Ok() tells the caller.
  explicit PcPort(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    // Raw mode turns off echo, line buffering, CR/LF translation and signal characters. Without
    // it, control bytes and line ends would not pass through unchanged.
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~PcPort() { Close(); }
  bool Ok() const { return fd_ >= 0; }
  // Setting fd_ to -1 makes a second call harmless, so a test may close the port early and the
  // destructor still runs.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Drops both unread answers and unsent bytes, so an answer left from before cannot be taken for
  // the next one.
  void Purge() { tcflush(fd_, TCIOFLUSH); }
  // The descriptor is non-blocking, so write may take only part of the string or nothing; the loop
  // then waits for room and continues at done. Returning means the terminal has taken the bytes,
  // not that the simulator has read them.
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }
  // Up to `count` bytes, until `wait` has passed.
  std::string Read(size_t count, Ms wait = kAnswerWait) {
    std::string out;
    // One deadline covers the whole call; bytes that trickle in do not extend it.
    const auto until = Clock::now() + wait;
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<Ms>(until - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the deadline decides whether
      // to go on.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      if (p.revents & (POLLHUP | POLLERR)) {
        hungUp_ = true;
        break;
      }
      char c;
      // Reads a single byte at a time, so no more than count bytes are taken and a surplus answer
      // stays for the next Read.
      if (read(fd_, &c, 1) == 1) out += c;
    }
    return out;
  }
  bool HungUp() const { return hungUp_; }

 private:
  int fd_ = -1;
  bool hungUp_ = false;
};

struct Step {
  std::string answer;  // the first byte that came back, or nothing
  // Runs from just before sending to the answer, or to the end of the wait if none came. Sending
  // time is included, so tests use it only as a lower bound.
  Ms after{0};
};

// Plays the PC's side of a download: one answer byte awaited per step, a step that gets no
// or the wrong byte tried once more ("flash 2#2"), as the PC repeats a line.
class ScriptedDownload {
 public:
  // Both arguments are kept as references and must outlive this object.
  ScriptedDownload(PcPort& port, const SmallDownload& d) : port_(port), d_(d) {}

  // Plays the stages in the order wake-up, pre-loader, flash loader, erase, firmware, clock. A
  // wrong answer does not stop the run: it is recorded and the script goes on, so one run shows
  // every step.
  std::map<std::string, Step> Run() {
    port_.Purge();
    // The wake-up is one zero byte. It is built with a count because a string made from the
    // literal "\0" would be empty.
    if (Exchange("wakeup", std::string(1, '\0')).answer.empty()) {
      port_.Purge();  // a new download begins with a purge
      Exchange("wakeup#2", std::string(1, '\0'));
    }
    // No answer is awaited for the pre-loader, so short gaps between the bytes and a fixed pause
    // after the last one take the place of an acknowledgement.
    for (uint8_t b : d_.preLoader) {
      port_.Send(std::string(1, static_cast<char>(b)));
      std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(300ms);
    // The two line stages differ in their acknowledgement: 0x06 for flash loader lines, 0x02 for
    // firmware lines.
    Lines("flash", d_.flashLoader, "\x06");
    // Timed from the sending of the flash loader's last line: the target cannot begin the
    // erase before it has that line, so no answer can come sooner than the erase time.
    steps_["erase"] = {port_.Read(1, 3000ms), std::chrono::duration_cast<Ms>(Clock::now() - lastSend_)};
    std::this_thread::sleep_for(300ms);  // an erase left unreported ends meanwhile
    Lines("firmware", d_.firmware, "\x02");
    Exchange("clock", MakeClockLine(kMonday));
    // Nothing more should come after the clock's answer. A surplus byte, which would mean the
    // answers had shifted by one, lands in this step.
    steps_["extra"] = {port_.Read(1, 200ms), 0ms};
    return steps_;
  }

 private:
  Step Exchange(const std::string& name, const std::string& bytes) {
    const auto start = Clock::now();
    lastSend_ = start;
    port_.Send(bytes);
    // Initialisers in braces are evaluated left to right, so the clock is read after Read has
    // returned.
    Step step{port_.Read(1), std::chrono::duration_cast<Ms>(Clock::now() - start)};
    steps_[name] = step;
    return step;
  }
  // Steps are numbered from 1, so lines[2] of the firmware is "firmware 3". A repeat gets its own
  // name with "#2", which makes the number of steps reveal it. The second answer is recorded but
  // not judged here.
  void Lines(const std::string& stage, const std::vector<std::string>& lines, const std::string& ack) {
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string name = stage + " " + std::to_string(i + 1);
      if (Exchange(name, lines[i] + "\r\n").answer != ack) Exchange(name + "#2", lines[i] + "\r\n");
    }
  }

  PcPort& port_;
  const SmallDownload& d_;
  std::map<std::string, Step> steps_;
  // Set by each Exchange. After the flash loader's lines it holds the time the last of them was
  // sent, from which the erase is measured.
  Clock::time_point lastSend_;
};

// The answers of a clean download, step by step.
std::map<std::string, std::string> CleanAnswers(const SmallDownload& d) {
  // "extra" is listed with an empty answer because Run records that step too; without it the
  // comparison of step counts would be off by one.
  std::map<std::string, std::string> answers = {{"wakeup", "\xC5"}, {"erase", "\x02"}, {"clock", "\x06"}, {"extra", ""}};
  for (size_t i = 1; i <= d.flashLoader.size(); ++i) answers["flash " + std::to_string(i)] = "\x06";
  for (size_t i = 1; i <= d.firmware.size(); ++i) answers["firmware " + std::to_string(i)] = "\x02";
  return answers;
}

// Makes control bytes readable in failure messages. The loop variable is unsigned because a
// negative char would be widened with its sign, and 0xC5 could print as FFFFFFC5.
std::string Hex(const std::string& bytes) {
  std::string out;
  char h[4];
  for (unsigned char c : bytes) {
    std::snprintf(h, sizeof h, "%02X ", c);
    out += h;
  }
  return out.empty() ? "(nothing)" : out;
}

class SimProcessTest : public ::testing::Test {
 protected:
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // a simulator is started on it.
  void WriteContainer(const SmallDownload& d) { std::ofstream(container_, std::ios::binary) << d.Container(); }

  // Must stay the first member: link_ and container_ are built from it, and members are
  // initialised in the order of their declaration.
  TempDir dir_;
  const std::string link_ = dir_ / "port";
  const std::string container_ = dir_ / "small.fwc";
};

}  // namespace

TEST_F(SimProcessTest, AScriptedDownloadEndsCleanWithItsSummaryAndImage) {
  const SmallDownload d;
  WriteContainer(d);
  SimProcess sim(dir_, {"--link", link_, "--container", container_, "--once", "--json", "--erase-ms", "200",
                        "--image-out", dir_ / "image.bin"});
  ASSERT_TRUE(WaitForPath(link_)) << sim.Stderr();
  {
    PcPort port(link_);
    ASSERT_TRUE(port.Ok());
    const auto steps = ScriptedDownload(port, d).Run();
    for (const auto& [name, answer] : CleanAnswers(d)) {
      ASSERT_TRUE(steps.count(name)) << name;
      EXPECT_EQ(Hex(steps.at(name).answer), Hex(answer)) << name;
    }
    // The loop above finds each expected step, so an equal count proves there was no other, such
    // as a repeated line.
    EXPECT_EQ(steps.size(), CleanAnswers(d).size()) << "no step was repeated";
    EXPECT_GE(steps.at("erase").after, 200ms) << "the erase takes --erase-ms";
  }
  ASSERT_EQ(sim.WaitExit(), 0) << sim.Stderr();
  EXPECT_FALSE(LinkExists(link_));

  const std::vector<nlohmann::json> summaries = test_support::SimSummaries(sim.Stdout());
  ASSERT_EQ(summaries.size(), 1u) << "one JSON line per download\n" << sim.Stdout();
  const nlohmann::json& json = summaries[0];
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", simtest::BitwiseCrc32(d.Binary()));
  EXPECT_EQ(json["complete"], true) << json;
  EXPECT_EQ(json["clean"], true) << json;
  EXPECT_EQ(json["image"]["crc32"], crc) << json;
  EXPECT_EQ(json["preloader"]["bytes"], 10) << json;
  EXPECT_EQ(json["preloader"]["expected"], 10) << json;
  EXPECT_EQ(json["clock"], nlohmann::json::parse(R"({"set":"2003-01-06T12:34:56","weekday":0,"answer":"0x06"})"))
      << json;
  const std::vector<uint8_t> expected = d.Binary();
  // Compares the written image byte for byte with the firmware the container was made from,
  // independently of the CRC in the summary.
  EXPECT_EQ(ReadFile(dir_ / "image.bin"), std::string(expected.begin(), expected.end()));
  EXPECT_NE(sim.Stderr().find("download 1: complete, clean"), std::string::npos) << sim.Stderr();
}

TEST_F(SimProcessTest, ItServesDownloadAfterDownloadUntilInterrupted) {
  const SmallDownload d;
  WriteContainer(d);
  SimProcess sim(dir_, {"--link", link_, "--container", container_, "--json", "--erase-ms", "100", "--image-out",
                        dir_ / "image.hex"});
  ASSERT_TRUE(WaitForPath(link_)) << sim.Stderr();
  for (int run = 1; run <= 2; ++run) {
    // The PC opens the port for each download and closes it afterwards.
    PcPort port(link_);
    ASSERT_TRUE(port.Ok());
    const auto steps = ScriptedDownload(port, d).Run();
    EXPECT_EQ(Hex(steps.at("clock").answer), Hex("\x06")) << "download " << run;
  }
  // Waits for the second summary before interrupting, so the signal cannot overtake it. The comma
  // in the pattern keeps 2 from matching 20.
  ASSERT_TRUE(sim.StdoutShows("\"download\":2,")) << sim.Stdout();
  EXPECT_EQ(test_support::LastSimSummary(sim.Stdout())["download"], 2) << sim.Stdout();
  EXPECT_TRUE(sim.Running());
  sim.Signal(SIGINT);
  ASSERT_EQ(sim.WaitExit(), 0) << sim.Stderr();
  EXPECT_FALSE(LinkExists(link_)) << "the link goes with the simulator";

  // The Intel HEX image holds the firmware's bytes at their addresses.
  std::istringstream hex(ReadFile(dir_ / "image.hex"));
  std::map<uint32_t, uint8_t> image;
  // Upper half of the address, zero until a record of type 0x04 sets it. Data bytes 08 00 in such
  // a record give a base of 0x08000000.
  uint32_t base = 0;
  for (std::string line; std::getline(hex, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    TIntelHexQuelt decoder(true);
    const uint8_t type = decoder.ParseLine(line);
    if (type == 0x04) base = ((uint32_t{decoder.pData()[0]} << 8) | decoder.pData()[1]) << 16;
    // After the colon and two length digits come four address digits: ":10010000..." gives 0x0100.
    const auto offset = static_cast<uint32_t>(std::stoul(line.substr(3, 4), nullptr, 16));
    // The type is tested in the loop condition, so records other than data add nothing to the
    // image.
    for (uint8_t i = 0; type == 0x00 && i < decoder.bSize; ++i) image[base + offset + i] = decoder.pData()[i];
  }
  // Equal maps mean the same bytes at the same addresses, with no address missing or added.
  EXPECT_EQ(image, d.image);
}

struct FaultCase {
  std::vector<std::string> options;
  std::map<std::string, std::string> answers;  // the steps that differ from a clean download
  std::optional<Ms> notBefore;                 // for a late answer: of the step named first
};

// GoogleTest calls this to print the parameter. It reads the first two options, so each case needs
// an option and its value.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.options[0] << " " << c.options[1]; }

class SimFaultOption : public SimProcessTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFaultOption, ActsOnItsStep) {
  const FaultCase& c = GetParam();
  const SmallDownload d;
  WriteContainer(d);
  std::vector<std::string> args = {"--link", link_, "--container", container_, "--erase-ms", "100", "--quiet"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  SimProcess sim(dir_, args);
  ASSERT_TRUE(WaitForPath(link_)) << sim.Stderr();
  PcPort port(link_);
  ASSERT_TRUE(port.Ok());
  const auto steps = ScriptedDownload(port, d).Run();
  std::map<std::string, std::string> expected = CleanAnswers(d);
  // Overwrites the answers that differ and adds the steps that only a fault brings about, such as
  // "flash 2#2".
  for (const auto& [name, answer] : c.answers) expected[name] = answer;
  for (const auto& [name, answer] : expected) {
    if (!steps.count(name)) {
      ADD_FAILURE() << name << " never happened";
      // Going on to the next name avoids at() throwing for a missing step and lets the other
      // differences be reported in the same run.
      continue;
    }
    EXPECT_EQ(Hex(steps.at(name).answer), Hex(answer)) << name;
  }
  EXPECT_EQ(steps.size(), expected.size()) << "no other step was repeated";
  // begin() is the first name in alphabetical order, not in order of time. The cases with a time
  // limit name a single step, so there is no doubt which one is meant.
  if (c.notBefore && steps.count(c.answers.begin()->first)) {
    EXPECT_GE(steps.at(c.answers.begin()->first).after, *c.notBefore);
  }
  port.Close();
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0) << sim.Stderr();
}

// The late rows expect the same byte as a clean download, so only notBefore tells them apart.
// Their delays, 400 and 700 ms, stay within the waits of 1500 and 3000 ms, so no step is repeated.
// A wrong wake-up byte brings no "wakeup#2", because Run repeats the wake-up only when nothing
// came.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimFaultOption,
    ::testing::Values(
        FaultCase{{"--wakeup-answer", "none:1"}, {{"wakeup", ""}, {"wakeup#2", "\xC5"}}, {}},
        FaultCase{{"--wakeup-answer", "0x12"}, {{"wakeup", "\x12"}}, {}},
        FaultCase{{"--cpu-id", "0x33"}, {{"wakeup", "\x33"}}, {}},
        FaultCase{{"--line-fault", "flash:2:none:1"}, {{"flash 2", ""}, {"flash 2#2", "\x06"}}, {}},
        FaultCase{{"--line-fault", "firmware:1:0x15:1"}, {{"firmware 1", "\x15"}, {"firmware 1#2", "\x02"}}, {}},
        // Timed from the sending of the line: the answer cannot come sooner than 400 ms.
        FaultCase{{"--line-fault", "firmware:3:late=400"}, {{"firmware 3", "\x02"}}, 400ms},
        FaultCase{{"--erase-answer", "0xF8"}, {{"erase", "\xF8"}}, {}},
        FaultCase{{"--erase-answer", "none"}, {{"erase", ""}}, {}},
        // Timed from the sending of the flash loader's last line, which starts the erase.
        FaultCase{{"--erase-answer", "late=700"}, {{"erase", "\x02"}}, 700ms},
        FaultCase{{"--clock-answer", "0x15"}, {{"clock", "\x15"}}, {}},
        FaultCase{{"--clock-answer", "none"}, {{"clock", ""}}, {}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and wants them
      // unique. The index sees to the second: the first case becomes "0___wakeup_answer_none_1".
      std::string name = std::to_string(info.index) + "_";
      for (char ch : info.param.options[0] + "_" + info.param.options[1])
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(SimProcessTest, ThePcMayCloseAndReopenThePortAtWill) {
  SimProcess sim(dir_, {"--link", link_, "--preloader-bytes", "4", "--json"});
  ASSERT_TRUE(WaitForPath(link_)) << sim.Stderr();
  // The simulator says at its start whether this system tells it of the PC's close.
  if (sim.Stderr().find("no notice of the PC closing") != std::string::npos)
    GTEST_SKIP() << "this system gives no notice of a pseudo-terminal closed by the PC";
  // Each pass opens the port and closes it at once without sending; the simulator must still
  // answer the wake-up that follows.
  for (int i = 0; i < 3; ++i) {
    PcPort port(link_);
    ASSERT_TRUE(port.Ok()) << "open " << i + 1 << ": " << strerror(errno);
  }
  {
    PcPort port(link_);
    ASSERT_TRUE(port.Ok());
    port.Purge();
    port.Send(std::string(1, '\0'));
    EXPECT_EQ(Hex(port.Read(1)), Hex("\xC5"));
    // Two of the four pre-loader bytes, so the port closes while that stage is still unfinished.
    port.Send("ab");
  }
  // Closing the port in the middle ends that download.
  ASSERT_TRUE(sim.StdoutShows("\n")) << sim.Stdout();
  const nlohmann::json summary = test_support::LastSimSummary(sim.Stdout());
  // value() with a default turns a missing key into a failed comparison that prints the output.
  EXPECT_EQ(summary.value("end", ""), "port closed") << sim.Stdout();
  EXPECT_EQ(summary.value("stage", ""), "pre-loader") << sim.Stdout();
  EXPECT_TRUE(sim.Running()) << sim.Stderr();
  PcPort port(link_);
  ASSERT_TRUE(port.Ok());
  port.Purge();
  port.Send(std::string(1, '\0'));
  EXPECT_EQ(Hex(port.Read(1)), Hex("\xC5"));
}

TEST_F(SimProcessTest, WithOnceTheExitCodeTellsHowTheDownloadEnded) {
  const SmallDownload d;
  WriteContainer(d);
  {
    SCOPED_TRACE("the PC gave up after the wake-up");
    SimProcess sim(dir_, {"--link", link_, "--container", container_, "--once"});
    ASSERT_TRUE(WaitForPath(link_)) << sim.Stderr();
    {
      PcPort port(link_);
      port.Purge();
      port.Send(std::string(1, '\0'));
      EXPECT_EQ(Hex(port.Read(1)), Hex("\xC5"));
    }
    // Without a notice of the close the simulator would go on waiting, so a signal ends it; the
    // exit code expected is the same.
    if (sim.Stderr().find("no notice of the PC closing") != std::string::npos) {
      sim.Signal(SIGTERM);
    }
    EXPECT_EQ(sim.WaitExit(), 4) << sim.Stderr();
  }
  {
    SCOPED_TRACE("a line differs from the container");
    SmallDownload other = d;
    // Only the copy that is sent gets the changed line. The container was written from d, so the
    // simulator still expects the old one.
    other.firmware[2] = simtest::Data(0x0010, {0xCA, 0xFF});
    SimProcess sim(dir_, {"--link", link_, "--container", container_, "--once", "--erase-ms", "100"});
    ASSERT_TRUE(WaitForPath(link_)) << sim.Stderr();
    {
      PcPort port(link_);
      const auto steps = ScriptedDownload(port, other).Run();
      EXPECT_EQ(Hex(steps.at("firmware 3").answer), Hex("\x15"));
    }
    EXPECT_EQ(sim.WaitExit(), 1) << sim.Stderr();
    EXPECT_NE(sim.Stderr().find("VIOLATION download 1, firmware line 3"), std::string::npos) << sim.Stderr();
  }
}

TEST_F(SimProcessTest, APulledCableClosesTheLineOrMutesIt) {
  {
    SCOPED_TRACE("--cut-after");
    // The wake-up byte counts towards the limit: 1 + 4 bytes reach the 5, with the pre-loader
    // still short of its 10.
    SimProcess sim(dir_, {"--link", link_, "--preloader-bytes", "10", "--cut-after", "5"});
    ASSERT_TRUE(WaitForPath(link_)) << sim.Stderr();
    PcPort port(link_);
    port.Purge();
    port.Send(std::string(1, '\0'));
    EXPECT_EQ(Hex(port.Read(1)), Hex("\xC5"));
    port.Send("abcd");
    // No answer is wanted here. Read is called for its poll, which notices the hang-up and sets
    // the flag checked next.
    port.Read(1, 5000ms);
    EXPECT_TRUE(port.HungUp()) << "the PC's port sees the device go";
    EXPECT_EQ(sim.WaitExit(), 3) << sim.Stderr();
    EXPECT_FALSE(LinkExists(link_));
  }
  {
    SCOPED_TRACE("--mute-after");
    SimProcess sim(dir_, {"--link", link_, "--preloader-bytes", "2", "--mute-after", "3"});
    ASSERT_TRUE(WaitForPath(link_)) << sim.Stderr();
    PcPort port(link_);
    port.Purge();
    port.Send(std::string(1, '\0'));
    EXPECT_EQ(Hex(port.Read(1)), Hex("\xC5"));
    // The zero byte and "ab" make up the 3 bytes of --mute-after, so the line after them gets no
    // answer although the pre-loader is complete.
    port.Send("ab" + simtest::kEof + "\r\n");
    EXPECT_EQ(Hex(port.Read(1, 500ms)), Hex(""));
    port.Purge();
    port.Send(std::string(1, '\0'));
    EXPECT_EQ(Hex(port.Read(1, 500ms)), Hex("")) << "a pulled cable stays pulled";
    EXPECT_TRUE(sim.Running());
    sim.Signal(SIGTERM);
    // A signal ends a simulator with a muted line with 3, the code of a cut line, and not with the
    // 0 seen in other tests.
    EXPECT_EQ(sim.WaitExit(), 3) << sim.Stderr();
  }
}

TEST_F(SimProcessTest, WireBaudMakesAnswersWaitForTheLine) {
  SimProcess sim(dir_, {"--link", link_, "--preloader-bytes", "1", "--wire-baud", "1200"});
  ASSERT_TRUE(WaitForPath(link_)) << sim.Stderr();
  PcPort port(link_);
  port.Purge();
  port.Send(std::string(1, '\0'));
  EXPECT_EQ(Hex(port.Read(1)), Hex("\xC5"));
  port.Send("x");
  // At 1200 Bd the "x" itself takes about 8 ms; the pause keeps it out of the time measured below.
  std::this_thread::sleep_for(300ms);
  const std::string line = SmallDownload().flashLoader[1] + "\r\n";  // 10 bits a byte at 1200 Bd
  // Ten bits a byte: a line of 17 bytes takes 17 * 10 * 1000 / 1200 = 141 ms. The division rounds
  // down, so the lower bound is never too strict.
  const auto lineTime = Ms(line.size() * 10 * 1000 / 1200);
  const auto start = Clock::now();
  port.Send(line);
  EXPECT_EQ(Hex(port.Read(1, lineTime + 5000ms)), Hex("\x06"));
  EXPECT_GE(Clock::now() - start, lineTime);
}

TEST_F(SimProcessTest, WaitingForTheEraseCostsNoProcessorTime) {
  const SmallDownload d;
  WriteContainer(d);
  SimProcess sim(dir_, {"--link", link_, "--container", container_, "--erase-ms", "5000", "--quiet"});
  ASSERT_TRUE(WaitForPath(link_)) << sim.Stderr();
  PcPort port(link_);
  port.Purge();
  port.Send(std::string(1, '\0'));
  ASSERT_EQ(Hex(port.Read(1)), Hex("\xC5"));
  for (uint8_t b : d.preLoader) port.Send(std::string(1, static_cast<char>(b)));
  std::this_thread::sleep_for(300ms);
  // Acknowledging the last of these lines leaves the simulator in its erase of five seconds, and
  // the two seconds measured below fall within it.
  for (const auto& line : d.flashLoader) {
    port.Send(line + "\r\n");
    ASSERT_EQ(Hex(port.Read(1)), Hex("\x06"));
  }
  auto cpuTicks = [&] {
    std::istringstream stat(ReadFile("/proc/" + std::to_string(sim.Pid()) + "/stat"));
    std::string field;
    long ticks = 0;
    // Fields 14 and 15 hold the time spent in user and in kernel mode, in clock ticks. Splitting
    // at blanks works because the program name in field 2 contains none.
    for (int i = 1; i <= 15 && stat >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
    return ticks;
  };
  const long before = cpuTicks();
  std::this_thread::sleep_for(2000ms);
  // With 100 ticks a second, 30 ticks would be 0.3 seconds of processor time.
  const double seconds = static_cast<double>(cpuTicks() - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
  // A loop that polls instead of sleeping in poll() burns the whole two seconds.
  EXPECT_LT(seconds, 0.5);
}

TEST_F(SimProcessTest, WithoutALinkItPrintsTheDevicePathAndAnswersWithTheContainersCpuId) {
  SimProcess sim(dir_, {"--container", VANTREL_SIM_FIXTURES "/small.fwc"});
  // Waits for the end of the line, so the path is not read half written.
  ASSERT_TRUE(sim.StdoutShows("\n")) << sim.Stderr();
  const std::string out = sim.Stdout();
  const std::string device = out.substr(0, out.find('\n'));
  EXPECT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  PcPort port(device);
  ASSERT_TRUE(port.Ok());
  port.Purge();
  port.Send(std::string(1, '\0'));
  EXPECT_EQ(Hex(port.Read(1)), Hex("\xA7")) << "the container's CPU-ID";
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0) << sim.Stderr();
}

TEST_F(SimProcessTest, SetupErrorsEndWithCodeTwoAndAReason) {
  // Replaces the fixture's container with one that has no usable content, for the second case.
  std::ofstream(container_) << "#Device=2\n#Ende\n";
  std::ofstream(dir_ / "plainfile") << "x";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--line-fault", "flash:x:none"}, "--line-fault"},
      {{"--container", container_}, "Device"},
      {{"--link", dir_ / "plainfile"}, "not a symbolic link"},
  };
  // These runs need neither a signal nor --once: a setup error must end the program by itself,
  // with the reason on stderr.
  for (const auto& [args, reason] : cases) {
    SimProcess sim(dir_, args);
    EXPECT_EQ(sim.WaitExit(), 2);
    EXPECT_NE(sim.Stderr().find(reason), std::string::npos) << sim.Stderr();
  }
  EXPECT_EQ(ReadFile(dir_ / "plainfile"), "x") << "a file in the way is left alone";
}
