#pragma once
// The tests' one builder of Intel HEX records and firmware containers: records written by the
// project's own record writer, blocks of bytes cut into records, and containers of three
// sections with their header lines.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "container/ContainerFormat.h"
#include "hex/IntelHexFormat.h"

namespace test_support {

// One Intel HEX record line (no line end).
inline std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  return IntelHexRecord(type, address, data.data(), data.size());
}

inline std::string EofRecord() { return IntelHexRecord(kRecordEndOfFile, 0, nullptr, 0); }
inline std::string SegmentBase(uint16_t segment) {
  return HexRecord(kRecordSegmentBase, 0, {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment & 0xFF)});
}
inline std::string LinearBase(uint16_t upper) {
  return HexRecord(kRecordLinearBase, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper & 0xFF)});
}

// A block of bytes cut into data records of `recordSize`, with an extended linear address
// record wherever the upper 16 bits change; no end-of-file record.
inline std::vector<std::string> DataRecords(uint32_t start, const std::vector<uint8_t>& bytes,
                                            size_t recordSize = 16) {
  std::vector<std::string> lines;
  uint32_t upper = 0;
  bool first = true;
  size_t off = 0;
  while (off < bytes.size()) {
    const uint32_t addr = start + static_cast<uint32_t>(off);
    if (first || (addr >> 16) != upper) {
      upper = addr >> 16;
      lines.push_back(LinearBase(static_cast<uint16_t>(upper)));
      first = false;
    }
    // a record stays inside its 64 KiB page
    const size_t n = std::min({recordSize, bytes.size() - off, size_t{0x10000} - (addr & 0xFFFF)});
    lines.push_back(HexRecord(kRecordData, static_cast<uint16_t>(addr & 0xFFFF),
                              std::vector<uint8_t>(bytes.begin() + static_cast<long>(off),
                                                   bytes.begin() + static_cast<long>(off + n))));
    off += n;
  }
  return lines;
}

inline std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

// The three sections of a container, each as its record lines (end-of-file record included).
struct ContainerParts {
  std::vector<std::string> header{"#Device=1", "#Version=1.00", "#CPU-ID=0xC5", "#IdentNr=4711"};
  std::vector<std::string> preLoader, flashLoader, firmware;
  bool hasPreLoader = true, hasFlashLoader = true, hasFirmware = true;  // markers written
};

// Written by the project's one container writer; header lines stand as given, so that a test
// can write any of them.
inline std::string ContainerText(const ContainerParts& p, const std::string& eol = "\n") {
  std::string s;
  ContainerWriter w([&s](const std::string& text) { s += text; }, eol);
  for (const auto& h : p.header) w.Line(h);
  if (p.hasPreLoader) w.Section(kPreLoader, p.preLoader);
  if (p.hasFlashLoader) w.Section(kFlashLoader, p.flashLoader);
  if (p.hasFirmware) w.Section(kFirmware, p.firmware);
  w.End();
  return s;
}

// A small container of the usual shape: pre-loader of two records, flash loader of a few,
// firmware of `firmwareBytes` bytes at 0x10000.
inline ContainerParts SmallContainer(size_t firmwareBytes = 256) {
  ContainerParts p;
  p.preLoader = DataRecords(0x0100, PatternBytes(24, 1), 16);
  p.preLoader.push_back(EofRecord());
  p.flashLoader = DataRecords(0x0200, PatternBytes(64, 2), 16);
  p.flashLoader.push_back(EofRecord());
  p.firmware = DataRecords(0x10000, PatternBytes(firmwareBytes, 3), 16);
  p.firmware.push_back(EofRecord());
  return p;
}

}  // namespace test_support
