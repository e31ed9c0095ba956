#pragma once

/*
 * Time zones: a compact, built-in table of named places with their standard UTC offsets,
 * daylight-saving rules and abbreviations, plus the small calendar helpers the rules need.
 *
 * It answers one question: which UTC offset and abbreviation a zone has at a given UTC date and
 * time. The real-time clock keeps UTC; local time is UTC plus the offset this module returns.
 * It does not convert timestamps (the date-time library does), does not read the tz database at
 * run time and knows rules only for the years 2000 to 2255; outside them a zone keeps its
 * standard offset.
 *
 * Everything here is reentrant and may be called from any thread (not from an interrupt: the
 * rule cache of utz_get_current_offset() is per thread). Nothing blocks and nothing allocates.
 * Every text this module returns points into its constant tables and lives forever.
 * Passing NULL where a pointer is required stops the system.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UTZ_MONDAY = 1,
    UTZ_TUESDAY = 2,
    UTZ_WEDNESDAY = 3,
    UTZ_THURSDAY = 4,
    UTZ_FRIDAY = 5,
    UTZ_SATURDAY = 6,
    UTZ_SUNDAY = 7,
} utz_dayofweek_t;

typedef struct {
    uint16_t year;
    uint8_t month;      /* 1..12 */
    uint8_t dayofmonth; /* 1..31 */
    uint8_t dayofweek;  /* utz_dayofweek_t */
} utz_date_t;

typedef struct {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} utz_time_t;

typedef struct {
    utz_date_t date;
    utz_time_t time;
} utz_datetime_t;

/* An offset is hours * 60 + minutes minutes; a negative one keeps its minutes positive:
 * -01:30 is hours -2, minutes 30. */
typedef struct {
    uint8_t minutes; /* 0..59 */
    int8_t hours;
} utz_offset_t;

/* Packed entries of the built-in tables; their layout is private to this module. */
typedef struct {
    uint8_t bytes[5];
} utz_rule_packed_t;

typedef struct {
    uint8_t bytes[6];
} utz_zone_packed_t;

/* An unpacked zone. Plain data: copy it freely; its pointers stay valid forever. */
typedef struct {
    const char* name;
    utz_offset_t offset; /* standard offset */
    const utz_rule_packed_t* rules;
    uint8_t rules_len;
    /* printf pattern of the abbreviation; its "%s" takes the letters that
     * utz_get_current_offset() returns, a pattern without "%s" is the abbreviation itself. */
    const char* abrev_formatter;
    const utz_zone_packed_t* src;
} utz_zone_t;

/* The zone names, each followed by a NUL and one byte (the index of its definition), in
 * alphabetical order; a final NUL ends the list. This pointer is the first name: walk the rest
 * with utz_next_zone_name(). */
extern const char* const utz_zone_names;
extern const uint8_t utz_num_zone_names;

/* "Universal": offset 0, no daylight saving, abbreviation "UTC". */
extern const utz_zone_t utz_zone_default;

/* Finds the zone whose name is exactly `name` (case-sensitive, whole name) and unpacks it into
 * `zone`. False, with `zone` unchanged, when no zone has that name. */
bool utz_get_zone_by_name(const char* name, utz_zone_t* zone);

/* The name after `prev` in utz_zone_names, or NULL after the last. `prev` must be a name
 * obtained from utz_zone_names or from this function; anything else stops the system. */
const char* utz_next_zone_name(const char* prev);

/* Stores in `offset` the zone's UTC offset in force at `utc` (standard offset plus the
 * daylight-saving hours of the rule in force) and returns the letters that complete the zone's
 * abbreviation pattern: "" when no rule applies. For a zone whose pattern is exactly "%s" the
 * letters are its whole abbreviation (for example "GMT" in winter and "BST" in summer), because
 * its two abbreviations share no common frame.
 * Each thread keeps its own cache of one zone's rules for one year, so asking for the same zone
 * and year again is cheap and threads never disturb each other. */
const char* utz_get_current_offset(const utz_zone_t* zone, const utz_datetime_t* utc, utz_offset_t* offset);

/* Calendar helpers. The unchecked forms accept any values without failing; out-of-range fields
 * give a meaningless but harmless result. The checked forms return false and leave their output
 * unchanged for year outside 2000..2255, month outside 1..12, a day outside the month, hour
 * above 23, minute or second above 59. */
utz_date_t utz_date_init(uint16_t year, uint8_t month, uint8_t day);
bool utz_date_init_checked(uint16_t year, uint8_t month, uint8_t day, utz_date_t* date);
bool utz_time_init_checked(uint8_t hour, uint8_t minute, uint8_t second, utz_time_t* time);

/* Minutes of 60 or more carry into the hours. */
utz_offset_t utz_offset_init(bool negative, uint8_t hours, uint8_t minutes);

/* Gregorian day of week, UTZ_MONDAY (1) to UTZ_SUNDAY (7). */
uint8_t utz_dayofweek(uint16_t year, uint8_t month, uint8_t day);
bool utz_dayofweek_checked(uint16_t year, uint8_t month, uint8_t day, uint8_t* dayofweek);
bool utz_is_leap_year(uint16_t year);

/* Days (0..6) from weekday `current` forward to the next weekday `wanted`. */
uint8_t utz_next_dayofweek_offset(uint8_t current, uint8_t wanted);

/* Move `dt` by the offset; the date (day of week, month and year included) follows. Seconds are
 * unchanged. */
void utz_udatetime_add(utz_datetime_t* dt, const utz_offset_t* offset);
void utz_udatetime_sub(utz_datetime_t* dt, const utz_offset_t* offset);
void utz_offset_neg(utz_offset_t* offset);

/* Negative, 0 or positive as a is before, equal to or after b: year, month, day, hour, minute,
 * second in that order. */
int utz_udatetime_cmp(const utz_datetime_t* a, const utz_datetime_t* b);

/* Hours first, then minutes. */
int utz_offset_cmp(const utz_offset_t* a, const utz_offset_t* b);

#ifdef __cplusplus
}
#endif
