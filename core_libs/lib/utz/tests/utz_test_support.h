#pragma once

// Helpers shared by the time-zone tests.

#include "utz.h"

#include <cstdio>
#include <string>

namespace utz_test {

inline utz_datetime_t utc(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0, uint8_t second = 0) {
    return utz_datetime_t{utz_date_init(year, month, day), utz_time_t{hour, minute, second}};
}

// The abbreviation as the zone's users form it: the letters through the zone's printf pattern.
inline std::string abbreviation(const utz_zone_t& zone, const char* letters) {
    char text[8];
    std::snprintf(text, sizeof(text), zone.abrev_formatter, letters);
    return text;
}

inline std::string describe(const utz_datetime_t& dt) {
    char text[48];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u (weekday %u) %02u:%02u:%02u", dt.date.year, dt.date.month,
                  dt.date.dayofmonth, dt.date.dayofweek, dt.time.hour, dt.time.minute, dt.time.second);
    return text;
}

inline int minutes(const utz_offset_t& offset) {
    return offset.hours * 60 + offset.minutes;
}

} // namespace utz_test
