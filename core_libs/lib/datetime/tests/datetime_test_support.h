#pragma once

// Helpers shared by the date-time tests.

#include "datetime.h"

#include <cstdio>
#include <string>

namespace datetime_test {

inline DateTime at(uint16_t year, uint8_t month, uint8_t day, uint8_t dayofweek, uint8_t hour = 0, uint8_t minute = 0,
                   uint8_t second = 0) {
    return DateTime{{year, month, day, dayofweek}, {hour, minute, second}};
}

// Every field, so that a wrong day of week shows in a failed comparison.
inline std::string describe(const DateTime& dt) {
    char text[48];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u (weekday %u) %02u:%02u:%02u", dt.date.year, dt.date.month,
                  dt.date.dayofmonth, dt.date.dayofweek, dt.time.hour, dt.time.minute, dt.time.second);
    return text;
}

} // namespace datetime_test
