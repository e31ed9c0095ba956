// Calendar helpers of the time-zone module: dates, weekdays, offsets and moving a date-time.

#include "utz.h"
#include "utz_private.h"

#include <cstdlib>

namespace utz {

// Gives 0 for a month outside 1..12, so no day fits such a month and next_day moves straight on to
// day 1.
uint8_t days_in_month(uint16_t year, uint8_t month) {
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if(month < 1 || month > 12) return 0;
    if(month == 2 && utz_is_leap_year(year)) return 29;
    return kDays[month - 1];
}

namespace {

// Division in C++ rounds towards zero, but a time before midnight belongs to the day before: -30 /
// 1440 is 0, and this gives -1.
int floor_div(int32_t a, int32_t b) {
    const int32_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Leaves the weekday as it was; add_minutes sets it once after the last step. The same holds for
// previous_day.
void next_day(utz_date_t& date) {
    if(date.dayofmonth < days_in_month(date.year, date.month)) {
        date.dayofmonth++;
        return;
    }
    date.dayofmonth = 1;
    if(date.month < 12) {
        date.month++;
    } else {
        date.month = 1;
        date.year++;
    }
}

void previous_day(utz_date_t& date) {
    if(date.dayofmonth > 1) {
        date.dayofmonth--;
        return;
    }
    if(date.month > 1) {
        date.month--;
    } else {
        date.month = 12;
        date.year--;
    }
    // Must come after the month and year have moved, since the length is that of the new month: 1
    // March 2024 goes back to 29 February.
    date.dayofmonth = days_in_month(date.year, date.month);
}

int compare(int a, int b) {
    return (a > b) - (a < b);
}

} // namespace

void add_minutes(utz_datetime_t& dt, int32_t minutes) {
    // Example: 00:30 with -60 minutes gives a total of -30, so days is -1 and in_day is 1410,
    // which is 23:30 on the day before.
    const int32_t total = dt.time.hour * 60 + dt.time.minute + minutes;
    int32_t days = floor_div(total, 24 * 60);
    const int32_t in_day = total - days * 24 * 60;
    dt.time.hour = static_cast<uint8_t>(in_day / 60);
    dt.time.minute = static_cast<uint8_t>(in_day % 60);
    // At most one of the two loops runs, as days has a single sign.
    for(; days > 0; days--) next_day(dt.date);
    for(; days < 0; days++) previous_day(dt.date);
    dt.date.dayofweek = utz_dayofweek(dt.date.year, dt.date.month, dt.date.dayofmonth);
}

} // namespace utz

extern "C" {

bool utz_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint8_t utz_dayofweek(uint16_t year, uint8_t month, uint8_t day) {
    // Sakamoto's method; the month index is folded so that no input reads outside the table.
    static constexpr int kMonthShift[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = year;
    // January and February count as part of the year before, so that a leap day comes at the end
    // of the counted year.
    if(month < 3) y -= 1;
    // For 29 March 2026 the sum is 2026 + 506 - 20 + 5 + 2 + 29 = 2548, a multiple of 7, and 0
    // stands for Sunday.
    const int sunday_based = (y + y / 4 - y / 100 + y / 400 + kMonthShift[(month + 11) % 12] + day) % 7;
    // In year 0 the shifted year is -1 and the remainder can be negative; adding 7 brings it back
    // into 0..6.
    const int from_sunday = (sunday_based + 7) % 7;
    return static_cast<uint8_t>(from_sunday == 0 ? UTZ_SUNDAY : from_sunday);
}

bool utz_dayofweek_checked(uint16_t year, uint8_t month, uint8_t day, uint8_t* dayofweek) {
    if(dayofweek == nullptr) utz::crash("utz_dayofweek_checked: NULL output");
    utz_date_t date;
    if(!utz_date_init_checked(year, month, day, &date)) return false;
    *dayofweek = date.dayofweek;
    return true;
}

utz_date_t utz_date_init(uint16_t year, uint8_t month, uint8_t day) {
    return utz_date_t{year, month, day, utz_dayofweek(year, month, day)};
}

bool utz_date_init_checked(uint16_t year, uint8_t month, uint8_t day, utz_date_t* date) {
    if(date == nullptr) utz::crash("utz_date_init_checked: NULL output");
    if(year < utz::kRuleYearBase || year > utz::kRuleYearLast) return false;
    if(month < 1 || month > 12) return false;
    // Comes after the month check because the limit depends on a valid month and on the year.
    if(day < 1 || day > utz::days_in_month(year, month)) return false;
    *date = utz_date_init(year, month, day);
    return true;
}

bool utz_time_init_checked(uint8_t hour, uint8_t minute, uint8_t second, utz_time_t* time) {
    if(time == nullptr) utz::crash("utz_time_init_checked: NULL output");
    if(hour > 23 || minute > 59 || second > 59) return false;
    *time = utz_time_t{hour, minute, second};
    return true;
}

utz_offset_t utz_offset_init(bool negative, uint8_t hours, uint8_t minutes) {
    const int whole_hours = hours + minutes / 60;
    const int rest = minutes % 60;
    if(!negative) return utz_offset_t{static_cast<uint8_t>(rest), static_cast<int8_t>(whole_hours)};
    if(rest == 0) return utz_offset_t{0, static_cast<int8_t>(-whole_hours)};
    // Borrows an hour to keep the minutes positive: -01:30 has a rest of 30 and becomes hours -2,
    // minutes 30, and -120 + 30 is -90.
    return utz_offset_t{static_cast<uint8_t>(60 - rest), static_cast<int8_t>(-whole_hours - 1)};
}

void utz_offset_neg(utz_offset_t* offset) {
    if(offset == nullptr) utz::crash("utz_offset_neg: NULL offset");
    // Carries whole hours first, then borrows as above: hours -2, minutes 30 becomes hours 1,
    // minutes 30.
    const int minutes = offset->minutes % 60;
    const int hours = offset->hours + offset->minutes / 60;
    *offset = minutes == 0 ? utz_offset_t{0, static_cast<int8_t>(-hours)}
                           : utz_offset_t{static_cast<uint8_t>(60 - minutes), static_cast<int8_t>(-hours - 1)};
}

uint8_t utz_next_dayofweek_offset(uint8_t current, uint8_t wanted) {
    // The remainder keeps the sign of the difference, so 7 is added: from Sunday (7) to Monday (1)
    // is -6, which gives 1. The same weekday gives 0.
    return static_cast<uint8_t>(((wanted - current) % 7 + 7) % 7);
}

void utz_udatetime_add(utz_datetime_t* dt, const utz_offset_t* offset) {
    if(dt == nullptr || offset == nullptr) utz::crash("utz_udatetime_add: NULL argument");
    utz::add_minutes(*dt, utz::offset_minutes(*offset));
}

void utz_udatetime_sub(utz_datetime_t* dt, const utz_offset_t* offset) {
    if(dt == nullptr || offset == nullptr) utz::crash("utz_udatetime_sub: NULL argument");
    utz::add_minutes(*dt, -utz::offset_minutes(*offset));
}

int utz_udatetime_cmp(const utz_datetime_t* a, const utz_datetime_t* b) {
    if(a == nullptr || b == nullptr) utz::crash("utz_udatetime_cmp: NULL argument");
    // Ordered from the most to the least significant field, since the first difference decides.
    // The weekday is left out because it follows from the date.
    const int fields[][2] = {
        {a->date.year, b->date.year},
        {a->date.month, b->date.month},
        {a->date.dayofmonth, b->date.dayofmonth},
        {a->time.hour, b->time.hour},
        {a->time.minute, b->time.minute},
        {a->time.second, b->time.second},
    };
    for(const auto& field : fields) {
        if(const int c = utz::compare(field[0], field[1]); c != 0) return c;
    }
    return 0;
}

int utz_offset_cmp(const utz_offset_t* a, const utz_offset_t* b) {
    if(a == nullptr || b == nullptr) utz::crash("utz_offset_cmp: NULL argument");
    // Hours alone can decide because minutes are 0..59 and always add: hours -2, minutes 30 (-90)
    // is below hours -1, minutes 0 (-60).
    if(const int c = utz::compare(a->hours, b->hours); c != 0) return c;
    return utz::compare(a->minutes, b->minutes);
}

} // extern "C"
