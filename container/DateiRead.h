#pragma once
// Reads a text file line by line and knows its byte position in the stored file.
#include <cstdint>
#include <map>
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

  // The file is the one opened for as long as the reader stays open: a read that finds its
  // size or modification time changed throws E_DateiRead(6) instead of returning a line.
  // Throws E_DateiRead(6) when the name now leads to another file, or the open file's size
  // or modification time differ from when it was opened.
  void CheckUnchanged();
  // From here on every byte ReadLine passes over is kept, as it stands in the file (CR bytes
  // and line ends too), until StopHolding or SealSection. E_DateiRead(7) when all that is held
  // would pass kMaxHeldBytes.
  void BeginHolding();
  void StopHolding();
  // Seals kept until the reader is closed (or opened again). The bytes held since BeginHolding
  // go with the seal: a transfer of the section is served those very bytes.
  void SealSection(int32_t nStart, const SectionSeal& seal);
  const SectionSeal* FindSeal(int32_t nStart) const;
  // CheckUnchanged, then the sealed lines from nStart read again and compared with what the
  // scan held (E_DateiRead(6) when they differ); afterwards the position is nStart. Until the
  // held lines are used up, ReadLine returns the held lines, each compared first with the
  // file's bytes at its place (E_DateiRead(6) when they differ): what a transfer sends is what
  // the scan checked, and a change on disk stops it before the changed line. Without a seal
  // for nStart only CheckUnchanged.
  void MoveToSection(int32_t nStart);

  // The SHA-256 of the file as this reader read it from the start: the blocks the scan read,
  // then the rest of the file to its end, each checked against the file as opened
  // (E_DateiRead(6)). "" when the reader has moved before the scan ended or is closed.
  std::string ReadDigest();

 private:
  std::string sFileName;
  // A section's lines as the scan read them: the bytes from the section's start, and where
  // each line ends in them.
  struct Held {
    std::string raw;
    std::vector<uint32_t> ends;
  };
  std::map<int32_t, SectionSeal> seals_;
  std::map<int32_t, Held> held_;
  int32_t nServing_ = -1;  // the start of the held section ReadLine returns lines of, if any
  size_t servedLines_ = 0;
  std::string ServeHeldLine();
  void Seek(int32_t nPosition);
  void CompareWithFile(int64_t offset, const char* bytes, size_t size);
  // the implementation keeps its own buffer and position (see DateiRead.cpp)
  struct Impl;
  Impl* p_ = nullptr;
};
