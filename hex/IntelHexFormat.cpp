/*
 * Words record failures in English and German, reads single hex digits and writes whole Intel HEX
 * records. The writer sums the bytes as it emits them, so that the finished record passes the
 * zero-sum test in TIntelHexQuelt::ParseLine.
 */
#include "hex/IntelHexFormat.h"

const char* IntelHexFailureText(int32_t nCode) {
  switch (nCode) {
    case kHexShortLine: return "record cut short";
    case kHexNoHexDigit: return "character that is not a hexadecimal digit";
    case kHexNoMemory: return "no memory for the record";
    case kHexBadChecksum: return "checksum error";
    default: return "unknown record error";
  }
}

const char* IntelHexFailureGerman(int32_t nCode) {
  switch (nCode) {
    case kHexShortLine: return "zu kurz";
    case kHexNoHexDigit: return "ein Zeichen ist keine Hex-Ziffer";
    case kHexNoMemory: return "kein Speicher für den Satz";
    case kHexBadChecksum: return "Prüfsumme falsch";
    default: return "unbekannter Fehler";
  }
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string IntelHexRecord(uint8_t type, uint16_t offset, const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(kRecordFrameChars + 2 * size);
  uint8_t sum = 0;
  auto put = [&](uint8_t b) {
    line += kDigits[b >> 4];
    line += kDigits[b & 0x0F];
    sum = static_cast<uint8_t>(sum + b);
  };
  line += ':';
  // The length field is one byte, so size must not exceed 255.
  put(static_cast<uint8_t>(size));
  put(static_cast<uint8_t>(offset >> 8));
  put(static_cast<uint8_t>(offset & 0xFF));
  put(type);
  for (size_t i = 0; i < size; ++i) put(data[i]);
  // Brings the sum to zero modulo 256: an end-of-file record at offset 0 sums to 0x01 and gets FF;
  // a sum of 0 gives 0x100, which the cast cuts to 00.
  put(static_cast<uint8_t>(0x100 - sum));
  return line;
}

// Lower-case letters are turned away first, because HexDigitValue accepts them: 'a' gives -1 here
// but 10 there.
int UpperHexDigitValue(char c) { return c >= 'a' && c <= 'f' ? -1 : HexDigitValue(c); }
