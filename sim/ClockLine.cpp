/*
 * Builds the 21-byte clock line from a date and time, and takes such a line apart again to list
 * what is wrong with it. The checker works in stages: a wrong length ends it at once, bad framing
 * or digits end it before decoding, and after that it gathers the remaining problems together. A
 * decoded value can therefore come with problems, and only an empty problem list means a good
 * line. Builder and checker both sum the binary field values, STX included, not the characters
 * sent.
 */
#include "sim/ClockLine.h"

#include <cstdio>

#include "hex/IntelHexFormat.h"

namespace {

// The target's real-time clock keeps a two-digit century year; a PC clock outside this
// century is itself a fault worth seeing.
constexpr int kYearMin = 2000;
constexpr int kYearMax = 2099;

const char* const kWeekdayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                      "Friday", "Saturday", "Sunday"};

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; the checker tests that first.
int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

}  // namespace

std::string ClockValue::Text() const {
  char text[64];
  // A decoded weekday may be as high as 255, so it is tested before it picks a name.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %s", year, month, day, hour, minute, second,
                weekday >= 0 && weekday < 7 ? kWeekdayNames[weekday] : "(no weekday)");
  return text;
}

std::string ClockValue::Iso() const {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return text;
}

int WeekdayOf(int year, int month, int day) {
  // Days since 1970-01-01 (a Thursday), after the civil-from-days algorithm of H. Hinnant.
  year -= month <= 2;
  // Rounds down for negative years too, so that yearOfEra stays within 0 to 399.
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yearOfEra = year - era * 400;
  // Months count from March, which puts the leap day last: April gives (153 * 1 + 2) / 5 = 31 days
  // before it.
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 2003-01-06 the shifted year is 2002, so 5 * 146097 + 1041 - 719468 = 12058 days, and
  // (12058 + 3) % 7 = 0, a Monday.
  const long days = static_cast<long>(era) * 146097 + dayOfEra - 719468;
  const long mondayBased = (days + 3) % 7;  // 1970-01-01 is weekday 3 counted from Monday
  // The remainder is negative for dates well before 1970: 1969-12-28 is day -4, giving -1 and then
  // 6, Sunday.
  return static_cast<int>(mondayBased < 0 ? mondayBased + 7 : mondayBased);
}

std::string MakeClockLine(const ClockValue& v) {
  const uint8_t bytes[9] = {kStx,
                            static_cast<uint8_t>(v.weekday),
                            static_cast<uint8_t>(v.day),
                            static_cast<uint8_t>(v.month),
                            static_cast<uint8_t>(v.year & 0xFF),
                            static_cast<uint8_t>((v.year >> 8) & 0xFF),
                            static_cast<uint8_t>(v.hour),
                            static_cast<uint8_t>(v.minute),
                            static_cast<uint8_t>(v.second)};
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  char text[32];
  // The masks keep each field at its width. Monday 2003-01-06 12:34:56 sums to 329, which is 0x49
  // in a byte, so the checksum sent is B6 and the digits read 00060107D30C2238B6.
  std::snprintf(text, sizeof text, "%c%02X%02X%02X%04X%02X%02X%02X%02X\r\n", kStx, v.weekday & 0xFF,
                v.day & 0xFF, v.month & 0xFF, v.year & 0xFFFF, v.hour & 0xFF, v.minute & 0xFF,
                v.second & 0xFF, static_cast<uint8_t>(0xFF - sum));
  return text;
}

ClockLineCheck CheckClockLine(const std::string& line) {
  ClockLineCheck check;
  // The fixed positions used below rely on this length.
  if (line.size() != kClockLineBytes) {
    check.problems.push_back("clock line of " + std::to_string(line.size()) + " bytes instead of " +
                             std::to_string(kClockLineBytes));
    return check;
  }
  if (static_cast<uint8_t>(line[0]) != kStx) check.problems.push_back("clock line does not begin with STX");
  if (line[19] != '\r' || line[20] != '\n') check.problems.push_back("clock line does not end in CR LF");

  int digits[18];
  for (size_t i = 0; i < 18; ++i) {
    const char c = line[1 + i];
    digits[i] = UpperHexDigitValue(c);
    if (digits[i] < 0) {
      char text[96];
      // Positions are reported from 1 with STX as the first, hence i + 2.
      std::snprintf(text, sizeof text,
                    "clock line character %zu is 0x%02X, not an upper-case hexadecimal digit",
                    i + 2, static_cast<unsigned char>(c));
      check.problems.push_back(text);
    }
  }
  // A bad digit is held as -1 and would spoil the fields, so nothing is decoded then.
  if (!check.problems.empty()) return check;

  auto field = [&](size_t at, size_t width) {
    int v = 0;
    for (size_t i = 0; i < width; ++i) v = v * 16 + digits[at + i];
    return v;
  };
  ClockValue v;
  v.weekday = field(0, 2);
  v.day = field(2, 2);
  v.month = field(4, 2);
  v.year = field(6, 4);
  v.hour = field(10, 2);
  v.minute = field(12, 2);
  v.second = field(14, 2);
  const int checksum = field(16, 2);
  // Stored before the checks below, so that a caller can still show a date that does not exist.
  check.value = v;

  const int sum = kStx + v.weekday + v.day + v.month + (v.year & 0xFF) + (v.year >> 8) + v.hour +
                  v.minute + v.second + checksum;
  if ((sum & 0xFF) != 0xFF) {
    // Takes the received checksum out of the sum again: with B5 in place of B6 above, 510 - 181 =
    // 329 leads back to B6.
    const uint8_t expected = static_cast<uint8_t>(0xFF - ((sum - checksum) & 0xFF));
    check.problems.push_back("clock line checksum " + Hex(static_cast<uint8_t>(checksum)) +
                             " instead of " + Hex(expected));
  }
  if (v.year < kYearMin || v.year > kYearMax)
    check.problems.push_back("year " + std::to_string(v.year) + " outside " +
                             std::to_string(kYearMin) + ".." + std::to_string(kYearMax));
  const bool monthOk = v.month >= 1 && v.month <= 12;
  if (!monthOk) check.problems.push_back("month " + std::to_string(v.month) + " does not exist");
  if (monthOk && (v.day < 1 || v.day > DaysInMonth(v.year, v.month)))
    check.problems.push_back("day " + std::to_string(v.day) + " does not exist in month " +
                             std::to_string(v.month) + " of " + std::to_string(v.year));
  // Two hexadecimal digits cannot be negative, so an upper limit is enough here.
  if (v.hour > 23) check.problems.push_back("hour " + std::to_string(v.hour) + " does not exist");
  if (v.minute > 59) check.problems.push_back("minute " + std::to_string(v.minute) + " does not exist");
  if (v.second > 59) check.problems.push_back("second " + std::to_string(v.second) + " does not exist");
  if (v.weekday > 6) {
    check.problems.push_back("day of the week " + std::to_string(v.weekday) + " does not exist");
  } else if (monthOk && v.day >= 1 && v.day <= DaysInMonth(v.year, v.month)) {
    // Reached only for a date that exists and a weekday of 0 to 6, so both name lookups stay
    // inside the table.
    const int actual = WeekdayOf(v.year, v.month, v.day);
    if (actual != v.weekday)
      check.problems.push_back(std::string("day of the week ") + std::to_string(v.weekday) + " (" +
                               kWeekdayNames[v.weekday] + ") but " + v.Iso().substr(0, 10) +
                               " is a " + kWeekdayNames[actual] + " (" + std::to_string(actual) + ")");
  }
  return check;
}
