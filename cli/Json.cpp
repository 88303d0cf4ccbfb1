/*
 * Makes quoted, escaped JSON string literals by dumping a one-string nlohmann value.
 */
#include "cli/Json.h"

#include <nlohmann/json.hpp>

std::string JsonString(const std::string& text) { return nlohmann::json(Utf8Text(text)).dump(); }
