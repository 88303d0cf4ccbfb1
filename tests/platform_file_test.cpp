// The platform layer's file calls and its one UTF-8/UTF-16 converter, the same test on Linux
// and, as a Windows program, under wine: names with umlauts and blanks, identity, the atomic
// replace, appends, locks, and failures that keep the system's own code and words.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/settings_dir.h"
#include "platform/utf8_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder, its name holding "ü" and a blank.
class Folder {
 public:
  // Tries the numbers from 0 upwards until a folder could be made. A name already taken (EEXIST)
  // leads to the next number, so leftovers or a second run do no harm. Another error, or a number
  // past 1000, throws.
  Folder() {
    const fs::path base = fs::temp_directory_path();
    for (int i = 0;; ++i) {
      path_ = base.u8string() + "/vantrel Prüf-" + std::to_string(i);
      if (MakeDirectory(path_)) break;
      if (LastSystemError().value != EEXIST || i > 1000) throw std::runtime_error("no temporary folder");
    }
  }
  // The form with an error_code reports failure without a filesystem exception, which must not
  // leave a destructor. u8path is needed because path_ is UTF-8, which Windows would otherwise
  // read in its code page.
  ~Folder() {
    std::error_code ec;
    fs::remove_all(fs::u8path(path_), ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Makes the file if it is missing and replaces its whole content: the append mode keeps old bytes,
// so Truncate(0) has to come before the write. The chain stops at the first step that fails, and a
// failing Close() counts too.
bool Put(const std::string& path, const std::string& bytes) {
  File f = File::Open(path, OpenMode::Append);
  return f.IsOpen() && f.Truncate(0) && f.WriteAll(bytes.data(), bytes.size()) && f.Close();
}

// A file that cannot be opened comes back as its error message in angle brackets, so a failed
// comparison shows the reason. Reading goes in pieces of up to 256 bytes until Read() gives 0 or
// less.
std::string Get(const std::string& path) {
  File f = File::Open(path, OpenMode::Read);
  if (!f.IsOpen()) return "<" + LastSystemError().message + ">";
  std::string out;
  char buf[256];
  for (long long n; (n = f.Read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(PlatformFile, NamesWithUmlautsAndBlanksWorkForEveryCall) {
  Folder dir;
  const std::string sub = dir / "Größe ä/x ü";
  // Only the folders before the last slash are made, here two levels at once. "file" just marks
  // the end and never comes to exist.
  MakeParentDirectories(sub + "/file");
  const std::string file = sub + "/Prüfstand ß.ini";
  ASSERT_TRUE(Put(file, "[a]\r\nk=v\r\n")) << LastSystemError().message;
  EXPECT_EQ(Get(file), "[a]\r\nk=v\r\n");
  const auto st = PathStatus(file);
  ASSERT_TRUE(st) << LastSystemError().message;
  EXPECT_EQ(st->type, FileType::Regular);
  // 3 + 2 + 3 + 2 bytes. A text mode that turned LF into CR LF would give 12 under Windows.
  EXPECT_EQ(st->size, 10u);
  EXPECT_EQ(PathStatus(sub)->type, FileType::Directory);
  // The name as the system stores it is the name we gave: read back through the standard library.
  EXPECT_TRUE(fs::exists(fs::u8path(file)));
  const auto resolved = ResolvedPath(file);
  ASSERT_TRUE(resolved) << LastSystemError().message;
  // The resolved path may be spelled differently, for example when the temporary folder is reached
  // through a link. So the identity is compared, and below only the last part of the name.
  EXPECT_EQ(PathStatus(*resolved)->id, st->id) << *resolved;
  EXPECT_NE(resolved->find("Prüfstand ß.ini"), std::string::npos) << *resolved;
  EXPECT_TRUE(MayWrite(file));
  EXPECT_TRUE(RemoveFile(file));
  EXPECT_FALSE(PathStatus(file));
  EXPECT_EQ(LastSystemError().value, ENOENT);
}

TEST(PlatformFile, IdentityTellsFilesApartAndKnowsTheOpenFile) {
  Folder dir;
  // Both files hold the same byte, so neither size nor content can tell them apart, only the id.
  ASSERT_TRUE(Put(dir / "a", "x"));
  ASSERT_TRUE(Put(dir / "b", "x"));
  File a = File::Open(dir / "a", OpenMode::Read);
  ASSERT_TRUE(a.IsOpen());
  EXPECT_EQ(a.Status()->id, PathStatus(dir / "a")->id);
  EXPECT_NE(PathStatus(dir / "a")->id, PathStatus(dir / "b")->id);
  // Another spelling of the same path must lead to the same id.
  EXPECT_EQ(PathStatus(dir / "./a")->id, PathStatus(dir / "a")->id);
}

TEST(PlatformFile, ReplaceTakesTheOldFilesPlaceWhole) {
  Folder dir;
  const std::string target = dir / "Einstellung ü.ini";
  ASSERT_TRUE(Put(target, "old"));
  std::string temp;
  // Fills temp with the name it chose. The file lies in the target's own folder, which keeps the
  // later move within one file system.
  File f = File::CreateBeside(target, temp);
  ASSERT_TRUE(f.IsOpen()) << LastSystemError().message;
  EXPECT_EQ(fs::u8path(temp).parent_path(), fs::u8path(target).parent_path());
  // The new content is complete, synced and closed before the move. Until then the target still
  // reads "old", as the next line checks.
  ASSERT_TRUE(f.WriteAll("new", 3) && f.Sync() && f.Close());
  EXPECT_EQ(Get(target), "old");
  ASSERT_TRUE(MoveReplacing(temp, target)) << LastSystemError().message;
  EXPECT_EQ(Get(target), "new");
  EXPECT_FALSE(PathStatus(temp));
  // A new file only where nothing stands.
  EXPECT_FALSE(File::Open(target, OpenMode::CreateNew).IsOpen());
  // The refusal comes from the existing name and not from some other failure to open.
  EXPECT_EQ(LastSystemError().value, EEXIST);
}

TEST(PlatformFile, AppendsGoToTheEndAndReadsAtAnOffsetKeepThePosition) {
  Folder dir;
  const std::string path = dir / "runs.jsonl";
  ASSERT_TRUE(Put(path, "0123456789"));
  File f = File::Open(path, OpenMode::ReadAppend);
  ASSERT_TRUE(f.IsOpen());
  char c = 0;
  // Reads the last byte by its offset. The plain Read() below still starts at "01", which shows
  // that ReadAt() left the position at 0.
  ASSERT_EQ(f.ReadAt(&c, 1, 9), 1);
  EXPECT_EQ(c, '9');
  // Three zeroed characters for two bytes read, so the text is terminated for std::string.
  char first[3] = {};
  ASSERT_EQ(f.Read(first, 2), 2);
  EXPECT_EQ(std::string(first), "01");
  // Puts the position at the start on purpose: a write that followed it would give "ab23456789",
  // while an append leaves the ten digits and makes twelve bytes.
  ASSERT_TRUE(f.Seek(0));
  ASSERT_TRUE(f.WriteAll("ab", 2));
  EXPECT_EQ(Get(path), "0123456789ab");
  ASSERT_TRUE(f.Truncate(10));
  EXPECT_EQ(f.Status()->size, 10u);
}

TEST(PlatformFile, ALockHeldByOneHandleRefusesAnotherAtOnce) {
  Folder dir;
  const std::string path = dir / "locked";
  ASSERT_TRUE(Put(path, "x"));
  File first = File::Open(path, OpenMode::ReadAppend);
  // Both handles belong to the same process, so the lock has to be tied to the handle. A lock
  // owned by the process would let the second one in.
  File second = File::Open(path, OpenMode::ReadAppend);
  ASSERT_TRUE(first.Lock(false)) << LastSystemError().message;
  // With false the call returns at once with EWOULDBLOCK; it does not wait for the first handle,
  // which this same thread would have to release.
  EXPECT_FALSE(second.Lock(false));
  EXPECT_EQ(LastSystemError().value, EWOULDBLOCK);
  ASSERT_TRUE(first.Unlock());
  EXPECT_TRUE(second.Lock(false));
}

TEST(PlatformFile, AFailureKeepsTheSystemsCodeAndWords) {
  Folder dir;
  EXPECT_FALSE(File::Open(dir / "nicht da ü", OpenMode::Read).IsOpen());
  // Kept as a copy, so the checks below all look at this one failure.
  const SystemError e = LastSystemError();
  EXPECT_EQ(e.value, ENOENT);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(e.message.empty());
#ifdef _WIN32
  // Under Windows, code holds the system's own number while value holds the errno that matches it.
  // On Linux the two are the same number.
  EXPECT_EQ(e.code, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(e.message.find("(Windows error 2)"), std::string::npos) << e.message;
  // A name that is not UTF-8 reaches no file.
  EXPECT_FALSE(File::Open(dir / "bad \xFC.txt", OpenMode::Append).IsOpen());
  EXPECT_EQ(LastSystemError().value, EILSEQ);
#else
  EXPECT_EQ(e.code, static_cast<unsigned long>(ENOENT));
#endif
}

TEST(PlatformFile, WhatMayNotBeReplacedByAFileIsNamed) {
  Folder dir;
  ASSERT_TRUE(Put(dir / "file", "x"));
  ASSERT_TRUE(MakeDirectory(dir / "folder"));
  EXPECT_EQ(NotAFileToWrite(dir / "file"), "");
  // An empty answer means nothing stands in the way, and that includes a name that does not exist
  // yet.
  EXPECT_EQ(NotAFileToWrite(dir / "new"), "");
  EXPECT_EQ(NotAFileToWrite(dir / "folder"), "a folder");
}

#ifdef _WIN32
TEST(PlatformFile, WindowsNamesNeitherTheCodePageNorMaxPath) {
  // The program carries no UTF-8 code page: everything above went through the wide calls.
  EXPECT_NE(GetACP(), static_cast<UINT>(CP_UTF8));
  Folder dir;
  std::string deep = dir.path();
  while (deep.size() < 300) deep += "/Verzeichnis mit Umlaut ö";
  // The path is now at least 300 characters long, past the 260 of MAX_PATH, though each single
  // folder name stays short.
  MakeParentDirectories(deep + "/x");
  ASSERT_TRUE(Put(deep + "/lang.txt", "tief")) << LastSystemError().message;
  EXPECT_EQ(Get(deep + "/lang.txt"), "tief");
  EXPECT_EQ(PathStatus("COM7")->type, FileType::CharDevice);  // described, not opened
  EXPECT_EQ(NotAFileToWrite("NUL"), "a character device");
  // The umlaut must fold as well as the letters a to z; a comparison that folds ASCII alone would
  // tell these two names apart.
  EXPECT_TRUE(SameNameInFolder("Bericht Ü.jsonl", "bericht ü.JSONL"));
  // Set through the wide call, so the value does not depend on the code page. Reading it back must
  // give UTF-8.
  SetEnvironmentVariableW(L"VANTREL_TEST_NAME", L"J\u00fcrgen");
  EXPECT_EQ(EnvironmentValue("VANTREL_TEST_NAME").value_or(""), "Jürgen");
  // A variable that is not set gives no value at all, which callers can tell from an empty one.
  EXPECT_FALSE(EnvironmentValue("VANTREL_TEST_UNSET"));
  EXPECT_NE(PlatformStateDirectory().find("/Vantrel/"), std::string::npos);
}
#endif

// Bad UTF-8 gives one U+FFFD for each byte that fits no valid sequence, not one for the sequence:
// the cut-off E2 82 becomes two and the encoded surrogate ED A0 80 three. The bytes around it
// stay, as "a" and "b" do beside FC.
TEST(Utf16Text, OneConverterWithOneRuleForBadInput) {
  struct Case {
    std::string utf8;
    // Holds UTF-16 units on Linux too, although wchar_t has 32 bits there. U+1F50C is therefore
    // the two elements D83D and DD0C on both systems.
    std::wstring utf16;
    std::string back;  // what the UTF-16 reads as again
  } cases[] = {
      {"", L"", ""},
      {"Prüfstand ß", L"Pr\u00fcfstand \u00df", "Prüfstand ß"},
      {"\xE2\x82\xAC", L"\u20ac", "\xE2\x82\xAC"},
      {"\xF0\x9F\x94\x8C", std::wstring{wchar_t(0xD83D), wchar_t(0xDD0C)}, "\xF0\x9F\x94\x8C"},  // a pair
      {"a\xFC" "b", L"a\ufffdb", "a\xEF\xBF\xBD" "b"},        // Windows-1252, no UTF-8
      {"\xC0\xAF", L"\ufffd\ufffd", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", L"\ufffd\ufffd\ufffd", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82", L"\ufffd\ufffd", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(WideFromUtf8(c.utf8), c.utf16);
    EXPECT_EQ(Utf8FromWide(c.utf16), c.back);
    // In this table a text is valid UTF-8 exactly when the way there and back leaves it unchanged,
    // so no separate column is needed. For "a\xFC" "b" the two differ and IsUtf8() must say false.
    EXPECT_EQ(IsUtf8(c.utf8), c.utf8 == c.back);
  }
  // A lone surrogate in UTF-16 reads as the replacement character.
  EXPECT_EQ(Utf8FromWide(std::wstring{L'a', wchar_t(0xDC00)}), "a\xEF\xBF\xBD");
}

}  // namespace
