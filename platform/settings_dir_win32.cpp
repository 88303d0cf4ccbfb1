#include "platform/settings_dir.h"

#include <windows.h>

#include "platform/win32_text.h"

std::string PlatformSettingsDirectory() {
  // %APPDATA% roams with the user's profile, as settings should; no folder is made here: the
  // first write makes it.
  const DWORD n = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  if (n == 0) return {};
  std::wstring w(n, L'\0');
  const DWORD m = GetEnvironmentVariableW(L"APPDATA", &w[0], n);
  if (m == 0 || m >= n) return {};
  w.resize(m);
  std::string dir = Utf8FromWide(w);
  if (dir.empty()) return {};
  // Forward slashes: the settings code splits paths at '/', and Windows takes either.
  for (char& c : dir)
    if (c == '\\') c = '/';
  if (dir.back() != '/') dir += '/';
  return dir + "Vantrel/";
}
