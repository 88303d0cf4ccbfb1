#pragma once
// UTF-8 inside, UTF-16 at every Win32 call. Only the Win32 sources of this layer include it.
#include <string>

// Invalid UTF-8 gives an empty text (and `ok` false), so that a mangled name never reaches
// a file that happens to carry the mangled form.
std::wstring WideFromUtf8(const std::string& text, bool* ok = nullptr);
std::string Utf8FromWide(const std::wstring& text);
// The same for a file name: forward slashes become backslashes (the \\?\ form needs them).
std::wstring WidePath(const std::string& path, bool* ok = nullptr);
// errno for the last Win32 error of a file call.
int ErrnoFromWin32(unsigned long error);
