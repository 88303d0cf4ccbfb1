#pragma once
// The process environment, in UTF-8 (on Windows from the wide block: the narrow one is in the
// ANSI code page).
#include <optional>
#include <string>

// The variable's value; nothing when it is not set.
std::optional<std::string> EnvironmentValue(const std::string& name);
