#pragma once
// The system-wide profile in which the original library kept its settings (WIN.INI through
// the profile functions on Windows), one section per host program. Read only, so that a
// host's tuned settings carry over into the library's own store; nothing here writes it.
#include <string>
#include <utility>
#include <vector>

// The keys and values of `section`, as the profile functions return them; empty where the
// system has no such profile (Linux) or the section is missing.
std::vector<std::pair<std::string, std::string>> ReadSystemProfileSection(const std::string& section);
