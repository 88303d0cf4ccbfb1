// Process paths from the wide Win32 calls, in UTF-8 and with forward slashes (Windows takes
// either; the callers split paths at '/').
#include "platform/process.h"

#include <windows.h>

#include <vector>

#include "platform/utf8_text.h"

namespace {

std::string ForwardSlashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace

std::string ExecutablePath() {
  // Inside the library this is still the host's executable, as GetModuleFileName(NULL) says.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return ForwardSlashes(Utf8FromWide(std::wstring(buf.data(), n)));
    if (buf.size() >= 32768) return "";
    buf.resize(buf.size() * 2);
  }
}

std::string CurrentDirectory() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return "";
  std::wstring w(n, L'\0');
  const DWORD m = GetCurrentDirectoryW(n, &w[0]);
  if (m == 0 || m >= n) return "";
  w.resize(m);
  std::string dir = ForwardSlashes(Utf8FromWide(w));
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}
