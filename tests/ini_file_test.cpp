// The INI layer in place of the Win32 profile functions: lookups, write-backs that keep every
// other byte, refused writes, and files that are missing, protected, odd or huge.
#include "platform/ini_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/settings_temp_dir.h"
#include "support/unprivileged.h"

namespace {

// A string literal with its NUL bytes.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  // N counts the literal's closing NUL, so N - 1 drops just that one. Building from the bare
  // pointer would stop at the first NUL inside: "\0\0x" gives three bytes here, but would give
  // none that way.
  return std::string(s, N - 1);
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, the same as an empty directory. The
  // order is whatever readdir delivers, so a comparison with more than one expected name would
  // have to sort first.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// In expected, std::nullopt means that the key is not found, while an empty string means that it
// is there with nothing behind the =.
struct ReadCase {
  const char* what;
  std::string file;
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};

TEST(IniRead, FindsKeysAsTheWin32ProfileFunctionsDo) {
  // ComX stands here three times: 2 in the first block, 9 in [Other] and a third time in the
  // second [vantrel2] block. A lookup in Vantrel2 has to give 2, yet still reach Later, which only
  // the second block has.
  const std::string file =
      "; settings of Vantrel2\n"
      "Orphan=before any section\n"
      "[Vantrel2]\n"
      "ComX=2\n"
      "  Baud  =   19200   \n"
      "LastHexFile=\t/home/user/a b.fwc\t\n"
      "Empty=\n"
      "Path=C:\\x=y\n"
      "NoEqualsSign\n"
      ";Hidden=1\n"
      "\n"
      "[Other]\n"
      "OnlyHere=7\n"
      "ComX=9\n"
      "[vantrel2]\n"
      "Later=second block of the same section\n"
      "ComX=ignored, the first one counts\n";
  const std::vector<ReadCase> cases = {
      {"exact names", file, "Vantrel2", "ComX", "2"},
      {"key in another case", file, "Vantrel2", "comx", "2"},
      {"section in another case", file, "VANTREL2", "ComX", "2"},
      {"blanks around key and value", file, "Vantrel2", "Baud", "19200"},
      {"tabs around a value", file, "Vantrel2", "LastHexFile", "/home/user/a b.fwc"},
      {"an empty value is a value", file, "Vantrel2", "Empty", ""},
      {"the first = splits", file, "Vantrel2", "Path", "C:\\x=y"},
      {"key of another section", file, "Vantrel2", "OnlyHere", std::nullopt},
      {"the other section's own value", file, "Other", "ComX", "9"},
      {"missing key", file, "Vantrel2", "MaxComX", std::nullopt},
      {"missing section", file, "Nowhere", "ComX", std::nullopt},
      {"line without =", file, "Vantrel2", "NoEqualsSign", std::nullopt},
      {"comment line", file, "Vantrel2", ";Hidden", std::nullopt},
      {"key before any section", file, "", "Orphan", std::nullopt},
      {"repeated section is searched on", file, "Vantrel2", "Later",
       "second block of the same section"},
      {"CR LF line ends", "[S]\r\nA=1\r\nB=2\r\n", "S", "B", "2"},
      {"CR LF last line without line end", "[S]\r\nA=1\r\nB=2", "S", "B", "2"},
      {"byte order mark before the first section", "\xEF\xBB\xBF[S]\nA=1\n", "S", "A", "1"},
      {"umlauts kept as bytes", "[S]\nName=Ger\xC3\xA4t\n", "S", "Name", "Ger\xC3\xA4t"},
      {"empty file", "", "S", "A", std::nullopt},
  };
  SettingsTempDir dir;
  const std::string path = dir / "test.ini";
  for (const auto& c : cases) {
    // Each case overwrites the same path, so a reader that kept the contents of an earlier call
    // would answer with the wrong file.
    WriteBytes(path, c.file);
    EXPECT_EQ(IniReadValue(path, c.section, c.key), c.expected) << c.what;
  }
}

TEST(IniRead, LongValuesComeBackCutTo255Characters) {
  struct Case {
    const char* what;
    std::string value;
    std::string expected;
  };
  std::string umlauts;
  // 300 characters of two bytes each make 600 bytes. Cut to 255 characters, 510 bytes remain,
  // which is the substr in the table below; a cut counted in bytes would leave 255.
  for (int i = 0; i < 300; ++i) umlauts += "\xC3\xA4";
  const std::vector<Case> cases = {
      {"255 stay whole", std::string(255, 'a'), std::string(255, 'a')},
      {"256 lose one", std::string(256, 'a'), std::string(255, 'a')},
      {"a line longer than any buffer", std::string(200000, 'b'), std::string(255, 'b')},
      {"two-byte characters are counted as characters", umlauts, umlauts.substr(0, 510)},
  };
  SettingsTempDir dir;
  const std::string path = dir / "long.ini";
  for (const auto& c : cases) {
    // Next stands behind the long line, so it is found only if the cut-off rest of the value is
    // skipped and not taken for a line of its own.
    WriteBytes(path, "[S]\nLastHexFile=" + c.value + "\nNext=1\n");
    EXPECT_EQ(IniReadValue(path, "S", "LastHexFile"), c.expected) << c.what;
    EXPECT_EQ(IniReadValue(path, "S", "Next"), "1") << c.what;
  }
}

TEST(IniRead, CutNeverSplitsACharacterAndBoundsStrayBytes) {
  struct Case {
    const char* what;
    std::string text;
    size_t maxChars;
    std::string expected;
  };
  // Characters are counted, not bytes: a, b and the umlaut are three characters in four bytes. In
  // the lead byte case C3 A4 is the first character and the stray 80 behind it the second, so a
  // limit of 2 keeps three bytes. The literal before "cd" is split because the hex escape would
  // otherwise swallow both letters.
  const std::vector<Case> cases = {
      {"ascii", "abcdef", 3, "abc"},
      {"two-byte character at the cut", "ab\xC3\xA4" "cd", 3, "ab\xC3\xA4"},
      {"four-byte character", "\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},
      {"stray continuation bytes count one each", std::string(10, '\x80'), 4,
       std::string(4, '\x80')},
      {"a lead byte takes at most its own continuation bytes", "\xC3\xA4\x80\x80", 2,
       "\xC3\xA4\x80"},
      {"shorter text stays", "ab", 255, "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(CutToChars(c.text, c.maxChars), c.expected) << c.what;
}

struct WriteCase {
  const char* what;
  std::string before;  // "<none>" = no file
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

TEST(IniWrite, ChangesOnlyTheOneLineAndKeepsEveryOtherByte) {
  const std::string none = "<none>";
  // Some rules the table fixes: blanks in front of a replaced value stay, those behind it go, so "
  // baud =  9600   " becomes "  baud =  19200". A key added behind a last line without line end
  // gets none either. A new section is set off by exactly one blank line, whether or not the file
  // already ended in one. Added lines take the CR LF of the file.
  const std::vector<WriteCase> cases = {
      {"no file: file and section made", none, "Vantrel2", "fLogOn", "0",
       "[Vantrel2]\nfLogOn=0\n"},
      {"value replaced in place", "; head\n[Vantrel2]\nComX=1\nBaud=38400\n[B]\nComX=5\n",
       "Vantrel2", "ComX", "3", "; head\n[Vantrel2]\nComX=3\nBaud=38400\n[B]\nComX=5\n"},
      {"key found in another case keeps its spelling and spacing",
       "[Vantrel2]\n  baud =  9600   \n", "VANTREL2", "Baud", "19200",
       "[Vantrel2]\n  baud =  19200\n"},
      {"new key goes behind the section's last entry, before the blank line",
       "[A]\nx=1\n\n[B]\ny=2\n", "A", "z", "3", "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
      {"new key in the last section without line end",
       "[A]\nx=1", "A", "z", "3", "[A]\nx=1\nz=3"},
      {"new section behind the others, after one blank line",
       "[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n\n[B]\nk=v\n"},
      {"new section after a file without final line end",
       "[A]\nx=1", "B", "k", "v", "[A]\nx=1\n\n[B]\nk=v\n"},
      {"new section after a file ending in a blank line", "[A]\nx=1\n\n", "B", "k", "v",
       "[A]\nx=1\n\n[B]\nk=v\n"},
      {"CR LF file gets CR LF lines", "[A]\r\nx=1\r\n", "B", "k", "v",
       "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
      {"CR LF kept when a value is replaced", "[A]\r\nx=1\r\ny=2\r\n", "A", "x", "42",
       "[A]\r\nx=42\r\ny=2\r\n"},
      {"CR LF kept when a key is added", "[A]\r\nx=1\r\n\r\n[B]\r\n", "A", "y", "2",
       "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\n"},
      {"empty value", "[A]\nLastHexFile=/x.fwc\n", "A", "LastHexFile", "", "[A]\nLastHexFile=\n"},
      {"repeated section: the key is replaced where it stands",
       "[A]\nx=1\n[B]\n[a]\ny=2\n", "A", "y", "3", "[A]\nx=1\n[B]\n[a]\ny=3\n"},
      {"repeated section: a new key goes to the first one",
       "[A]\nx=1\n[B]\n[a]\ny=2\n", "A", "z", "4", "[A]\nx=1\nz=4\n[B]\n[a]\ny=2\n"},
      {"byte order mark and comments stay", "\xEF\xBB\xBF[A]\n; note\nx=1\n", "A", "x", "2",
       "\xEF\xBB\xBF[A]\n; note\nx=2\n"},
      {"umlauts written as given", "[A]\n", "A", "Pfad", "/home/j\xC3\xBCrgen/Ger\xC3\xA4t.fwc",
       "[A]\nPfad=/home/j\xC3\xBCrgen/Ger\xC3\xA4t.fwc\n"},
      {"long values are written whole (the cut is on reading)", "", "A", "k",
       "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"
       "8901234567890123456789012345678901234567890123456789012345678901234567890123456789012345"
       "678901234567890123456789012345678901234567890123456789012345678901234567890123456789",
       "[A]\nk="
       "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"
       "8901234567890123456789012345678901234567890123456789012345678901234567890123456789012345"
       "678901234567890123456789012345678901234567890123456789012345678901234567890123456789\n"},
  };
  SettingsTempDir dir;
  const std::string path = dir / "test.ini";
  for (const auto& c : cases) {
    ::unlink(path.c_str());
    if (c.before != none) WriteBytes(path, c.before);
    EXPECT_TRUE(IniWriteValue(path, c.section, c.key, c.value)) << c.what;
    EXPECT_EQ(ReadBytes(path), c.after) << c.what;
    // The long value is stored whole but comes back cut, so the read is compared with the cut text
    // and the file bytes with the full one.
    EXPECT_EQ(IniReadValue(path, c.section, c.key), CutToChars(c.value, kIniMaxValueChars))
        << c.what;
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"test.ini"})
        << c.what << ": no temporary file may stay behind";
  }
}

TEST(IniWrite, RefusesTextsThatWouldAddLinesOfTheirOwn) {
  struct Case {
    const char* what;
    const char* section;
    const char* key;
    const char* value;
  };
  // Written as it stands, the first value would open another [A] block with its own ComX=7. The
  // key "Com=X" would give the line "Com=X=1", which splits at the first = and reads back as Com
  // with the value "X=1".
  const std::vector<Case> cases = {
      {"LF in the value", "A", "LastHexFile", "x.fwc\n[A]\nComX=7"},
      {"CR in the value", "A", "LastHexFile", "x.fwc\rComX=7"},
      {"CR LF in the value", "A", "LastHexFile", "x\r\nComX=7"},
      {"LF in the key", "A", "Com\nX", "1"},
      {"LF in the section", "A]\n[B", "ComX", "1"},
      {"= in the key would read back as another key", "A", "Com=X", "1"},
      {"] in the section would read back as another section", "A]B", "ComX", "1"},
      {"empty key", "A", "", "1"},
  };
  SettingsTempDir dir;
  const std::string path = dir / "test.ini";
  const std::string before = "[A]\nComX=1\nLastHexFile=old.fwc\n";
  for (const auto& c : cases) {
    WriteBytes(path, before);
    EXPECT_FALSE(IniWriteValue(path, c.section, c.key, c.value)) << c.what;
    // The false result alone is not enough: the bytes show that nothing was written before the
    // refusal.
    EXPECT_EQ(ReadBytes(path), before) << c.what;
  }
}

TEST(IniWrite, UnwritablePlacesGiveNothingAndLoseTheWriteQuietly) {
  SettingsTempDir dir;

  // A directory where the file should be.
  const std::string asDir = dir / "dir.ini";
  ASSERT_EQ(::mkdir(asDir.c_str(), 0755), 0);
  EXPECT_EQ(IniReadValue(asDir, "A", "x"), std::nullopt);
  EXPECT_FALSE(IniWriteValue(asDir, "A", "x", "1"));
  struct stat st;
  ASSERT_EQ(::stat(asDir.c_str(), &st), 0);
  // The writer must not put a file in the directory's place.
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // A missing directory.
  const std::string missing = dir / "no/such/dir/x.ini";
  EXPECT_EQ(IniReadValue(missing, "A", "x"), std::nullopt);
  EXPECT_FALSE(IniWriteValue(missing, "A", "x", "1"));
  // The topmost missing folder is checked, so that no part of the path has been created along the
  // way.
  EXPECT_FALSE(PathExists(dir / "no"));

  // A write-protected file stays as it is, for root as well (the read-only attribute).
  const std::string readOnly = dir / "ro.ini";
  WriteBytes(readOnly, "[A]\nx=1\n");
  // Mode bits do not hold root back, and renaming a new file over this one needs write access only
  // to the folder. The refusal therefore has to come from a look at the file's mode.
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  EXPECT_EQ(IniReadValue(readOnly, "A", "x"), "1");
  EXPECT_FALSE(IniWriteValue(readOnly, "A", "x", "2"));
  // Adding a key is tried as well as replacing one, since both end in a write of the file.
  EXPECT_FALSE(IniWriteValue(readOnly, "A", "y", "2"));
  EXPECT_EQ(ReadBytes(readOnly), "[A]\nx=1\n");
  ASSERT_EQ(::stat(readOnly.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  // A FIFO must neither hang a reader nor a writer.
  const std::string fifo = dir / "fifo.ini";
  // A plain open of a FIFO waits until the other end is opened too. Nobody opens it here, so a
  // blocking open would stop the test for good.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(IniReadValue(fifo, "A", "x"), std::nullopt);
  EXPECT_FALSE(IniWriteValue(fifo, "A", "x", "1"));

  EXPECT_EQ(IniReadValue("", "A", "x"), std::nullopt);
  EXPECT_FALSE(IniWriteValue("", "A", "x", "1"));
}

TEST(IniWrite, AFolderWithoutWriteAccessKeepsTheOldFile) {
  SettingsTempDir dir;
  // Root may create files in a folder whatever its mode, so the check means something only when
  // run as an ordinary user.
  test_support::AsOrdinaryUser(dir.path(), [&] {
    const std::string sub = dir / "locked";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::string path = sub + "/x.ini";
    WriteBytes(path, "[A]\nx=1\n");
    // Only the folder is closed, and only after the file is in it. The file can still be read, but
    // no new entry can be made beside it and none renamed.
    ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
    EXPECT_FALSE(IniWriteValue(path, "A", "x", "2"));
    EXPECT_EQ(ReadBytes(path), "[A]\nx=1\n");
  });
}

TEST(IniWrite, ADiskFullDuringTheWriteLeavesTheOldFileWhole) {
  SettingsTempDir dir;
  const std::string path = dir / "big.ini";
  std::string before = "[A]\nx=1\n";
  for (int i = 0; i < 4000; ++i) before += "Filler" + std::to_string(i) + "=some text to fill\n";
  WriteBytes(path, before);

  // The child may write only half the file's size, as on a disk that fills up mid-write.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // With SIGXFSZ ignored, a write beyond this limit fails with an error instead of killing the
    // process. The limit is set in the child, so the test program itself can go on writing.
    limit.rlim_cur = limit.rlim_max = before.size() / 2;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The code is 0 when the write was refused, as it should be. _exit runs no destructors, so the
    // child does not clean up its copy of dir while the parent still needs the folder.
    _exit(IniWriteValue(path, "A", "x", "2") ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code, so this comes before the code is looked at.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write must not count as done";
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"big.ini"});
}

TEST(IniWrite, KeepsTheFileModeAndWritesThroughASymbolicLink) {
  SettingsTempDir dir;
  const std::string real = dir / "real.ini";
  const std::string link = dir / "link.ini";
  WriteBytes(real, "[A]\nx=1\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // A relative target is resolved from the folder of the link, not from the working directory. A
  // writer that follows the link by hand has to do the same.
  ASSERT_EQ(::symlink("real.ini", link.c_str()), 0);

  EXPECT_TRUE(IniWriteValue(link, "A", "x", "2"));

  struct stat st;
  // lstat describes the link itself, stat the file behind it. Had the write replaced the link by a
  // plain file, S_ISLNK would fail here and real.ini would still hold x=1.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link must stay a link";
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadBytes(real), "[A]\nx=2\n");
}

TEST(IniFile, HugeAndBinaryFilesAreReadAndKeptByteForByte) {
  SettingsTempDir dir;
  const std::string path = dir / "junk.ini";
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  std::string junk;
  junk.reserve(3 << 20);
  // 3 << 20 is 3145728 bytes. Among random bytes there are also NULs, line feeds, brackets and
  // equals signs.
  for (size_t i = 0; i < (3u << 20); ++i) junk += static_cast<char>(random() & 0xFF);
  // Whatever the junk holds, a fresh line starts the section.
  const std::string tail = "\n[A]\nx=" + std::string(70000, '\x01') + "\ny=2\n";
  WriteBytes(path, junk + tail);

  EXPECT_EQ(IniReadValue(path, "A", "x"), std::string(255, '\x01'));
  EXPECT_EQ(IniReadValue(path, "A", "y"), "2");

  ASSERT_TRUE(IniWriteValue(path, "A", "y", "3"));
  // The 70000 bytes of x survive a write to y, so the writer has to carry over the file's own
  // bytes and not values that were cut to 255 on reading.
  EXPECT_EQ(ReadBytes(path), junk + "\n[A]\nx=" + std::string(70000, '\x01') + "\ny=3\n");
  ASSERT_TRUE(IniWriteValue(path, "A", "x", "short"));
  EXPECT_EQ(ReadBytes(path), junk + "\n[A]\nx=short\ny=3\n");
}

TEST(IniFile, NulBytesAndALoneCarriageReturnDoNotConfuseTheLines) {
  SettingsTempDir dir;
  const std::string path = dir / "odd.ini";
  // The CR between a and b has no LF behind it, so "lone=a\rb" is one line and k is found on the
  // next. The NULs must not end the text early either.
  const std::string before = Bytes("[A]\nbin=\0\0x\nlone=a\rb\nk=1\n");
  WriteBytes(path, before);
  EXPECT_EQ(IniReadValue(path, "A", "k"), "1");
  EXPECT_EQ(IniReadValue(path, "A", "bin"), Bytes("\0\0x"));
  ASSERT_TRUE(IniWriteValue(path, "A", "k", "2"));
  EXPECT_EQ(ReadBytes(path), Bytes("[A]\nbin=\0\0x\nlone=a\rb\nk=2\n"));
}

}  // namespace
