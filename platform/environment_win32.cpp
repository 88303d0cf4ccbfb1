/*
 * Asks for the value's size, reads it into a buffer of that size and converts it to UTF-8.
 */
#include "platform/environment.h"

#include <windows.h>

#include "platform/utf8_text.h"

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const std::wstring w = WideFromUtf8(name);
  // An empty value may also return 0 without touching the last error; a stale
  // ERROR_ENVVAR_NOT_FOUND would make it look unset.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The first call counts the terminator, the second does not: "abc" gives 4, then 3.
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(w.c_str(), &value[0], n);
  if (n >= value.size()) return std::nullopt;  // changed between the two calls
  value.resize(n);
  return Utf8FromWide(value);
}
