#pragma once
// Our stand-in for the Win32 private-profile functions: every call reads or rewrites the INI
// file by itself and keeps nothing open. Section and key names compare without regard to
// (ASCII) case, blanks around a value are not part of it, nor is a pair of quotes around it,
// a value comes back cut to 255 characters, and a write touches only the one line it sets.
#include <cstddef>
#include <map>
#include <optional>
#include <string>

constexpr size_t kIniMaxValueChars = 255;

// The value of `key` in `section`, or nullopt when the file (a regular file), the section or
// the key is missing. A section that occurs twice is searched in file order.
std::optional<std::string> IniReadValue(const std::string& path, const std::string& section,
                                        const std::string& key);
// The same value not cut to 255 characters (a path that is cut names another file); only a
// line longer than 64 KiB loses its tail.
std::optional<std::string> IniReadWholeValue(const std::string& path, const std::string& section,
                                             const std::string& key);

// Every key of `section` with its value as IniReadValue would read it, in one pass over the
// file: keys in ASCII lower case, the first occurrence of a key winning. Empty when the file or
// the section is missing.
std::map<std::string, std::string> IniReadSection(const std::string& path, const std::string& section);

// Sets `key` in `section`: replaces the value where the key stands, else adds the key at the
// end of the section, else adds the section at the end of the file (creating the file). All
// other bytes of the file stay as they were, and new lines take the file's own line end
// (CR LF or LF; LF for a new file). The file is replaced whole by rename, under a lock that
// holds off other threads and processes, so that readers and a crash see either the old or
// the new file. Returns false, leaving the old file, when it cannot be written or when a name
// or the value holds CR or LF (which would add lines of its own); LastSystemError() says why.
bool IniWriteValue(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value);

// The first `maxChars` characters of a UTF-8 text, never splitting a character; stray bytes
// count one each, so the result is never longer than 4 * maxChars bytes.
std::string CutToChars(const std::string& text, size_t maxChars);
