#pragma once
// For this layer's Win32 sources: a UTF-8 path as the wide name a Win32 call takes.
#include <string>

// Backslashes for slashes; a long absolute path (past MAX_PATH) in its \\?\ form, which lifts
// the limit. False, with the failure kept, for a name that is not UTF-8: a mangled name must
// never reach a file that happens to carry the mangled form.
bool NativePath(const std::string& path, std::wstring& wide);
// The same back: UTF-8 with forward slashes, without a \\?\ prefix.
std::string PathFromNative(const std::wstring& wide);
// COM1, LPT1, NUL, CON, \\.\...: names of devices. Opening one to look at it would open the
// device (a serial port moves its lines), so such a name is never opened to be described.
bool IsDeviceName(const std::string& path);
