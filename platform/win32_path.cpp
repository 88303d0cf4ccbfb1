// UTF-8 paths as wide Win32 names, long ones in their \\?\ form.
#include "platform/win32_path.h"

#include <windows.h>

#include "platform/system_error.h"
#include "platform/utf8_text.h"

namespace {

// CreateDirectoryW's own limit is MAX_PATH less the 8.3 name it must leave room for.
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

}  // namespace

bool NativePath(const std::string& path, std::wstring& wide) {
  if (!IsUtf8(path)) {
    KeepSystemError(EILSEQ, ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  wide = WideFromUtf8(path);
  if (wide.rfind(L"\\\\?\\", 0) == 0) return true;  // taken as it is, slashes and all
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  if (wide.size() < kPlainPathLimit || wide.rfind(L"\\\\.\\", 0) == 0) return true;
  // The \\?\ form is taken literally: no ".", "..", or relative part may remain.
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return true;
  std::wstring full(n, L'\0');
  const DWORD m = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
  if (m == 0 || m >= n) return true;
  full.resize(m);
  if (full.rfind(L"\\\\", 0) == 0)
    wide = L"\\\\?\\UNC\\" + full.substr(2);
  else
    wide = L"\\\\?\\" + full;
  return true;
}

std::string PathFromNative(const std::wstring& wide) {
  std::wstring w = wide;
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0)
    w = L"\\\\" + w.substr(8);
  else if (w.rfind(L"\\\\?\\", 0) == 0)
    w = w.substr(4);
  std::string path = Utf8FromWide(w);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool IsDeviceName(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
  const size_t start = path.find_last_of("/\\:");
  std::string base = start == std::string::npos ? path : path.substr(start + 1);
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (base == "CON" || base == "NUL" || base == "AUX" || base == "PRN" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  if ((base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base.size() > 3) {
    for (size_t i = 3; i < base.size(); ++i)
      if (base[i] < '0' || base[i] > '9') return false;
    return true;
  }
  return false;
}
