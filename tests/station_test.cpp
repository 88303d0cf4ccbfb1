// vantrel-cli download to several simulated targets at once: every target gets its own
// download, fails alone, and leaves one record line; signals stop them all.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "serial/ComDrv.h"
#include "support/cli_tool.h"

namespace {

using namespace cli_test;
using nlohmann::json;
using namespace std::chrono_literals;

// Every line of a JSON Lines file, each parsed on its own; a line that is no JSON object
// fails the test.
std::vector<json> JsonLines(const std::string& path) {
  std::vector<json> records;
  std::istringstream in(cli_test::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    const json j = json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object()) << "not a whole record: " << line;
    if (j.is_object()) records.push_back(j);
  }
  return records;
}

std::map<std::string, json> ByPort(const std::vector<json>& records) {
  std::map<std::string, json> by;
  for (const json& r : records) by[r.at("port").get<std::string>()] = r;
  return by;
}

// One simulated target in a folder of its own.
struct Target {
  std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
  std::unique_ptr<Sim> sim;
  std::string image;
};

struct StationRun {
  ProcessResult cli;
  std::vector<Target> targets;
  std::string report;
};

// vantrel-cli download of `g` to one simulator per entry of `simOptions`, all at once; run
// once, whatever its end.
StationRun RunStation(const TempDir& dir, const Generated& g, const std::vector<std::vector<std::string>>& simOptions,
                      const std::vector<std::string>& cliOptions = {}) {
  StationRun run;
  run.report = dir / "report.jsonl";
  std::vector<std::string> argv = {kCli, "download", g.container, "--ini", dir / "cli.ini", "--log",
                                   dir / "trace", "--report", run.report};
  for (size_t i = 0; i < simOptions.size(); ++i) {
    Target t;
    t.image = *t.dir / "image.bin";
    std::vector<std::string> args = {"--container", g.container, "--once", "--erase-ms", "50", "--image-out", t.image};
    args.insert(args.end(), simOptions[i].begin(), simOptions[i].end());
    t.sim = std::make_unique<Sim>(kSim, t.dir->path(), args);
    if (!t.sim->Ready()) throw std::runtime_error("vantrel-sim did not start");
    argv.insert(argv.end(), {"--port", t.sim->Port()});
    run.targets.push_back(std::move(t));
  }
  argv.insert(argv.end(), cliOptions.begin(), cliOptions.end());
  run.cli = cli_test::Run(argv);
  for (Target& t : run.targets) t.sim->Stop();
  return run;
}

TEST(Station, FourTargetsAllReceiveTheFirmware) {
  TempDir dir;
  const Generated g = Generate(dir);
  cli_test::WriteFile(dir / "cli.ini", kShortReset);
  const StationRun run = RunStation(dir, g, {{}, {}, {}, {}}, {"--baud", "115200"});
  EXPECT_EQ(run.cli.exitCode, 0) << run.cli.out << run.cli.err;
  const std::string firmware = cli_test::ReadFile(g.firmware);
  for (const auto& t : run.targets) EXPECT_EQ(cli_test::ReadFile(t.image), firmware) << t.sim->Port();

  // One record per target, each saying what became of it.
  const std::vector<json> records = JsonLines(run.report);
  ASSERT_EQ(records.size(), 4u) << cli_test::ReadFile(run.report);
  const auto by = ByPort(records);
  for (const auto& t : run.targets) {
    ASSERT_TRUE(by.count(t.sim->Port())) << t.sim->Port();
    const json& r = by.at(t.sim->Port());
    EXPECT_EQ(r.at("outcome"), "done");
    EXPECT_EQ(r.at("result"), kBeendet);
    EXPECT_EQ(r.at("cpu_id_answered"), "0xC5");
    EXPECT_TRUE(r.at("error").is_null());
    EXPECT_EQ(r.at("baud"), 115200);
    EXPECT_EQ(r.at("container").at("path"), g.container);
    EXPECT_EQ(r.at("container").at("sha256").get<std::string>().size(), 64u);
    EXPECT_EQ(r.at("stages").at("firmware").at("sent"), r.at("stages").at("firmware").at("lines"));
    EXPECT_GT(r.at("stages").at("firmware").at("lines").get<int>(), 0);
    EXPECT_GT(r.at("seconds").get<double>(), 0.0);
  }
  // The same container for all: one checksum.
  EXPECT_EQ(records[0].at("container").at("sha256"), records[3].at("container").at("sha256"));

  // The table names every port with its result.
  for (const auto& t : run.targets) {
    const size_t row = run.cli.out.rfind("\n" + t.sim->Port() + " ");
    ASSERT_NE(row, std::string::npos) << run.cli.out;
    EXPECT_NE(run.cli.out.substr(row, run.cli.out.find('\n', row + 1) - row).find(kBeendet), std::string::npos);
  }
}

TEST(Station, AWrongProcessorAndASilentTargetFailAloneWithTheirOwnTexts) {
  TempDir dir;
  const Generated g = Generate(dir);
  cli_test::WriteFile(dir / "cli.ini", kShortReset);
  const StationRun run = RunStation(dir, g, {{}, {"--cpu-id", "0x11"}, {"--wakeup-answer", "none"}, {}});
  EXPECT_EQ(run.cli.exitCode, 1) << run.cli.out << run.cli.err;
  const std::string firmware = cli_test::ReadFile(g.firmware);
  EXPECT_EQ(cli_test::ReadFile(run.targets[0].image), firmware);
  EXPECT_EQ(cli_test::ReadFile(run.targets[3].image), firmware);

  const auto by = ByPort(JsonLines(run.report));
  ASSERT_EQ(by.size(), 4u);
  const json& wrong = by.at(run.targets[1].sim->Port());
  const json& silent = by.at(run.targets[2].sim->Port());
  EXPECT_EQ(by.at(run.targets[0].sim->Port()).at("outcome"), "done");
  EXPECT_EQ(by.at(run.targets[3].sim->Port()).at("outcome"), "done");
  EXPECT_EQ(wrong.at("result"), kFehler);
  EXPECT_EQ(silent.at("result"), kFehler);
  EXPECT_EQ(wrong.at("cpu_id_answered"), "0x11");
  EXPECT_TRUE(silent.at("cpu_id_answered").is_null());
  EXPECT_EQ(wrong.at("code"), "E_CpuId");
  EXPECT_NE(wrong.at("error").get<std::string>().find("0x11 statt 0xC5"), std::string::npos) << wrong.dump();
  EXPECT_EQ(silent.at("code"), "E_RxCpuId");
  EXPECT_NE(silent.at("error").get<std::string>().find("keine Antwort auf 0x00"), std::string::npos)
      << silent.dump();

  // The error text on stderr names its port.
  EXPECT_NE(run.cli.err.find(run.targets[1].sim->Port() + ": Fehler! Die CPU antwortet mit der falschen Kennung!"),
            std::string::npos)
      << run.cli.err;
}

struct SignalCase {
  int signal;
  size_t ports;
};
// gtest names the case by this instead of dumping its bytes.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << "signal " << c.signal << ", " << c.ports << " ports"; }

class StationSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StationSignal, StopsEveryDownloadAndReleasesEveryPort) {
  const SignalCase c = GetParam();
  TempDir dir;
  // Answers paced as on a 9600 Bd line, so that the firmware stage lasts some seconds.
  const Generated g = Generate(dir, {"--firmware", "16K"});
  cli_test::WriteFile(dir / "cli.ini", kShortReset);
  std::vector<Target> targets(c.ports);
  for (Target& t : targets) {
    t.sim = std::make_unique<Sim>(kSim, t.dir->path(),
                                  std::vector<std::string>{"--container", g.container, "--wire-baud", "9600"});
    ASSERT_TRUE(t.sim->Ready());
  }
  // The pre-loader has gone out to some target: the run is in the middle of its work. One
  // target's lines name every bar with its range as soon as the scan is done, so there only
  // the pre-loader's full bar tells; several targets' lines name the stage each one is in.
  const std::string mark = c.ports == 1 ? "Pre-Loader 100%" : "Flash-Loader";
  std::vector<std::string> argv = {kCli, "download", g.container, "--ini", dir / "cli.ini",
                                   "--report", dir / "r.jsonl", "--log", dir / "trace"};
  for (Target& t : targets) argv.insert(argv.end(), {"--port", t.sim->Port()});
  auto started = std::make_unique<ChildProcess>(argv);
  if (!started->WaitForOutput([&](const std::string& out) { return out.find(mark) != std::string::npos; }, 120s)) {
    const ProcessResult early = started->Wait();
    FAIL() << "ended before it was under way: " << early.out << early.err;
  }
  ChildProcess& cli = *started;
  // The engine has read the reset timings and put the missing one back; several downloads
  // hold that in memory and write the file once at the end.
  if (c.ports > 1) {
    EXPECT_EQ(cli_test::ReadFile(dir / "cli.ini"), kShortReset);
  }
  cli.Signal(c.signal);
  const ProcessResult r = cli.Wait();
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_EQ(r.signal, 0);
  for (Target& t : targets) EXPECT_TRUE(PortOpens(t.sim->Port())) << t.sim->Port();
  const std::vector<json> records = JsonLines(dir / "r.jsonl");
  ASSERT_EQ(records.size(), c.ports);
  for (const json& rec : records) EXPECT_NE(rec.at("result"), kBeendet) << rec.dump();
  const std::string ini = cli_test::ReadFile(dir / "cli.ini");
  EXPECT_EQ(ini.rfind(kShortReset, 0), 0u) << ini;
  for (const std::string key : {"dwDtrFrequenz=1000\n", "LastHexFile="}) {
    const size_t at = ini.find(key);
    EXPECT_NE(at, std::string::npos) << key << ini;
    EXPECT_EQ(ini.find(key, at + 1), std::string::npos) << "written once: " << key << ini;
  }
  if (c.ports == 1) {
    EXPECT_EQ(cli_test::LastLine(r.out), kAbgebrochen);
  }
  for (Target& t : targets) t.sim->Stop();
}

INSTANTIATE_TEST_SUITE_P(Signals, StationSignal,
                         ::testing::Values(SignalCase{SIGINT, 4}, SignalCase{SIGHUP, 1}, SignalCase{SIGTERM, 2}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.signal == SIGINT   ? "Sigint"
                                              : info.param.signal == SIGHUP ? "Sighup"
                                                                            : "Sigterm") +
                                  std::to_string(info.param.ports) + "Ports";
                         });

TEST(Station, RunsAppendingToOneReportAtOnceLeaveOnlyWholeLines) {
  TempDir dir;
  const Generated g = Generate(dir);
  cli_test::WriteFile(dir / "cli.ini", kShortReset);
  // Ports that cannot be opened end at once, so the runs end and append at nearly one time.
  constexpr int kRuns = 6;
  constexpr int kPortsPerRun = 12;
  std::vector<std::unique_ptr<ChildProcess>> runs;
  for (int r = 0; r < kRuns; ++r) {
    std::vector<std::string> argv = {kCli, "download", g.container, "--ini", dir / "cli.ini", "--report", dir / "r.jsonl"};
    for (int p = 0; p < kPortsPerRun; ++p)
      argv.insert(argv.end(), {"--port", dir / ("missing-" + std::to_string(r) + "-" + std::to_string(p))});
    runs.push_back(std::make_unique<ChildProcess>(argv));
  }
  for (auto& run : runs) {
    const ProcessResult r = run->Wait();
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  }
  const std::vector<json> records = JsonLines(dir / "r.jsonl");
  EXPECT_EQ(records.size(), static_cast<size_t>(kRuns * kPortsPerRun));
  std::set<std::string> ports;
  for (const json& rec : records) {
    ports.insert(rec.at("port").get<std::string>());
    EXPECT_EQ(rec.at("result"), kFehler);
  }
  EXPECT_EQ(ports.size(), static_cast<size_t>(kRuns * kPortsPerRun));
}

TEST(Station, TheSamePortTwiceIsAUsageError) {
  TempDir dir;
  const Generated g = Generate(dir);
  cli_test::WriteFile(dir / "cli.ini", kShortReset);
  cli_test::WriteFile(dir / "dev", "");
  ::symlink((dir / "dev").c_str(), (dir / "link").c_str());
  const ProcessResult r = cli_test::Run(
      {kCli, "download", g.container, "--ini", dir / "cli.ini", "--port", dir / "dev", "--port", dir / "link"});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("name the same device"), std::string::npos) << r.err;
  EXPECT_EQ(cli_test::ReadFile(dir / "cli.ini"), kShortReset) << "a usage error leaves the settings alone";
}

TEST(Station, JsonPrintsTheRecordsAsAnArrayAndNothingElseOnStdout) {
  TempDir dir;
  const Generated g = Generate(dir);
  cli_test::WriteFile(dir / "cli.ini", kShortReset);
  const ProcessResult r = cli_test::Run({kCli, "download", g.container, "--ini", dir / "cli.ini", "--json", "--port",
                                         dir / "none-1", "--port", dir / "none-2"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const json all = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(all.is_array()) << r.out;
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].at("port"), dir / "none-1");
  EXPECT_EQ(all[1].at("port"), dir / "none-2");
  EXPECT_EQ(all[0].at("outcome"), "failed");
  // The error texts on stderr name their ports.
  EXPECT_NE(r.err.find(dir / "none-1" + ": Fehler!"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir / "none-2" + ": Fehler!"), std::string::npos) << r.err;
}

TEST(Station, AReaderThatGoesAwayDoesNotEndTheDownload) {
  TempDir dir;
  const Generated g = Generate(dir);
  cli_test::WriteFile(dir / "cli.ini", kShortReset);
  Sim sim(kSim, dir.path(), {"--container", g.container, "--once", "--image-out", dir / "image.bin"});
  ASSERT_TRUE(sim.Ready());
  // `head -3` leaves after three lines; the download writes on into a closed pipe.
  const std::string cmd = "'" + kCli + "' download '" + g.container + "' --port '" + sim.Port() + "' --ini '" +
                          dir / "cli.ini" + "' --log '" + dir / "trace.log" +
                          "' | head -3 >/dev/null; exit ${PIPESTATUS[0]}";
  const ProcessResult r = cli_test::Run({"/bin/bash", "-c", cmd});
  EXPECT_EQ(r.exitCode, 0) << r.err << cli_test::TraceErrors(dir / "trace.log");
  EXPECT_EQ(sim.Finish().exitCode, 0);
  EXPECT_EQ(cli_test::ReadFile(dir / "image.bin"), cli_test::ReadFile(g.firmware));
}

}  // namespace

namespace {

TEST(StationPorts, PortsJsonIsOneObjectWithTheSettingsInForce) {
  TempDir dir;
  cli_test::WriteFile(dir / "cli.ini", "[vantrel-cli]\nBaud=115200\nComDevice7=" + dir / "gone" + "\n");
  const ProcessResult r = cli_test::Run({kCli, "ports", "--ini", dir / "cli.ini", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json j = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j.at("settings").at("baud"), 115200);
  EXPECT_TRUE(j.at("devices").is_array());
  ASSERT_EQ(j.at("other_mappings").size(), 1u) << r.out;
  EXPECT_EQ(j.at("other_mappings")[0].at("port"), "COM7");
  EXPECT_EQ(j.at("other_mappings")[0].at("present"), false);
  for (const json& d : j.at("devices")) {
    EXPECT_TRUE(d.at("path").is_string());
    EXPECT_TRUE(d.at("by_path").is_array());
    // Told only for adapters whose driver shows it (ftdi_sio).
    EXPECT_TRUE(d.at("latency_timer_ms").is_null() || d.at("latency_timer_ms").is_number_unsigned()) << d;
  }
}

}  // namespace
