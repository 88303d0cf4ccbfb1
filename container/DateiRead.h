#pragma once
// Reads a text file line by line and knows its byte position in the stored file.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Why the reader failed (E_DateiRead::nCode).
enum DateiReadFailure : int32_t {
  kReadEmptyName = 1, kReadCannotOpen = 2, kReadNoFurtherLine = 3, kReadSeekFailed = 4,
  kReadTellFailed = 5, kReadFileChanged = 6, kReadHeldTooLarge = 7, kReadNotRegularFile = 8
};

// The most a reader holds of the sections it has sealed: a container's sections are a few MiB
// at most (a whole 16 MiB flash as Intel HEX is about 45 MiB of text).
constexpr size_t kMaxHeldBytes = 64u * 1024 * 1024;

class E_DateiRead : public std::runtime_error {
 public:
  explicit E_DateiRead(int32_t code);
  int32_t nCode;  // a DateiReadFailure
};

// What a scan saw of one section: how many lines a transfer reads from the section's start and
// their checksum (LineChecksum over those lines).
struct SectionSeal {
  uint32_t dwLines = 0;
  uint64_t qwChecksum = 0;
};

// The running checksum of lines as the reader returns them; start with kLineChecksumStart.
// Not a guard against a forger, only against a file that changed.
constexpr uint64_t kLineChecksumStart = 0xCBF29CE484222325ull;
uint64_t LineChecksum(uint64_t qwSum, const std::string& line);

// One section's lines as the scan read them: the bytes from the section's start, CR bytes and
// line ends included, and where each line ends in them.
struct HeldSection {
  int32_t nStart = 0;
  std::string raw;
  std::vector<uint32_t> ends;
  SectionSeal seal;
};

// A container as its scan checked it: the file, still open, and the bytes of each section up
// to its end-of-file record. Immutable once made, so that the targets of a station share one
// copy, each thread with a HeldLines of its own. The checks read the file without moving
// anything and may run in several threads at once.
class HeldContainer {
 public:
  ~HeldContainer();
  HeldContainer(const HeldContainer&) = delete;
  HeldContainer& operator=(const HeldContainer&) = delete;

  const std::string& FileName() const { return sFileName; }
  const HeldSection* Find(int32_t nStart) const;
  size_t HeldBytes() const;
  // E_DateiRead(6) when the name leads to another file now, or the file's size or
  // modification time changed.
  void CheckFile() const;
  // E_DateiRead(6) when the file's bytes of the section from raw offset `begin` to `end` are
  // not the held ones (the file's size and time are checked too).
  void CheckBytes(const HeldSection& section, size_t begin, size_t end) const;
  // CheckFile and every held byte compared with the file.
  void CheckAll() const;

 private:
  friend class TDateiRead;
  HeldContainer() = default;
  struct Source;
  std::string sFileName;
  std::unique_ptr<Source> source;
  std::map<int32_t, HeldSection> sections;
};

// Serves one held section's lines to a transfer, as the reader returned them to the scan
// (without CR bytes and without the LF). Before the lines of each block of about
// kHeldCheckBlockBytes go out, the file's bytes of that block are compared with the held
// ones, so that a change on disk stops the stage at a block boundary; the lines themselves
// always come from the held copy.
constexpr size_t kHeldCheckBlockBytes = 16 * 1024;
class HeldLines {
 public:
  // CheckFile and the section compared whole first: a section changed before its stage sends
  // nothing of it. Without a held section at nStart, E_DateiRead(3).
  HeldLines(std::shared_ptr<const HeldContainer> held, int32_t nStart);
  // The next line; E_DateiRead(3) when the held lines are used up, E_DateiRead(6) when the
  // block it begins changed on disk.
  std::string ReadLine();

 private:
  std::shared_ptr<const HeldContainer> held_;
  const HeldSection* section_;
  size_t next_ = 0;       // the line served next
  size_t checkedTo_ = 0;  // raw offset up to which the file was compared
};

class TDateiRead {
 public:
  explicit TDateiRead(const std::string& sFileName);  // throws E_DateiRead(1) for ""
  ~TDateiRead();
  TDateiRead(const TDateiRead&) = delete;
  TDateiRead& operator=(const TDateiRead&) = delete;

  bool Exists() const;
  // Why the name cannot be read as a file, in a few English words ("not a regular file: a
  // FIFO", "No such file or directory"); "" when Exists() is true.
  std::string WhyNotReadable() const;
  void Open();
  void Close();
  std::string ReadLine();  // throws E_DateiRead(3) at the end of the text
  int GetPercent();
  int32_t GetPosition();
  void SetPosition(int32_t nPosition);
  bool IsOpen() const;
  const std::string& FileName() const { return sFileName; }

  // The number of the file's line that the last ReadLine returned (a piece of) or failed to
  // read, counted by line feeds from the start: a line cut into 1023-character pieces is one
  // line, and a file whose lines end in CR alone is one line. Meaningless once the reader moved.
  uint32_t LineOfFile() const;
  // Whether the last ReadLine stopped at a Ctrl-Z (0x1A) that lies before the file's end, and
  // whether the text read so far holds a CR that no LF follows.
  bool EndedAtCtrlZ() const;
  bool SawLoneCr() const;

  // Throws E_DateiRead(6) when the name now leads to another file, or the open file's size
  // or modification time differ from when it was opened.
  void CheckUnchanged();
  // From here on every byte ReadLine passes over is kept, as it stands in the file (CR bytes
  // and line ends too), until StopHolding or SealSection. E_DateiRead(7) when all that is held
  // would pass kMaxHeldBytes.
  void BeginHolding();
  void StopHolding();
  // The bytes held since BeginHolding become the section starting at nStart: a transfer of
  // the section is served those very bytes (TakeHeld).
  void SealSection(int32_t nStart, const SectionSeal& seal);
  // Hands the open file and the sections sealed on it over to one immutable HeldContainer;
  // the reader is closed afterwards.
  std::shared_ptr<const HeldContainer> TakeHeld();

  // The SHA-256 of the bytes the scan read, from the file's start up to its current position
  // (after a scan: through the line "#Ende"; nothing behind it is read). "" when the reader
  // has moved before or is closed. E_DateiRead(6) when the file changed since it was opened.
  std::string ReadDigest();

 private:
  std::string sFileName;
  std::map<int32_t, HeldSection> held_;
  void Seek(int32_t nPosition);
  // the implementation keeps its own buffer and position (see DateiRead.cpp)
  struct Impl;
  Impl* p_ = nullptr;
};
