#pragma once
// Texts of containers, ports and paths as JSON strings.
#include <string>

#include "platform/utf8_text.h"

// The JSON string literal of Utf8Text(text).
std::string JsonString(const std::string& text);
