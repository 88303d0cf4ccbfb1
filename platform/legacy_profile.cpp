#include "platform/legacy_profile.h"

// Linux has no system-wide profile of the original's kind: nothing carries over.
std::vector<std::pair<std::string, std::string>> ReadSystemProfileSection(const std::string&) { return {}; }
