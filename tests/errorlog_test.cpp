// TErrorLog: the first line, the six-field trace lines with CR LF, the two forms (program:
// switch, fresh log at every start; library: always on, kept, first line once), and lines
// from two threads.
#include "settings/ErrorLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/settings_temp_dir.h"

namespace {

// Every separator closes a part, so n separators give n + 1 parts, empty ones included:
// "a\r\nb\r\n" gives "a", "b" and "". The field and line counts in the tests below rest on this.
// The separator must not be empty, or the search would find it at the same place forever.
std::vector<std::string> Split(const std::string& s, const std::string& sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + sep.size()) {
    parts.push_back(s.substr(start, at - start));
  }
  parts.push_back(s.substr(start));
  return parts;
}

// The lines of a log; each must end in CR LF, the last one included.
std::vector<std::string> Lines(const std::string& log) {
  // EXPECT, since gtest's ASSERT can't leave a function that returns a value. After a failure here
  // the part dropped below is the unfinished last line itself, so the caller's line count comes
  // out one short as well.
  EXPECT_TRUE(log.size() >= 2 && log.compare(log.size() - 2, 2, "\r\n") == 0) << log;
  std::vector<std::string> lines = Split(log, "\r\n");
  lines.pop_back();  // behind the last CR LF
  // Split took out the CR LF pairs, so what could still be found here is a CR or LF standing
  // alone.
  for (const auto& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  return lines;
}

std::string Format(const char* format, std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[128];
  // strftime gives the length without the terminating null, or 0 when the text doesn't fit; the
  // result is then an empty string and the undefined buffer is not read.
  return std::string(buf, std::strftime(buf, sizeof buf, format, &local));
}

// The locale's date and time of some second in [from, to].
bool IsStampBetween(const std::string& date, const std::string& time, std::time_t from,
                    std::time_t to) {
  // The log was stamped at an unknown moment of the test, so each whole second is tried, both ends
  // included. Date and time must fit the same second: around midnight, the old date with the new
  // time is refused.
  for (std::time_t t = from; t <= to; ++t) {
    if (Format("%x", t) == date && Format("%X", t) == time) return true;
  }
  return false;
}

void ExpectFirstLine(const std::string& line, std::time_t from, std::time_t to) {
  const std::string prefix = "neu angelegt am: ";
  ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
  // The blanks belong to the separator: a date such as 01/31/25 has slashes of its own and must
  // stay in one piece.
  const std::vector<std::string> stamp = Split(line.substr(prefix.size()), " / ");
  // An ASSERT ends only this helper, not the calling test; here it keeps stamp[1] from being read
  // when there is no second part.
  ASSERT_EQ(stamp.size(), 2u) << line;
  EXPECT_TRUE(IsStampBetween(stamp[0], stamp[1], from, to)) << line;
}

TEST(ErrorLog, ProgramLogStartsAfreshWithTheFirstLineAndSixFieldLines) {
  SettingsTempDir dir;
  const std::string path = dir / "Vantrel2.log";
  WriteBytes(path, "line of an earlier start\r\n");

  // Taken before the constructor, because that already writes the stamped first line; the other
  // end is taken after the last write.
  const std::time_t from = std::time(nullptr);
  TErrorLog log(true, path);
  EXPECT_TRUE(log.Trace("ui/DlgDownload.cpp", "144", "TFormDownload::ButtonStartClick",
                        "--> Entry"));
  EXPECT_TRUE(log.Trace("protocol/FirmwareDownloadQuelt.cpp", "7",
                        "TFirmwareDownloadQuelt::LoadPreLoader", "Quittung 0x06 erhalten"));
  EXPECT_TRUE(log.WriteLine("free line"));
  const std::time_t to = std::time(nullptr);

  const std::vector<std::string> lines = Lines(ReadBytes(path));
  // The first line, two trace lines and the free line; had the earlier start's line survived,
  // there would be five.
  ASSERT_EQ(lines.size(), 4u);
  ExpectFirstLine(lines[0], from, to);

  const std::vector<std::vector<std::string>> expected = {
      {"ui/DlgDownload.cpp", "144", "TFormDownload::ButtonStartClick", "--> Entry"},
      {"protocol/FirmwareDownloadQuelt.cpp", "7", "TFirmwareDownloadQuelt::LoadPreLoader",
       "Quittung 0x06 erhalten"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::vector<std::string> fields = Split(lines[1 + i], "\t");
    ASSERT_EQ(fields.size(), 6u) << lines[1 + i];
    EXPECT_TRUE(IsStampBetween(fields[0], fields[1], from, to)) << lines[1 + i];
    // Fields 0 and 1 are the stamp; the other four are the arguments of Trace, unchanged and in
    // call order.
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 2, fields.end()), expected[i]);
  }
  EXPECT_EQ(lines[3], "free line");
}

TEST(ErrorLog, ATabInTheTextMakesMoreFieldsNothingEscapesIt) {
  SettingsTempDir dir;
  TErrorLog log(true, dir / "x.log");
  log.Trace("f.cpp", "1", "F", "a\tb");
  const std::vector<std::string> lines = Lines(ReadBytes(dir / "x.log"));
  ASSERT_EQ(lines.size(), 2u);
  // Five tabs between the six fields and one in the text make seven parts, so a reader of the log
  // gets the whole text only by joining everything from the sixth field on.
  EXPECT_EQ(Split(lines[1], "\t").size(), 7u);
}

TEST(ErrorLog, ProgramLogSwitchedOffDeletesTheOldLogAndWritesNothing) {
  SettingsTempDir dir;
  const std::string path = dir / "Vantrel2.log";
  WriteBytes(path, "line of an earlier start\r\n");
  TErrorLog log(false, path);
  EXPECT_FALSE(PathExists(path));
  // A log that is off reports success: false is kept for lines that were meant to be written and
  // got lost.
  EXPECT_TRUE(log.Trace("f.cpp", "1", "F", "--> Entry"));
  EXPECT_TRUE(log.WriteLine("text"));
  EXPECT_FALSE(PathExists(path));
  EXPECT_FALSE(log.Exists());
}

TEST(ErrorLog, LibraryLogIsKeptAndGetsItsFirstLineOnlyWhenCreated) {
  SettingsTempDir dir;
  const std::string path = dir / "host.log";

  const std::time_t from = std::time(nullptr);
  { TErrorLog first(LibraryLog{}, path); }
  const std::string afterFirst = ReadBytes(path);
  const std::time_t to = std::time(nullptr);
  const std::vector<std::string> lines = Lines(afterFirst);
  ASSERT_EQ(lines.size(), 1u);
  ExpectFirstLine(lines[0], from, to);

  // Stands for a later start on the same file: neither opening it nor the trace call may change a
  // byte.
  TErrorLog second(LibraryLog{}, path);
  EXPECT_TRUE(second.Exists());
  EXPECT_TRUE(second.Trace("f.cpp", "1", "F", "--> Entry"));  // no trace lines in the library
  EXPECT_EQ(ReadBytes(path), afterFirst);
  EXPECT_TRUE(second.WriteLine("appended"));
  EXPECT_EQ(ReadBytes(path), afterFirst + "appended\r\n");
}

// Unnamed, the log goes where a standard user may write (the program's own folder may be
// Program Files), and the first line makes its folder; a folder the user named is never made.
TEST(ErrorLog, WithoutANameTheLogIsTheExecutablesInTheUsersStateFolder) {
  SettingsTempDir dir;
  // Set before any log is built, since the default path follows this variable; the test so stays
  // out of the user's real state folder.
  const test_support::ScopedEnv state("XDG_STATE_HOME", dir / "state");
  const std::string expected = dir / "state/vantrel/" + ExecutableBaseName() + ".log";
  {
    const TErrorLog off(false, "");
    EXPECT_EQ(off.FileName(), expected);
    EXPECT_FALSE(off.Exists()) << "a log that is off makes nothing";
  }
  for (bool library : {false, true}) {
    SCOPED_TRACE(library ? "library" : "program");
    // Each round starts without the folder; otherwise the library's round would find the program's
    // log and show nothing about making the folder.
    std::filesystem::remove_all(dir / "state");
    const auto log = library ? std::make_unique<TErrorLog>(LibraryLog{}, "") : std::make_unique<TErrorLog>(true, "");
    EXPECT_EQ(log->FileName(), expected);
    // With start position 0, rfind looks at the beginning only, so 0 means the log begins with
    // this text.
    EXPECT_EQ(ReadBytes(expected).rfind("neu angelegt am: ", 0), 0u);
    EXPECT_EQ(log->Failure(), "");
  }
}

TEST(ErrorLog, AWriteProtectedLogStaysAsItIsAndTheProgramGoesOn) {
  SettingsTempDir dir;
  const std::string path = dir / "Vantrel2.log";
  WriteBytes(path, "protected\r\n");
  // The mode forbids writing but not deleting, which is up to the folder's rights. The unchanged
  // content at the end therefore also shows that the log was not removed and made afresh.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TErrorLog log(true, path);
  EXPECT_FALSE(log.Trace("f.cpp", "1", "F", "--> Entry"));
  EXPECT_FALSE(log.WriteLine("text"));
  EXPECT_EQ(ReadBytes(path), "protected\r\n");
}

TEST(ErrorLog, AnUnwritablePlaceLosesTheLinesAndNothingElse) {
  SettingsTempDir dir;
  struct Case {
    const char* what;
    std::string path;
  };
  ASSERT_EQ(::mkdir((dir / "folder.log").c_str(), 0755), 0);
  const std::vector<Case> cases = {
      {"missing directory", dir / "no/such/Vantrel2.log"},
      {"directory in place of the file", dir / "folder.log"},
  };
  for (const auto& c : cases) {
    TErrorLog program(true, c.path);
    EXPECT_FALSE(program.Exists()) << c.what;
    EXPECT_FALSE(program.Trace("f.cpp", "1", "F", "--> Entry")) << c.what;
    EXPECT_FALSE(program.WriteLine("text")) << c.what;
    TErrorLog library(LibraryLog{}, c.path);
    EXPECT_FALSE(library.WriteLine("text")) << c.what;
    // Kept for the window to say, from the first line on.
    EXPECT_NE(library.Failure(), "") << c.what;
  }
  // Looks at the upper of the two missing folders, so a path made only halfway would be noticed
  // too.
  EXPECT_FALSE(std::filesystem::exists(dir / "no")) << "a folder the user named is not made";
  struct stat st;
  ASSERT_EQ(::stat((dir / "folder.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << "a directory is no old log to delete";
}

TEST(ErrorLog, LinesFromTwoThreadsArriveWholeAndInCallOrder) {
  SettingsTempDir dir;
  const std::string path = dir / "Vantrel2.log";
  // One object shared by both threads; the writers hold it by reference, so they are joined before
  // it goes and before the file is read.
  TErrorLog log(true, path);
  constexpr int kLines = 300;
  auto writer = [&](const std::string& who) {
    for (int i = 0; i < kLines; ++i) {
      log.Trace("src/" + who + ".cpp", std::to_string(i), who + "::Run", who + " " + std::to_string(i));
    }
  };
  std::thread window(writer, "Window");
  std::thread worker(writer, "Worker");
  window.join();
  worker.join();

  const std::vector<std::string> lines = Lines(ReadBytes(path));
  ASSERT_EQ(lines.size(), 1u + 2 * kLines);
  // The next number expected from each writer. Order is demanded within a thread only: Window 0,
  // Worker 0, Window 1 passes, while a lost, doubled or swapped line breaks its writer's count.
  int next[2] = {0, 0};
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = Split(lines[i], "\t");
    ASSERT_EQ(f.size(), 6u) << lines[i];
    // Anything that isn't Window's counts as Worker's, and a garbled name then fails the
    // comparison below.
    const int who = f[2] == "src/Window.cpp" ? 0 : 1;
    const std::string name = who == 0 ? "Window" : "Worker";
    EXPECT_EQ(f[2], "src/" + name + ".cpp");
    EXPECT_EQ(f[3], std::to_string(next[who]));
    EXPECT_EQ(f[4], name + "::Run");
    EXPECT_EQ(f[5], name + " " + std::to_string(next[who]));
    ++next[who];
  }
}

}  // namespace
