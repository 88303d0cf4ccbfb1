// Where the program build's settings live, how settings values and the last container are
// read back, and how failures to write settings or the log reach the user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "container/DateiName.h"
#include "job/DownloadData.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "settings/ErrorLog.h"
#include "settings/Profile.h"
#include "support/settings_temp_dir.h"
#include "support/scoped_env.h"

namespace {

// Checks which settings file is chosen, how values and the last container come back from it, and
// what the user sees when a write fails. Several tests let a TDownloadData go out of scope and
// then read the files' bytes, because LastHexFile is stored only as that object is destroyed. The
// environment and the working directory belong to the whole process, so they are set before the
// object under test is built. The running binary's own name is both the settings section and the
// base name of the default .ini and .log files.
const std::string kExeName = TDateiName(ExecutablePath()).GetName();
// Ends with a newline, so a whole settings file can be written as kSection plus its "key=value\n"
// lines.
const std::string kSection = "[" + kExeName + "]\n";

using test_support::ScopedEnv;

// Runs in another working directory for the life of the object.
class ScopedCwd {
 public:
  // The old directory is read in the initialiser list, before chdir. If chdir fails, the
  // constructor throws, the destructor does not run and the working directory is unchanged.
  explicit ScopedCwd(const std::string& dir) : old_(CurrentDirectory()) {
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
  }
  // The tests declare this object after their SettingsTempDir, so it is destroyed first and the
  // process has left the folder by the time that object goes.
  ~ScopedCwd() { (void)::chdir(old_.c_str()); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Lists one level only, in no fixed order. Callers therefore compare names only where a single
// entry is expected, and otherwise just the number of entries.
std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

// ---- where the settings file is ----

TEST(SettingsOrder, EachSourceWinsOverTheNext) {
  // There is no file beside the test program, so the last source is the per-user folder.
  ASSERT_FALSE(PathExists(ExecutablePath() + ".ini"));
  SettingsTempDir home;
  // In env and xdg, std::nullopt stands for a variable that is not set, while "" is one that is
  // set but empty; the rows need both.
  struct Case {
    const char* what;
    std::string option;
    std::optional<std::string> env, xdg;
    std::string expected;
  } cases[] = {
      {"--ini over everything", "/a/option.ini", "/b/env.ini", "/c", "/a/option.ini"},
      {"VANTREL_INI over the user folder", "", "/b/env.ini", "/c", "/b/env.ini"},
      {"an empty VANTREL_INI counts as none", "", "", "/c", "/c/vantrel/" + kExeName + ".ini"},
      {"XDG_CONFIG_HOME", "", std::nullopt, "/c/", "/c/vantrel/" + kExeName + ".ini"},
      {"without XDG_CONFIG_HOME: ~/.config", "", std::nullopt, std::nullopt,
       home.path() + "/.config/vantrel/" + kExeName + ".ini"},
      {"a relative XDG_CONFIG_HOME is ignored", "", std::nullopt, "rel",
       home.path() + "/.config/vantrel/" + kExeName + ".ini"},
      {"a relative --ini stays relative to the working folder", "my.ini", "/b/env.ini", "/c", "my.ini"},
  };
  const ScopedEnv homeEnv("HOME", home.path());
  for (const Case& c : cases) {
    const ScopedEnv env("VANTREL_INI", c.env);
    const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(ProgramProfilePath(c.option), c.expected) << c.what;
    if (c.option.empty()) {
      // TProfile gets no path here and so must find the file by itself. Rows with an option are
      // left out, since it has no way to know of --ini.
      EXPECT_EQ(TProfile(kExeName, "").FileName(), c.expected) << c.what;
    }
  }
}

TEST(SettingsOrder, TheProgramKeepsItsSettingsInTheUserFolderMadeOnItsFirstWrite) {
  SettingsTempDir dir;
  const ScopedEnv env("VANTREL_INI", std::nullopt);
  const ScopedEnv xdg("XDG_CONFIG_HOME", dir / "config");
  // With the temporary folder as working directory, a stray file written by a relative name would
  // show up in the folder listing at the end.
  const ScopedCwd cwd(dir.path());
  {
    TDownloadData data;  // the window's form: nothing named by the caller
    EXPECT_EQ(data.pProfile->FileName(), dir / "config/vantrel/" + kExeName + ".ini");
    data.pQuellDatei = std::make_unique<TDateiName>("/daten/app.fwc");
  }
  struct stat st;
  for (const std::string& folder : {dir / "config", dir / "config/vantrel"}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    // The mask drops the file type bits from st_mode and leaves the permissions: read, write and
    // search for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  const std::string ini = dir / "config/vantrel/" + kExeName + ".ini";
  // The exact bytes also fix the order: fLogOn is written while the object is built, LastHexFile
  // when it is destroyed.
  EXPECT_EQ(ReadBytes(ini), kSection + "fLogOn=0\nLastHexFile=/daten/app.fwc\n");
  EXPECT_FALSE(PathExists(ExecutablePath() + ".ini"));
  // The log switch is off: the working folder gets nothing either.
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"config"});
}

TEST(SettingsOrder, VantrelIniNamesTheFileOfTheProgram) {
  SettingsTempDir dir;
  const ScopedEnv env("VANTREL_INI", dir / "from-env.ini");
  const ScopedEnv xdg("XDG_CONFIG_HOME", dir / "config");
  const ScopedCwd cwd(dir.path());
  WriteBytes(dir / "from-env.ini", kSection + "LastHexFile=/alt.fwc\n");
  {
    TDownloadData data;
    EXPECT_EQ(data.pQuellDatei->GetPath(), "/alt.fwc");
  }
  EXPECT_FALSE(PathExists(dir / "config"));
  // The prepared file has no fLogOn, so finding it there shows that the program writes to the
  // named file as well as reading it.
  EXPECT_NE(ReadBytes(dir / "from-env.ini").find("fLogOn=0"), std::string::npos);
}

// ---- values ----

TEST(SettingsValues, AValueInAPairOfQuotesReadsWithoutThem) {
  struct Case {
    const char* line;
    const char* expected;
  } cases[] = {
      {"Baud=\"9600\"", "9600"},
      {"Baud='9600'", "9600"},
      {"Baud = \"  9600 \" ", "  9600 "},  // the blanks inside the quotes are the value's own
      {"Baud=\"\"", ""},
      {"Baud=\"9600", "\"9600"},      // no pair: the quote is part of the value
      {"Baud=9600\"", "9600\""},
      {"Baud=\"9600'", "\"9600'"},    // two different quotes are no pair
      {"Baud=\"", "\""},              // one quote alone
      {"Baud=\"a\"b\"", "a\"b"},      // only the outer pair goes
  };
  SettingsTempDir dir;
  const std::string path = dir / "q.ini";
  for (const Case& c : cases) {
    WriteBytes(path, std::string("[S]\n") + c.line + "\n");
    EXPECT_EQ(IniReadValue(path, "S", "Baud"), std::string(c.expected)) << c.line;
    // The default "-" tells an empty value from a missing one: Baud="" must give an empty string,
    // not the default.
    EXPECT_EQ(TProfile("S", path).GetString("Baud", "-"), c.expected) << c.line;
  }
}

TEST(SettingsValues, TheLastContainerIsStoredAbsoluteAndKeptWholeBeyond255Characters) {
  SettingsTempDir dir;
  const std::string ini = dir / "v.ini";
  WriteBytes(ini, kSection);
  const ScopedCwd cwd(dir.path());
  struct Case {
    const char* what;
    std::string given, stored;
  } cases[] = {
      {"relative", "sub/app.fwc", dir / "sub/app.fwc"},
      {"relative with ./", "./app.fwc", dir / "app.fwc"},
      {"absolute", "/daten/app.fwc", "/daten/app.fwc"},
      {"longer than 255 characters", "/" + std::string(300, 'p') + "/app.fwc",
       "/" + std::string(300, 'p') + "/app.fwc"},
      {"none", "", ""},
  };
  // Each row takes two objects: the first stores the path as it is destroyed, the second reads it
  // back as a new run would. The long row is 1 + 300 + 8 = 309 characters, well past 255.
  for (const Case& c : cases) {
    {
      TDownloadData data(ProgramSetup{ini, ""});
      data.pQuellDatei = std::make_unique<TDateiName>(c.given);
    }
    TDownloadData next(ProgramSetup{ini, ""});
    EXPECT_EQ(next.pQuellDatei->GetPath(), c.stored) << c.what;
    next.pQuellDatei = std::make_unique<TDateiName>(c.stored);
  }
}

// ---- failures to write ----

TEST(SettingsWrite, AFileThatCannotBeWrittenIsReportedOnceOnStderrAndInTheTrace) {
  SettingsTempDir dir;
  const std::string ini = dir / "v.ini";
  WriteBytes(ini, kSection + "Baud=9600\n");
  ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);  // no write bit binds root as well
  // Capturing has to begin before the object exists, because the first failing write happens in
  // its constructor.
  testing::internal::CaptureStderr();
  {
    TDownloadData data(ProgramSetup{ini, dir / "trace.log"});  // writes fLogOn at once
    data.pQuellDatei = std::make_unique<TDateiName>("/daten/app.fwc");
    data.pProfile->PutString("ComX", "2");
  }  // and LastHexFile at the end
  // Read only after the scope has closed, so that all three failing writes, fLogOn, ComX and
  // LastHexFile, have had their chance to report. One message must cover them.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(err, "cannot save the settings in " + ini), 1u) << err;
  EXPECT_EQ(Count(ReadBytes(dir / "trace.log"), "ERROR! cannot save the settings in " + ini), 1u);
  EXPECT_EQ(ReadBytes(ini), kSection + "Baud=9600\n");
}

TEST(SettingsWrite, AWritableFileGivesNoReport) {
  SettingsTempDir dir;
  testing::internal::CaptureStderr();
  {
    TDownloadData data(ProgramSetup{dir / "v.ini", ""});
    data.pProfile->PutString("ComX", "2");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TraceLog, ALogOnAFullDiskIsReportedOnceAndTheRunGoesOn) {
  testing::internal::CaptureStderr();
  // On Linux /dev/full can be opened for writing, but each write to it fails with ENOSPC. That
  // gives a full disk without filling one.
  TErrorLog log(true, "/dev/full");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(log.Trace("f.cpp", "1", "F", "text"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(err, "cannot write the log file /dev/full"), 1u) << err;
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
}

// ---- the command-line form of the log ----

TEST(ProgramLog, TheCommandLineFormTouchesNoLogUntilOneIsNamed) {
  SettingsTempDir dir;
  const std::string ini = dir / "v.ini";
  // The settings switch the log on, so only fLogOnlyWhenNamed can keep it off in the first block.
  WriteBytes(ini, kSection + "fLogOn=1\n");
  WriteBytes(dir / (kExeName + ".log"), "the user's own file\n");
  const ScopedCwd cwd(dir.path());
  {
    TDownloadData data(ProgramSetup{ini, "", /*fLogOnlyWhenNamed=*/true});
    EXPECT_FALSE(data.pErrorLog->IsOn());
    // A trace to a log that is switched off counts as success; false is kept for a write that
    // failed, as on the full disk above.
    EXPECT_TRUE(VANTREL_TRACE(data.pErrorLog, "F", "nothing to write"));
  }
  EXPECT_EQ(ReadBytes(dir / (kExeName + ".log")), "the user's own file\n");
  EXPECT_EQ(FolderEntries(dir.path()).size(), 2u);  // the settings and that file, nothing else

  {
    TDownloadData data(ProgramSetup{ini, dir / "named.log", true});
    EXPECT_TRUE(data.pErrorLog->IsOn());
  }
  // rfind with position 0 can match only at the start, so this asks whether the log begins with
  // its header.
  EXPECT_EQ(ReadBytes(dir / "named.log").rfind("neu angelegt am: ", 0), 0u);
}

}  // namespace
