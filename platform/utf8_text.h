#pragma once
// Texts inside the program are UTF-8; this is the one place that checks it and converts it to
// and from UTF-16, the form of every Win32 call.
//
// The rule for bad input, in both directions: each byte that starts no valid UTF-8 sequence
// (an overlong form, a surrogate, a value beyond Unicode, a cut sequence), and each UTF-16
// surrogate without its partner, becomes U+FFFD. Display text so shows what it can; a file
// name must not be mangled into another file's name, so the file calls check IsUtf8() first
// and refuse a name that is not.
#include <string>

// Whether `text` is valid UTF-8 throughout.
bool IsUtf8(const std::string& text);

// UTF-16 code units, one per wchar_t (wchar_t is 16 bits on Windows, 32 bits elsewhere; the
// units are the same).
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// Byte texts of containers, ports and messages as UTF-8, for output that must be valid UTF-8
// (JSON). Containers are byte texts, often Windows-1252: a text that is valid UTF-8 is kept as
// it is, any other is read as Windows-1252.
std::string Utf8Text(const std::string& text);
