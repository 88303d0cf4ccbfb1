#pragma once
// The window logic speaks UTF-8; every Win32 call of this face takes UTF-16.
#include <string>

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
