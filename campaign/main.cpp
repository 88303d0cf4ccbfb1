// vantrel-campaign: random fault schedules, seeded and repeatable, each played by a simulated
// target against a real download, and each run judged from the simulator's own record of
// the lines it took. A download that ends with exit code 0 must have put every line into
// the target exactly once and in order; one fault that the attempts exist for must heal.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "campaign/Schedule.h"
#include "devkit/ChildProcess.h"
#include "container/ContainerFormat.h"
#include "hex/IntelHexFormat.h"

extern char** environ;

namespace {

// The defaults named in this text repeat the initial values of Options, and the exit codes those
// of main; change them together.
const char kHelp[] = R"(Usage: vantrel-campaign [OPTIONS]

Runs random fault schedules (one to three faults over the flash loader's and the firmware's
lines, the flash loader's end-of-file line and the clock, at 9600 or 115200 Bd on the
simulator's modelled line) through vantrel-cli against vantrel-sim, several at a time, and
checks each run against the simulator's record: exit code 0 only when every line was taken
exactly once and in order; every schedule of one fault that the attempts exist for (a late,
lost or refused answer, a lost line) completes exact.

Options:
  --seed N          seed of the schedules (default 1); the same seed draws the same ones
  --schedules N     how many (default 100)
  --first N         number of the first schedule (default 1)
  --jobs N          downloads at the same time (default 4); they mostly wait
  --cli PATH        vantrel-cli to run (default: beside this program's build folder)
  --sim PATH        vantrel-sim to run (default: likewise)
  --work DIR        folder for the runs' files, made when missing (default: a new one under
                    $TMPDIR)
  --keep            keep the folder
  --verbose         one line per run
  --help            this text

Exit codes: 0 no wrong download and no failed healing schedule; 1 otherwise; 2 usage or
setup error.
)";

// An empty cli, sim or work means the option was not given; main then fills in a path of its own.
struct Options {
  uint64_t seed = 1;
  uint64_t schedules = 100;
  uint64_t first = 1;
  unsigned jobs = 4;
  std::string cli, sim, work;
  bool keep = false, verbose = false;
};

std::string Dir(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// readlink writes no terminating zero, so the string is built from the returned length. The result
// anchors the default paths of the two programs.
std::string SelfDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  return Dir(std::string(buf, static_cast<size_t>(n)));
}

// A file that cannot be opened reads as empty, so a run without simulator output ends in Judge as
// one without a record.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Throws on failure: during the setup main then ends with 2, while inside a run the worker records
// a failed result.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The container of every run: a short pre-loader, a flash loader and a firmware of 16-byte
// records, the firmware above 64 KiB behind an extended linear address record.
std::string ContainerFile(CampaignContainer& shape) {
  std::vector<std::string> sections[3];
  // Each record holds 16 bytes and starts 16 above the one before. The bytes vary with seed,
  // record and position, wrapping at 256: for seed 0x22, byte 2 of record 1 is 0x22 + 0x10 + 0x0E
  // = 0x40.
  const auto records = [](std::vector<std::string>& out, uint16_t at, size_t count, uint8_t seed) {
    for (size_t r = 0; r < count; ++r) {
      uint8_t data[16];
      for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(seed + r * 16 + i * 7);
      out.push_back(IntelHexRecord(kRecordData, static_cast<uint16_t>(at + r * 16), data, sizeof data));
    }
  };
  records(sections[kPreLoader], 0x0100, 1, 0x11);
  records(sections[kFlashLoader], 0x0200, 6, 0x22);
  // The upper half of the address, high byte first: 0x0001 puts the firmware's first record, at
  // 0x1000, at 0x11000.
  const uint8_t upper[2] = {0x00, 0x01};
  sections[kFirmware].push_back(IntelHexRecord(kRecordLinearBase, 0, upper, 2));
  records(sections[kFirmware], 0x1000, 12, 0x33);
  for (auto& s : sections) s.push_back(IntelHexRecord(kRecordEndOfFile, 0, nullptr, 0));
  // Counted only now, with the end-of-file records in place: 6 + 1 = 7 flash loader lines and 1 +
  // 12 + 1 = 14 firmware lines. DrawSchedule picks its line numbers from these, so they must match
  // what is really sent.
  shape.flashLines = static_cast<uint32_t>(sections[kFlashLoader].size());
  shape.firmwareLines = static_cast<uint32_t>(sections[kFirmware].size());
  ContainerHeader header;
  header.sDevice = "1";
  header.sVersion = "campaign";
  header.sCpuId = "0xC5";
  header.sIdentNr = "1";
  return ContainerText(header, sections);
}

using devkit::ChildProcess;

struct RunResult {
  Schedule schedule;
  int exitCode = -1;
  std::string reason;
  RunVerdict verdict;
};

// The reason vantrel-cli gave: its last line on stderr that is not a progress line.
std::string ReasonOf(const std::string& err) {
  // Any line with a percent sign is taken for progress, so an error message containing one would
  // be passed over. Without a fitting line the reason stays empty.
  std::istringstream in(err);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty() && line.find('%') == std::string::npos) last = line;
  return last;
}

// Keeps the last line that starts with a brace and parses; a broken line leaves the earlier one
// standing. With none the result is null, which Judge reports as no record.
nlohmann::json LastJson(const std::string& out) {
  nlohmann::json last;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '{') continue;
    try {
      last = nlohmann::json::parse(line);
    } catch (const std::exception&) {
    }
  }
  return last;
}

// Plays one schedule: starts the simulator, waits for its port link, runs the download over it,
// lets the simulator finish, then judges from its output. Runs in several threads at once, so
// whatever it writes goes into the run's own folder, named by the schedule number, which is unique
// within a campaign.
RunResult RunOne(const Options& o, const std::string& container, const std::string& ini, const Schedule& s) {
  RunResult r;
  r.schedule = s;
  const std::string dir = o.work + "/run" + std::to_string(s.number);
  ::mkdir(dir.c_str(), 0755);
  const std::string link = dir + "/port";
  std::vector<std::string> simArgs = {o.sim,          "--once",    "--json",      "--quiet",
                                      "--any-order",  "--container", container,   "--wire-baud",
                                      std::to_string(s.baud), "--erase-ms", "300", "--link", link};
  const std::vector<std::string> faults = s.SimArgs();
  simArgs.insert(simArgs.end(), faults.begin(), faults.end());
  // Written before the start, one argument a line, so that the folder shows how the simulator was
  // called even if it fails at once.
  WriteFile(dir + "/sim.args", [&] {
    std::string t;
    for (const auto& a : simArgs) t += a + "\n";
    return t;
  }());
  ChildProcess sim(simArgs, dir + "/sim.out", dir + "/sim.err");
  struct stat st {};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The link's appearance is the sign that the port can be opened. lstat looks at the link itself,
  // not at what it points to. A simulator that exits early ends the wait without using up the 20
  // seconds.
  while (::lstat(link.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > until || sim.Exited()) {
      r.reason = "the simulator made no link: " + Slurp(dir + "/sim.err");
      // Judged without a record, this is never a wrong download, but a healing schedule counts as
      // failed.
      r.verdict = Judge(s, -1, nlohmann::json());
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    ChildProcess cli({o.cli, "download", container, "--port", link, "--baud", std::to_string(s.baud), "--ini", ini,
                 "--log", dir + "/trace.log"},
                dir + "/cli.out", dir + "/cli.err");
    r.exitCode = cli.Wait(std::chrono::minutes(3));
  }
  if (r.exitCode < 0) r.reason = "vantrel-cli did not end within 3 minutes";
  // The simulator has to end before its output is read, or the summary could still be missing. A
  // hang adds to the reason but leaves the exit code alone.
  if (sim.Wait(std::chrono::seconds(20)) < 0) r.reason += (r.reason.empty() ? "" : "; ") + std::string("the simulator hung");
  // The program's own message is used only when no time-out has already explained the run.
  if (r.reason.empty() && r.exitCode != 0) r.reason = ReasonOf(Slurp(dir + "/cli.err"));
  r.verdict = Judge(s, r.exitCode, LastJson(Slurp(dir + "/sim.out")));
  return r;
}

uint64_t Number(const std::string& option, const char* text) {
  char* end = nullptr;
  // strtoull reports overflow only through errno and does not clear it, hence the reset. An empty
  // text and trailing characters, as in "12x", are refused too.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || !end || *end || !*text) throw std::invalid_argument(option + ": \"" + text + "\" is not a number");
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      // Steps i onto the value, so the loop goes on behind it. A missing value throws and ends as
      // a usage error.
      const auto value = [&]() -> const char* {
        if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
        return argv[++i];
      };
      if (a == "--help") {
        std::fputs(kHelp, stdout);
        return 0;
      } else if (a == "--seed") {
        o.seed = Number(a, value());
      } else if (a == "--schedules") {
        o.schedules = Number(a, value());
      } else if (a == "--first") {
        o.first = Number(a, value());
      } else if (a == "--jobs") {
        // At least one worker: with none, no schedule would run and the campaign would still end
        // with 0.
        o.jobs = static_cast<unsigned>(std::max<uint64_t>(1, Number(a, value())));
      } else if (a == "--cli") {
        o.cli = value();
      } else if (a == "--sim") {
        o.sim = value();
      } else if (a == "--work") {
        o.work = value();
      } else if (a == "--keep") {
        o.keep = true;
      } else if (a == "--verbose") {
        o.verbose = true;
      } else {
        throw std::invalid_argument("unknown option " + a);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel-campaign: %s (see --help)\n", e.what());
    return 2;
  }
  const std::string self = SelfDir();
  if (o.cli.empty()) o.cli = self + "/../cli/vantrel-cli";
  if (o.sim.empty()) o.sim = self + "/../sim/vantrel-sim";
  bool ownWork = false;
  if (o.work.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place, so pattern has to be a writable string and holds the
    // folder's real name afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-campaign-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::fprintf(stderr, "vantrel-campaign: cannot make a folder under %s\n", pattern.c_str());
      return 2;
    }
    o.work = pattern;
    // Only a folder made here may be removed at the end; one given with --work always stays.
    ownWork = true;
  } else {
    std::error_code ec;
    std::filesystem::create_directories(o.work, ec);
    if (ec) {
      std::fprintf(stderr, "vantrel-campaign: cannot make the folder %s: %s\n", o.work.c_str(), ec.message().c_str());
      return 2;
    }
  }

  // Filled by ContainerFile before the workers start. From then on shape, container and settings
  // file are only read, so the threads share them without a lock.
  CampaignContainer shape;
  const std::string container = o.work + "/campaign.fwc";
  const std::string ini = o.work + "/vantrel-cli.ini";
  try {
    WriteFile(container, ContainerFile(shape));
    // The reset shortened: no RTS phase, so that a run is mostly its lines.
    WriteFile(ini, "[vantrel-cli]\ndwTimeRtsH0=0\ndwTimeRtsL=0\ndwTimeRtsH1=0\ndwDtrFrequenz=1000\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel-campaign: %s\n", e.what());
    return 2;
  }
  std::printf("seed %llu, schedules %llu to %llu, %u at a time; %s\n", static_cast<unsigned long long>(o.seed),
              static_cast<unsigned long long>(o.first),
              static_cast<unsigned long long>(o.first + o.schedules - 1), o.jobs, o.work.c_str());
  std::fflush(stdout);

  std::atomic<uint64_t> next{0};
  std::mutex m;
  std::vector<RunResult> results;
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < o.jobs; ++j) {
    workers.emplace_back([&] {
      for (;;) {
        // Hands each index to exactly one worker. Every worker takes one index past the end before
        // it returns: with 100 schedules and 4 jobs the counter stops at 104.
        const uint64_t k = next++;
        if (k >= o.schedules) return;
        // Depends on seed and number alone, not on the worker or the order, so --first N with
        // --schedules 1 repeats a single run.
        const Schedule s = DrawSchedule(o.seed, o.first + k, shape);
        RunResult r;
        // An exception leaving a thread would end the whole program, so it becomes a failed result
        // instead.
        try {
          r = RunOne(o, container, ini, s);
        } catch (const std::exception& e) {
          r.schedule = s;
          r.reason = e.what();
          r.verdict = Judge(s, -1, nlohmann::json());
        }
        // Taken only after the run, so downloads overlap; it guards results and keeps one run's
        // output lines together.
        std::lock_guard<std::mutex> lock(m);
        const bool bad = r.verdict.wrong || r.verdict.healingFailed;
        if (o.verbose || bad || r.exitCode != 0) {
          std::printf("%s -> exit %d%s%s%s%s\n", s.Text().c_str(), r.exitCode, r.reason.empty() ? "" : ": ",
                      r.reason.c_str(), r.verdict.wrong ? "  WRONG DOWNLOAD: " : "",
                      r.verdict.wrong ? r.verdict.why.c_str() : "");
          if (r.verdict.healingFailed) std::printf("  HEALING SCHEDULE FAILED (%s)\n", r.verdict.why.c_str());
          std::fflush(stdout);
        }
        results.push_back(std::move(r));
      }
    });
  }
  // All workers must be done before results is read below without the lock. Its order is that of
  // finishing, not of the numbers.
  for (auto& w : workers) w.join();

  uint64_t exact = 0, failed = 0, wrong = 0, healingFailed = 0, healing = 0, exitZero = 0;
  std::map<std::string, uint64_t> reasons;
  for (const RunResult& r : results) {
    if (r.schedule.Healing()) ++healing;
    if (r.exitCode == 0) ++exitZero;
    if (r.exitCode == 0 && r.verdict.exact) ++exact;
    if (r.exitCode != 0) {
      ++failed;
      // The reason without its line number, to group alike ones.
      std::string key = r.reason;
      // Cuts from ", Zeile " up to the next colon: "X, Zeile 12: Y" becomes "X: Y". Without a
      // colon the rest of the text goes, since erase stops at the end.
      const size_t zeile = key.find(", Zeile ");
      if (zeile != std::string::npos) key.erase(zeile, key.find(':', zeile) - zeile);
      ++reasons[key.substr(0, 140)];
    }
    if (r.verdict.wrong) ++wrong;
    if (r.verdict.healingFailed) ++healingFailed;
  }
  std::printf("\nfailures by reason:\n");
  for (const auto& [reason, n] : reasons) std::printf("  %5llu  %s\n", static_cast<unsigned long long>(n), reason.c_str());
  std::printf("\nschedules run: %zu\n", results.size());
  std::printf("exit 0: %llu (exact: %llu)\n", static_cast<unsigned long long>(exitZero),
              static_cast<unsigned long long>(exact));
  std::printf("failures with reason: %llu\n", static_cast<unsigned long long>(failed));
  std::printf("healing one-fault schedules: %llu\n", static_cast<unsigned long long>(healing));
  std::printf("wrong downloads: %llu (must be 0)\n", static_cast<unsigned long long>(wrong));
  std::printf("healing one-fault schedules that failed: %llu (must be 0)\n",
              static_cast<unsigned long long>(healingFailed));
  // The runs' files stay when something was found: they show what happened.
  if (ownWork && !o.keep && wrong == 0 && healingFailed == 0) {
    std::error_code ec;
    std::filesystem::remove_all(o.work, ec);
  } else {
    std::printf("the runs' files: %s\n", o.work.c_str());
  }
  // Failed downloads alone do not fail the campaign: a schedule that need not heal may end with an
  // error, as long as it does not claim success.
  return wrong == 0 && healingFailed == 0 ? 0 : 1;
}
