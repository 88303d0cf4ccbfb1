#pragma once
// Decodes and checks one Intel HEX record at a time and keeps the address range of the
// data records of the current section.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex/IntelHexFormat.h"

class E_IntelHexQuelt : public std::runtime_error {
 public:
  explicit E_IntelHexQuelt(int32_t code) : std::runtime_error(IntelHexFailureText(code)), nCode(code) {}
  int32_t nCode;  // an IntelHexFailure
};

// An empty line has no first character to look at. The decoder answers it with this
// failure, kept apart from E_IntelHexQuelt as the index-range error it stands for;
// callers treat it like any other decoding failure.
class E_IntelHexEmptyLine : public std::out_of_range {
 public:
  E_IntelHexEmptyLine() : std::out_of_range("empty line has no record mark") {}
};

class TIntelHexQuelt {
 public:
  static constexpr uint8_t kNoRecord = 6;  // result for a line that does not begin with ':'

  explicit TIntelHexQuelt(bool fWrap64k);

  void Start();   // Reset, then active
  void Reset();   // base 0, empty range, no data, inactive
  bool IsActive() const { return fActive; }
  // Decodes `line`; returns the record type, or kNoRecord. Throws E_IntelHexQuelt,
  // or E_IntelHexEmptyLine for an empty line.
  uint8_t ParseLine(const std::string& line);
  uint32_t GetMin() const { return dwMin; }
  uint32_t GetMax() const { return dwMax; }

  // Valid after ParseLine until the next ParseLine or Reset.
  uint8_t bSize = 0;
  const uint8_t* pData() const { return bSize ? data_.data() : nullptr; }

 private:
  uint32_t dwBase = 0;
  uint16_t wAddress = 0;
  uint32_t dwMin = 0xFFFFFFFFu;
  uint32_t dwMax = 0;
  bool fActive = false;
  bool fWrap64k;
  std::vector<uint8_t> data_;
};
