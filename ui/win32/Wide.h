#pragma once
// The window logic speaks UTF-8; every Win32 call of this face takes UTF-16, converted by the
// platform layer's one converter (and its one rule for bad input).
#include <string>

#include "platform/utf8_text.h"

inline std::wstring Wide(const std::string& utf8) { return WideFromUtf8(utf8); }
inline std::string Utf8(const std::wstring& wide) { return Utf8FromWide(wide); }
