/*
 * Write spreads incoming bytes over 4096-byte pages held in an ordered map and marks which bytes
 * were stored, and the readers walk those pages in ascending address order. Crc32 and WriteBinary
 * clip the outer pages to Min() and End() and fill in the page numbers missing between, so both
 * cover the same byte sequence. WriteIntelHex goes by the written marks instead and leaves gaps
 * out. The CRC helpers pass a register without the outer inversions, which the two Crc32 functions
 * apply.
 */
#include "sim/FlashImage.h"

#include <cstdio>
#include <string>

#include "hex/IntelHexFormat.h"

namespace {

const std::array<uint32_t, 256>& CrcTable() {
  // Built once, on the first call. Entry i is the register after i has gone through eight bit
  // steps: 128 shifts down to 1 in seven steps, and the eighth turns it into 0xEDB88320.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// The CRC register before the final inversion, advanced over `size` bytes.
uint32_t AdvanceRegister(uint32_t reg, const uint8_t* data, size_t size) {
  const auto& table = CrcTable();
  for (size_t i = 0; i < size; ++i) reg = table[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

// Gives what AdvanceRegister would for `size` bytes of kErased, without needing a buffer of them.
uint32_t AdvanceRegisterErased(uint32_t reg, size_t size) {
  const auto& table = CrcTable();
  for (size_t i = 0; i < size; ++i) reg = table[(reg ^ FlashImage::kErased) & 0xFF] ^ (reg >> 8);
  return reg;
}

// Advancing the register over a fixed run of bytes is an affine map over GF(2): the result
// is a constant XOR a linear function of the register. Precomputing that map for one page of
// erased bytes lets a gap of many megabytes between two written regions cost 32 XORs a page
// instead of a table step per byte.
template <size_t kRun>
class ErasedRunMap {
 public:
  ErasedRunMap() {
    constant_ = AdvanceRegisterErased(0, kRun);
    // The XOR with constant_ takes the constant part out again, so a column holds only what its
    // one register bit adds.
    for (int bit = 0; bit < 32; ++bit) column_[bit] = AdvanceRegisterErased(1u << bit, kRun) ^ constant_;
  }
  // For reg = 5, bits 0 and 2 are set and the result is constant_ ^ column_[0] ^ column_[2].
  uint32_t Apply(uint32_t reg) const {
    uint32_t out = constant_;
    for (int bit = 0; bit < 32; ++bit)
      if (reg & (1u << bit)) out ^= column_[bit];
    return out;
  }

 private:
  uint32_t constant_ = 0;
  std::array<uint32_t, 32> column_{};
};

void PutHexRecord(std::ostream& out, uint8_t type, uint16_t offset, const uint8_t* data, size_t size) {
  out << IntelHexRecord(type, offset, data, size) << "\r\n";
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  // Inverting `crc` undoes the final inversion of the earlier result, so the register continues
  // where it stopped. With 0 it starts at 0xFFFFFFFF, and a size of 0 returns `crc` unchanged.
  return ~AdvanceRegister(~crc, data, size);
}

size_t FlashImage::Write(uint32_t address, const uint8_t* data, size_t size) {
  size_t overwritten = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint32_t at = address + static_cast<uint32_t>(i);
    // The lookup creates a missing page filled with kErased. It runs only when there is a byte to
    // store, so a page never exists without a written byte, which Min() and End() rely on.
    Page& page = pages_[at >> kPageBits];
    const uint32_t offset = at & (kPageSize - 1);
    // A byte stored again counts as overwritten even when its value stays the same. The new value
    // still replaces the old one, and writtenBytes_ counts the address once.
    if (page.written[offset]) {
      ++overwritten;
    } else {
      page.written[offset] = true;
      ++writtenBytes_;
    }
    page.bytes[offset] = data[i];
  }
  return overwritten;
}

uint32_t FlashImage::Min() const {
  if (pages_.empty()) return 0;
  const auto& [number, page] = *pages_.begin();
  for (uint32_t offset = 0; offset < kPageSize; ++offset)
    if (page.written[offset]) return (number << kPageBits) + offset;
  return number << kPageBits;  // not reached: a page exists only once a byte is written
}

uint64_t FlashImage::End() const {
  if (pages_.empty()) return 0;
  const auto& [number, page] = *pages_.rbegin();
  // The offset runs one ahead of the byte it tests, so the unsigned counter can stop at 0. A
  // written byte at 0xFFFFFFFF yields 0x100000000, hence the 64-bit result.
  for (uint32_t offset = kPageSize; offset > 0; --offset)
    if (page.written[offset - 1]) return (uint64_t{number} << kPageBits) + offset;
  return uint64_t{number} << kPageBits;
}

uint8_t FlashImage::At(uint32_t address) const {
  const auto it = pages_.find(address >> kPageBits);
  return it == pages_.end() ? kErased : it->second.bytes[address & (kPageSize - 1)];
}

uint32_t FlashImage::Crc32() const {
  if (pages_.empty()) return 0;
  static const ErasedRunMap<kPageSize> erasedPage;
  const uint32_t first = Min();
  const uint64_t end = End();
  uint32_t reg = 0xFFFFFFFFu;
  uint64_t nextPage = first >> kPageBits;
  for (const auto& [number, page] : pages_) {
    for (; nextPage < number; ++nextPage) reg = erasedPage.Apply(reg);
    const uint64_t pageStart = uint64_t{number} << kPageBits;
    // With bytes written from 0x1010 to 0x2003, page 1 gives 0x1010 up to 0x2000 and page 2 gives
    // 0x2000 up to 0x2004, the upper limit being exclusive.
    const uint64_t from = pageStart < first ? first : pageStart;
    const uint64_t to = pageStart + kPageSize < end ? pageStart + kPageSize : end;
    reg = AdvanceRegister(reg, page.bytes.data() + (from - pageStart), static_cast<size_t>(to - from));
    nextPage = number + uint64_t{1};
  }
  return ~reg;
}

void FlashImage::WriteBinary(std::ostream& out) const {
  if (pages_.empty()) return;
  static const std::array<uint8_t, kPageSize> erased = [] {
    std::array<uint8_t, kPageSize> a{};
    a.fill(kErased);
    return a;
  }();
  const uint32_t first = Min();
  const uint64_t end = End();
  uint64_t nextPage = first >> kPageBits;
  for (const auto& [number, page] : pages_) {
    // Missing pages lie strictly between written ones, so they go out whole and need no clipping.
    for (; nextPage < number; ++nextPage)
      out.write(reinterpret_cast<const char*>(erased.data()), kPageSize);
    const uint64_t pageStart = uint64_t{number} << kPageBits;
    const uint64_t from = pageStart < first ? first : pageStart;
    const uint64_t to = pageStart + kPageSize < end ? pageStart + kPageSize : end;
    out.write(reinterpret_cast<const char*>(page.bytes.data() + (from - pageStart)),
              static_cast<std::streamsize>(to - from));
    nextPage = number + uint64_t{1};
  }
}

void FlashImage::WriteIntelHex(std::ostream& out) const {
  constexpr size_t kRecordBytes = 16;
  uint16_t upper = 0;  // the upper address half that readers assume before any type 04 record
  std::vector<uint8_t> run;
  uint32_t runStart = 0;

  auto flush = [&] {
    if (run.empty()) return;
    const auto runUpper = static_cast<uint16_t>(runStart >> 16);
    if (runUpper != upper) {
      // The address half goes out high byte first: a run at 0x08010020 gives the bytes 08 01, and
      // its data record then carries the offset 0x0020.
      const uint8_t ela[2] = {static_cast<uint8_t>(runUpper >> 8), static_cast<uint8_t>(runUpper)};
      PutHexRecord(out, 0x04, 0, ela, 2);
      upper = runUpper;
    }
    PutHexRecord(out, 0x00, static_cast<uint16_t>(runStart), run.data(), run.size());
    run.clear();
  };

  for (const auto& [number, page] : pages_) {
    for (uint32_t offset = 0; offset < kPageSize; ++offset) {
      if (!page.written[offset]) {
        flush();
        continue;
      }
      const uint32_t address = (number << kPageBits) + offset;
      // A record holds at most 16 bytes and never crosses a 64 KiB boundary, where its
      // 16-bit offset would wrap.
      if (!run.empty() && (run.size() == kRecordBytes || (address & 0xFFFF) == 0 ||
                           address != runStart + run.size()))
        flush();
      if (run.empty()) runStart = address;
      run.push_back(page.bytes[offset]);
    }
  }
  // The last run has no later byte to push it out, and it must precede the end-of-file record.
  flush();
  PutHexRecord(out, 0x01, 0, nullptr, 0);
}
