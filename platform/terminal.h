#pragma once
// The terminal a C runtime descriptor writes to (fileno(stdout)), for the progress lines.

// Whether `fd` is a terminal (on Windows: a console; the NUL device is none).
bool IsTerminal(int fd);
// Its width in columns; 0 when it is no terminal or does not say.
int TerminalWidth(int fd);
