#pragma once
// What a console program takes from the system at its start.
#include <string>
#include <vector>

// The program's arguments in UTF-8: argv on POSIX systems; on Windows the wide command line,
// since argv there is in the ANSI code page and loses every character outside it.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Lets the console show the program's UTF-8 output (umlauts): on Windows its output code page,
// put back at exit, since the console outlives us; nothing elsewhere.
void ShowUtf8OnConsole();
