/*
 * Spells ASCII control bytes as hex escapes; everything else, UTF-8 bytes and backslashes
 * included, passes through unchanged.
 */
#include "cli/Printable.h"

#include <cstdio>

std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}
