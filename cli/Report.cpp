/*
 * Writes error messages to stderr; the usage form also points to the command's help and returns
 * the exit code.
 */
#include <cstdio>

#include "cli/Args.h"
#include "cli/Commands.h"

int ReportUsageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "vantrel-cli %s: %s\nTry 'vantrel-cli %s --help'.\n", command.c_str(),
               message.c_str(), command.c_str());
  return kExitUsage;
}

void ReportError(const std::string& message) {
  std::fprintf(stderr, "vantrel-cli: %s\n", message.c_str());
}
