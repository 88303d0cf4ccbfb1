#pragma once
// Byte texts of containers, ports and messages as UTF-8, for output that must be valid UTF-8
// (JSON).
#include <string>

// Containers are byte texts, often Windows-1252: a text that is valid UTF-8 is kept as it is,
// any other is read as Windows-1252.
std::string Utf8Text(const std::string& text);
