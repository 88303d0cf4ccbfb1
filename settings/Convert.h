#pragma once
// The two ways the settings' texts become numbers.
#include <cstdint>
#include <stdexcept>
#include <string>

// A conversion error of the class library: carries a message, like the framework's own.
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& what) : std::runtime_error(what) {}
};

// Strict: blanks, an optional sign, then decimal digits, or hexadecimal ones behind "$",
// "0x" or "x" (any case); nothing may follow. Anything else throws EConvertError.
int32_t StrToIntStrict(const std::string& s);
// As StrToIntStrict, but 0 instead of the exception.
int32_t StrToIntStrictOr0(const std::string& s);
// Lenient: blanks and a sign skipped, then the leading decimal digits; none gives 0.
int32_t StrToIntLenient(const std::string& s);
