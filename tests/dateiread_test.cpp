// The line reader of containers: lines, pieces, CR and Ctrl-Z handling, byte positions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "container/DateiRead.h"
#include "support/test_files.h"
#include "support/unprivileged.h"

namespace {

// The tests' one temporary folder; everything in it goes with it.
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("dateiread") {}
  // Empty because the folder removes its contents itself; the tests call it for files they create
  // by path rather than through Write.
  void Forget(const std::string&) {}
};

// Reads one line, drops its text and gives the exception's code, or 0 if a line was read. A
// successful call therefore also moves the reader one line on.
int ReadCode(TDateiRead& reader) {
  try {
    reader.ReadLine();
  } catch (const E_DateiRead& e) {
    return e.nCode;
  }
  return 0;
}

// Collects lines until ReadLine throws, which is the only way out of the loop. The reader must be
// open: a closed one returns empty lines without throwing, and the loop would not end.
std::vector<std::string> AllLines(TDateiRead& reader) {
  std::vector<std::string> lines;
  for (;;) {
    try {
      lines.push_back(reader.ReadLine());
    } catch (const E_DateiRead& e) {
      // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
      // that returns one.
      EXPECT_EQ(e.nCode, 3);
      return lines;
    }
  }
}

// Puts the line end behind the last line too, so the text never ends in an unfinished line.
std::string Join(const std::vector<std::string>& lines, const std::string& eol) {
  std::string text;
  for (const auto& l : lines) text += l + eol;
  return text;
}

const std::vector<std::string> kContainer = {
    "#Device=1",
    "#CPU-ID=0xC5",
    "#Start PreLoader",
    ":0400000001020304F2",
    ":00000001FF",
    "#Ende PreLoader",
    "#Start Firmware",
    ":020000040002F8",
    ":040010001122334442",
    ":00000001FF",
    "#Ende Firmware",
    "#Ende",
};

class LineEnds : public ::testing::TestWithParam<const char*> {};

TEST_P(LineEnds, GiveTheSameLinesAndPositionsThatLeadBackToTheSection) {
  const std::string eol = GetParam();
  TempDir dir;
  const std::string stored = Join(kContainer, eol);
  TDateiRead reader(dir.Write("c.fwc", stored));
  reader.Open();

  // Stays -1 if the marker line is never read, which no offset computed below can equal.
  int32_t behindStart = -1;
  std::vector<std::string> lines;
  for (;;) {
    std::string line;
    try {
      line = reader.ReadLine();
    } catch (const E_DateiRead&) {
      break;
    }
    lines.push_back(line);
    // Taken before the next ReadLine, which would move the position past the section's first
    // record.
    if (line == "#Start Firmware") behindStart = reader.GetPosition();
  }
  EXPECT_EQ(lines, kContainer);
  // The position is a byte offset of the stored file, line ends included.
  const std::string marker = "#Start Firmware" + eol;
  // The seven lines up to and including the marker have 97 characters, so the offset is 104 with
  // LF and 111 with CR LF. A reader that left the dropped CRs out of its count would give 104 for
  // both.
  EXPECT_EQ(behindStart, static_cast<int32_t>(stored.find(marker) + marker.size()));
  EXPECT_EQ(reader.GetPercent(), 100);

  reader.Close();
  reader.Open();
  // Must come after Open: a closed reader ignores the move, and opening starts at the beginning of
  // the file.
  reader.SetPosition(behindStart);
  EXPECT_EQ(reader.ReadLine(), ":020000040002F8");
  EXPECT_EQ(reader.ReadLine(), ":040010001122334442");
}

INSTANTIATE_TEST_SUITE_P(LfAndCrLf, LineEnds, ::testing::Values("\n", "\r\n"),
                         [](const auto& info) {
                           // Test names take only letters, digits and underscores, so the line end
                           // is named by its first character.
                           return std::string(info.param[0] == '\r' ? "CrLf" : "Lf");
                         });

struct PieceCase {
  const char* name;
  // A std::string rather than a C string, so that a case can hold a NUL byte.
  std::string stored;
  std::vector<std::string> lines;
};

// GoogleTest finds this by its name and namespace and prints a failing case by its short name
// instead of its contents.
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

class Pieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(Pieces, LongLinesComeInPiecesOfAtMost1023Characters) {
  TempDir dir;
  TDateiRead reader(dir.Write("p.txt", GetParam().stored));
  reader.Open();
  EXPECT_EQ(AllLines(reader), GetParam().lines);
}

const std::string k1022(1022, 'a');
// The piece is full at its 1023rd character and is returned before the LF is looked at. The LF
// then ends a line of its own, so an empty line follows in the expected result.
const std::string k1023(1023, 'b');
// The letter changes where the piece is cut, so a cut one character off shows in the comparison.
const std::string k1024 = std::string(1023, 'c') + "d";
const std::string k1500 = std::string(1023, 'e') + std::string(477, 'f');

// CrsInsideLongLine stores 1026 bytes before its LF, four of them CRs, and still fits one piece of
// 1022. In CrAnywhere the lone CR at the end makes no line. The literals are split behind \x1A
// where a hex digit follows, which the escape would otherwise swallow. The NUL case passes its
// length because a plain C string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lengths, Pieces,
    ::testing::Values(
        PieceCase{"Line1022", k1022 + "\nnext\n", {k1022, "next"}},
        PieceCase{"Line1023", k1023 + "\nnext\n", {k1023, "", "next"}},
        PieceCase{"Line1024", k1024 + "\nnext\n", {std::string(1023, 'c'), "d", "next"}},
        PieceCase{"Line1500", k1500 + "\n", {std::string(1023, 'e'), std::string(477, 'f')}},
        // Dropped CRs take no room in a piece.
        PieceCase{"Line1022CrLf", k1022 + "\r\nnext\r\n", {k1022, "next"}},
        PieceCase{"Line1023CrLf", k1023 + "\r\nnext\r\n", {k1023, "", "next"}},
        PieceCase{"CrsInsideLongLine", "\r\r\r" + k1022.substr(0, 500) + "\r" + k1022.substr(500) + "\n",
                  {k1022}},
        PieceCase{"CrAnywhere", "a\rb\r\r\nc\n\r\n\r", {"ab", "c", ""}},
        PieceCase{"LastLineWithoutLf", "one\ntwo", {"one", "two"}},
        PieceCase{"BlanksAndTabsStay", " x \t\n\n", {" x \t", ""}},
        PieceCase{"CtrlZEndsTheText", "a\nb\x1A" "c\nd\n", {"a", "b"}},
        PieceCase{"CtrlZAtLineStart", "a\n\x1A" "b\n", {"a"}},
        PieceCase{"NulIsACharacter", std::string("a\0b\n", 4), {std::string("a\0b", 3)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The Ctrl-Z is byte 8 of 14, so the bytes behind it are never counted as read although the text
// has ended.
TEST(DateiRead, CtrlZLeavesThePercentageBelow100) {
  TempDir dir;
  TDateiRead reader(dir.Write("z.txt", "#Start\n\x1A#Ende\n"));
  reader.Open();
  EXPECT_EQ(reader.ReadLine(), "#Start");
  EXPECT_EQ(ReadCode(reader), 3);
  EXPECT_LT(reader.GetPercent(), 100);
  // Going back makes the text readable again.
  reader.SetPosition(0);
  EXPECT_EQ(reader.ReadLine(), "#Start");
}

TEST(DateiRead, EmptyFileOpensWithNothingToRead) {
  TempDir dir;
  TDateiRead reader(dir.Write("empty.fwc", ""));
  EXPECT_TRUE(reader.Exists());
  reader.Open();
  // No bytes read of none counts as 0 percent, not 100.
  EXPECT_EQ(reader.GetPercent(), 0);
  EXPECT_EQ(ReadCode(reader), 3);
  // The end is reported again on each further read, not just once.
  EXPECT_EQ(ReadCode(reader), 3);
}

// The constructor itself throws. FAIL() leaves the test by a return, so the catch below does not
// take it for the expected exception.
TEST(DateiRead, EmptyNameIsRefused) {
  try {
    TDateiRead reader("");
    FAIL() << "no exception";
  } catch (const E_DateiRead& e) {
    EXPECT_EQ(e.nCode, 1);
  }
}

// Without an open file, reading gives an empty line instead of code 3, and a negative position,
// which is code 4 on an open reader, is ignored.
TEST(DateiRead, ClosedReaderReadsNothingAndIgnoresMoves) {
  TempDir dir;
  TDateiRead reader(dir.Write("c.txt", "line\n"));
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_EQ(reader.GetPercent(), 0);
  EXPECT_EQ(reader.GetPosition(), 0);
  EXPECT_NO_THROW(reader.SetPosition(-5));

  reader.Open();
  EXPECT_EQ(reader.ReadLine(), "line");
  reader.Close();
  EXPECT_NO_THROW(reader.Close());
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_EQ(reader.GetPercent(), 0);

  // A closed reader opens again from the start.
  reader.Open();
  EXPECT_EQ(reader.ReadLine(), "line");
}

TEST(DateiRead, MissingFileDoesNotExistAndDoesNotOpen) {
  TempDir dir;
  TDateiRead reader(dir.Path("missing.fwc"));
  EXPECT_FALSE(reader.Exists());
  try {
    reader.Open();
    FAIL() << "no exception";
  } catch (const E_DateiRead& e) {
    EXPECT_EQ(e.nCode, 2);
  }
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.ReadLine(), "");
}

// A directory, a FIFO without a writer (whose open would wait for one) and an endless
// device are no container files: they neither exist nor open, and nothing waits.
TEST(DateiRead, OnlyRegularFilesAreRead) {
  TempDir dir;
  const std::string fifo = dir.Path("fifo");
  // Without this check a failed mkfifo would turn the case into one of a missing file, which gives
  // the same code.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  dir.Forget(fifo);
  // The list's elements must share one type, hence the explicit std::string around the device's
  // path.
  for (const std::string& path : {dir.path(), fifo, std::string("/dev/zero")}) {
    TDateiRead reader(path);
    EXPECT_FALSE(reader.Exists()) << path;
    try {
      reader.Open();
      // ADD_FAILURE instead of FAIL, so that the remaining paths are still tried.
      ADD_FAILURE() << path << ": no exception";
    } catch (const E_DateiRead& e) {
      EXPECT_EQ(e.nCode, 2) << path;
    }
    EXPECT_FALSE(reader.IsOpen()) << path;
  }
}

TEST(DateiRead, UnreadableFileDoesNotOpen) {
  TempDir dir;
  // Permission bits do not stop root from reading, so the check has to run as another user.
  test_support::AsOrdinaryUser(dir.path(), [&] {
    const std::string file = dir.Write("locked.fwc", "#Ende\n");
    // ASSERT and FAIL in here return from the lambda only, not from the test.
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    TDateiRead reader(file);
    EXPECT_FALSE(reader.Exists());
    try {
      reader.Open();
      FAIL() << "no exception";
    } catch (const E_DateiRead& e) {
      EXPECT_EQ(e.nCode, kReadCannotOpen);
    }
  });
}

// The share is cut, not rounded: 20 of 30 bytes are 66.67 and give 66. The CR dropped from the
// second line still counts, or the position after it would be 19.
TEST(DateiRead, PercentageIsTheShareOfBytesRead) {
  TempDir dir;
  // 10 + 10 + 10 bytes: one third, two thirds, all.
  TDateiRead reader(dir.Write("t.txt", "123456789\n12345678\r\n123456789\n"));
  reader.Open();
  EXPECT_EQ(reader.GetPercent(), 0);
  reader.ReadLine();
  EXPECT_EQ(reader.GetPercent(), 33);
  reader.ReadLine();
  EXPECT_EQ(reader.GetPercent(), 66);
  EXPECT_EQ(reader.GetPosition(), 20);
  reader.ReadLine();
  EXPECT_EQ(reader.GetPercent(), 100);
}

TEST(DateiRead, PercentageIsRoundedToSinglePrecisionBeforeTruncation) {
  TempDir dir;
  const std::string file = dir.Path("sparse.bin");
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  dir.Forget(file);
  ASSERT_EQ(::ftruncate(fd, 100000000), 0);  // sparse: costs no disk space
  ::close(fd);
  TDateiRead reader(file);
  reader.Open();
  // 99.999999 % is 100.0 in single precision.
  reader.SetPosition(99999999);
  EXPECT_EQ(reader.GetPercent(), 100);
  // 99.99 is far enough from 100 to stay below it in single precision, so truncation gives 99.
  reader.SetPosition(99990000);
  EXPECT_EQ(reader.GetPercent(), 99);
}

TEST(DateiRead, FileBeyondSigned32BitPositionsCannotBeMeasured) {
  TempDir dir;
  const std::string file = dir.Path("huge.bin");
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  dir.Forget(file);
  // 0x80000000 is 2147483648 bytes, one more than the largest signed 32-bit value. A file system
  // that refuses the size skips the test.
  if (::ftruncate(fd, 0x80000000LL) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no sparse files of 2 GiB here";
  }
  ::close(fd);
  TDateiRead reader(file);
  try {
    reader.Open();
    FAIL() << "no exception";
  } catch (const E_DateiRead& e) {
    EXPECT_EQ(e.nCode, 5);
  }
  // Closing after the failed Open must go through without an exception.
  reader.Close();
}

// Position 100 in a file of 4 bytes is accepted, and only the read behind it fails, with code 3.
// Neither failure spoils the reader: moving to 1 then reads the rest of the line.
TEST(DateiRead, MovingBeforeTheStartFailsAndBehindTheEndFindsNoLine) {
  TempDir dir;
  TDateiRead reader(dir.Write("m.txt", "abc\n"));
  reader.Open();
  try {
    reader.SetPosition(-1);
    FAIL() << "no exception";
  } catch (const E_DateiRead& e) {
    EXPECT_EQ(e.nCode, 4);
  }
  reader.SetPosition(100);
  EXPECT_EQ(ReadCode(reader), 3);
  reader.SetPosition(1);
  EXPECT_EQ(reader.ReadLine(), "bc");
}

// Lines, pieces and positions of a file much larger than any read block, checked byte by
// byte against the rules, so that block boundaries fall on every kind of byte.
TEST(DateiRead, LargeFileAgreesWithTheLineRulesAtEveryPosition) {
  // A fixed seed gives the same file on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string stored;
  // CR stands twice to come up more often. LF and Ctrl-Z are left out, so they occur only where
  // the code below puts them.
  const char alphabet[] = "0123456789ABCDEF:#\r\r\t ";
  while (stored.size() < 600 * 1024) {
    // About one line in eight may be long, up to 2099 characters, which makes as many as three
    // pieces (1023 + 1023 + 53).
    const size_t len = rng() % 8 == 0 ? rng() % 2100 : rng() % 60;
    for (size_t i = 0; i < len; ++i) stored += alphabet[rng() % (sizeof alphabet - 1)];
    stored += rng() % 2 ? "\r\n" : "\n";
  }
  // The last line has no LF and is ended by Ctrl-Z; the text behind it must never be returned.
  stored += "tail\x1A" "after";

  struct Expected {
    std::string line;
    int32_t positionAfter;
  };
  std::vector<Expected> expected;
  {
    std::string piece;
    size_t i = 0;
    for (; i < stored.size(); ++i) {
      const char c = stored[i];
      if (c == '\x1A') break;
      // A skipped CR adds nothing to the piece, but its index still counts in the position stored
      // next.
      if (c == '\r') continue;
      if (c == '\n') {
        expected.push_back({piece, static_cast<int32_t>(i + 1)});
        piece.clear();
        continue;
      }
      piece += c;
      // Checked as soon as a character is added, so an LF right behind a full piece yields an
      // empty entry, as in the Line1023 case.
      if (piece.size() == 1023) {
        expected.push_back({piece, static_cast<int32_t>(i + 1)});
        piece.clear();
      }
    }
    ASSERT_FALSE(piece.empty());
    // Here i is the index of the Ctrl-Z, so the expected position lies in front of it, not behind.
    expected.push_back({piece, static_cast<int32_t>(i)});
  }

  TempDir dir;
  TDateiRead reader(dir.Write("big.txt", stored));
  reader.Open();
  for (size_t n = 0; n < expected.size(); ++n) {
    const std::string line = reader.ReadLine();
    // ASSERT stops at the first difference, since one wrong cut would shift all later lines.
    ASSERT_EQ(line, expected[n].line) << "line " << n;
    ASSERT_EQ(reader.GetPosition(), expected[n].positionAfter) << "line " << n;
  }
  EXPECT_EQ(ReadCode(reader), 3);

  // Every saved position leads back to the line behind it.
  for (size_t n = 0; n + 1 < expected.size(); n += 97) {
    reader.SetPosition(expected[n].positionAfter);
    ASSERT_EQ(reader.ReadLine(), expected[n + 1].line) << "line " << n + 1;
  }
}

}  // namespace
