#pragma once
// The clock line that ends every download: STX, day of the week, day, month, year, hour,
// minute, second and a checksum as upper-case hexadecimal digits, then CR LF.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ClockValue {
  int weekday = 0;  // 0 Monday .. 6 Sunday
  int day = 0, month = 0, year = 0;
  int hour = 0, minute = 0, second = 0;

  std::string Text() const;         // "2003-01-06 12:34:56 Monday"
  std::string Iso() const;          // "2003-01-06T12:34:56"
};

struct ClockLineCheck {
  std::optional<ClockValue> value;   // present when the fields could be read
  std::vector<std::string> problems; // empty for a line a target takes
};

constexpr uint8_t kStx = 0x02;
constexpr size_t kClockLineBytes = 21;  // STX, 18 digits, CR, LF

// Builds the line as the PC sends it (used by tests and for messages).
std::string MakeClockLine(const ClockValue& value);

// Checks the framing, the digits, the checksum and that the date and time exist, the day of
// the week included. `line` is the whole line from STX through LF.
ClockLineCheck CheckClockLine(const std::string& line);

// Monday 0 .. Sunday 6, proleptic Gregorian calendar.
int WeekdayOf(int year, int month, int day);
