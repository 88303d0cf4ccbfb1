#include "hex/IntelHexQuelt.h"

#include <array>
#include <new>

namespace {

constexpr size_t kMinRecordChars = 11;  // ":" + length, address, type and checksum pairs
constexpr uint32_t kWrappedBase = 0x10000;

constexpr uint8_t kNotHex = 0xFF;

// Digit values by character, kNotHex for everything else; a table keeps the scan of a
// container of tens of megabytes free of branches per character.
constexpr std::array<uint8_t, 256> MakeHexTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kNotHex;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
  return t;
}
constexpr std::array<uint8_t, 256> kHexValue = MakeHexTable();

// Reads records pair by pair and sums them up for the checksum.
class PairReader {
 public:
  explicit PairReader(const std::string& line) : s_(line.data()), n_(line.size()) {}

  uint8_t Next() {
    if (n_ - pos_ < 2) throw E_IntelHexQuelt(kHexShortLine);
    const uint8_t hi = kHexValue[static_cast<unsigned char>(s_[pos_])];
    const uint8_t lo = kHexValue[static_cast<unsigned char>(s_[pos_ + 1])];
    if (hi == kNotHex || lo == kNotHex) throw E_IntelHexQuelt(kHexNoHexDigit);
    pos_ += 2;
    const uint8_t b = static_cast<uint8_t>(hi << 4 | lo);
    sum_ = static_cast<uint8_t>(sum_ + b);
    return b;
  }
  // The data bytes. When the line holds all their pairs, only a bad digit can stop them, so
  // the digits are checked once at the end; a scan decodes millions of these.
  void ReadData(uint8_t* out, size_t count) {
    if (n_ - pos_ < 2 * count) {
      for (size_t i = 0; i < count; ++i) out[i] = Next();
      return;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s_ + pos_);
    uint8_t bad = 0;
    uint8_t sum = sum_;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t hi = kHexValue[p[2 * i]];
      const uint8_t lo = kHexValue[p[2 * i + 1]];
      bad |= hi | lo;
      const uint8_t b = static_cast<uint8_t>(hi << 4 | lo);
      out[i] = b;
      sum = static_cast<uint8_t>(sum + b);
    }
    if (bad & 0xF0) throw E_IntelHexQuelt(kHexNoHexDigit);
    sum_ = sum;
    pos_ += 2 * count;
  }

  uint8_t Sum() const { return sum_; }

 private:
  const char* s_;
  size_t n_;
  size_t pos_ = 1;  // behind the ':'
  uint8_t sum_ = 0;
};

}  // namespace

TIntelHexQuelt::TIntelHexQuelt(bool fWrap64k) : fWrap64k(fWrap64k) { Reset(); }

void TIntelHexQuelt::Start() {
  Reset();
  fActive = true;
}

void TIntelHexQuelt::Reset() {
  dwBase = 0;
  dwMin = 0xFFFFFFFFu;
  dwMax = 0;
  bSize = 0;
  data_.clear();
  fActive = false;
}

uint8_t TIntelHexQuelt::ParseLine(const std::string& line) {
  if (line.empty()) throw E_IntelHexEmptyLine();
  if (line[0] != ':') return kNoRecord;
  // bSize names the record's data only once the record has been read whole: after any
  // failure it is 0, so that pData() and bSize never describe more than the buffer holds.
  bSize = 0;
  if (line.size() < kMinRecordChars) throw E_IntelHexQuelt(kHexShortLine);

  PairReader in(line);
  const uint8_t size = in.Next();
  wAddress = static_cast<uint16_t>(in.Next() << 8);
  wAddress = static_cast<uint16_t>(wAddress | in.Next());
  const uint8_t type = in.Next();

  try {
    data_.resize(size);  // keeps its capacity, so a long scan allocates once
  } catch (const std::bad_alloc&) {
    throw E_IntelHexQuelt(kHexNoMemory);
  }
  in.ReadData(data_.data(), size);
  in.Next();  // the checksum byte, counted like the others
  if (in.Sum() != 0) throw E_IntelHexQuelt(kHexBadChecksum);
  // A base record carries two bytes; a shorter one cannot say which base it means.
  if ((type == kRecordSegmentBase || type == kRecordLinearBase) && size < 2)
    throw E_IntelHexQuelt(kHexShortLine);
  bSize = size;

  switch (type) {
    case kRecordData: {
      const uint32_t start = dwBase + wAddress;
      const uint32_t end = start + bSize;
      if (start < dwMin) dwMin = start;
      if (end > dwMax) dwMax = end;
      break;
    }
    case kRecordSegmentBase:
    case kRecordLinearBase: {
      const uint32_t value = static_cast<uint32_t>(data_[0]) << 8 | data_[1];
      dwBase = type == kRecordSegmentBase ? value << 4 : value << 16;
      // With the flag set, the base 0x10000 names the first 64 KiB bank again.
      if (fWrap64k && dwBase == kWrappedBase) dwBase = 0;
      break;
    }
    default:
      break;
  }
  return type;
}
