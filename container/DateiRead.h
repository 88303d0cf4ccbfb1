#pragma once
// Reads a text file line by line and knows its byte position in the stored file.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

// Why the reader failed (E_DateiRead::nCode).
enum DateiReadFailure : int32_t {
  kReadEmptyName = 1, kReadCannotOpen = 2, kReadNoFurtherLine = 3, kReadSeekFailed = 4,
  kReadTellFailed = 5, kReadFileChanged = 6
};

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
  // Seals kept until the reader is closed (or opened again).
  void SealSection(int32_t nStart, const SectionSeal& seal);
  const SectionSeal* FindSeal(int32_t nStart) const;
  // CheckUnchanged, then the sealed lines from nStart read again and compared with their
  // seal (E_DateiRead(6) when they differ); afterwards the position is nStart. Without a
  // seal for nStart only CheckUnchanged.
  void MoveToSection(int32_t nStart);

 private:
  std::string sFileName;
  std::map<int32_t, SectionSeal> seals_;
  // the implementation keeps its own buffer and position (see DateiRead.cpp)
  struct Impl;
  Impl* p_ = nullptr;
};
