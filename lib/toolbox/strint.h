#pragma once

/*
 * Strict text-to-integer parsing: one parser behind three widths.
 *
 * Unlike strtol it tells a missing number, a stray sign and an overflow apart, never saturates
 * and never touches errno. It skips leading white space, takes one optional sign and a base
 * prefix ("0x", "0b", or a leading "0" for octal), then digits up to the first character that is
 * not a digit of the base; that character is not an error, the caller checks it through `end`.
 * It does not accept trailing white space, digit separators or locale digits.
 *
 * Reentrant; any thread or interrupt context; nothing blocks or allocates. A NULL `str` or `out`
 * stops the system.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    /** Two signs in a row, or a minus sign for an unsigned result. */
    StrintParseSignError = 1,
    /** No digit after the optional sign and prefix. */
    StrintParseAbsentError = 2,
    /** The number does not fit the result type. */
    StrintParseOverflowError = 3,
} StrintParseError;

/**
 * Parses `str` into `out`. `base` 0 infers the base from the prefix ("0x"/"0X" 16, "0b"/"0B" 2,
 * a leading "0" 8, else 10); any other `base` (2..36) replaces the inferred one, but a prefix
 * is still skipped, so base 16 reads "0xFF" and "FF" alike and base 10 reads "017" as 17.
 * A lone "0" is the number 0.
 *
 * `out` and `end` (when not NULL) are written only on StrintParseNoError; `end` then points
 * behind the last digit used.
 */
StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
