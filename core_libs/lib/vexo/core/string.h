#pragma once

/*
 * VexoString: the system's growable text, an opaque heap handle that keeps up to 6 bytes inline
 * and moves longer text to a heap buffer that grows to 1.5 times what a change needs.
 *
 * The text is always NUL-terminated and holds no other NUL byte; sizes and positions are byte
 * offsets; "not found" is VEXO_STRING_FAILURE. Formatting goes through the system's one printf
 * (vexo_vsnprintf). Out-of-range positions and sizes, NULL handles and NULL texts are assertion
 * failures (core/check.h); memory is never short for the caller (the heap stops the system).
 *
 * A string belongs to its creator; it has no lock, so one thread at a time may use it. Thread
 * context only (it allocates).
 */

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoString VexoString;

/** Position returned when nothing is found. */
#define VEXO_STRING_FAILURE ((size_t)-1)

/* Creation and destruction: the caller owns what _alloc returns and frees it with
 * vexo_string_free. */
VexoString* vexo_string_alloc(void);
VexoString* vexo_string_alloc_set(const VexoString* source);
VexoString* vexo_string_alloc_set_str(const char* text);
VexoString* vexo_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
VexoString* vexo_string_alloc_vprintf(const char* format, va_list args);
void vexo_string_free(VexoString* string);

/** Makes room for `alloc` bytes (NUL included) without changing the text. */
void vexo_string_reserve(VexoString* string, size_t alloc);
/** Empties the string and releases its heap buffer. */
void vexo_string_reset(VexoString* string);
/** `destination` takes the text of `source` (its own text is freed); the handle `source` is
 * freed. */
void vexo_string_move(VexoString* destination, VexoString* source);

/* Replacing the text. */
void vexo_string_set(VexoString* string, const VexoString* source);
void vexo_string_set_str(VexoString* string, const char* text);
/** `length` bytes of `reference` from `offset` (at most its size; the length is cut at its
 * end). `reference` may be `string` itself. */
void vexo_string_set_n(
    VexoString* string, const VexoString* reference, size_t offset, size_t length);
/** Returns the formatted length, or a negative value for a format error (text then empty). */
int vexo_string_printf(VexoString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int vexo_string_vprintf(VexoString* string, const char* format, va_list args);

/* Appending. */
void vexo_string_cat(VexoString* string, const VexoString* other);
void vexo_string_cat_str(VexoString* string, const char* text);
/** `character` must not be NUL. */
void vexo_string_push_back(VexoString* string, char character);
/** Returns the formatted length, or a negative value for a format error (nothing appended). */
int vexo_string_cat_printf(VexoString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int vexo_string_cat_vprintf(VexoString* string, const char* format, va_list args);

/* Reading. */
/** The NUL-terminated text, valid until the next change of the string. */
const char* vexo_string_get_cstr(const VexoString* string);
/** The byte at `index`, which must be below the size. */
char vexo_string_get_char(const VexoString* string, size_t index);
size_t vexo_string_size(const VexoString* string);
bool vexo_string_empty(const VexoString* string);

/* Comparison: byte-wise, negative, 0 or positive. */
int vexo_string_cmp(const VexoString* string1, const VexoString* string2);
int vexo_string_cmp_str(const VexoString* string, const char* text);
/** Ignores ASCII letter case. */
int vexo_string_cmpi_str(const VexoString* string, const char* text);
bool vexo_string_equal(const VexoString* string1, const VexoString* string2);
bool vexo_string_equal_str(const VexoString* string, const char* text);
bool vexo_string_start_with(const VexoString* string, const VexoString* prefix);
bool vexo_string_start_with_str(const VexoString* string, const char* prefix);
bool vexo_string_end_with(const VexoString* string, const VexoString* suffix);
bool vexo_string_end_with_str(const VexoString* string, const char* suffix);

/* Search. */
/** First occurrence of `needle` at or after `start`; not found when `start` is beyond the end. */
size_t vexo_string_search_str(const VexoString* string, const char* needle, size_t start);
/** First `character` at or after `start`, which must not exceed the size. */
size_t vexo_string_search_char(const VexoString* string, char character, size_t start);
/** Last `character` at or after `start`, which must not exceed the size. */
size_t vexo_string_search_rchar(const VexoString* string, char character, size_t start);

/* Editing. */
/** Replaces `length` bytes at `position` (both within the text) with `text`. */
void vexo_string_replace_at(VexoString* string, size_t position, size_t length, const char* text);
/** Replaces the first `old_text` at or after `start`; returns its position or not found. */
size_t vexo_string_replace_str(
    VexoString* string, const char* old_text, const char* new_text, size_t start);
/** Replaces every `old_text`, left to right, never rescanning inserted text; an empty
 * `old_text` changes nothing. */
void vexo_string_replace_all_str(VexoString* string, const char* old_text, const char* new_text);
/** Keeps the first `count` bytes (nothing changes when `count` is at least the size). */
void vexo_string_left(VexoString* string, size_t count);
/** Drops the first `count` bytes (empty when `count` is at least the size). */
void vexo_string_right(VexoString* string, size_t count);
/** vexo_string_right(index), then vexo_string_left(size). */
void vexo_string_mid(VexoString* string, size_t index, size_t size);
/** Removes leading and trailing bytes that occur in `chars`. */
void vexo_string_trim(VexoString* string, const char* chars);

/* UTF-8 and hashing. */
/** Code points in the text; VEXO_STRING_FAILURE when it is not valid UTF-8 (overlong forms,
 * surrogates, values above U+10FFFF, truncated sequences, stray continuation bytes). */
size_t vexo_string_utf8_length(const VexoString* string);
/** A hash of the bytes for dictionaries keyed by strings; never stored or sent. */
size_t vexo_string_hash(const VexoString* string);

#ifdef __cplusplus
}
#endif
