#pragma once
// Texts that come from outside (a file's header values, a port name as typed) shown on a
// terminal: a control character, an escape sequence's first byte among them, is written as
// \xNN instead of reaching the terminal.
#include <string>

std::string Printable(const std::string& text);
