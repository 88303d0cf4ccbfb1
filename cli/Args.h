#pragma once
// The command line of one subcommand, read by the parser vantrel-sim uses too.
#include "platform/command_line.h"

// Exit codes of the tool, the same for every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitAborted = 3;
