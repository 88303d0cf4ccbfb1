/*
 * Converts into a std::tm of the caller's own, with no shared static buffer.
 */
#include "platform/calendar.h"

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  (void)::localtime_r(&t, &out);
  return out;
}

std::tm UtcTime(std::time_t t) {
  std::tm out{};
  (void)::gmtime_r(&t, &out);
  return out;
}
