#pragma once
// The subcommands of vantrel-cli. Each takes the arguments behind its name and returns the
// exit code; each prints its own help for --help.
#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

int RunInfo(const Arguments& args);
int RunDownload(const Arguments& args);
int RunPorts(const Arguments& args);
int RunPack(const Arguments& args);

// "vantrel-cli download: <message>" and the hint to --help, on stderr; returns kExitUsage.
int ReportUsageError(const std::string& command, const std::string& message);
// "vantrel-cli: <message>" on stderr.
void ReportError(const std::string& message);
