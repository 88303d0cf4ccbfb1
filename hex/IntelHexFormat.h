#pragma once
// The Intel HEX record format as everything here reads and writes it: the record types, the
// decoder's failure codes, one record writer and one hex-digit reader.
#include <cstddef>
#include <cstdint>
#include <string>

enum IntelHexRecordType : uint8_t {
  kRecordData = 0x00,
  kRecordEndOfFile = 0x01,
  kRecordSegmentBase = 0x02,   // extended segment address: base = value << 4
  kRecordSegmentStart = 0x03,
  kRecordLinearBase = 0x04,    // extended linear address: base = value << 16
  kRecordLinearStart = 0x05,
};

// ":" and the pairs of length, address (two), type and checksum: a record without data.
constexpr size_t kRecordFrameChars = 11;
// An extended address record (type 02 or 04) carries its value in exactly two bytes.
constexpr uint8_t kAddressRecordBytes = 2;

// Why TIntelHexQuelt refused a line (E_IntelHexQuelt::nCode).
enum IntelHexFailure : int32_t {
  kHexShortLine = 2,    // fewer characters than the record needs, or an address record under 2 bytes
  kHexNoHexDigit = 3,   // a character that is no hexadecimal digit
  kHexNoMemory = 4,     // no memory for the record's data
  kHexBadChecksum = 5,  // the bytes do not sum to zero
};

// What a failure code means, in a few English words ("checksum error").
const char* IntelHexFailureText(int32_t nCode);
// The same in the system's German, for the reasons a download keeps ("Prüfsumme falsch").
const char* IntelHexFailureGerman(int32_t nCode);

// 0..15 for '0'-'9', 'A'-'F' and 'a'-'f'; -1 for any other character.
int HexDigitValue(char c);

// One record, ":LLAAAATT<data>CC" with upper-case digits and no line end.
std::string IntelHexRecord(uint8_t type, uint16_t offset, const uint8_t* data, size_t size);

// 0..15 for '0'-'9' and 'A'-'F'; -1 for any other character, lower-case digits included
// (texts compared with the "%02X" form, such as the CPU-ID and the clock line).
int UpperHexDigitValue(char c);
