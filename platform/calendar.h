#pragma once
// Broken-down times, safe to call from any thread.
#include <ctime>

std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);
