#pragma once
// Texts of containers, ports and paths as JSON strings.
#include <string>

// Containers are byte texts, often Windows-1252: a text that is valid UTF-8 is kept as it is,
// any other is read as Windows-1252, so that what is written is always valid UTF-8.
std::string Utf8Text(const std::string& text);

// The JSON string literal of Utf8Text(text).
std::string JsonString(const std::string& text);
