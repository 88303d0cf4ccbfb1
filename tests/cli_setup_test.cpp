// vantrel-cli as a process: where it finds its settings, and the settings and log files it is
// pointed at. Nothing here needs the simulated target: a container that does not exist ends
// each run after the settings have been read and written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/serial_test_pty.h"

namespace {

using cli_test::ProcessResult;
using cli_test::TempDir;
using namespace std::chrono_literals;

const std::string kCli = VANTREL_CLI_PATH;

// Only the names directly in the folder are gathered, without their path. A set compares the same
// whatever order the directory is read in, and a folder that does not exist throws.
std::set<std::string> FolderEntries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The command line through env(1), so that each run sees exactly the variables it names.
std::vector<std::string> WithEnv(const std::vector<std::string>& vars, const std::vector<std::string>& argv) {
  // The order matters to env: its own -u options first, then the NAME=value pairs, then the
  // program. The first word without an equals sign is taken as the command to run.
  std::vector<std::string> all = {"/usr/bin/env", "-u", "VANTREL_INI", "-u", "XDG_CONFIG_HOME"};
  all.insert(all.end(), vars.begin(), vars.end());
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

// The values serve as indexes into files[] in the test below, so both must keep the same order.
enum class Source { Option, Env, Beside, UserFolder };

// Each row drops the strongest source of the row before, so the next one has to win. The run
// itself fails on the missing container, but by then it has written LastHexFile into the settings
// file it chose, and that entry shows which one it was.
TEST(CliSettings, EachSourceWinsOverTheNextAndNothingIsCreatedBesideTheProgram) {
  TestPty pty;
  ASSERT_TRUE(pty.Ok());
  struct Case {
    const char* what;
    bool option, env, beside;
    Source expected;
  } cases[] = {
      {"--ini over all", true, true, true, Source::Option},
      {"VANTREL_INI over the file beside", false, true, true, Source::Env},
      {"a file beside over the user folder", false, false, true, Source::Beside},
      {"else the user folder", false, false, false, Source::UserFolder},
  };
  // A section without entries: a file that loses must still hold exactly this text, while the
  // winner gains an entry.
  const std::string kEmpty = "[vantrel-cli]\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that no settings file of an earlier case can be found by a
    // later one.
    TempDir dir;
    // An installed copy of the program in a folder of its own.
    ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0755), 0);
    // The file beside the program is looked for in the program's own folder. With a copy, the test
    // can put one there and list the folder without touching the build's.
    std::filesystem::copy_file(kCli, dir / "bin/vantrel-cli");
    const std::string files[] = {dir / "option.ini", dir / "env.ini", dir / "bin/vantrel-cli.ini",
                                 dir / "config/vantrel/vantrel-cli.ini"};
    if (c.option) cli_test::WriteFile(files[0], kEmpty);
    if (c.env) cli_test::WriteFile(files[1], kEmpty);
    if (c.beside) cli_test::WriteFile(files[2], kEmpty);

    // The folder is named but not made, so that its existence afterwards tells whether the program
    // created it.
    std::vector<std::string> vars = {"XDG_CONFIG_HOME=" + dir / "config"};
    if (c.env) vars.push_back("VANTREL_INI=" + files[1]);
    // The container is given relative to the working folder, yet the entry is expected with the
    // full path below.
    std::vector<std::string> argv = {dir / "bin/vantrel-cli", "download", "missing.fwc", "--port", pty.Path()};
    if (c.option) argv.insert(argv.end(), {"--ini", files[0]});
    cli_test::ChildOptions options;
    options.workDir = dir.path();
    const ProcessResult r = cli_test::Run(WithEnv(vars, argv), options, 60s);
    ASSERT_EQ(r.exitCode, 1) << r.out << r.err;

    const size_t chosen = static_cast<size_t>(c.expected);
    // For the VANTREL_INI row, chosen is 1: files[1] must hold the new entry, files[2] must be
    // unchanged, and files[0] was never written and is passed over.
    for (size_t i = 0; i < 4; ++i) {
      if (i == chosen) {
        EXPECT_NE(cli_test::ReadFile(files[i]).find("LastHexFile=" + dir / "missing.fwc"), std::string::npos)
            << files[i];
      } else if (cli_test::Exists(files[i])) {
        EXPECT_EQ(cli_test::ReadFile(files[i]), kEmpty) << files[i];
      }
    }
    // The exact listing also catches a file under an unexpected name, such as a log or a temporary
    // file left beside the program.
    const std::set<std::string> bin =
        c.beside ? std::set<std::string>{"vantrel-cli", "vantrel-cli.ini"} : std::set<std::string>{"vantrel-cli"};
    EXPECT_EQ(FolderEntries(dir / "bin"), bin);
    struct stat st;
    if (c.expected == Source::UserFolder) {
      ASSERT_EQ(::stat((dir / "config/vantrel").c_str(), &st), 0);
      // The mask leaves the permission bits alone: the program makes the folder for its owner
      // only.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      EXPECT_FALSE(cli_test::Exists(dir / "config"));
    }
  }
}

// Opening a FIFO can block until someone opens its other end, so the program has to look at the
// kind of file first. Exit code 2 sets these refusals apart from the 1 of a run that started and
// failed.
TEST(CliFiles, AFifoADeviceOrAFolderIsAUsageErrorAndNothingWaits) {
  TestPty pty;
  ASSERT_TRUE(pty.Ok());
  TempDir dir;
  const std::string fifo = dir / "fifo", folder = dir / "folder", ini = dir / "cli.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Two kinds of dangling link: here even the target's folder is missing, so the target could not
  // be created. In the next one the folder exists, and simply opening the link for writing would
  // create target.log.
  ASSERT_EQ(::symlink((dir / "nowhere/target.log").c_str(), (dir / "dangling.log").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "target.log").c_str(), (dir / "dangling2.log").c_str()), 0);
  cli_test::WriteFile(ini, "[vantrel-cli]\n");
  const std::vector<std::string> download = {kCli, "download", dir / "c.fwc", "--port", pty.Path()};
  // Copies the common command line and appends the options of one case.
  auto Download = [&download](std::vector<std::string> more) {
    std::vector<std::string> argv = download;
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  };

  struct Case {
    const char* what;
    std::vector<std::string> vars, argv;
    std::string stderrPart;
  } cases[] = {
      {"--ini FIFO", {}, Download({"--ini", fifo}), "a FIFO"},
      {"--ini device", {}, Download({"--ini", "/dev/null"}), "a device"},
      {"--ini folder", {}, Download({"--ini", folder}), "Is a directory"},
      {"VANTREL_INI FIFO", {"VANTREL_INI=" + fifo}, Download({}), "a FIFO"},
      {"ports --ini FIFO", {}, {kCli, "ports", "--ini", fifo}, "a FIFO"},
      {"--log FIFO", {}, Download({"--ini", ini, "--log", fifo}), "a FIFO"},
      {"--log device", {}, Download({"--ini", ini, "--log", "/dev/null"}), "a device"},
      {"--log folder", {}, Download({"--ini", ini, "--log", folder}), "cannot write the log file"},
      {"--log dangling link", {}, Download({"--ini", ini, "--log", dir / "dangling.log"}), "symbolic link"},
      {"--log dangling link, folder there", {}, Download({"--ini", ini, "--log", dir / "dangling2.log"}),
       "symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A hang shows as the time-out; without one the check takes milliseconds.
    const ProcessResult r = cli_test::Run(WithEnv(c.vars, c.argv), {}, 30s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.stderrPart), std::string::npos) << r.err;
  }
  struct stat st;
  // lstat looks at the name itself: the FIFO must still be there, not replaced by a regular file.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(cli_test::Exists(dir / "target.log"));
  // The --log cases name this file as their settings. No LastHexFile in it means the log was
  // refused before the settings were written.
  EXPECT_EQ(cli_test::ReadFile(ini), "[vantrel-cli]\n");
}

TEST(CliLog, WithoutLogOptionNoLogFileIsTouchedWhateverTheSettingsSay) {
  TestPty pty;
  ASSERT_TRUE(pty.Ok());
  TempDir dir;
  // The settings ask for a log, and a file with the program's log name lies in the working folder.
  // Only --log may start one, so neither may have an effect.
  cli_test::WriteFile(dir / "cli.ini", "[vantrel-cli]\nfLogOn=1\n");
  cli_test::WriteFile(dir / "vantrel-cli.log", "the user's own file\n");
  cli_test::ChildOptions options;
  options.workDir = dir.path();
  const ProcessResult r = cli_test::Run(
      {kCli, "download", "missing.fwc", "--port", pty.Path(), "--ini", dir / "cli.ini"}, options, 60s);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(cli_test::ReadFile(dir / "vantrel-cli.log"), "the user's own file\n");
  EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"cli.ini", "vantrel-cli.log"}));
}

TEST(CliLog, ALogThatCannotBeWrittenIsReportedOnceAndTheRunGoesOn) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  TestPty pty;
  ASSERT_TRUE(pty.Ok());
  TempDir dir;
  // The entry is stored beforehand because the limit applies to the settings file too: with a path
  // of 30 characters it has 66 bytes, more than the 50 allowed.
  const std::string container = dir / "missing.fwc";
  // Settings that need no write, so that only the log meets the limit.
  cli_test::WriteFile(dir / "cli.ini", "[vantrel-cli]\nfLogOn=0\nLastHexFile=" + container + "\n");
  // A file size limit stands in for a full disk; ignored here, SIGXFSZ stays ignored in the
  // child, whose writes then fail with EFBIG.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  // Must come before the run, as the child inherits the ignored signal. The old handling is put
  // back right after it.
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  const ProcessResult r = cli_test::Run({"/usr/bin/prlimit", "--fsize=50", kCli, "download", container,
                                         "--port", pty.Path(), "--ini", dir / "cli.ini", "--log",
                                         dir / "trace.log"},
                                        {}, 60s);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // Once, however many log writes fail.
  EXPECT_EQ(Count(r.err, "cannot write the log file " + dir / "trace.log"), 1u) << r.err;
  EXPECT_EQ(Count(r.err, "cannot save the settings"), 0u) << r.err;
  // The run still reaches its usual last line, so the failed log did not cut it short.
  EXPECT_EQ(cli_test::LastLine(r.out), "Download mit Fehler abgebrochen");
}

}  // namespace
