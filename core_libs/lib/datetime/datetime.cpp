// Calendar time to Unix time and back. Whole days are converted in closed form (proleptic
// Gregorian calendar, floor division), so dates before 1970 come out right and no year is
// walked one by one.

#include "datetime.h"
#include "datetime_private.h"

#include <cstdint>

namespace {

static_assert(sizeof(time_t) == 8, "timestamps are 64-bit");

constexpr int64_t kSecondsPerDay = 86400;

// C++ division truncates toward zero, which would put the last second of 1969 on day 0. Rounding
// down gives floor_div(-1, 86400) = -1.
constexpr int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days from 1970-01-01 to the given date; month 1..12, any day.
constexpr int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, so the leap day falls at the year's end; January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floor_div(year, 400);
    const int64_t year_of_era = year - era * 400;
    // The formula gives the days before a month counted from March: April (1) gives 155 / 5 = 31,
    // May (2) gives 308 / 5 = 61.
    const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
    return era * 146097 + day_of_era - 719468;
}

struct Civil {
    int64_t year;
    uint8_t month;
    uint8_t day;
};

// Inverse of days_from_civil, using the same March-based years and eras.
constexpr Civil civil_from_days(int64_t days) {
    days += 719468;
    const int64_t era = floor_div(days, 146097);
    const int64_t day_of_era = days - era * 146097;
    // Takes the leap days out before dividing by 365. The era's last day, 146096, gives 145999 /
    // 365 = 399, not 400.
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<uint8_t>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    // Shifted months 10 and 11 are January and February, which belong to the next calendar year,
    // hence the 1 added below.
    const auto month = static_cast<uint8_t>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    return Civil{year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The range a DateTime can hold.
constexpr int64_t kFirstTimestamp = days_from_civil(0, 1, 1) * kSecondsPerDay;
constexpr int64_t kLastTimestamp = days_from_civil(65535, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(civil_from_days(-1).year == 1969 && civil_from_days(-1).month == 12 && civil_from_days(-1).day == 31);

} // namespace

extern "C" {

bool datetime_is_leap_year(uint16_t year) {
    return utz_is_leap_year(year);
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return datetime_is_leap_year(year) ? 366 : 365;
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    static constexpr uint8_t kDays[2][12] = {
        {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
        {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    };
    // Keeps the table index in range.
    if(month < 1 || month > 12) return 0;
    return kDays[leap_year ? 1 : 0][month - 1];
}

time_t datetime_datetime_to_timestamp(const DateTime* dt) {
    if(dt == nullptr) datetime::crash("datetime_datetime_to_timestamp: NULL date-time");
    // Counting months from zero lets floor_div carry them: month 13 becomes January of the next
    // year, month 0 December of the year before.
    const int64_t months = int64_t{dt->date.month} - 1;
    const int64_t year = dt->date.year + floor_div(months, 12);
    const int64_t month = months - floor_div(months, 12) * 12 + 1;
    // Only the first of the month is converted and the days are added after, so day 0 is the last
    // day of the previous month.
    const int64_t days = days_from_civil(year, month, 1) + dt->date.dayofmonth - 1;
    return days * kSecondsPerDay + int64_t{dt->time.hour} * 3600 + int64_t{dt->time.minute} * 60 + dt->time.second;
}

int64_t datetime_datetime_to_timestamp_ms(const DateTimeMs* dtms) {
    if(dtms == nullptr) datetime::crash("datetime_datetime_to_timestamp_ms: NULL date-time");
    return datetime_datetime_to_timestamp(&dtms->dt) * 1000 + dtms->millis;
}

DateTime datetime_timestamp_to_datetime(time_t ts) {
    // Without the clamp, the year would wrap when narrowed to 16 bits below.
    const int64_t clamped = ts < kFirstTimestamp ? kFirstTimestamp : (ts > kLastTimestamp ? kLastTimestamp : ts);
    const int64_t days = floor_div(clamped, kSecondsPerDay);
    const int64_t second_of_day = clamped - days * kSecondsPerDay;
    const Civil civil = civil_from_days(days);
    // Counts from Monday as 0: day 0 gives 3, day -1 gives 2, a Wednesday.
    const int64_t weekday = days + 3 - floor_div(days + 3, 7) * 7; // 1970-01-01 was a Thursday
    DateTime dt{};
    dt.date.year = static_cast<uint16_t>(civil.year);
    dt.date.month = civil.month;
    dt.date.dayofmonth = civil.day;
    dt.date.dayofweek = static_cast<uint8_t>(weekday + UTZ_MONDAY);
    dt.time.hour = static_cast<uint8_t>(second_of_day / 3600);
    dt.time.minute = static_cast<uint8_t>(second_of_day / 60 % 60);
    dt.time.second = static_cast<uint8_t>(second_of_day % 60);
    return dt;
}

DateTimeMs datetime_timestamp_ms_to_datetime(int64_t ts_ms) {
    // Rounding down keeps the remainder non-negative: -1 ms is second -1 with 999 ms.
    const int64_t seconds = floor_div(ts_ms, 1000);
    return DateTimeMs{
        .dt = datetime_timestamp_to_datetime(seconds),
        .millis = static_cast<uint16_t>(ts_ms - seconds * 1000),
    };
}

} // extern "C"
