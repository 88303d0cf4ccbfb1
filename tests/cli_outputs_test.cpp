// vantrel-cli's outputs: what stands at an output's place that is no file (a FIFO, a device, a
// link to one) is refused before anything is written; one file in two roles is found through
// links; settings behind a link (a dotfiles setup); a report file another process holds; names
// with umlauts and blanks in every role.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_tool.h"
#include "support/engine_container.h"

namespace {

using cli_test::kCli;
using cli_test::ProcessResult;
using cli_test::TempDir;
using namespace std::chrono_literals;

// Writes in.hex into the folder and returns the arguments that use it for all three sections. Each
// call writes the file, so a test that compares the folder's entries has to call this once before
// it takes its first listing. The tests here start the tool with such argument lists and then look
// at what stands on the disk: the type of an entry, its contents and the names beside it.
std::vector<std::string> PackTo(const TempDir& dir, const std::string& out) {
  const std::string hex = engine_test::HexRecord(0, 0x10, {1, 2, 3}) + "\n" + engine_test::EofRecord() + "\n";
  cli_test::WriteFile(dir / "in.hex", hex);
  return {kCli, "pack", "--device", "1", "--version", "1", "--cpu-id", "0xC5", "--ident-nr", "1",
          "--preloader", dir / "in.hex", "--flashloader", dir / "in.hex", "--firmware", dir / "in.hex", "-o", out};
}

// Returns the type bits, or 0 if nothing can be found there. By default the entry itself is
// examined, so a link shows as a link and not as what it leads to.
mode_t TypeAt(const std::string& path, bool follow = false) {
  struct stat st{};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return 0;
  return st.st_mode & S_IFMT;
}

// Everything in the folder; a temporary file left behind would show here.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The directory iterator promises no order; sorted, two listings can be compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CliOutputs, PackRefusesAnOutputThatIsNoFileBeforeWritingAnything) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // "self" is resolved by the process that follows the link. Opened by the tool, it leads to the
  // tool's stdout and not to that of the test.
  ASSERT_EQ(::symlink("/proc/self/fd/1", (dir / "stdout").c_str()), 0);
  ASSERT_EQ(::symlink("fifo", (dir / "to-fifo").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  // A device node of our own (never the system's /dev/null), where this test may make one.
  const bool device = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    std::string out, what;
    mode_t type;  // what must still stand there afterwards (lstat)
  } cases[] = {
      {dir / "fifo", "a FIFO or pipe", S_IFIFO},
      {dir / "to-fifo", "a symbolic link to a FIFO or pipe", S_IFLNK},
      // The tool's stdout is the test's pipe.
      {dir / "stdout", "a symbolic link to a FIFO or pipe", S_IFLNK},
      {dir / "folder", "a folder", S_IFDIR},
      {dir / "null", "a character device", S_IFCHR},
  };
  (void)PackTo(dir, "");  // the input file
  // Taken with the input file already in place, so any difference later is something the tool left
  // behind.
  const std::vector<std::string> before = Entries(dir.path());
  for (const Case& c : cases) {
    // Making a device node needs a privilege that an ordinary user lacks; the case is skipped
    // then.
    if (c.type == S_IFCHR && !device) continue;
    SCOPED_TRACE(c.out);
    // Opening a FIFO for writing blocks until somebody reads it. The limit turns such a hang into
    // a failure at the next line.
    const ProcessResult r = cli_test::Run(PackTo(dir, c.out), {}, 20s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "vantrel-cli pack: cannot write " + c.out + ": it is " + c.what + ", not a file\n");
    EXPECT_EQ(r.out, "") << "nothing reached the stream the link leads to";
    // Moving a finished file over the entry would succeed for a FIFO or a link and leave a regular
    // file there, so the type is checked as well as the exit code.
    EXPECT_EQ(TypeAt(c.out), c.type);
    EXPECT_EQ(Entries(dir.path()), before);
  }
}

TEST(CliOutputs, PackReplacesAFileWholeAndALinkToOneKeepsItsLink) {
  TempDir dir;
  cli_test::WriteFile(dir / "old.fwc", "old");
  ::mkdir((dir / "dotfiles").c_str(), 0755);
  cli_test::WriteFile(dir / "dotfiles/real.fwc", "old");
  // A relative target counts from the folder the link lies in, here the test's folder, not from
  // the directory the tool runs in.
  ASSERT_EQ(::symlink("dotfiles/real.fwc", (dir / "link.fwc").c_str()), 0);
  // One existing file, one link to an existing file, and one new name with a blank and an umlaut.
  for (const std::string& out : {dir / "old.fwc", dir / "link.fwc", dir / "new ü.fwc"}) {
    SCOPED_TRACE(out);
    const ProcessResult r = cli_test::Run(PackTo(dir, out));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Reading follows the link, so this holds whether the link was kept or replaced; the checks
    // behind the loop tell the two apart.
    EXPECT_EQ(cli_test::ReadFile(out).rfind("#Device=1", 0), 0u);
  }
  EXPECT_EQ(TypeAt(dir / "link.fwc"), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(cli_test::ReadFile(dir / "dotfiles/real.fwc").rfind("#Device=1", 0), 0u);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"dotfiles", "in.hex", "link.fwc", "new ü.fwc", "old.fwc"}));
  // The linked file's folder is listed too, because a temporary file may have been made beside the
  // target instead of beside the link.
  EXPECT_EQ(Entries(dir / "dotfiles"), std::vector<std::string>{"real.fwc"});
}

// A container and a settings file whose names hold a blank and an umlaut, with the command line to
// use them. The folder has to stay the first member: the two paths are built from it, and members
// are initialised in the order they are declared.
struct Files {
  TempDir dir;
  std::string container = dir / "app ü.fwc";
  std::string ini = dir / "Einstellungen ü.ini";
  Files() {
    cli_test::WriteFile(container, engine_test::ContainerText(engine_test::SmallContainer()));
    // Differs from the 38400 Bd used without settings, so "19200 Bd" in the output proves that
    // this file was read.
    cli_test::WriteFile(ini, "[vantrel-cli]\nBaud=19200\n");
  }
  // The port does not exist. A run that passes the checks of its arguments therefore ends with 1,
  // and one refused before it starts ends with 2; the tests tell the two apart by that.
  std::vector<std::string> Download(const std::vector<std::string>& more) const {
    std::vector<std::string> argv = {kCli, "download", container, "--port", dir / "no-port", "--ini", ini};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }
};

TEST(CliOutputs, ALogOrReportThatIsNoFileIsRefusedBeforeTheRun) {
  Files f;
  ASSERT_EQ(::mkfifo((f.dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo", (f.dir / "to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("/proc/self/fd/1", (f.dir / "stdout").c_str()), 0);
  for (const char* option : {"--log", "--report"}) {
    for (const char* name : {"fifo", "to-fifo", "stdout"}) {
      SCOPED_TRACE(std::string(option) + " " + name);
      const ProcessResult r = cli_test::Run(f.Download({option, f.dir / name}), {}, 20s);
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.exitCode, 2) << r.err;
      EXPECT_NE(r.err.find("FIFO"), std::string::npos) << r.err;
      // An empty stdout matters most for the link to it: a log or report written there would
      // appear here.
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(TypeAt(f.dir / "fifo"), static_cast<mode_t>(S_IFIFO));
}

TEST(CliOutputs, OneFileInTwoRolesIsFoundThroughALinkedFolderAndDotDot) {
  Files f;
  ::mkdir((f.dir / "real").c_str(), 0755);
  ::mkdir((f.dir / "real/inner").c_str(), 0755);
  // The system follows lnk to real/inner before it applies "..", so lnk/../x.log is real/x.log.
  // Shortening the text to x.log would name another file and miss the clash.
  ASSERT_EQ(::symlink("real/inner", (f.dir / "lnk").c_str()), 0);
  // The new file comes first, as the second round creates it. While it does not exist there is no
  // inode to compare and the folders have to settle the question.
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "the file exists" : "the file is new");
    if (exists) cli_test::WriteFile(f.dir / "real/x.log", "kept\n");
    const ProcessResult r =
        cli_test::Run(f.Download({"--log", f.dir / "lnk/../x.log", "--report", f.dir / "real/x.log"}));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    if (exists)
      EXPECT_EQ(cli_test::ReadFile(f.dir / "real/x.log"), "kept\n");
    else
      EXPECT_FALSE(cli_test::Exists(f.dir / "real/x.log"));
  }
}

// The settings at their default place, reached through XDG_CONFIG_HOME.
class DefaultSettingsPlace {
 public:
  // Changes the environment of the test process, which the tools started later inherit. Each old
  // value is saved before anything is set.
  explicit DefaultSettingsPlace(const std::string& config) {
    for (const char* name : {"XDG_CONFIG_HOME", "VANTREL_INI"}) {
      const char* v = std::getenv(name);
      // An unset variable and an empty one are different states, hence the optional. The text is
      // copied because setenv may invalidate the pointer from getenv.
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unsetenv("VANTREL_INI");
  }
  // Puts both variables back, also when a failed ASSERT leaves the test early. The names must
  // stand in the same order as in the constructor, since the saved values are found by index.
  ~DefaultSettingsPlace() {
    const char* names[] = {"XDG_CONFIG_HOME", "VANTREL_INI"};
    for (size_t i = 0; i < 2; ++i) {
      if (saved_[i])
        ::setenv(names[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(names[i]);
    }
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST(CliOutputs, SettingsBehindALinkAreFollowedOrTheMessageSaysWhereItLeads) {
  Files f;
  DefaultSettingsPlace place(f.dir / "config");
  ::mkdir((f.dir / "config").c_str(), 0755);
  ::mkdir((f.dir / "config/vantrel").c_str(), 0755);
  ::mkdir((f.dir / "dotfiles").c_str(), 0755);
  const std::string atPlace = f.dir / "config/vantrel/vantrel-cli.ini";
  // The target is not written until later, so the link dangles for the first run.
  ASSERT_EQ(::symlink((f.dir / "dotfiles/vantrel-cli.ini").c_str(), atPlace.c_str()), 0);
  // Built by hand, because Download() would add --ini and bypass the default place.
  const std::vector<std::string> argv = {kCli, "download", f.container, "--port", f.dir / "no-port"};

  // Leading nowhere: the first write would put a file in the link's place.
  const ProcessResult dangling = cli_test::Run(argv);
  EXPECT_EQ(dangling.exitCode, 2) << dangling.err;
  EXPECT_NE(dangling.err.find("a symbolic link to " + f.dir / "dotfiles/vantrel-cli.ini, which does not exist"),
            std::string::npos)
      << dangling.err;
  EXPECT_NE(dangling.err.find("--ini"), std::string::npos) << dangling.err;
  // The refusal must not have touched the link; the second run needs it.
  EXPECT_EQ(TypeAt(atPlace), static_cast<mode_t>(S_IFLNK));

  // Leading to a file: read as the settings.
  cli_test::WriteFile(f.dir / "dotfiles/vantrel-cli.ini", "[vantrel-cli]\nBaud=19200\n");
  const ProcessResult followed = cli_test::Run(argv);
  EXPECT_EQ(followed.exitCode, 1) << followed.err;  // the port is none; the settings were taken
  EXPECT_NE(followed.out.find("19200 Bd"), std::string::npos) << followed.out;
  // Written back through the link: the file it leads to is replaced, the link stays.
  EXPECT_NE(cli_test::ReadFile(f.dir / "dotfiles/vantrel-cli.ini").find("LastHexFile=" + f.container),
            std::string::npos);
  EXPECT_EQ(TypeAt(atPlace), static_cast<mode_t>(S_IFLNK));
}

TEST(CliOutputs, AReportFileHeldByAnotherProcessIsWaitedForVisiblyAndCtrlCEndsTheWait) {
  Files f;
  const std::string report = f.dir / "Bericht ü.jsonl";
  cli_test::WriteFile(report, "");
  // The interrupted round comes first. It must leave the report empty, so the released round
  // starts with an empty file and its text is one record.
  for (bool release : {false, true}) {
    SCOPED_TRACE(release ? "released" : "interrupted");
    // Not inherited by the tool: its own copy of the descriptor would hold the lock on.
    const int held = ::open(report.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The lock belongs to the open file and lasts until its last descriptor is closed, which is
    // how the released round ends it.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    cli_test::ChildProcess cli(f.Download({"--report", report}));
    // The line on stderr comes once the run has ended and the record is due.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      // The condition is false on purpose: the call is used as a pause of up to 100 ms between two
      // looks at stderr.
      cli.WaitForOutput([](const std::string&) { return false; }, 100ms);
      if (cli.Err().find("waiting for the report file " + report + ", held by another process") != std::string::npos)
        break;
    }
    ASSERT_NE(cli.Err().find("waiting for the report file"), std::string::npos) << cli.Err();
    if (release)
      ::close(held);
    else
      cli.Signal(SIGINT);
    const ProcessResult r = cli.Wait(30s);
    if (release) {
      EXPECT_EQ(r.exitCode, 1) << r.err;  // the run itself failed: no port
      const std::string text = cli_test::ReadFile(report);
      ASSERT_FALSE(text.empty());
      // The parser refuses anything but white space behind the first value, so this also proves
      // that there is just one record.
      EXPECT_EQ(nlohmann::json::parse(text)["outcome"], "failed");
    } else {
      // An interrupt has an exit code of its own, apart from 1 for a failed run and 2 for a
      // refused command line.
      EXPECT_EQ(r.exitCode, 3) << r.err;
      EXPECT_NE(r.err.find("the record is not written"), std::string::npos) << r.err;
      EXPECT_EQ(cli_test::ReadFile(report), "") << "nothing half written";
      ::close(held);
    }
  }
}

TEST(CliOutputs, NamesWithUmlautsAndBlanksServeEveryRole) {
  Files f;
  const std::string log = f.dir / "Protokoll ü.log";
  const std::string report = f.dir / "Bericht ü.jsonl";
  const ProcessResult r = cli_test::Run(f.Download({"--log", log, "--report", report}));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find("19200 Bd"), std::string::npos) << "the settings were read: " << r.out;
  // This text marks a log that the run has created.
  EXPECT_NE(cli_test::ReadFile(log).find("neu angelegt am"), std::string::npos);
  const nlohmann::json record = nlohmann::json::parse(cli_test::ReadFile(report));
  // The path must come back from the JSON byte for byte, umlaut and blank included.
  EXPECT_EQ(record["container"]["path"], f.container);
}

}  // namespace
