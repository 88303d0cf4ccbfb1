/*
 * Converts between UTF-8 and UTF-16 with two calls each: the first measures, the second fills a
 * string of that size.
 */
#include "ui/win32/Wide.h"

#include <windows.h>

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The explicit length keeps embedded nulls and leaves the terminator out of n. Zero length would
  // be an error, hence the early return.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &s[0], n, nullptr, nullptr);
  return s;
}
