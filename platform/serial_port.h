#pragma once
// The port device under TComDrv: one file descriptor and the few requests the driver makes of
// it. Calls that can fail return 0 or the system's errno, kept for the user's message.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Opens `path` for reading and writing, for this process alone, with reads that never wait.
// Anything that is not a terminal device (a regular file, a directory, /dev/null) is refused
// with ENOTTY, and so is the master side of a pseudo-terminal (/dev/ptmx would hand out a new
// terminal that nothing is attached to); a device held by another user gives EBUSY. On
// success `fd` is the descriptor.
int SerialOpen(const std::string& path, int& fd);
// Gives up the exclusive use and closes; the control lines are left as they are.
void SerialClose(int fd);

// Raw 8N1 at exactly `baud`, no flow control of any kind, modem status lines ignored, lines
// kept on close. The rate the driver then reports must match (EINVAL otherwise), so that a
// rate the hardware cannot make is never replaced by another behind our back.
int SerialSetLine(int fd, uint32_t baud);
// The output rate the driver runs the line at now (it may be a little off the one asked for);
// 0 when it cannot say.
uint32_t SerialLineRate(int fd);
// VMIN = 0, VTIME = 0: a read takes what is there and returns at once.
int SerialSetReadReturnsAtOnce(int fd);
// Asks the driver not to hold received bytes back (USB adapters wait up to 16 ms for more);
// devices without the setting, and drivers that refuse it, are left alone. True when the
// setting was changed, so that SerialRestoreLatency gives it back on close.
bool SerialRequestLowLatency(int fd);
// Gives the driver back the pace it had before SerialRequestLowLatency changed it.
void SerialRestoreLatency(int fd);

// Discards everything not yet sent and everything received but not yet read.
int SerialPurge(int fd);

// Returns when the kernel has taken every byte: 0; ETIMEDOUT when it has not by `deadline`
// (a driver that takes nothing more, or a caller that looks at something else in between);
// EIO or the system's errno when the device has gone (hang-up, USB adapter pulled).
// `written` counts the bytes taken, in every case.
int SerialWriteAll(int fd, const uint8_t* data, size_t count, std::chrono::steady_clock::time_point deadline,
                   size_t& written);

// How many bytes written so far the driver has not yet sent (TIOCOUTQ, ClearCommError's
// output count). Never waits: a drain that waits cannot be given a time limit, and a driver
// that has stalled would hold the caller for ever. A UART's last byte in its shift register
// and an adapter's own buffer are not counted; the caller adds the time the bytes need on
// the line anyway.
int SerialOutputQueued(int fd, size_t& count);
// What the port asks for that count: SerialOutputQueued, unless a test stands in for a driver
// that holds its bytes.
using OutputQueuedFn = int (*)(int fd, size_t& count);
extern OutputQueuedFn g_serialOutputQueued;

enum class SerialRead { Byte, Nothing, Gone };
// Takes one received byte if one is waiting. Never waits. Gone: the device has gone.
SerialRead SerialReadByte(int fd, uint8_t& b);

enum class SerialWait { Readable, TimedOut, Hangup };
// Blocks until a received byte is waiting or `deadline` has passed. Hangup: the device has
// gone or reports an error, and nothing more will arrive.
SerialWait SerialWaitReadable(int fd, std::chrono::steady_clock::time_point deadline);
