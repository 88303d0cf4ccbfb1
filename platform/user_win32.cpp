/*
 * Gives the computer's NetBIOS name and the user's profile folder, the latter with forward
 * slashes.
 */
#include "platform/user.h"

#include <windows.h>

#include "platform/environment.h"
#include "platform/utf8_text.h"

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &n)) return "";
  // On success n no longer counts the terminating null.
  return Utf8FromWide(std::wstring(name, n));
}

std::string HomeDirectory() {
  std::string home = EnvironmentValue("USERPROFILE").value_or("");
  for (char& c : home)
    if (c == '\\') c = '/';
  return home;
}
