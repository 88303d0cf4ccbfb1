#pragma once
// The flash memory as the firmware lines of one download leave it: a sparse byte map in
// absolute addresses, its CRC-32 and its output as a binary or an Intel HEX file.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

// CRC-32 as zlib, Ethernet and the `crc32` tool compute it (reflected polynomial 0xEDB88320,
// register preset and result inverted). `crc` continues an earlier result; 0 starts afresh.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

class FlashImage {
 public:
  // Unwritten flash between two written bytes reads as erased.
  static constexpr uint8_t kErased = 0xFF;

  // Stores `size` bytes from `address` upward (wrapping at 4 GiB). Returns how many of them
  // fell on bytes written before, which a real flash could not program a second time.
  size_t Write(uint32_t address, const uint8_t* data, size_t size);

  bool Empty() const { return pages_.empty(); }
  uint64_t WrittenBytes() const { return writtenBytes_; }
  uint32_t Min() const;  // lowest written address; 0 when empty
  uint64_t End() const;  // one behind the highest written address; 0 when empty

  // CRC-32 of the bytes from Min() to End(), gaps read as erased: the CRC of the file that
  // WriteBinary produces. 0 for an empty image.
  uint32_t Crc32() const;
  // The bytes from Min() to End(), gaps filled with kErased.
  void WriteBinary(std::ostream& out) const;
  // The written bytes only, as data records of up to 16 bytes with extended linear address
  // records where the upper 16 address bits change, closed by the end-of-file record.
  void WriteIntelHex(std::ostream& out) const;

  // Reads back a byte, kErased where nothing was written.
  uint8_t At(uint32_t address) const;

 private:
  static constexpr uint32_t kPageBits = 12;
  static constexpr uint32_t kPageSize = 1u << kPageBits;
  struct Page {
    Page() { bytes.fill(kErased); }
    std::array<uint8_t, kPageSize> bytes;
    std::bitset<kPageSize> written;
  };
  std::map<uint32_t, Page> pages_;  // by page number
  uint64_t writtenBytes_ = 0;
};
