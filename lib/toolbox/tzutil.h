#pragma once

/*
 * Time zones as a user picks them: one zone's current offset and abbreviation, and the list of
 * every built-in zone at one instant, sorted by offset and then by name (for settings screens
 * and the HTTP API).
 *
 * It only reads the constant zone tables; it does not know the device's chosen zone or the clock
 * (the caller passes the instant, in UTC).
 *
 * Reentrant; thread context (the list is allocated on the heap). NULL pointers stop the system.
 */

#include <datetime.h>
#include <utz.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One zone at one instant. Every text points into the constant zone tables. */
typedef struct {
    /** The zone's name in the zone table, "Europe/Berlin". */
    const char* name;
    /** printf pattern of the abbreviation: "CE%sT", or the abbreviation itself. */
    const char* abbr_formatter;
    /** The letters of the rule in force, for the pattern's "%s". */
    const char* abbr_param;
    /** UTC offset in force at the instant. */
    utz_offset_t offset;
} TzutilTzInfo;

typedef struct {
    /** Heap array of `count` entries; free it with tzutil_info_list_free. */
    TzutilTzInfo* entries;
    size_t count;
} TzutilTzInfoList;

/** `out` = the zone `name` at the UTC instant `dt`. False, with `out` untouched, when there is no
 * such zone (names are case-sensitive). */
bool tzutil_get_info_by_name(const char* name, const DateTime* dt, TzutilTzInfo* out);

/** Every built-in zone at the UTC instant `dt`, from the most negative offset to the most
 * positive, by name within one offset. One allocation; the caller owns it. */
TzutilTzInfoList tzutil_compile_zone_list(const DateTime* dt);

/** Frees the entries of a list from tzutil_compile_zone_list (not the list record itself). */
void tzutil_info_list_free(const TzutilTzInfoList* list);

/** The abbreviation ("CEST") into `buf`, cut and terminated to `buf_size` bytes. */
void tzutil_get_abbr(const TzutilTzInfo* info, char* buf, size_t buf_size);

#ifdef __cplusplus
}
#endif
