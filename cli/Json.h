#pragma once
// A JSON string literal for a text of the container.
#include <string>

// Containers are byte texts, often Windows-1252: a text that is valid UTF-8 is kept as it is,
// any other is read as Windows-1252, so that the output is always valid JSON.
std::string JsonString(const std::string& text);
