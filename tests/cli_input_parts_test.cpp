// The parts behind vantrel-cli's care with input from outside: which paths are one file, the
// report's lines, the table's cells.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli/PathRoles.h"
#include "cli/Printable.h"
#include "cli/ResultRecord.h"
#include "job/DownloadData.h"
#include "support/test_files.h"

namespace {

// Gives the temporary folder a fixed name prefix and a default constructor, so a test just
// declares one. Joining with / yields a std::string, which is why the calls into the C library
// need c_str().
class Dir : public test_support::TempDir {
 public:
  Dir() : test_support::TempDir("vantrel-cli-parts") {}
};

TEST(PathRoles, OneFileByAnyNameIsOneFile) {
  Dir dir;
  test_support::WriteFile(dir / "a", "x");
  test_support::WriteFile(dir / "b", "x");  // the same bytes, another file
  // Links are asserted, not expected: without them the pairs below would compare names of files
  // that do not exist and fail for another reason.
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(::symlink("a", (dir / "soft").c_str()), 0);
  ASSERT_EQ(::symlink("gone/new", (dir / "dangling").c_str()), 0);
  ::mkdir((dir / "sub").c_str(), 0755);
  ::mkdir((dir / "gone").c_str(), 0755);
  ASSERT_EQ(::symlink("sub", (dir / "subLink").c_str()), 0);
  struct Case {
    std::string first, second;
    bool same;
  } cases[] = {
      {dir / "a", dir / "a", true},
      {dir / "a", dir / "hard", true},
      {dir / "a", dir / "soft", true},
      {dir / "a", dir / "sub/../a", true},
      {dir / "a", dir / "b", false},
      {dir / "new", dir / "sub/../new", true},           // neither exists yet
      {dir / "sub/new", dir / "subLink/new", true},      // through a linked folder
      {dir / "dangling", dir / "gone/new", true},        // opening the link creates its target
      {dir / "new", dir / "new2", false},
      {dir / "a", dir / "a/../a", false},                // "a/.." is no folder: nothing is created there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    // The result is an empty text when all the paths differ, otherwise the message for the user.
    // The loop turns that into a yes or no and leaves the wording to the check after it.
    const std::string problem = SharedPathProblem({{"--log", c.first}, {"--report", c.second}});
    EXPECT_EQ(!problem.empty(), c.same) << problem;
  }
  // Three roles, of which the first and the last collide through a hard link. The message must
  // name that pair, skip the innocent one between them and show both paths as they were typed.
  EXPECT_EQ(SharedPathProblem({{"the container", dir / "a"}, {"--log", dir / "new"}, {"--report", dir / "hard"}}),
            "the container (" + dir / "a" + ") and --report (" + dir / "hard" + ") are the same file");
}

TEST(ReportAppend, ARecordStartsOnALineOfItsOwn) {
  Dir dir;
  const std::string path = dir / "runs.jsonl";
  test_support::WriteFile(path, "{\"torn\":");
  // The file ends in the middle of a line, as after a run that was cut off. Read access is part of
  // the mode because the last byte decides whether a line end is due first.
  File file = File::Open(path, OpenMode::ReadAppend);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(AppendWhole(file, "{\"a\":1}\n"), "");
  EXPECT_EQ(AppendWhole(file, "{\"b\":2}\n"), "");
  file.Close();
  // One line end is put in before the first record. The second needs none, since the file then
  // ends with one.
  EXPECT_EQ(test_support::ReadFile(path), "{\"torn\":\n{\"a\":1}\n{\"b\":2}\n");
}

TEST(SummaryTableCells, ACodeTheReasonNamesIsNotRepeatedAndControlCharactersAreShown) {
  TargetOutcome o;
  // ESC [2J clears a terminal's screen. Printed raw, a port name like this would wipe the table it
  // stands in.
  o.port = "/dev/tty\x1b[2J";
  o.nStatus = stFehler;
  o.errorText = "Pre-Loader: keine Antwort (E_RxPreLoader) — ist das Gerät eingeschaltet?";
  o.codeName = "E_RxPreLoader";
  // The same failure with a text that does not mention the code, so the table has to add it in
  // brackets.
  TargetOutcome bare = o;
  bare.port = "COM2";
  bare.errorText = "keine Antwort";
  const std::string table = SummaryTable({o, bare});
  EXPECT_EQ(table.find("(E_RxPreLoader)"), table.rfind("(E_RxPreLoader) —")) << table;
  EXPECT_NE(table.find("keine Antwort (E_RxPreLoader)  "), std::string::npos) << "a bare text gets its code\n" << table;
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  EXPECT_NE(table.find("/dev/tty\\x1B[2J"), std::string::npos) << table;
  // The tab and DEL become \xNN with capital digits; the two UTF-8 bytes of the umlaut pass
  // unchanged.
  EXPECT_EQ(Printable("a\tb\x7f" "ä"), "a\\x09b\\x7Fä");
}

TEST(SummaryTableCells, AnAbortedTargetSaysAbgebrochenInsteadOfTheCodeOfTheStepItWasStoppedIn) {
  TargetOutcome o;
  o.port = "/dev/ttyUSB0";
  o.nStatus = stAbgebrochen;
  // Set on purpose although the target was aborted: the status has to win over the code.
  o.codeName = "E_FlashClearTimeout";
  const std::string table = SummaryTable({o});
  EXPECT_EQ(table.find("E_FlashClearTimeout"), std::string::npos) << table;
  EXPECT_NE(table.find("abgebrochen"), std::string::npos) << table;
}

}  // namespace
