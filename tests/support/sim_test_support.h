#pragma once
// Helpers of the simulated target's tests: Intel HEX records (hex_builder.h), a CRC-32 worked
// bit by bit (independent of the table-driven one under test), and a small container.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hex_builder.h"

namespace simtest {

inline std::string Record(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
  return test_support::HexRecord(type, offset, data);
}

inline std::string Data(uint16_t offset, const std::vector<uint8_t>& data) { return Record(0x00, offset, data); }
inline std::string Linear(uint16_t upper) {
  return Record(0x04, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}
inline std::string Segment(uint16_t segment) {
  return Record(0x02, 0, {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)});
}
inline const std::string kEof = ":00000001FF";

inline uint32_t BitwiseCrc32(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A small download: what the PC sends and what the flash must hold afterwards.
struct SmallDownload {
  std::vector<uint8_t> preLoader;
  std::vector<std::string> preLoaderSection;  // as it stands in the container
  std::vector<std::string> flashLoader;
  std::vector<std::string> firmware;
  std::map<uint32_t, uint8_t> image;  // absolute address -> byte

  SmallDownload() {
    // Pre-loader bytes that look like protocol bytes must pass as plain data.
    preLoader = {0x00, 0x3A, 0x0D, 0x0A, 0x02, 0x06, 0x15, 0xFF, 0x10, 0x20};
    preLoaderSection = {Data(0, {preLoader.begin(), preLoader.begin() + 6}), Linear(0),
                        Data(6, {preLoader.begin() + 6, preLoader.end()}), kEof};
    flashLoader = {Linear(0), Data(0x0000, {1, 2, 3, 4, 5, 6, 7, 8}), Data(0x0008, {9, 10, 11, 12}), kEof};
    const std::vector<uint8_t> low = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    const std::vector<uint8_t> high = {0xA0, 0xA1, 0xA2, 0xA3};
    // 0x0100 as segment: base 0x1000. Then an upper address half of 2: base 0x20000.
    firmware = {Segment(0x0100), Data(0x0000, low), Data(0x0010, {0xCA, 0xFE}), Linear(0x0002), Data(0x0004, high), kEof};
    for (size_t i = 0; i < low.size(); ++i) image[0x1000 + static_cast<uint32_t>(i)] = low[i];
    image[0x1010] = 0xCA;
    image[0x1011] = 0xFE;
    for (size_t i = 0; i < high.size(); ++i) image[0x20004 + static_cast<uint32_t>(i)] = high[i];
  }

  // From the lowest to the highest address, gaps erased (0xFF).
  std::vector<uint8_t> Binary() const {
    std::vector<uint8_t> bytes(image.rbegin()->first + 1 - image.begin()->first, 0xFF);
    for (const auto& [address, byte] : image) bytes[address - image.begin()->first] = byte;
    return bytes;
  }

  std::string Container(const char* lineEnd = "\r\n") const {
    test_support::ContainerParts parts;
    parts.header = {"#Device=1", "#Version=test", "#CPU-ID=0xC5"};
    parts.preLoader = preLoaderSection;
    parts.flashLoader = flashLoader;
    parts.firmware = firmware;
    return test_support::ContainerText(parts, lineEnd);
  }
};

}  // namespace simtest
