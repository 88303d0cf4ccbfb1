#include "platform/legacy_profile.h"

#include <windows.h>

#include "platform/utf8_text.h"

namespace {

// A list of names, each ended by a NUL and the whole by a second one, as the profile
// functions return it; grown until it fits.
std::vector<std::wstring> KeysOf(const std::wstring& section) {
  std::wstring buffer(4096, L'\0');
  for (;;) {
    const DWORD n = GetProfileStringW(section.c_str(), nullptr, L"", &buffer[0], static_cast<DWORD>(buffer.size()));
    if (n + 2 < buffer.size()) {
      buffer.resize(n);
      break;
    }
    if (buffer.size() >= (1u << 22)) return {};
    buffer.resize(buffer.size() * 2);
  }
  std::vector<std::wstring> keys;
  for (size_t at = 0; at < buffer.size();) {
    const size_t end = buffer.find(L'\0', at);
    const std::wstring key = buffer.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    if (!key.empty()) keys.push_back(key);
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  return keys;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ReadSystemProfileSection(const std::string& section) {
  if (!IsUtf8(section)) return {};
  const std::wstring wsection = WideFromUtf8(section);
  if (wsection.empty()) return {};
  std::vector<std::pair<std::string, std::string>> values;
  for (const std::wstring& key : KeysOf(wsection)) {
    // The profile's values are at most 255 characters, as the library always read them.
    wchar_t value[256] = {0};
    GetProfileStringW(wsection.c_str(), key.c_str(), L"", value, 256);
    values.emplace_back(Utf8FromWide(key), Utf8FromWide(value));
  }
  return values;
}
