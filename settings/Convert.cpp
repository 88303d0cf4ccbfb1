/*
 * Turns settings texts into signed 32-bit numbers in two ways. The strict way reads decimal or
 * hexadecimal and throws on anything malformed or out of range, or gives 0 through its wrapper;
 * the lenient way takes the leading decimal digits and stops at the range's ends.
 */
#include "settings/Convert.h"

#include <cstdint>

#include "hex/IntelHexFormat.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void NotAnInteger(const std::string& s) {
  throw EConvertError("'" + s + "' ist kein gültiger Integerwert");
}

}  // namespace

int32_t StrToIntStrict(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

  bool hex = false;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    i += 1;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Catches the empty text, blanks alone, a lone sign and a bare "0x".
  if (i == s.size()) NotAnInteger(s);

  // Decimal must fit the signed 32-bit range; hexadecimal may use all 32 bits, so that
  // $FFFFFFFF is -1, as the class library's conversion has it.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  // 64 bits leave room for one digit beyond the limit, so the check below sees the true value.
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    const int digit = hex ? HexDigitValue(s[i]) : (IsDigit(s[i]) ? s[i] - '0' : -1);
    if (digit < 0) NotAnInteger(s);
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (value > limit) NotAnInteger(s);
  }
  // Negating unsigned avoids signed overflow: "-2147483648" stays 0x80000000, the lowest int32_t.
  const uint32_t bits = static_cast<uint32_t>(value);
  return static_cast<int32_t>(negative ? 0u - bits : bits);
}

int32_t StrToIntStrictOr0(const std::string& s) {
  try {
    return StrToIntStrict(s);
  } catch (const EConvertError&) {
    return 0;
  }
}

int32_t StrToIntLenient(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Too many digits stop at the range's end rather than wrapping into another number.
  int64_t value = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    value = value * 10 + (s[i] - '0');
    // The cap is one above the positive maximum, so "-99999999999" reaches -2147483648 while
    // "99999999999" ends at 2147483647.
    if (value > 0x80000000ll) value = 0x80000000ll;
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > 0x7FFFFFFFll ? 0x7FFFFFFFll : value);
}
