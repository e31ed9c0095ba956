#pragma once

/*
 * Date and time: conversion between calendar time (always UTC here) and Unix time in 64 bits,
 * and ISO 8601 timestamps with a UTC offset, parsed and formatted.
 *
 * It knows nothing of time zones: the zone table (utz.h) says which offset is in force, and a
 * LocalTime is only a date-time together with the offset the caller applied. It does not read
 * the clock.
 *
 * Every function is reentrant and may be called from any thread; none blocks or allocates.
 * Passing NULL where a pointer is required stops the system.
 */

#include "utz.h"

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef utz_datetime_t DateTime;

typedef struct {
    DateTime dt;
    uint16_t millis; /* 0..999 */
} DateTimeMs;

/* A local date-time and the UTC offset that produced it from UTC. */
typedef struct {
    DateTime dt;
    utz_offset_t offset;
} LocalTime;

/* Buffer sizes, terminating NUL included: "+05:30" and "2026-01-26T14:56:12-01:30". A
 * five-digit year or a three-digit offset hour still fits; text longer than that is cut. */
#define DATETIME_OFFSET_TEXT_SIZE 8
#define DATETIME_TIMESTAMP_TEXT_SIZE 27

bool datetime_is_leap_year(uint16_t year);
/* 365 or 366. */
uint16_t datetime_get_days_per_year(uint16_t year);
/* Days of `month` (1..12) in a leap or common year; 0 for any other month. */
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

/* Seconds since 1970-01-01 00:00:00 UTC of `dt`, taken as UTC; negative before 1970. Fields
 * beyond their range carry into the next larger unit, as timegm() does; the day of week is
 * ignored. */
time_t datetime_datetime_to_timestamp(const DateTime* dt);
/* The same in milliseconds, `millis` included. */
int64_t datetime_datetime_to_timestamp_ms(const DateTimeMs* dtms);

/* The UTC date-time (day of week included) of a timestamp, before 1970 too. A DateTime holds
 * the years 0 to 65535; earlier and later timestamps give its first or last second. */
DateTime datetime_timestamp_to_datetime(time_t ts);
/* The same from milliseconds; `millis` is the remainder (0..999, also before 1970). */
DateTimeMs datetime_timestamp_ms_to_datetime(int64_t ts_ms);

/* Parses an ISO 8601 timestamp with an offset ("2026-01-30T15:47:50+03:00",
 * "20260201T114230Z") into the UTC date-time it stands for. Date and time each use their
 * separators throughout or not at all; the offset is "Z" or a sign with two-digit hours and
 * optionally two-digit minutes (0..59), at most 14:00 either way; the date, and the UTC instant
 * it stands for, must lie in 2000..2255. False, with `dt` unchanged, for anything else. */
bool datetime_parse_timestamp(const char* text, DateTime* dt);

/* "+05:30", "-01:30", "+00:00" into `buf` (DATETIME_OFFSET_TEXT_SIZE bytes). */
void datetime_format_offset(const utz_offset_t* offset, char* buf);

/* The local date-time and its offset, "2026-01-26T14:56:12-01:30", into `buf`
 * (DATETIME_TIMESTAMP_TEXT_SIZE bytes). */
void datetime_format_timestamp(const LocalTime* local_time, char* buf);

#ifdef __cplusplus
}
#endif
