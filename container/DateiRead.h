#pragma once
// Reads a text file line by line and knows its byte position in the stored file.
#include <cstdint>
#include <stdexcept>
#include <string>

// Why the reader failed (E_DateiRead::nCode).
enum DateiReadFailure : int32_t {
  kReadEmptyName = 1, kReadCannotOpen = 2, kReadNoFurtherLine = 3, kReadSeekFailed = 4,
  kReadTellFailed = 5
};

class E_DateiRead : public std::runtime_error {
 public:
  explicit E_DateiRead(int32_t code);
  int32_t nCode;  // a DateiReadFailure
};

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

 private:
  std::string sFileName;
  // the implementation keeps its own buffer and position (see DateiRead.cpp)
  struct Impl;
  Impl* p_ = nullptr;
};
