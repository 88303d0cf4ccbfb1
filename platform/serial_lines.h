#pragma once
// Requests for the modem control lines go through one replaceable function, so that tests
// can record their order and timing: pseudo-terminals have no DTR or RTS to look at.
enum class ModemLine { Dtr, Rts };

// Raises or drops `line` on the open device `fd`; false when the driver refused.
using ModemLineFn = bool (*)(int fd, ModemLine line, bool raise);

// The function in force; defaults to the TIOCMBIS/TIOCMBIC one.
extern ModemLineFn g_modemLineRequest;
bool ModemLineIoctl(int fd, ModemLine line, bool raise);
