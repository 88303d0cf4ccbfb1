/*
 * A variable set to nothing gives an empty string, not nullopt.
 */
#include "platform/environment.h"

#include <cstdlib>

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}
