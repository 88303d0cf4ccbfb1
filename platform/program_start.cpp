/*
 * Passes arguments through unchanged and leaves the console as it is.
 */
#include "platform/program_start.h"

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

void ShowUtf8OnConsole() {}
